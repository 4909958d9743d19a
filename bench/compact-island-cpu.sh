#!/usr/bin/env bash
# The compact island at rest in the built app: five agents' sessions started through the installed relay and left
# idle, so the bar shows the island's mascot at its left end and the grid of the four other sessions' mascots at its
# right end, nothing else moving; the hub the launch opens is closed, the pointer stays away. On a private X server
# with a window manager and another window standing still, beside its floor measured on the same desktop right before
# and right after: a bare Qt window animating the bar's moving boxes at the display's rate (bench/card-floor.cpp,
# "compact-low": the private screen has no notch, and the island's bar there is 240 x 24 points; CARD_FLOOR names
# another floor program, to hold builds of the app to one floor). The app is measured after WARM seconds at rest (30 by default): the first seconds of the mascots'
# looks make the pictures their later frames copy. Each figure is the share of one core over the measured seconds
# (from /proc/PID/stat; user and kernel apart), with the machine's load and the ratio to the mean of its two floors,
# and below it the app's threads over the same seconds (each one's share, user and kernel, wake-ups a second). The
# mascot's mood does not follow the machine's load (LF_BENCH_MACHINE_MOOD=1 leaves it on).
# Usage: bench/compact-island-cpu.sh [build] [seconds] [warm]
set -uo pipefail
build=${1:-build}
seconds=${2:-30}
warm=${3:-30}
here=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "$build/ledgefinch")
floor=$(realpath "${CARD_FLOOR:-$build/bench/card-floor}")
still=$(realpath "$build/bench/hub-floor")

. "$here/bench/private-desktop.sh"
private_desktop lf-compact 1
app= other= fpid=
trap 'kill $app $other $fpid 2>/dev/null; sleep 1; kill $wpid $xpid 2>/dev/null; rm -rf "$h"' EXIT
# Another window on the desktop, standing still, clear of the island and the floor.
DISPLAY=$d "$still" 100000 still >/dev/null 2>&1 &
other=$!
sleep 2
ow=$(DISPLAY=$d xdotool search --sync --all --onlyvisible --pid "$other" | head -1)
DISPLAY=$d xdotool windowsize "$ow" 400 300 windowmove "$ow" 1520 770
DISPLAY=$d xdotool mousemove 960 1000
floorShare() {
  DISPLAY=$d "$floor" $((seconds + 4)) compact-low >/dev/null 2>&1 &
  fpid=$!
  sleep 3
  share "$fpid" "$seconds"
  wait "$fpid"
  fpid=
}
f1=$(floorShare)

app_environment
# The mascot's mood follows the machine's load: on a loaded machine the island's mascot eases, hops and sweats at
# every frame, and the floor does none of that. Off, the bar rests as on a quiet machine; LF_BENCH_MACHINE_MOOD=1
# leaves it on.
if [[ "${LF_BENCH_MACHINE_MOOD:-}" != 1 ]]; then
  mkdir -p "$h/.config/LedgeFinch"
  printf '{"dudadFeelsTheMac": false}' >"$h/.config/LedgeFinch/defaults.json"
fi
env -i "${app_env[@]}" "$exe" >"$h/out.txt" 2>&1 &
app=$!
for _ in $(seq 300); do [[ -s "$h/run/LedgeFinch/ready" ]] && break; sleep 0.2; done
if [[ ! -s "$h/run/LedgeFinch/ready" ]]; then
  echo "compact island: the app did not start in 60 s:"; tail -5 "$h/out.txt"; exit 1
fi
sleep 3
# The hub a new user's launch opens, closed as a user closes it.
hub=$(DISPLAY=$d xdotool search --all --onlyvisible --pid "$app" 2>/dev/null | while read -r w; do
  [[ "$(DISPLAY=$d xdotool getwindowgeometry "$w" | awk '/Geometry/ { print $2 }')" == 1100x720 ]] && echo "$w"; done | head -1)
if [[ -n "$hub" ]]; then
  DISPLAY=$d xdotool windowactivate --sync "$hub" key alt+F4
fi
DISPLAY=$d xdotool mousemove 960 1000
# Five agents' sessions, each started and left waiting for its first prompt (a turn's end would open its card).
relay="$h/.local/share/LedgeFinch/lf-hook"
for i in 1 2 3 4 5; do
  id=$(printf 'c0mpac7-%04d-0000-0000-%012d' "$i" "$i")
  printf '{"session_id":"%s","transcript_path":"%s/%s.jsonl","cwd":"/home/dev/project-%d","permission_mode":"default","hook_event_name":"SessionStart","source":"startup","bundle_id":"net.kovidgoyal.kitty"}' \
    "$id" "$h" "$id" "$i" | env -i "${app_env[@]}" "$relay" >/dev/null 2>&1
done
sleep "$warm"
windows=$(DISPLAY=$d xdotool search --all --onlyvisible --pid "$app" 2>/dev/null | while read -r w; do
  DISPLAY=$d xdotool getwindowgeometry "$w" | awk '/Geometry/ { printf "%s ", $2 }'; done)
l=$(load)
# Where that share goes, thread by thread, over the same seconds.
threads "$app" "$seconds" >"$h/threads.txt" &
tp=$!
a=$(share "$app" "$seconds")
wait "$tp"
t=$(cat "$h/threads.txt")
if ! alive "$app"; then
  echo "compact island: the app ended before its figure was taken:"; tail -5 "$h/out.txt"; exit 1
fi
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
app=
f2=$(floorShare)
awk -v a="$a" -v f1="$f1" -v f2="$f2" -v l="$l" -v w="$windows" -v t="$t" 'BEGIN {
  split(a, x, " "); split(f1, p, " "); split(f2, q, " ");
  app = x[1] + x[2]; fl = (p[1] + p[2] + q[1] + q[2]) / 2;
  printf "compact island %6.2f %% (user %.2f, kernel %.2f)  floor %5.2f %% (%.2f before, %.2f after)  %.2fx  load %s  windows %s\n",
    app, x[1], x[2], fl, p[1] + p[2], q[1] + q[2], (fl > 0 ? app / fl : 0), l, w
  printf "  threads: %s\n", t }'
