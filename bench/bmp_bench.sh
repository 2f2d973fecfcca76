#!/usr/bin/env bash
# Builds the benchmark's programs and prints the BMP decode table: files with the 124-byte info
# header (rewritten in memory first) beside the same pictures with the 40-byte one. Extra
# arguments go to bmp_bench (--runs N, --sizes MP,MP,...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
cmake -S "$root/bench" -B "$build/bench" >/dev/null
cmake --build "$build/bench" --target bmp_bench -j"$(nproc)" -- --no-print-directory >/dev/null
"$build/bench/bmp_bench" "$@"
