#!/usr/bin/env bash
# The open hub's processor time at rest on its home page in the built app, with the data a user may have: none,
# 400 meeting notes, or 10,000 dictations. Each runs on a private X server with a window manager and another window
# standing still beside the hub, and its floor is measured on the same desktop right before and right after it: a
# bare Qt window animating the header's region at the display's rate (bench/hub-floor.cpp, target hub-floor). The
# three run at once, each on its own desktop. Each figure is the share of one core over the measured seconds (from
# /proc/PID/stat; user and kernel apart), with the machine's load and the ratio to the mean of its two floors; below
# it, the app's threads over the same seconds (the painting thread, the main thread...) with their wake-ups.
# Usage: bench/hub-open-cpu.sh [build] [seconds] [data sets: none notes dictations]
set -uo pipefail
build=${1:-build}
seconds=${2:-30}
shift $(($# < 2 ? $# : 2))
sets=("${@:-none notes dictations}")
read -r -a sets <<<"${sets[*]}"
here=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "$build/ledgefinch")
floor=$(realpath "$build/bench/hub-floor")
out=$(mktemp -d /tmp/hub-open-cpu-XXXXXX)

# The data set $1 written into the app's data folder under home $2.
seed() {
  python3 - "$1" "$2" <<'EOF'
import json, os, sys, time, uuid
kind, home = sys.argv[1], sys.argv[2]
data = os.path.join(home, ".local/share/LedgeFinch")
now = time.time()
def iso(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))
if kind == "dictations":
    # Within the 30 days a new user's history keeps.
    folder = os.path.join(data, "Flow")
    os.makedirs(folder, exist_ok=True)
    entries = [{"id": str(uuid.uuid4()).upper(), "date": iso(now - 60 - 200 * i),
                "text": "Dictation number %d: remind the team about the review." % i,
                "app": "Slack" if i % 3 else "Mail", "words": 9, "seconds": 3} for i in range(10000)]
    with open(os.path.join(folder, "history.json"), "w") as f:
        json.dump(entries, f)
elif kind == "notes":
    for i in range(400):
        nid = str(uuid.uuid4()).upper()
        folder = os.path.join(data, "Notes", nid)
        os.makedirs(folder, exist_ok=True)
        note = {"id": nid, "title": "Weekly sync %d" % i, "start": iso(now - 3600 * (i + 1)),
                "end": iso(now - 3600 * (i + 1) + 1800), "status": "ready", "speakers": [], "lines": [],
                "summary": "The team went over the budget and the launch date.", "keyPoints": [], "todos": []}
        with open(os.path.join(folder, "note.json"), "w") as f:
            json.dump(note, f)
EOF
}

# One data set on a desktop of its own: floor, app, floor again. Writes its line to $out/$1.
run() {
  local set=$1 app= still= fpid= f1 f2 a
  . "$here/bench/private-desktop.sh"
  private_desktop "lf-hub-$set" 1
  trap 'kill $app $still $fpid 2>/dev/null; sleep 1; kill $wpid $xpid 2>/dev/null; rm -rf "$h"' RETURN
  # Another window on the desktop, standing still, clear of where the hub and the floor show.
  DISPLAY=$d "$floor" 100000 still >/dev/null 2>&1 &
  still=$!
  sleep 2
  sw=$(DISPLAY=$d xdotool search --sync --all --onlyvisible --pid "$still" | head -1)
  DISPLAY=$d xdotool windowsize "$sw" 400 300 windowmove "$sw" 1520 770
  floorShare() {
    DISPLAY=$d "$floor" $((seconds + 4)) >/dev/null 2>&1 &
    fpid=$!
    sleep 3
    share "$fpid" "$seconds"
    wait "$fpid"
  }
  f1=$(floorShare)
  [[ $set == none ]] || seed "$set" "$h"
  app_environment
  env -i "${app_env[@]}" "$exe" >"$h/out.txt" 2>&1 &
  app=$!
  for _ in $(seq 300); do [[ -s "$h/run/LedgeFinch/ready" ]] && break; sleep 0.2; done
  local start=$SECONDS
  DISPLAY=$d xdotool mousemove 960 1000
  # The compact island hides a minute after launch; the hub's figures are taken with it hidden.
  sleep $((70 - (SECONDS - start)))
  local hub
  hub=$(DISPLAY=$d xdotool search --all --onlyvisible --pid "$app" 2>/dev/null | while read -r w; do
    [[ "$(DISPLAY=$d xdotool getwindowgeometry "$w" | awk '/Geometry/ { print $2 }')" == 1100x720 ]] && echo "$w"; done | head -1)
  if [[ -z "$hub" ]]; then
    echo "$set: no hub window" >"$out/$set"
    return 1
  fi
  local l
  l=$(load)
  threads "$app" "$seconds" >"$h/threads.txt" &
  local tpid=$!
  a=$(share "$app" "$seconds")
  wait "$tpid"
  if ! alive "$app"; then
    echo "$set: the app ended before its figure was taken" >"$out/$set"
    return 1
  fi
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  app=
  f2=$(floorShare)
  awk -v set="$set" -v a="$a" -v f1="$f1" -v f2="$f2" -v l="$l" 'BEGIN {
    split(a, x, " "); split(f1, p, " "); split(f2, q, " ");
    app = x[1] + x[2]; fl = (p[1] + p[2] + q[1] + q[2]) / 2;
    printf "%-11s hub %6.2f %% (user %.2f, kernel %.2f)  floor %5.2f %% (%.2f before, %.2f after)  %.2fx  load %s\n",
      set, app, x[1], x[2], fl, p[1] + p[2], q[1] + q[2], (fl > 0 ? app / fl : 0), l }' >"$out/$set"
  echo "            threads: $(cat "$h/threads.txt")" >>"$out/$set"
}

# A data set whose figure could not be taken is named in its line and makes the script exit non-zero.
pids=()
for set in "${sets[@]}"; do run "$set" & pids+=($!); done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
for set in "${sets[@]}"; do cat "$out/$set"; done
rm -rf "$out"
exit $failed
