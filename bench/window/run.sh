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

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
  XDG_CACHE_HOME=$home/cache XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
xvfb-run -a -s '-screen 0 800x700x24' python3 "$here/measure.py" "$build" "$source_dir"
