#!/usr/bin/env bash
# Builds the viewer and the benchmark's helpers, then measures large photos against libvips: a
# 24 MP JPEG exported to JPEG, a 12 MP HEIC exported to PNG, and a 24 MP JPEG's first frame in
# the window against a 1 MP one. Extra arguments go to jpeg_bench.py (--runs N).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
BUILD_TARGET=viewer "$root/scripts/build.sh"
cmake -S "$root/bench" -B "$build/bench" >/dev/null
cmake --build "$build/bench" --target makepicture present_shim -j"$(nproc)" -- --no-print-directory >/dev/null
python3 "$root/bench/jpeg_bench.py" --viewer "$build/bin/viewer" --source "$root" \
    --makepicture "$build/bench/makepicture" --shim "$build/bench/libpresent_shim.so" "$@"
