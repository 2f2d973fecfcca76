#!/usr/bin/env bash
# The hand-written files in dist/ against the program: every option of --help in the manual
# page and the bash completion, the output formats the program writes listed in both, the manual
# page free of roff warnings and of the program's version, the desktop entry valid.
# Usage: dist_files_test.sh VIEWER DIST_FOLDER
set -uo pipefail
viewer=$1
dist=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

help=$("$viewer" --help) || fail "viewer --help exited with $?"
options=$(grep -oE -- '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' <<<"$help" | tr -d ' ,' | sort -u)
[ -n "$options" ] || fail "no options found in --help"
for option in $options; do
    grep -qF -- "${option//-/\\-}" "$dist/viewer.1" || fail "$option is not in the manual page"
    grep -qE -- "(^|[ '\"])$option( |'|\"|$)" "$dist/viewer.bash-completion" ||
        fail "$option is not in the bash completion"
done

# The extensions the program writes, from its refusal of an unknown one, in its order.
refusal=$("$viewer" -o /nonexistent/out --format '?' nothing.png 2>&1)
formats=$(sed -n "s/^viewer: unknown output format '?': use //p" <<<"$refusal" | sed 's/,\| or / /g')
[ -n "$formats" ] || fail "no format list in: $refusal"
formats=$(echo $formats)
completed=$(sed -n "/^    --format)/,/;;/s/.*compgen -W '\([^']*\)'.*/\1/p" "$dist/viewer.bash-completion")
[ "$completed" = "$formats" ] ||
    fail "the completion offers --format '$completed', the program writes '$formats'"
manual=$(sed -n '/^\.BR \\-\\-format =/,/^\.TP/p' "$dist/viewer.1" | sed -n '2,$s/^\.BR //p' |
    head -1 | sed 's/"[^"]*"/ /g; s/,$//')
manual=$(echo $manual)
[ "$manual" = "$formats" ] ||
    fail "the manual page lists --format '$manual', the program writes '$formats'"

warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$dist/viewer.1" 2>&1)
[ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
version=$("$viewer" --version | awk '{print $2}')
grep -q "^\.TH VIEWER 1 .*\"viewer $version\"" "$dist/viewer.1" ||
    fail "the manual page does not name version $version"

bash -n "$dist/viewer.bash-completion" || fail "the bash completion does not parse"
out=$(desktop-file-validate "$dist/viewer.desktop" 2>&1)
[ $? -eq 0 ] && [ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Exec=viewer %F' "$dist/viewer.desktop" || fail "the desktop entry does not run viewer %F"

[ $failures -eq 0 ] && echo "dist files agree with the program"
exit $((failures > 0))
