#!/usr/bin/env bash
# Installs what runs the install script for real in the tests, into TOOLS (a folder of the
# build): PowerShell 7 as a .NET tool (TOOLS/pwsh) and the Pester test framework, restored from
# NuGet into TOOLS/packages (TOOLS/packages/pester/<version>/tools/Pester.psd1). Both versions
# are pinned: a later PowerShell may want a newer .NET than the machine's SDK.
# Usage: install-pwsh.sh TOOLS. Without the .NET SDK it says so in one line and installs nothing;
# the suites that need pwsh then skip (or fail, under CI=true). A second run costs nothing.
set -euo pipefail
readonly POWERSHELL_VERSION=7.6.9
readonly PESTER_VERSION=6.2.0

tools=${1:?usage: install-pwsh.sh TOOLS}
mkdir -p "$tools"
tools=$(cd "$tools" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v dotnet >/dev/null; then
  echo "install-pwsh: no .NET SDK (dotnet) on this machine; the PowerShell suites cannot run"
  exit 0
fi
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1

if ! "$tools/pwsh" -NoProfile -NonInteractive -Command '$PSVersionTable.PSVersion.ToString()' \
    2>/dev/null | grep -qx "$POWERSHELL_VERSION"; then
  echo "installing PowerShell $POWERSHELL_VERSION into $tools"
  dotnet tool uninstall PowerShell --tool-path "$tools" >/dev/null 2>&1 || true
  dotnet tool install PowerShell --version "$POWERSHELL_VERSION" --tool-path "$tools" >/dev/null
fi

if [[ ! -f $tools/packages/pester/$PESTER_VERSION/tools/Pester.psd1 ]]; then
  echo "restoring Pester $PESTER_VERSION into $tools/packages"
  # A project of its own, restored in a copy inside TOOLS so that the source tree gets no
  # obj/ folder.
  mkdir -p "$tools/pester-restore"
  cp "$source_dir/tests/install_script/pester/pester-restore.csproj" "$tools/pester-restore/"
  dotnet restore "$tools/pester-restore/pester-restore.csproj" --packages "$tools/packages" \
    -p:PesterVersion="$PESTER_VERSION" --verbosity quiet >/dev/null
fi
