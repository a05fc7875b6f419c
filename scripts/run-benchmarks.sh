#!/usr/bin/env bash
# Runs every benchmark: each folder under bench/ has a run.sh that takes the build folder and
# prints its figures (ratios against a baseline measured in the same run).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
status=0
for runner in "$root"/bench/*/run.sh; do
  [[ -e $runner ]] || continue
  echo "== $(basename "$(dirname "$runner")")"
  bash "$runner" "$build" || { echo "benchmark failed: $runner" >&2; status=1; }
done
exit $status
