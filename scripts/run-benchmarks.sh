#!/usr/bin/env bash
# Runs every benchmark: each folder under bench/ has a run.sh that takes the build folder and
# prints its figures (ratios against a baseline measured in the same run).
# Usage: run-benchmarks.sh [--quick] [BUILD_DIR]
# --quick runs each once with tiny sizes and judges no figure: it only proves that every
# benchmark still builds and runs (make test does this, so a moved file cannot break one
# unnoticed). Each run.sh reads BENCH_QUICK=1 and picks its own small sizes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [[ ${1:-} == --quick ]]; then
  export BENCH_QUICK=1
  shift
fi
build="$(cd "${1:-build}" && pwd)"
status=0
for runner in "$root"/bench/*/run.sh; do
  [[ -e $runner ]] || continue
  echo "== $(basename "$(dirname "$runner")")"
  bash "$runner" "$build" || { echo "benchmark failed: $runner" >&2; status=1; }
done
exit $status
