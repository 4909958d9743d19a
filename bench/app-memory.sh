#!/usr/bin/env bash
# The built app's resident memory as a new user meets it, on a private X server with a window manager: 15 s after a
# launch (which opens the hub), then after each other window opened once through the single-instance channel (and
# closed with Escape), then 10 s later. With --traffic MINUTES, a session follows (bench/agent-traffic.py): 4-8 agents'
# hook traffic through the installed relay, their permission cards answered by clicks, an agent's card clicked open
# every 2 minutes and the hub with its settings opened every 4, reporting every 30 s.
# Usage: bench/app-memory.sh [build] [--traffic MINUTES]
# With LF_HEAPTRACK=FILE the app runs under heaptrack, which writes its heap profile to FILE (.zst added).
set -uo pipefail
build=${1:-build}
minutes=0
[[ "${2:-}" == --traffic ]] && minutes=${3:-30}
here=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "$build/ledgefinch")
. "$here/bench/private-desktop.sh"
private_desktop lf-memory 0.5
app_environment
if [[ -n "${LF_HEAPTRACK:-}" ]]; then
  env -i "${app_env[@]}" heaptrack -o "$LF_HEAPTRACK" "$exe" >"$h/out.txt" 2>&1 &
  tracker=$!
  # The app is heaptrack's child; its figures are the app's own.
  for _ in $(seq 100); do app=$(pgrep -P "$tracker" -x ledgefinch) && break; sleep 0.1; done
else
  env -i "${app_env[@]}" "$exe" >"$h/out.txt" 2>&1 &
  app=$!
fi
tracker=${tracker:-}
cleanup() { kill "$app" 2>/dev/null; sleep 1; [[ -n "$tracker" ]] && wait "$tracker"; kill "$wpid" "$xpid" 2>/dev/null; rm -rf "$h"; }
trap cleanup EXIT
rss() {
  alive "$app" || { echo "the app is not running:"; tail -5 "$h/out.txt"; exit 1; }
  awk '/VmRSS|RssAnon/ { printf "%s %.1f MB  ", $1, $2 / 1024 }' "/proc/$app/status"; echo; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
sleep 15
echo -n "15 s after launch, hub open: "; rss
for arg in --open-chat --wardrobe --toggle-island --capture --talk --desktop-toggle; do
  env -i "${app_env[@]}" "$exe" "$arg" >/dev/null 2>&1
  sleep 4
  DISPLAY=$d xdotool key Escape 2>/dev/null
  sleep 1
  echo -n "after $arg: "; rss
done
sleep 10
echo -n "10 s later: "; rss
if [[ "$minutes" != 0 ]]; then
  HOME=$h python3 "$here/bench/agent-traffic.py" "$app" "$h/.local/share/LedgeFinch/lf-hook" --minutes "$minutes" \
    --sessions 4 --max-sessions 8 --every 30 --display "$d" -- env -i "${app_env[@]}" "$exe"
fi
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
