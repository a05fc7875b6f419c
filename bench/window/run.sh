#!/usr/bin/env bash
# Cold start, memory and idle CPU of the real window against bare WebKitGTK windows, on a virtual
# display with a throw-away home: run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
for program in bench/window/window_bench_host bench/window/bare_webkit_window velmora-gui velmora-fake-client; do
  [[ -x $build/$program ]] || { echo "no $build/$program" >&2; exit 1; }
done

if [[ -n ${BENCH_QUICK:-} ]]; then
  export RUNS=1 IDLE_RUNS=0
fi
"$source_dir/tests/smoke/isolated.sh" python3 "$here/measure.py" "$build" "$source_dir"
