#!/usr/bin/env bash
# Cold start and memory of the real window against a bare WebKitGTK window, on a virtual
# display with a throw-away home: run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
for program in window_bench_host bare_webkit_window; do
  [[ -x $build/bench/window/$program ]] || { echo "no $build/bench/window/$program" >&2; exit 1; }
done

"$source_dir/tests/smoke/isolated.sh" python3 "$here/measure.py" "$build" "$source_dir"
