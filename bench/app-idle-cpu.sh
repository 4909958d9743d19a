#!/usr/bin/env bash
# The open hub's processor time at rest in the built app, on a private X server with a window manager, beside its
# floor in the same run: a bare Qt window animating the header's region at the display's rate (bench/hub-floor.cpp,
# target hub-floor). Then the same hub wholly covered by another window, and minimised. Each figure is the share of
# one core over the measured seconds (from /proc/PID/stat), with the machine's load.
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
sleep 15
hub=$(DISPLAY=$d xdotool search --all --onlyvisible --pid "$app" 2>/dev/null | while read -r w; do
  [[ "$(DISPLAY=$d xdotool getwindowgeometry "$w" | awk '/Geometry/ { print $2 }')" == 1100x720 ]] && echo "$w"; done | head -1)
[[ -n "$hub" ]] || { echo "no hub window"; exit 1; }
echo "hub open, idle:                   $(share "$app" "$seconds")  load $(load)"

# Covered whole: the floor's window of the same size, standing still, moved over the hub's.
DISPLAY=$d "$floor" $((seconds + 10)) still >/dev/null &
cover=$!
sleep 2
cw=$(DISPLAY=$d xdotool search --sync --all --onlyvisible --pid "$cover" | head -1)
eval "$(DISPLAY=$d xdotool getwindowgeometry --shell "$hub")"
DISPLAY=$d xdotool windowmove "$cw" "$X" "$Y" windowraise "$cw"
sleep 3
echo "hub covered by another window:    $(share "$app" "$seconds")  load $(load)"
kill "$cover" 2>/dev/null
sleep 2
DISPLAY=$d xdotool windowminimize "$hub"
sleep 3
echo "hub minimised:                    $(share "$app" "$seconds")  load $(load)"
