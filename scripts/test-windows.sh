#!/usr/bin/env bash
# The Windows build and its tests: cross-compiles everything the Windows side has (core,
# velmora-headless.exe, the fake client, every test suite) into BUILD_DIR with MinGW-w64 and
# runs every CTest suite under Wine. The dependencies and the Wine prefix live inside BUILD_DIR,
# so a second run rebuilds only what changed.
# Usage: test-windows.sh [BUILD_DIR]   (default build-windows; WINDOWS_JOBS, default 2)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build-windows}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
jobs=${WINDOWS_JOBS:-2}

JOBS=$jobs "$repo/scripts/build-windows-deps.sh" "$build_dir"

cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" \
  -DVELMORA_WINDOWS_SYSROOT="$build_dir/deps/sysroot" -DVELMORA_BENCHMARKS=OFF
cmake --build "$build_dir" -j "$jobs"

# A prefix of our own, no display (windows open on Wine's null driver), and no prompts to install
# Wine's .NET and HTML engines, which the programs do not use. (The install script's table turns
# Wine's .NET loader back on for PowerShell only: scripts/windows-dotnet-environment.sh.)
export WINEPREFIX=$build_dir/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY

stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

# One server for the whole run: without it every test process pays Wine's start-up again.
# The server and Wine's services outlive these commands, so they must not hold our output open.
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1
# The window tests open real windows: Wine's null display driver gives them a screen without X.
# A new prefix has already started its services with the default driver, so the server starts
# again to take the setting.
if ! wine reg query 'HKCU\Software\Wine\Drivers' /v Graphics </dev/null 2>/dev/null | grep -q null; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  wineserver -k || true
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot </dev/null >/dev/null 2>&1
fi
# Wine starts its desktop process for the first program that asks for a window, and that
# process inherits the program's outputs: started by a test it would hold the test's pipe open
# and CTest would wait until the time-out. Ask for the desktop once here, with no outputs.
wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1

# PowerShell for Windows and its .NET runtimes, for the install script's runs as Windows code.
"$repo/scripts/install-windows-pwsh.sh" "$build_dir/tools" "$WINEPREFIX"

cd "$build_dir"
ctest --output-on-failure -j 2
