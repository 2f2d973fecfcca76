#!/usr/bin/env bash
# Builds the viewer and the watch-mode benchmark, then prints its table: save to changed pixel,
# CPU at the frame cap with and without --watch, and memory and descriptors over many saves.
# Extra arguments go to watch_bench (--saves N, --cpu-runs N, --cpu-seconds S).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
BUILD_TARGET=viewer "$root/scripts/build.sh"
cmake -S "$root/bench" -B "$build/bench" >/dev/null
cmake --build "$build/bench" --target watch_bench -- --no-print-directory >/dev/null
"$build/bench/watch_bench" "$build/bin/viewer" "$root/data" "$@"
