#!/usr/bin/env bash
# make demo: the real window walking the whole flow with the project's fakes behind it.
# demo.sh BUILD_DIR. With a display the user presses; without one (DISPLAY unset) it runs on a
# virtual display, drives the flow itself and saves numbered screenshots to BUILD_DIR/demo. With
# DOCS=1 it also refreshes the copies under docs/demo that the README shows; without, it leaves
# them alone.
#
# Before a client is installed the page shows the computer's host name. Run as root, the
# pictures are taken under a host name of their own, "demo-computer", the name the fake client
# reports later, so that every picture shows the same computer; otherwise the first pictures
# show the real host name. (On a display of one's own the real name stays: the display's
# access is granted to it.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
for program in velmora-gui-automation velmora-fake-client velmora-fake-interpreter; do
  [[ -x $build/$program ]] || { echo "no $build/$program; run make build first" >&2; exit 1; }
done

# Runs "$@" under the demo's own host name where this user may have one (a UTS namespace).
as_demo_computer() {
  if [[ $EUID -eq 0 ]] && unshare --uts true 2>/dev/null; then
    unshare --uts sh -c 'hostname demo-computer && exec "$@"' demo "$@"
  else
    echo "demo: not root, so the first pictures show this computer's own host name" >&2
    "$@"
  fi
}

if [[ -n ${DISPLAY:-} ]]; then
  exec python3 "$root/scripts/demo.py" "$build" "$build/demo"
fi
as_demo_computer "$root/tests/smoke/isolated.sh" python3 "$root/scripts/demo.py" "$build" \
  "$build/demo" --drive
if [[ ${DOCS:-} == 1 ]]; then
  mkdir -p "$root/docs/demo"
  rm -f "$root/docs/demo/"*.png
  cp "$build/demo/"*.png "$root/docs/demo/"
  echo "screenshots: $build/demo (copied to docs/demo)"
else
  echo "screenshots: $build/demo (docs/demo left as it is; make demo DOCS=1 refreshes it)"
fi
