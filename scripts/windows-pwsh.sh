#!/usr/bin/env bash
# Runs one PowerShell command as Windows code: PowerShell for Windows in the Windows test prefix
# (BUILD_DIR/wine-prefix, where scripts/install-windows-pwsh.sh put it), started through
# BUILD_DIR/velmora-test-pwsh.exe, which gives it the pipes it needs and relays its outputs.
# Its exit code is PowerShell's.
#   windows-pwsh.sh BUILD_DIR -NoProfile -NonInteractive -Command 'Get-AuthenticodeSignature Z:\path\to\file.exe'
# Unix paths are seen under drive Z: (Z:\tmp\x for /tmp/x). Run it while scripts/test-windows.sh
# keeps the prefix's server up, or pay Wine's start-up on each call.
set -euo pipefail
build_dir=$(cd "${1:?usage: windows-pwsh.sh BUILD_DIR ARGUMENTS...}" && pwd)
shift
export WINEPREFIX=${WINEPREFIX:-$build_dir/wine-prefix}
if [[ ! -x "$WINEPREFIX/drive_c/Program Files/PowerShell/7/pwsh.exe" ]]; then
  echo "windows-pwsh: no PowerShell for Windows in $WINEPREFIX (scripts/install-windows-pwsh.sh)" >&2
  exit 77
fi
# shellcheck source=scripts/windows-dotnet-environment.sh
source "$(dirname "$0")/windows-dotnet-environment.sh"
exec wine "$build_dir/velmora-test-pwsh.exe" "$@" </dev/null
