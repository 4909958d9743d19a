#!/usr/bin/env bash
# Runs every benchmark program of the build and prints its report, then the running app's figures that only a whole
# desktop shows (the bench/*.sh scripts below: the built app on a private X server with a window manager, each beside
# its floor in the same run). A program or script that fails (a crash, a non-zero exit, a benchmark that reports an
# error) is named and the rest still run; the runner then exits non-zero. Cases a program leaves out for want of
# something optional (it prints a "SKIPPED: " line) are listed at the end without failing the run.
# LF_BENCH_SCRIPT_DIR: where the scripts are (the checkout's bench/ by default).
set -uo pipefail
build=${1:-build}
scripts=${LF_BENCH_SCRIPT_DIR:-$(cd "$(dirname "$0")/.." && pwd)/bench}
# Each script with its arguments after the build folder; measuring windows of 20 s keep the three within about five
# minutes (the 30-minute session of app-memory.sh is `make bench-long`).
script_runs=(
  "compact-island-cpu.sh 20 30"              # the compact island at rest, 20 s after 30 s of warming
  "hub-open-cpu.sh 20 none notes dictations" # the hub idle with no data, 400 notes, 10,000 dictations (at once)
  "app-memory.sh"                            # resident memory after the launch and after every window once
)
shopt -s nullglob
found=0
failed=()
skipped=()
ran=()
for b in "$build"/bench/*_bench; do
  found=1
  name=$(basename "$b")
  echo "== $name"
  # Google Benchmark exits 0 even when a case skips with an error; its "ERROR OCCURRED" line counts as a failure.
  log=$(mktemp)
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$b" --benchmark_min_time=0.2 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  ran+=("$name")
  while IFS= read -r line; do skipped+=("$name: ${line#SKIPPED: }"); done < <(grep "^SKIPPED: " "$log")
  if ((status != 0)); then
    failed+=("$name (exit $status)")
  elif grep -q "ERROR OCCURRED" "$log"; then
    failed+=("$name (a case reported an error)")
  fi
  rm -f "$log"
done
((found)) || echo "No benchmarks built."
((found)) && echo "== Ran ${#ran[@]} programs: ${ran[*]}"
ran=()
for run in "${script_runs[@]}"; do
  read -r -a words <<<"$run"
  name=${words[0]}
  echo "== $run"
  bash "$scripts/$name" "$build" "${words[@]:1}"
  status=$?
  ran+=("$name")
  ((status == 0)) || failed+=("$name (exit $status)")
done
echo "== Ran ${#ran[@]} scripts: ${ran[*]}"
if ((${#skipped[@]})); then
  echo "== Skipped:"
  printf '   %s\n' "${skipped[@]}"
fi
if ((${#failed[@]})); then
  echo "== Failed:"
  printf '   %s\n' "${failed[@]}"
  exit 1
fi
