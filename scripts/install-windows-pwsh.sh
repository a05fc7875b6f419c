#!/usr/bin/env bash
# Installs PowerShell for Windows into a Wine prefix, as the tests run the install script as
# Windows code: the `PowerShell` tool package's Windows build and the Windows .NET runtimes it
# runs on, restored from NuGet with the dotnet CLI into TOOLS/packages (versions pinned below)
# and laid out as the Windows .NET installer lays them out:
#   C:\Program Files\dotnet\host\fxr\<runtime>\hostfxr.dll
#   C:\Program Files\dotnet\shared\Microsoft.NETCore.App\<runtime>\...
#   C:\Program Files\dotnet\shared\Microsoft.WindowsDesktop.App\<runtime>\...
#     (pwsh.runtimeconfig.json asks for both frameworks)
#   C:\Program Files\PowerShell\7\pwsh.exe, a folder of its own, as its installer puts it
# Usage: install-windows-pwsh.sh TOOLS WINEPREFIX. The prefix must exist (scripts/test-windows.sh
# makes it). A second run with the same versions costs nothing. Without the .NET SDK it says
# so in one line and installs nothing; the suites that need it then skip (or fail, under
# CI=true).
set -euo pipefail
readonly POWERSHELL_VERSION=7.6.9
readonly DOTNET_RUNTIME_VERSION=10.0.12

tools=${1:?usage: install-windows-pwsh.sh TOOLS WINEPREFIX}
prefix=${2:?usage: install-windows-pwsh.sh TOOLS WINEPREFIX}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
program_files=$prefix/drive_c/Program\ Files
stamp=$program_files/PowerShell/7/.velmora-installed
wanted="PowerShell $POWERSHELL_VERSION on .NET $DOTNET_RUNTIME_VERSION"

if [[ ! -d $prefix/drive_c ]]; then
  echo "install-windows-pwsh: $prefix is no Wine prefix" >&2
  exit 1
fi
if [[ -f $stamp && $(cat "$stamp") == "$wanted" ]]; then
  exit 0
fi
if ! command -v dotnet >/dev/null; then
  echo "install-windows-pwsh: no .NET SDK (dotnet) on this machine; PowerShell for Windows cannot be restored"
  exit 0
fi
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1

mkdir -p "$tools"
tools=$(cd "$tools" && pwd)
packages=$tools/packages
powershell_package=$packages/powershell/$POWERSHELL_VERSION/tools/net10.0/any/win
core_package=$packages/microsoft.netcore.app.runtime.win-x64/$DOTNET_RUNTIME_VERSION/runtimes/win-x64
desktop_package=$packages/microsoft.windowsdesktop.app.runtime.win-x64/$DOTNET_RUNTIME_VERSION/runtimes/win-x64
if [[ ! -f $powershell_package/pwsh.exe || ! -f $core_package/native/hostfxr.dll ||
      ! -d $desktop_package/lib ]]; then
  echo "restoring PowerShell $POWERSHELL_VERSION for Windows and .NET $DOTNET_RUNTIME_VERSION into $packages"
  # A project of its own, restored in a copy inside TOOLS so that the source tree gets no obj/.
  mkdir -p "$tools/windows-pwsh-restore"
  cp "$source_dir/tests/install_script/windows/windows-pwsh-restore.csproj" "$tools/windows-pwsh-restore/"
  dotnet restore "$tools/windows-pwsh-restore/windows-pwsh-restore.csproj" --packages "$packages" \
    -p:PowerShellVersion="$POWERSHELL_VERSION" -p:DotnetRuntimeVersion="$DOTNET_RUNTIME_VERSION" \
    --verbosity quiet >/dev/null
fi

echo "installing PowerShell $POWERSHELL_VERSION for Windows into $prefix"
dotnet_root=$program_files/dotnet
rm -rf "$dotnet_root" "$program_files/PowerShell/7"
mkdir -p "$dotnet_root/host/fxr/$DOTNET_RUNTIME_VERSION" \
  "$dotnet_root/shared/Microsoft.NETCore.App/$DOTNET_RUNTIME_VERSION" \
  "$dotnet_root/shared/Microsoft.WindowsDesktop.App/$DOTNET_RUNTIME_VERSION" \
  "$program_files/PowerShell/7"
cp "$core_package/native/hostfxr.dll" "$dotnet_root/host/fxr/$DOTNET_RUNTIME_VERSION/"
# The framework folders hold the assemblies and the native files side by side; the host
# resolver lives in host/fxr only.
cp -r "$core_package/lib/net10.0/." "$dotnet_root/shared/Microsoft.NETCore.App/$DOTNET_RUNTIME_VERSION/"
find "$core_package/native" -maxdepth 1 -type f ! -name hostfxr.dll \
  -exec cp {} "$dotnet_root/shared/Microsoft.NETCore.App/$DOTNET_RUNTIME_VERSION/" \;
cp -r "$desktop_package/lib/net10.0/." "$desktop_package/native/." \
  "$dotnet_root/shared/Microsoft.WindowsDesktop.App/$DOTNET_RUNTIME_VERSION/"
cp -r "$powershell_package/." "$program_files/PowerShell/7/"
echo "$wanted" >"$stamp"
