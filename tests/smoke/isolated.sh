#!/usr/bin/env bash
# Runs a command on its own virtual display with a throw-away home: isolated.sh COMMAND...
# The window's program and WebKit then read and write nothing of the real user's.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
  XDG_CACHE_HOME=$home/cache XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
# A session bus of its own, as every desktop session has: without one, GLib starts one by
# running dbus-launch from inside the program, and a web process started at that moment can
# inherit that child's pipes and hold the program's start-up for good.
dbus-run-session -- xvfb-run -a -s '-screen 0 800x700x24' "$@"
