#!/usr/bin/env bash
# Runs InstallScript.Tests.ps1 with the pwsh and Pester that scripts/install-pwsh.sh put into
# TOOLS, only the rows tagged TAG. Usage: run_pester.sh TOOLS TAG
# VELMORA_PESTER_NAME, if set, runs only the rows whose names match it (wildcard patterns,
# separated by commas).
# Without pwsh the run is skipped (exit 77) with one line saying why, but under CI=true it
# fails: CI must never pass without running the script.
set -euo pipefail
tools=$1
tag=$2
here=$(cd "$(dirname "$0")" && pwd)
pester=$(ls -d "$tools"/packages/pester/*/tools/Pester.psd1 2>/dev/null | head -n 1 || true)
if [[ ! -x $tools/pwsh || -z $pester ]]; then
  if [[ ${CI:-} == true ]]; then
    echo "FAILED: pwsh or Pester is missing from $tools (scripts/install-pwsh.sh installs them)"
    exit 1
  fi
  echo "SKIPPED: the install script's runs need pwsh and Pester in $tools (scripts/install-pwsh.sh; it needs the .NET SDK)"
  exit 77
fi
export POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off DOTNET_CLI_TELEMETRY_OPTOUT=1
export VELMORA_TEST_PWSH=$tools/pwsh
exec "$tools/pwsh" -NoProfile -NonInteractive -Command "
  \$ErrorActionPreference = 'Stop'
  Import-Module '$pester'
  \$configuration = New-PesterConfiguration
  \$configuration.Run.Path = '$here/InstallScript.Tests.ps1'
  \$configuration.Run.Exit = \$true
  \$configuration.Filter.Tag = '$tag'
  # A name filter may leave one half without rows.
  if (\$env:VELMORA_PESTER_NAME) { \$configuration.Run.FailOnNullOrEmptyForEach = \$false }
  \$configuration.Output.Verbosity = 'Detailed'
  \$configuration.Output.RenderMode = 'Plaintext'
  Invoke-Pester -Configuration \$configuration
"
