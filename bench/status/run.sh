#!/usr/bin/env bash
# A status call through the headless driver against running the client's `status --json`
# directly, with the fake client as the installed client. Both are timed in the same run, in
# alternating rounds so that a change in machine load hits both alike; the ratio is the cost
# of the app's own path (finding the client through the shim, the child process, reading the
# document, the reply) over the bare process start.
# Usage: bench/status/run.sh BUILD_DIR   (ROUNDS and CALLS_PER_ROUND override the sizes;
#        BENCH_QUICK=1: one call each)
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
quick=${BENCH_QUICK:-}
rounds=${ROUNDS:-${quick:+1}}
rounds=${rounds:-10}
calls=${CALLS_PER_ROUND:-${quick:+1}}
calls=${calls:-50}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_DATA_HOME="$work/data"
version_dir="$XDG_DATA_HOME/velmora/versions/0.4.10"
mkdir -p "$version_dir" "$XDG_DATA_HOME/velmora/bin"
cp "$build/velmora-fake-client" "$version_dir/velmora"
printf '#!/bin/sh\nexec "%s" "$@"\n' "$version_dir/velmora" >"$XDG_DATA_HOME/velmora/bin/velmora"
client="$version_dir/velmora"

now_ns() { date +%s%N; }

# One driver for the whole run, asked one call at a time, as the page does.
coproc DRIVER { "$build/velmora-headless"; }
next_id=0
driver_call() {
  next_id=$((next_id + 1))
  printf '{"id":%d,"cmd":"status"}\n' "$next_id" >&"${DRIVER[1]}"
  local line
  while IFS= read -r line <&"${DRIVER[0]}"; do
    [[ $line == "{\"id\":$next_id,\"ok\":"* ]] && return 0
    [[ $line == "{\"id\":$next_id,"* ]] && { echo "status failed: $line" >&2; exit 1; }
  done
  echo "the driver ended early" >&2
  exit 1
}
direct_call() { "$client" status --json >/dev/null; }

for _ in 1 2 3 4 5; do driver_call; direct_call; done  # warm-up

driver_ns=0
direct_ns=0
for ((round = 0; round < rounds; round++)); do
  start=$(now_ns)
  for ((call = 0; call < calls; call++)); do direct_call; done
  direct_ns=$((direct_ns + $(now_ns) - start))
  start=$(now_ns)
  for ((call = 0; call < calls; call++)); do driver_call; done
  driver_ns=$((driver_ns + $(now_ns) - start))
done
exec {DRIVER[1]}>&-
wait "$DRIVER_PID" || true

total=$((rounds * calls))
awk -v n="$total" -v driver="$driver_ns" -v direct="$direct_ns" 'BEGIN {
  printf "status calls: %d each\n", n
  printf "  client run directly (status --json): %8.1f us per call\n", direct / n / 1000
  printf "  status through the headless driver:  %8.1f us per call\n", driver / n / 1000
  printf "  ratio driver/direct: %.2f\n", driver / direct
}'
