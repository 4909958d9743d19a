#!/usr/bin/env bash
# Times `make test` the way CI meets it, on a few pinned cores, in fresh clones of one commit:
#   clean  nothing cached (CCACHE_DISABLE=1)
#   ci     a clone right after a build of the same commit in another folder, ccache on (the case of `.ci/run`)
#   edit   one App .cpp changed after the clean build: `cmake --build build` recompiles it and relinks
# Each step of `make test` is timed (wall and CPU), the build steps split into compile, link and other work from
# ninja's log, and the slowest translation units listed. CPU time is what to compare when other work loads the
# machine; wall time holds only when the pinned cores are otherwise idle.
#
# Usage: tools/measure-build.sh [--cpus 0,1] [--ref HEAD] [--cases "clean ci edit"] [--out DIR]
#                               [--edit App/Some/File.cpp] [--no-prime] [--prime-cpus 2-7] [--prime-jobs 3]
#                               [--keep] [--repo DIR]
#   --no-prime    the ci case skips its own priming build (the cache already holds this commit's objects)
#   --prime-cpus  the ci case's priming build (a developer's build of the commit in another folder) runs on these
#                 cores from the start, beside the clean case; by default after it, on the measured cores
set -euo pipefail
# One compound command, read whole before it runs: a checkout or edit of this file during a run cannot change what
# the run does next.
{

repo=""
cpus=0,1
ref=HEAD
cases="clean ci edit"
out=""
edit_file=App/Hooks/StepTexts.cpp
prime=1
prime_cpus=""
prime_jobs=""
keep=0
while (($#)); do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --repo) repo=$2; shift 2 ;;
    --ref) ref=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --edit) edit_file=$2; shift 2 ;;
    --no-prime) prime=0; shift ;;
    --prime-cpus) prime_cpus=$2; shift 2 ;;
    --prime-jobs) prime_jobs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
repo=${repo:-$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)}
commit=$(git -C "$repo" rev-parse "$ref")
work=$(mktemp -d /tmp/lf-measure.XXXXXX)
out=${out:-$work/report}
mkdir -p "$out"
summary=$out/summary.txt
jobs=$(taskset -c "$cpus" nproc)
cleanup() { if ((keep == 0)); then rm -rf "$work/clean" "$work/prime" "$work/ci"; fi; }
trap cleanup EXIT

say() { echo "$*" | tee -a "$summary"; }

# A shell for make's recipes: logs each command with its wall and CPU seconds (the command's whole process tree).
timer=$work/recipe-timer.sh
cat >"$timer" <<'EOF'
#!/bin/bash
start=$(date +%s.%N)
stats=$(mktemp)
rc=0
/usr/bin/time -f "%U %S" -o "$stats" /bin/bash "$@" || rc=$?
end=$(date +%s.%N)
# A failed command puts "Command exited with non-zero status N" before the times.
read -r user sys < <(tail -n 1 "$stats") || true
rm -f "$stats"
# A recipe of several lines (backslash-newlines) is logged on one.
cmd=${*: -1}
cmd=${cmd//\\$'\n'/}
printf '%s\t%s\t%s\t%s\t%s\n' "$start" "$end" "${user:-0}" "${sys:-0}" "${cmd//$'\n'/ }" >>"$LF_RECIPE_LOG"
exit $rc
EOF
chmod +x "$timer"

clone() {
  git clone -q --no-hardlinks "$repo" "$1"
  git -C "$1" checkout -q "$commit"
}

# A prefix ccache runs each compile with (CCACHE_PREFIX, also when the cache is off): logs the compile's own CPU
# seconds and its output, which other work on the machine inflates far less than the job's wall time in ninja's log.
compile_timer=$work/compile-timer.sh
cat >"$compile_timer" <<'EOF'
#!/bin/bash
out=?
prev=
for arg in "$@"; do
  [[ $prev == -o ]] && out=$arg
  prev=$arg
done
exec /usr/bin/time -f "%U %S $PWD/$out" -a -o "$LF_COMPILE_LOG" "$@"
EOF
chmod +x "$compile_timer"

# Sums a compile log by build tree and part (a library, the tests' programs, the fuzz targets, precompiled headers)
# and lists the compiles that took the most CPU.
compile_breakdown() {
  local log=$1
  [[ -s $log ]] || return 0
  python3 - "$log" <<'EOF' | tee -a "$summary"
import collections, re, sys
parts, counts, rows = collections.Counter(), collections.Counter(), []
for line in open(sys.argv[1]):
    fields = line.split(maxsplit=2)
    if len(fields) < 3 or not re.fullmatch(r"[0-9.]+", fields[0]):
        continue
    cpu, output = float(fields[0]) + float(fields[1]), fields[2].strip()
    tree = "build-san" if "/build-san/" in output else "build"
    target = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    target = target.group(1) if target else "other"
    if output.endswith((".gch", ".pch")):
        part = "precompiled headers"
    elif target.startswith(("lf_tests_", "lf_test_")) or target.endswith("_test"):
        part = "test programs"
    elif target.startswith(("fuzz_", "lf_fuzz")):
        part = "fuzz targets"
    else:
        part = target
    parts[(tree, part)] += cpu
    counts[(tree, part)] += 1
    rows.append((cpu, output))
for tree in ("build", "build-san"):
    total = sum(v for (t, _), v in parts.items() if t == tree)
    if not total:
        continue
    print(f"  {tree}: compile CPU {total:.0f} s")
    for (t, part), v in sorted(parts.items(), key=lambda kv: -kv[1]):
        if t == tree:
            print(f"    {part:22s} {v:8.1f} s  {100 * v / total:5.1f} %  ({counts[(t, part)]} compiles)")
print("  the compiles that took the most CPU")
for cpu, output in sorted(rows, reverse=True)[:12]:
    print(f"    {cpu:6.1f} s  {output}")
EOF
}

# Which phase a recipe line of the Makefile is.
phase_of() {
  case "$1" in
    *setup-deps*) echo deps ;;
    *"cmake --build"*ctest*) echo tests+san-build ;;
    *"cmake -S"*build-san*"cmake -S"*) echo configure-both ;;
    *"cmake -S"*"SAN_BUILD"* | *"cmake -S"*build-san*) echo san-configure ;;
    *"cmake -S"*) echo configure ;;
    *"cmake --build"*build-san* | *"cmake --build"*"SAN_BUILD"*) echo san-build ;;
    *"cmake --build"*) echo build ;;
    *build-san*ctest* | *"SAN_BUILD"*ctest*) echo san-tests ;;
    *ctest*) echo tests ;;
    *) echo other ;;
  esac
}

# Splits one build tree's ninja log (the last run of each output) into compile, link and other seconds of job time,
# and lists the slowest compiles.
ninja_breakdown() {
  local tree=$1 label=$2
  [[ -f $tree/.ninja_log ]] || return 0
  python3 - "$tree" "$label" <<'EOF' | tee -a "$summary"
import os, sys
tree, label = sys.argv[1], sys.argv[2]
path = os.path.join(tree, '.ninja_log')

def is_program(output):
    try:
        with open(os.path.join(tree, output), 'rb') as f:
            return f.read(4) == b'\x7fELF'
    except OSError:
        return False

last = {}
for line in open(path):
    if line.startswith('#'):
        continue
    start, end, _, output, _ = line.rstrip('\n').split('\t')
    last[output] = (int(start), int(end))
sums = {'compile': 0, 'link': 0, 'archive': 0, 'other': 0}
counts = dict.fromkeys(sums, 0)
compiles = []
for output, (start, end) in last.items():
    ms = end - start
    if output.endswith('.o') or output.endswith('.gch'):
        kind = 'compile'
        compiles.append((ms, output))
    elif output.endswith('.a'):
        kind = 'archive'
    elif is_program(output):
        kind = 'link'
    else:
        kind = 'other'
    sums[kind] += ms
    counts[kind] += 1
total = sum(sums.values()) or 1
print(f'  {label}: job time {total / 1000:.0f} s over {len(last)} steps')
for kind in sums:
    print(f'    {kind:8s} {sums[kind] / 1000:8.1f} s  {100 * sums[kind] / total:5.1f} %  ({counts[kind]} steps)')
print(f'  {label}: slowest compiles')
for ms, output in sorted(compiles, reverse=True)[:12]:
    print(f'    {ms / 1000:6.1f} s  {output}')
EOF
}

# Runs `make test` in a clone (MAKEFLAGS carries the timing shell into .ci/run's make) and reports its steps.
timed_make_test() {
  local src=$1 label=$2 before=$3
  shift 3
  local log=$out/$label.recipes
  : >"$log"
  local rc=0
  cpu_snapshot "$out/$label.cpu0"
  (cd "$src" && env "$@" CI=true LF_RECIPE_LOG="$log" MAKEFLAGS="SHELL=$timer" \
    /usr/bin/time -f "%e %U %S" -o "$out/$label.time" taskset -c "$cpus" bash .ci/run) \
    >"$out/$label.log" 2>&1 || rc=$?
  cpu_snapshot "$out/$label.cpu1"
  read -r wall user sys < <(tail -1 "$out/$label.time")
  say ""
  say "== $label: make test (.ci/run) on cpus $cpus, $jobs jobs, exit $rc"
  say "  wall $(printf %.0f "$wall") s ($(awk -v w="$wall" 'BEGIN{printf "%d min %02d s", w/60, w%60}')), CPU $(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.0f", u+s}') s (user $user, sys $sys); load before: $before, after: $(load)"
  say "  during the run: $(cpu_busy "$out/$label.cpu0" "$out/$label.cpu1")"
  while IFS=$'\t' read -r s e u y cmd; do
    say "  $(printf '%-14s' "$(phase_of "$cmd")") wall $(awk -v s="$s" -v e="$e" 'BEGIN{printf "%7.1f", e-s}') s  CPU $(awk -v u="$u" -v y="$y" 'BEGIN{printf "%7.1f", u+y}') s"
  done <"$log"
  grep -h "tests passed\|Total Test time" "$out/$label.log" | sed 's/^/  /' | tee -a "$summary" || true
  ninja_breakdown "$src/build" "$label build"
  ninja_breakdown "$src/build-san" "$label build-san"
  return $rc
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

# Busy share of every core between two snapshots of /proc/stat: the measured cores and the others (other work
# sharing the machine's memory bandwidth and caches).
cpu_snapshot() { grep '^cpu[0-9]' /proc/stat >"$1"; }
cpu_busy() {
  python3 - "$1" "$2" "$cpus" <<'EOF2'
import sys
def read(path):
    rows = {}
    for line in open(path):
        f = line.split()
        vals = list(map(int, f[1:]))
        rows[int(f[0][3:])] = (sum(vals), vals[3] + vals[4])
    return rows
a, b = read(sys.argv[1]), read(sys.argv[2])
measured = set()
for part in sys.argv[3].split(','):
    lo, _, hi = part.partition('-')
    measured.update(range(int(lo), int(hi or lo) + 1))
def busy(cores):
    total = sum(b[c][0] - a[c][0] for c in cores) or 1
    idle = sum(b[c][1] - a[c][1] for c in cores)
    return 100 * (total - idle) / total
others = sorted(set(a) - measured)
print(f"measured cores {busy(sorted(measured)):.0f} % busy, the other {len(others)} cores {busy(others):.0f} % busy")
EOF2
}

say "measure-build: commit $commit, cpus $cpus ($jobs jobs), $(date -u '+%F %T') UTC, $(nproc --all) cores on the machine"
say "  ccache $(ccache --version | head -1 | awk '{print $3}'), $(c++ --version | head -1)"
status=0
prime_pid=""
start_prime() {
  clone "$work/prime"
  local on=${prime_cpus:-$cpus}
  (cd "$work/prime" && taskset -c "$on" make build san-build JOBS="${prime_jobs:-$(taskset -c "$on" nproc)}") \
    >"$out/prime.log" 2>&1
}
if ((prime)) && [[ -n $prime_cpus && " $cases " == *" ci "* ]]; then
  start_prime &
  prime_pid=$!
fi
for case_name in $cases; do
  case "$case_name" in
    clean)
      clone "$work/clean"
      before=$(load)
      : >"$out/clean.compiles"
      timed_make_test "$work/clean" clean "$before" CCACHE_DISABLE=1 CCACHE_PREFIX="$compile_timer" \
        LF_COMPILE_LOG="$out/clean.compiles" || status=1
      compile_breakdown "$out/clean.compiles"
      ;;
    ci)
      if [[ -n $prime_pid ]]; then
        wait "$prime_pid" || status=1
      elif ((prime)); then
        start_prime || status=1
      fi
      clone "$work/ci"
      before=$(load)
      ccache --print-stats >"$out/ccache.before"
      timed_make_test "$work/ci" ci "$before" || status=1
      ccache --print-stats >"$out/ccache.after"
      # The machine's cache is shared: the difference is this run's (and any other build's meanwhile).
      say "  ccache during the run: $(awk 'NR==FNR{a[$1]=$2; next} {d[$1]=$2-a[$1]} END{printf "%d direct hits, %d preprocessed hits, %d misses", d["direct_cache_hit"], d["preprocessed_cache_hit"], d["cache_miss"]}' "$out/ccache.before" "$out/ccache.after")"
      ;;
    edit)
      [[ -d $work/clean/build ]] || { echo "edit needs the clean case first" >&2; status=1; continue; }
      before=$(load)
      cpu_snapshot "$out/edit.cpu0"
      # A real change (not a touch): ccache is off anyway, but the object must change to be relinked for real.
      echo "namespace lf::measure_edit { [[maybe_unused]] int edited() { return $RANDOM; } }" >>"$work/clean/$edit_file"
      (cd "$work/clean" && CCACHE_DISABLE=1 /usr/bin/time -f "%e %U %S" -o "$out/edit.time" \
        taskset -c "$cpus" cmake --build build -j "$jobs") >"$out/edit.log" 2>&1 || status=1
      cpu_snapshot "$out/edit.cpu1"
      read -r wall user sys < <(tail -1 "$out/edit.time")
      say ""
      say "== edit: one change to $edit_file, cmake --build build on cpus $cpus"
      say "  wall $wall s, CPU $(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.1f", u+s}') s, $(grep -c '^\[' "$out/edit.log") steps ($(grep -c 'Linking CXX executable' "$out/edit.log") executables linked); load before: $before"
      say "  during the run: $(cpu_busy "$out/edit.cpu0" "$out/edit.cpu1")"
      grep '^\[' "$out/edit.log" | sed 's/^/    /' | tee -a "$summary" || true
      ;;
    *) echo "unknown case $case_name" >&2; status=1 ;;
  esac
done
say ""
say "report: $out"
exit $status
}
