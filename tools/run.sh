#!/usr/bin/env bash
# Starts the app; with no display it starts one under Xvfb, with a small window manager that has a system tray
# (icewm) so the status item shows, and says so. Ctrl+C (SIGINT) or SIGTERM end the app through its termination
# sequence.
set -euo pipefail
exe=${1:-build/ledgefinch}
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" || "${QT_QPA_PLATFORM:-}" == offscreen ]]; then
  exec "$exe"
fi

if command -v icewm >/dev/null 2>&1; then
  echo "No display found: starting the app under Xvfb (screen 1920x1080) with the icewm window manager."
  wm='icewm >/dev/null 2>&1 & wm=$!; sleep 0.3'
else
  echo "No display found: starting the app under Xvfb (screen 1920x1080), without a window manager (icewm is not installed)."
  wm='wm='
fi
# The app runs in the foreground of the inner shell, so Ctrl+C reaches it; the window manager goes with it.
exec xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$wm; \"\$0\"; rc=\$?; [[ -n \$wm ]] && kill \$wm 2>/dev/null; exit \$rc" "$exe"
