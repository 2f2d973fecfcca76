#!/usr/bin/env bash
# Installs what is missing, builds, and starts the viewer from the repo root so data/ resolves.
# With no DISPLAY it runs the viewer on a private Xvfb for a couple of seconds, saves a
# screenshot, and ends it with Escape.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
BUILD_TARGET=viewer "$root/scripts/build.sh"
viewer="${BUILD_DIR:-$root/build}/bin/viewer"
cd "$root"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$viewer"
fi

shot=${SCREENSHOT:-$root/viewer-screenshot.png}
echo "No display: running the viewer on a private Xvfb; the screenshot goes to $shot"
export SHOT=$shot VIEWER=$viewer
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c '
    "$VIEWER" & pid=$!
    sleep 2.5
    window=$(xwininfo -root -children | awk "/1024x768/ {print \$1; exit}")
    if [ -z "$window" ]; then
        echo "The viewer opened no window." >&2
        kill "$pid" 2>/dev/null; wait "$pid"; exit 1
    fi
    # With no window manager the window sits at (-1, -1); move it fully on screen to read it.
    xdotool windowmove "$window" 0 0
    sleep 0.3
    import -window "$window" "$SHOT"
    xdotool mousemove 512 384 key Escape
    status=0; wait "$pid" || status=$?
    echo "Screenshot saved to $SHOT; the viewer ended with status $status."
    exit "$status"
'
