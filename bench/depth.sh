#!/usr/bin/env bash
# Builds the viewer and the picture generator, then measures the export of a 16-bit picture
# against the same picture in 8 bits and prints one table. Extra arguments go to depth_bench.py
# (--runs N).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
BUILD_TARGET=viewer "$root/scripts/build.sh"
cmake -S "$root/bench" -B "$build/bench" >/dev/null
cmake --build "$build/bench" --target makepicture -j"$(nproc)" -- --no-print-directory >/dev/null
python3 "$root/bench/depth_bench.py" --build "$build" "$@"
