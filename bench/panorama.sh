#!/usr/bin/env bash
# Builds the viewer and the picture generator, then measures the export of a panorama beyond the
# driver's texture size (shaded in tiles) against a 4-megapixel picture and a square one of the
# panorama's pixels, side by side with libvips. Extra arguments go to panorama_bench.py
# (--runs N, --width W, --height H).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
BUILD_TARGET=viewer "$root/scripts/build.sh"
cmake -S "$root/bench" -B "$build/bench" >/dev/null
cmake --build "$build/bench" --target makepicture -j"$(nproc)" -- --no-print-directory >/dev/null
python3 "$root/bench/panorama_bench.py" --viewer "$build/bin/viewer" --source "$root" \
    --makepicture "$build/bench/makepicture" "$@"
