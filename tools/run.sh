#!/usr/bin/env bash
# Starts the app; with no display it starts one under Xvfb and says so.
set -euo pipefail
exe=${1:-build/ledgefinch}
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: starting the app under Xvfb (screen 1920x1080)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe"
fi
exec "$exe"
