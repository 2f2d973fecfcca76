#!/usr/bin/env bash
# Runs a command on the current X display, or on a private Xvfb when there is none.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$@"
fi
# -noreset: by default Xvfb resets when its last client leaves, and refuses connections
# meanwhile; test programs come and go one after another.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
