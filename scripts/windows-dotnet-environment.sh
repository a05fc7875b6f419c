# Sourced: what a Windows .NET program (PowerShell for Windows) needs to run under Wine in the
# Windows test prefix. The other Windows suites run with Wine's .NET loader (mscoree) off, so
# that a new prefix asks for no .NET engine of Wine's own; the prefix exists by now, and every
# .NET assembly needs that loader to load. Wine's debugger is off, so that a crash ends the
# process instead of waiting in the debugger. .NET's write-xor-execute protection must be off
# under Wine: with it, runs die with "Internal CLR error (0x80131506)" in a finalizer.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mshtml=;winedbg.exe=d"
export DOTNET_EnableWriteXorExecute=0
# No network calls of PowerShell's own.
export POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off DOTNET_CLI_TELEMETRY_OPTOUT=1
unset DISPLAY WAYLAND_DISPLAY
