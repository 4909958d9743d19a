#!/usr/bin/env bash
# Runs every fuzz target (or those named) for a chosen time over its corpus and prints, per target, the executions,
# executions per second, coverage and crashes. New inputs land in <build>/fuzz-work/<target>/new, crash inputs in
# <build>/fuzz-work/<target>/artifacts; a crash makes the run fail.
#   fuzz/run.sh BUILD_DIR SECONDS PARALLEL [TARGET...]
set -uo pipefail
build=$1 seconds=$2 parallel=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)

targets=("$@")
if ((${#targets[@]} == 0)); then
  for exe in "$build"/fuzz/fuzz_*; do [[ -x $exe ]] && targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi

run_one() {
  local name=$1 work="$build/fuzz-work/$1" dict=()
  mkdir -p "$work/new" "$work/artifacts"
  touch "$work/started"
  local row
  row=$(grep -E "^$name " "$here/dicts.txt" | awk '{print $2}')
  [[ -n $row ]] && dict=(-dict="$here/$row")
  # CPU seconds too: on a busy machine executions per CPU second say more than per wall second.
  local TIMEFORMAT='%U %S' status
  { time nice -n 10 "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${dict[@]}" "$work/new" "$here/corpus/$name" \
      >"$work/log.txt" 2>&1; status=$?; } 2>"$work/cpu"
  echo $status >"$work/status"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if ((running >= parallel)); then wait -n; running=$((running - 1)); fi
done
wait

failed=0
printf '%-18s %12s %8s %10s %8s %8s %8s %s\n' target executions exec/s exec/cpu-s cov ft corpus crashes
for t in "${targets[@]}"; do
  work="$build/fuzz-work/$t"
  log="$work/log.txt"
  execs=$(grep 'stat::number_of_executed_units:' "$log" | awk '{print $2}' | tail -1)
  rate=$(grep 'stat::average_exec_per_sec:' "$log" | awk '{print $2}' | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  crashes=$(find "$work/artifacts" -type f -newer "$work/started" | wc -l)
  per_cpu=$(awk -v n="${execs:-0}" '{ if ($1 + $2 > 0) printf "%.0f", n / ($1 + $2) }' "$work/cpu" 2>/dev/null)
  printf '%-18s %12s %8s %10s %8s %8s %8s %s\n' "$t" "${execs:-?}" "${rate:-?}" "${per_cpu:-?}" "${cov:-?}" "${ft:-?}" \
    "${corp:-?}" "$crashes"
  if [[ $(cat "$work/status") != 0 || $crashes != 0 ]]; then
    failed=1
    echo "  $t failed: see $log and $work/artifacts" >&2
  fi
done
exit $failed
