#!/usr/bin/env bash
# The Debian package: built by cpack, its Depends naming the package of every library the
# binary links, its contents exactly the installed files with no maintainer scripts or
# conffiles (so that removing it leaves nothing), and its binary, unpacked anywhere, exporting
# the same file as the build tree's.
# Usage: deb_test.sh BUILD_FOLDER SOURCE_FOLDER
set -uo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/viewer-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
debs=("$work"/out/viewer_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names alone, one a line, alternatives included.
names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
has() { grep -qxF -- "$1" <<<"$names"; }
# Each linked library's package (from the build machine's dpkg database), plus the EGL pair
# that export opens at run time.
needed=$(readelf -d "$build/bin/viewer" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "no NEEDED entries in the binary"
paths=()
for library in $needed; do
    path=$(ldconfig -p | awk -v l="$library" '$1 == l && /x86-64/ {print $NF; exit}')
    # With merged /usr a library may be registered under either of its two names.
    paths+=("/usr${path#/usr}" "${path#/usr}")
done
owners=$(dpkg -S "${paths[@]}" 2>/dev/null)
for library in $needed; do
    package=$(awk -v l="/$library" 'substr($NF, length($NF) - length(l) + 1) == l {print $1; exit}' \
        <<<"$owners" | cut -d: -f1)
    [ -n "$package" ] || { fail "no package owns $library"; continue; }
    has "$package" || fail "$library's package $package is not in Depends"
done
for package in libegl1 libegl-mesa0; do
    has "$package" || fail "$package is not in Depends"
done

expected="./usr/bin/viewer
./usr/lib/viewer/formats/viewer-heif.so
./usr/lib/viewer/formats/viewer-jxl.so
./usr/share/applications/viewer.desktop
./usr/share/bash-completion/completions/viewer
./usr/share/icons/hicolor/scalable/apps/viewer.svg
./usr/share/man/man1/viewer.1
./usr/share/viewer/foo.png
./usr/share/viewer/myShader.frag
./usr/share/viewer/myShader.vert"
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
[ "$contents" = "$expected" ] || fail "contents differ: $(diff <(echo "$expected") <(echo "$contents"))"
control=$(dpkg-deb -I "$deb" | awk '/ bytes, .* lines/ {print $NF}' | sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || fail "control files besides control and md5sums: $control"

dpkg-deb -x "$deb" "$work/root"
mkdir "$work/empty"
(cd "$work/empty" && "$work/root/usr/bin/viewer" -o out.png -b 0.1 -c 1.3 "$source/data/foo.png") ||
    fail "the packaged viewer's export failed"
(cd "$source" && "$build/bin/viewer" -o "$work/reference.png" -b 0.1 -c 1.3 data/foo.png) ||
    fail "the build tree's export failed"
cmp -s "$work/empty/out.png" "$work/reference.png" || fail "the packaged viewer's export differs"

[ $failures -eq 0 ] && echo "the package is complete"
exit $((failures > 0))
