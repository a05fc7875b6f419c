#!/usr/bin/env bash
# The cost of one log line (client_log::error: build, redact, lock, append, close) as a ratio to
# a bare open-append-close of the same bytes, measured in this run: one process alone, then two
# processes writing the same file at once. Takes the build folder.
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

for copies in 1 2; do
  bare=$(measure bare "$copies")
  logged=$(measure log "$copies")
  ratio=$(awk -v a="$logged" -v b="$bare" 'BEGIN { printf "%.2f", a / b }')
  echo "processes=$copies lines/process=$lines error()=${logged}ns/line bare=${bare}ns/line ratio=${ratio}"
done
