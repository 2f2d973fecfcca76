#!/usr/bin/env bash
# Builds the viewer and the benchmark's programs, then measures the viewer against the reference
# program and prints one table. Extra arguments go to bench.py (--runs N, --sizes N).
# Run it on an otherwise quiet machine: the figures are wall and CPU times.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
BUILD_TARGET=viewer "$root/scripts/build.sh"
cmake -S "$root/bench" -B "$build/bench" >/dev/null
cmake --build "$build/bench" -j"$(nproc)" -- --no-print-directory >/dev/null
python3 "$root/bench/bench.py" --viewer "$build/bin/viewer" --reference "$build/bench/reference" \
    --shim "$build/bench/libpresent_shim.so" --makepicture "$build/bench/makepicture" \
    --data "$root/data" "$@"
