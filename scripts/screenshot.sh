#!/usr/bin/env bash
# Takes the README's screenshot: builds the viewer, runs it from the repository root on a
# private Xvfb, presses a and z a few times so both values have moved, and saves the window.
# Usage: scripts/screenshot.sh [OUTPUT.png]   (default: docs/viewer.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/viewer.png}")
"$root/scripts/install-deps.sh"
BUILD_TARGET=viewer "$root/scripts/build.sh"
mkdir -p "$(dirname "$out")"
cd "$root"

export SHOT=$out VIEWER="${BUILD_DIR:-$root/build}/bin/viewer"
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c '
    "$VIEWER" & pid=$!
    window=""
    for _ in $(seq 100); do
        window=$(xwininfo -root -children | awk "/1024x768/ {print \$1; exit}")
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "The viewer opened no window." >&2
        kill "$pid" 2>/dev/null; wait "$pid"; exit 1
    fi
    # With no window manager the window sits at (-1, -1); move it fully on screen to read it.
    xdotool windowmove "$window" 0 0
    # brightness +0.08, contrast +0.25
    xdotool mousemove 512 384 key --delay 10 a a a a a a a a \
        z z z z z z z z z z z z z z z z z z z z z z z z z
    sleep 1.5
    import -window "$window" "$SHOT"
    xdotool key Escape
    status=0; wait "$pid" || status=$?
    echo "Screenshot saved to $SHOT; the viewer ended with status $status."
    exit "$status"
'
