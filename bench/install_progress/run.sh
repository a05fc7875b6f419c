#!/usr/bin/env bash
# The install script's download with and without progress lines: the real script run by the
# real pwsh (the build's tools folder, scripts/install-pwsh.sh) against the tests' release
# server serving a 20 MiB archive, once as by hand and once as the app runs it
# (VELMORA_SETUP_PROGRESS=1, the archive read in chunks through .NET and reported). Both are
# timed in the same run, in alternating rounds; the figure is the ratio of the medians
# (progress / by hand; the goal is at most 1.05).
# Usage: bench/install_progress/run.sh BUILD_DIR   (ROUNDS overrides the number of rounds;
#        BENCH_QUICK=1: one round with a 1 MiB archive, no warm-up)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
if [[ ! -x $build/tools/pwsh ]]; then
  echo "install_progress: no pwsh in $build/tools (scripts/install-pwsh.sh)"
  # A quick run is the test that this benchmark still works: it may not pass by skipping.
  [[ -n ${BENCH_QUICK:-} ]] && exit 1
  exit 0
fi
rounds=${ROUNDS:-${BENCH_QUICK:+1}}
archive_mib=${BENCH_QUICK:+1}
exec python3 "$root/bench/install_progress/measure.py" "$root" "$build/tools/pwsh" "${rounds:-5}" \
  "${archive_mib:-20}"
