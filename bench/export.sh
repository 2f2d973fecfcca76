#!/usr/bin/env bash
# Builds the viewer and the picture generator, then measures export against libvips and
# ImageMagick and prints one table. Extra arguments go to export_bench.py (--pictures N,
# --batch-runs N, --single-runs N, --big-runs N).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
BUILD_TARGET=viewer "$root/scripts/build.sh"
cmake -S "$root/bench" -B "$build/bench" >/dev/null
cmake --build "$build/bench" --target makepicture -j"$(nproc)" -- --no-print-directory >/dev/null
python3 "$root/bench/export_bench.py" --viewer "$build/bin/viewer" --source "$root" \
    --makepicture "$build/bench/makepicture" "$@"
