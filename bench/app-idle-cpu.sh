#!/usr/bin/env bash
# The open hub's processor time at rest in the built app, on a private X server with a window manager, beside its
# floor in the same run: a bare Qt window animating the header's region at the display's rate (bench/hub-floor.cpp,
# target hub-floor). Then the same hub wholly covered by another window, and minimised. The island has hidden by
# then (a minute after launch); last, with the hub still minimised, the pointer brings the island back to its
# compact bar, whose mascots move for the minute it stays, and the island at rest once it has hidden again. The
# floor at rest is the covering window's own share: a bare Qt window standing still. Each
# figure is the share of one core over the measured seconds (from /proc/PID/stat), with the machine's load and the
# main thread's wake-ups a second.
# Usage: bench/app-idle-cpu.sh [build] [seconds]
set -uo pipefail
build=${1:-build}
seconds=${2:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "$build/ledgefinch")
floor=$(realpath "$build/bench/hub-floor")
. "$here/bench/private-desktop.sh"
private_desktop lf-idle 1
app=
cleanup() { [[ -n "$app" ]] && kill "$app" 2>/dev/null; sleep 1; kill "$wpid" "$xpid" 2>/dev/null; rm -rf "$h"; }
trap cleanup EXIT
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
# The share of a core process $1 takes over the next $2 seconds.
share() {
  local a b
  a=$(ticks "$1")
  sleep "$2"
  b=$(ticks "$1")
  awk -v a="$a" -v b="$b" -v hz="$hz" -v s="$2" 'BEGIN { printf "%.2f %% of a core", 100 * (b - a) / hz / s }'
}
load() { cut -d' ' -f1-3 /proc/loadavg; }
wakeups() { awk '{ print $3 }' "/proc/$1/task/$1/schedstat"; }
# share, with the main thread's wake-ups a second over the same seconds.
measured() {
  local w0 w1 s
  w0=$(wakeups "$1")
  s=$(share "$1" "$2")
  w1=$(wakeups "$1")
  echo "$s, $(( (w1 - w0) / $2 )) wake-ups/s"
}

DISPLAY=$d "$floor" $((seconds + 6)) >"$h/floor.txt" &
fpid=$!
sleep 5
echo "floor (bare Qt, header region):   $(share "$fpid" "$seconds")  load $(load)"
wait "$fpid"
echo "                                  $(cat "$h/floor.txt")"

app_environment
env -i "${app_env[@]}" "$exe" >"$h/out.txt" 2>&1 &
app=$!
for _ in $(seq 300); do [[ -s "$h/run/LedgeFinch/ready" ]] && break; sleep 0.2; done
start=$SECONDS
DISPLAY=$d xdotool mousemove 960 1000
# The compact island hides a minute after launch; the hub's figures are taken with it hidden.
sleep $((70 - (SECONDS - start)))
hub=$(DISPLAY=$d xdotool search --all --onlyvisible --pid "$app" 2>/dev/null | while read -r w; do
  [[ "$(DISPLAY=$d xdotool getwindowgeometry "$w" | awk '/Geometry/ { print $2 }')" == 1100x720 ]] && echo "$w"; done | head -1)
[[ -n "$hub" ]] || { echo "no hub window"; exit 1; }
echo "hub open, idle:                   $(measured "$app" "$seconds")  load $(load)"

# Covered whole: the floor's window of the same size, standing still, moved over the hub's.
DISPLAY=$d "$floor" $((seconds + 10)) still >/dev/null &
cover=$!
sleep 2
cw=$(DISPLAY=$d xdotool search --sync --all --onlyvisible --pid "$cover" | head -1)
eval "$(DISPLAY=$d xdotool getwindowgeometry --shell "$hub")"
DISPLAY=$d xdotool windowmove "$cw" "$X" "$Y" windowraise "$cw"
sleep 3
# The floor at rest, the same seconds: the covering window, a bare Qt window standing still.
c0=$(ticks "$cover")
echo "hub covered by another window:    $(measured "$app" "$seconds")  load $(load)"
c1=$(ticks "$cover")
awk -v a="$c0" -v b="$c1" -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "floor at rest (bare Qt, still):   %.2f %% of a core\n", 100 * (b - a) / hz / s }'
kill "$cover" 2>/dev/null
sleep 2
DISPLAY=$d xdotool windowminimize "$hub"
sleep 3
echo "hub minimised:                    $(measured "$app" "$seconds")  load $(load)"

# The pointer over the hidden island brings back its compact bar, which stays a minute after the pointer leaves.
DISPLAY=$d xdotool mousemove 960 8
sleep 1
DISPLAY=$d xdotool mousemove 960 1000
start=$SECONDS
sleep 3
compact=$((seconds < 45 ? seconds : 45))
echo "hub minimised, compact island:    $(measured "$app" "$compact")  load $(load)"
sleep $((70 - (SECONDS - start)))
echo "hub minimised, island at rest:    $(measured "$app" "$seconds")  load $(load)"
