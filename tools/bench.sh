#!/usr/bin/env bash
# Runs every benchmark program of the build and prints its report. A program that fails (a crash, a benchmark that
# reports an error) is named and the rest still run; the script then exits non-zero. Cases a program leaves out for
# want of something optional (it prints a "SKIPPED: " line) are listed at the end without failing the run.
set -uo pipefail
build=${1:-build}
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
if ((${#skipped[@]})); then
  echo "== Skipped:"
  printf '   %s\n' "${skipped[@]}"
fi
if ((${#failed[@]})); then
  echo "== Failed:"
  printf '   %s\n' "${failed[@]}"
  exit 1
fi
