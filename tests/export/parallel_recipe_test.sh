#!/usr/bin/env bash
# The README's GNU parallel recipe, run as the README has it with its machines replaced by two
# jobs at once on this one: over a folder with one bad picture, every good picture is written
# once, the bad one is named, and the run's status counts the failure.
# Usage: parallel_recipe_test.sh VIEWER README SHADER_DIR
set -uo pipefail
viewer=$1
readme=$2
shaders=$3
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

recipe=$(awk '/^### Thousands of pictures on many machines/ { section = 1 }
              section && /^```sh/ { inside = 1; next }
              inside && /^```/ { exit }
              inside { print }' "$readme")
grep -q '^hosts=' <<<"$recipe" || { echo "FAIL: no recipe with a hosts= line in $readme"; exit 1; }
recipe=$(sed 's|^hosts=.*|hosts=2/:|' <<<"$recipe")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
good=(ramp.png "two words.png" small.png wide.png)
convert -size 64x48 gradient:red-blue ramp.png
convert -size 40x30 xc:'#336699' "two words.png"
convert -size 1x1 xc:white small.png
convert -size 300x20 gradient:black-white wide.png
printf 'not a picture at all' >bad.png
cp "$shaders/myShader.vert" look.vert
cp "$shaders/myShader.frag" look.frag

output=$(PATH="$(dirname "$viewer"):$PATH" bash -c "$recipe" 2>"$work/stderr")
status=$(sed -n 's/^pictures that failed: //p' <<<"$output")
[ "$status" = 1 ] || fail "parallel's status is '$status', not 1 failed picture ($output)"
grep -q "bad.png" "$work/stderr" || fail "the bad picture is not named: $(cat "$work/stderr")"

for name in "${good[@]}"; do
    [ -f "out/$name" ] || { fail "out/$name was not written"; continue; }
    want=$(identify -format '%wx%h' "$name")
    got=$(identify -format '%wx%h' "out/$name" 2>/dev/null)
    [ "$got" = "$want" ] || fail "out/$name is '$got', not $want"
    [ -f "$name" ] || fail "the input $name is gone"
done
written=$(find out -type f | sort | tr '\n' ' ')
expected=$(printf 'out/%s\n' "${good[@]}" | sort | tr '\n' ' ')
[ "$written" = "$expected" ] || fail "out/ holds '$written', not '$expected'"

# One job per picture, each run once: the good ones with status 0, the bad one with 1. The log
# quotes names as the shell would; the picture is the command's last word.
jobs_of() {
    awk -F'\t' -v tail=" $1" 'NR > 1 {
        command = $NF
        gsub("\047", "", command)
        if (substr(command, length(command) - length(tail) + 1) == tail) print $7
    }' export.log
}
for name in "${good[@]}" bad.png; do
    runs=$(jobs_of "$name" | wc -l)
    [ "$runs" = 1 ] || fail "$name ran $runs times"
    exitval=$(jobs_of "$name")
    want=0
    [ "$name" = bad.png ] && want=1
    [ "$exitval" = "$want" ] || fail "$name ended with status '$exitval', not $want"
done

if [ "$failures" -ne 0 ]; then
    echo "log:"
    cat export.log
    exit 1
fi
echo "the recipe wrote ${#good[@]} pictures once each and counted 1 failure"
