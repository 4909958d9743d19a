#!/usr/bin/env bash
# Runs every benchmark program of the build and prints its report.
set -euo pipefail
build=${1:-build}
shopt -s nullglob
found=0
for b in "$build"/bench/*_bench; do
  found=1
  echo "== $(basename "$b")"
  QT_QPA_PLATFORM=offscreen "$b" --benchmark_min_time=0.2
done
((found)) || echo "No benchmarks built."
