#!/usr/bin/env bash
# Starts the setup window from a build folder: run-app.sh [BUILD_DIR]
# With a display, the window opens there and the script ends when the window is closed.
# Without one, the window runs on a virtual display until its page has rendered; a screenshot
# is saved as BUILD_DIR/screenshot.png and the app and the virtual display are then ended.
set -euo pipefail

capture_on_virtual_display() {
  local build=$1 app=$1/velmora-gui shot=$1/screenshot.png
  work=$(mktemp -d)
  "$app" &
  app_pid=$!
  trap 'end_app; rm -rf "$work"' EXIT

  # Rendered = the window shows more than a flat background and two screenshots half a
  # second apart agree (the first status answer has been drawn).
  local window="" colours
  for ((attempt = 0; attempt < 120; attempt++)); do
    sleep 0.5
    kill -0 "$app_pid" 2>/dev/null || { echo "velmora-gui ended before its page rendered" >&2; return 1; }
    [[ -n $window ]] || window=$(find_window) || continue
    import -window "$window" "$work/now.png" 2>/dev/null || continue
    colours=$(convert "$work/now.png" -format %k info:)
    if ((colours > 32)) && [[ -e $work/before.png ]] &&
      compare -metric AE "$work/now.png" "$work/before.png" null: 2>/dev/null; then
      cp "$work/now.png" "$shot"
      echo "page rendered; screenshot saved to $shot"
      return 0
    fi
    mv "$work/now.png" "$work/before.png"
  done
  echo "the page did not render within 60 s" >&2
  return 1
}

# Ends the app and waits for its WebKit helper processes, which leave once it is gone.
end_app() {
  local helpers helper alive
  helpers=$(pgrep -P "$app_pid") || true
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  for ((attempt = 0; attempt < 50; attempt++)); do
    alive=0
    for helper in $helpers; do
      kill -0 "$helper" 2>/dev/null && alive=1
    done
    ((alive)) || return 0
    sleep 0.1
  done
}

# The viewable top-level window titled "Velmora" (GTK also creates an unmapped leader window
# with the same title).
find_window() {
  local id
  for id in $(xwininfo -root -tree | awk '/"Velmora": \(/ {print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

if [[ ${1:-} == --capture ]]; then
  capture_on_virtual_display "$2"
  exit
fi

build=$(cd "${1:-build}" && pwd)
[[ -x $build/velmora-gui ]] || { echo "no $build/velmora-gui: build it first" >&2; exit 1; }
if [[ -n ${DISPLAY:-} ]]; then
  exec "$build/velmora-gui"
fi
exec xvfb-run -a -s '-screen 0 800x700x24' "$0" --capture "$build"
