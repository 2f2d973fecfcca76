#!/usr/bin/env bash
# Builds this tree and an earlier revision that decoded pictures in-process (by default the last
# one, cd6ec1d; or the revision given as the first argument), then measures both viewers and
# the reference program side by side (bench/sandbox_bench.py). Further arguments go to the
# script (--runs N, --sizes N). Run it on an otherwise quiet machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
base_rev=${1:-cd6ec1d}
[ $# -gt 0 ] && shift
"$root/scripts/install-deps.sh"
BUILD_TARGET=viewer "$root/scripts/build.sh"
BUILD_TARGET=picture_load "$root/scripts/build.sh"

# The earlier revision, with this tree's loading driver added to it.
base_src=$build/sandbox-bench-base-src
base_build=$build/sandbox-bench-base
rm -rf "$base_src"
mkdir -p "$base_src"
git -C "$root" archive "$base_rev" | tar -x -C "$base_src"
cp "$root/tools/picture_load.cpp" "$base_src/tools/"
if ! grep -q picture_load "$base_src/tools/CMakeLists.txt"; then
    printf 'add_executable(picture_load picture_load.cpp)\ntarget_link_libraries(picture_load PRIVATE ofkit)\n' \
        >>"$base_src/tools/CMakeLists.txt"
fi
cmake -S "$base_src" -B "$base_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIEWER_TESTS=OFF >/dev/null
cmake --build "$base_build" -j"$(nproc)" --target viewer picture_load -- --no-print-directory >/dev/null

cmake -S "$root/bench" -B "$build/bench" >/dev/null
cmake --build "$build/bench" -j"$(nproc)" -- --no-print-directory >/dev/null
python3 "$root/bench/sandbox_bench.py" --after "$build" --before "$base_build" \
    --reference "$build/bench/reference" --shim "$build/bench/libpresent_shim.so" \
    --makepicture "$build/bench/makepicture" --data "$root/data" "$@"
