#!/usr/bin/env bash
# The cost of one log line (client_log::error: build, redact, lock, append, close) as a ratio to
# a bare open-append-close of the same bytes, measured in this run: one process alone, then two
# processes writing the same file at once; the median of five rounds (LOGGER_BENCH_ROUNDS).
# Takes the build folder.
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR}"
bench="$build/bench/logger/logger-bench"
lines="${LOGGER_BENCH_LINES:-${BENCH_QUICK:+100}}"
lines="${lines:-20000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Mean nanoseconds per line over `copies` processes started together into one folder.
measure() {
  local mode=$1 copies=$2 folder="$work/$1-$2"
  mkdir -p "$folder"
  local pids=() outputs=()
  for ((i = 0; i < copies; i++)); do
    "$bench" "$mode" "$folder" "$lines" >"$folder/out.$i" &
    pids+=($!)
    outputs+=("$folder/out.$i")
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  cat "${outputs[@]}" | awk '{ sum += $1 } END { printf "%.0f", sum / NR }'
}

# Rounds alternate the two, so that a slower spell of the machine hits both; the median
# round's figures are shown.
rounds="${LOGGER_BENCH_ROUNDS:-${BENCH_QUICK:+1}}"
rounds="${rounds:-5}"
for copies in 1 2; do
  for ((round = 0; round < rounds; round++)); do
    bare=$(measure bare "$copies")
    logged=$(measure log "$copies")
    awk -v a="$logged" -v b="$bare" 'BEGIN { printf "%.3f %s %s\n", a / b, a, b }'
  done | sort -n | awk -v copies="$copies" -v lines="$lines" '
    { ratio[NR] = $1; logged[NR] = $2; bare[NR] = $3 }
    END {
      middle = int((NR + 1) / 2)
      printf "processes=%d lines/process=%d error()=%dns/line bare=%dns/line ratio=%.2f (median of %d)\n",
             copies, lines, logged[middle], bare[middle], ratio[middle], NR
    }'
done
