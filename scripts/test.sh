#!/usr/bin/env bash
# Installs what is missing, builds (the benchmarks' programs too), and runs every test through
# CTest; then builds again with AddressSanitizer and UndefinedBehaviorSanitizer (into
# $SANITIZE_BUILD_DIR, by default the build folder's name + "-asan") and runs the whole suite a
# second time there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
# The benchmarks' own programs share code with the viewer: building them here catches a change
# that breaks them before someone runs a benchmark.
cmake -S "$root/bench" -B "$build/bench" >/dev/null
cmake --build "$build/bench" -j"$(nproc)" -- --no-print-directory >/dev/null
(cd "$build" && "$root/scripts/with-display.sh" ctest --output-on-failure -j"$(nproc)")

asan=${SANITIZE_BUILD_DIR:-$build-asan}
echo "Sanitized pass (AddressSanitizer, UndefinedBehaviorSanitizer) in $asan"
BUILD_DIR=$asan "$root/scripts/build.sh" -DVIEWER_SANITIZE=ON
c++ -shared -fPIC -O2 -Wall -Wextra -o "$asan/keep-modules.so" \
    "$root/scripts/sanitize/keep-modules.cpp" -ldl
# The shim is preloaded ahead of the sanitizer runtime, hence verify_asan_link_order=0.
export LD_PRELOAD="$asan/keep-modules.so${LD_PRELOAD:+:$LD_PRELOAD}"
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitize/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$asan"
"$root/scripts/with-display.sh" ctest --output-on-failure -j"$(nproc)"
