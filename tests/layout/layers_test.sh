#!/usr/bin/env bash
# The source folders against the layer table in README's "Layout" section (and its copy in the
# contributor's guide, docs/architecture.md): each folder's
# `#include "folder/..."` lines name exactly the folders its row lists, every one of them below
# it in the table (so no folder includes one that includes it back), and GLUT's headers, calls
# and constants appear only in window/ and the window's own tests.
# Usage: layers_test.sh SOURCE_ROOT
set -uo pipefail
root=$1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The rows of a table: "app      → view, export, ..." in the first code block under a heading.
tableUnder() {
    awk -v heading="$1" '$0 == heading {inside = 1}
        inside && /^```/ {if (started) exit; started = 1; next} started {print}' "$2"
}
table=$(tableUnder "## Layout" "$root/README.md")
[ -n "$table" ] || fail "README.md has no layer table under ## Layout"
[ "$(tableUnder "## The layers" "$root/docs/architecture.md")" = "$table" ] ||
    fail "the layer table of docs/architecture.md differs from README's"

declare -A row below
order=()
while read -r folder _ targets; do
    [ -n "$folder" ] || continue
    order+=("$folder")
    row[$folder]=$(tr -d ' ' <<<"$targets" | tr ',' '\n' | sed '/^$/d' | sort | tr '\n' ' ')
done <<<"$table"

# What each folder really includes from the others: the folder part of each quoted include
# ("export/formats" for "export/formats/PngFormat.h").
included() {
    grep -hoE '^#include "[a-z/]+/' "$root/$1"/*.cpp "$root/$1"/*.h 2>/dev/null |
        sed 's/#include "//; s|/$||' | grep -vx "$1" | sort -u | tr '\n' ' '
}

for ((i = 0; i < ${#order[@]}; i++)); do
    folder=${order[i]}
    [ -d "$root/$folder" ] || fail "the table names $folder/, which does not exist"
    actual=$(included "$folder")
    [ "$actual" = "${row[$folder]}" ] ||
        fail "$folder/ includes [${actual% }], the table says [${row[$folder]% }]"
    below=" ${order[*]:i+1} "
    for target in ${row[$folder]}; do
        [[ $below == *" $target "* ]] || fail "$folder → $target: $target is not below $folder"
    done
done

# Every folder of the program's sources has a row; programs and scripts beside it need none.
for dir in "$root"/*/ "$root"/*/*/; do
    folder=${dir#"$root"/}
    folder=${folder%/}
    case ${folder%%/*} in tests | bench | tools | scripts | build* | data | dist | docs) continue ;; esac
    ls "$dir"*.cpp "$dir"*.h >/dev/null 2>&1 || continue
    [ -n "${row[$folder]+set}" ] || fail "$folder/ holds sources but has no row in the table"
done

# window/ and tests/window/; the benchmarks' reference program is the viewer's job done with GLUT
# alone, outside the kit.
glut=$(cd "$root" && grep -rlE '<GL/(free)?glut|\bglut[A-Z]|\bGLUT_' --include='*.cpp' \
    --include='*.h' --exclude-dir='build*' --exclude-dir=window --exclude-dir=bench .)
[ -z "$glut" ] || fail "GLUT outside window/: $(tr '\n' ' ' <<<"$glut")"

[ "$failures" -eq 0 ] && echo "layers match the table; GLUT only in window/"
exit $((failures > 0))
