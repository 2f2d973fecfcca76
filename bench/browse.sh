#!/usr/bin/env bash
# Builds the viewer and the picture-window benchmark, then prints its table: next picture with
# and without the look-ahead, keys on fitted 4 and 16 MP pictures, zoom and drag, CPU at rest and
# memory while browsing. Extra arguments go to browse_bench (--steps N, --cpu-runs N).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
BUILD_TARGET=viewer "$root/scripts/build.sh"
cmake -S "$root/bench" -B "$build/bench" >/dev/null
cmake --build "$build/bench" --target browse_bench -- --no-print-directory >/dev/null
"$build/bench/browse_bench" "$build/bin/viewer" "$root/data" "$@"
