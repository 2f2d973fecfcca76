#!/usr/bin/env bash
# Builds the viewer and the picture generator, then measures ISF filters: a two-pass blur's
# export against a one-pass shader reading as many texels (and libvips), a batch's peak memory
# against one picture's, and --list-params on an ISF file against a plain shader. Extra
# arguments go to isf_bench.py (--runs N, --list-runs N, --batch N, --radius R).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
BUILD_TARGET=viewer "$root/scripts/build.sh"
cmake -S "$root/bench" -B "$build/bench" >/dev/null
cmake --build "$build/bench" --target makepicture -j"$(nproc)" -- --no-print-directory >/dev/null
python3 "$root/bench/isf_bench.py" --viewer "$build/bin/viewer" --makepicture "$build/bench/makepicture" "$@"
