# Stand-ins for what the install script needs from Windows and Linux lacks, run before the
# script's own text (run_install_script.py puts it there). Each records what the script did
# into the folder named by $env:VELMORA_TEST_DOUBLES:
#
#   signatures.json   read: {"<SHA-256 of a file>": {"status": "Valid", "signer": "<PEM>"}}
#                     Get-AuthenticodeSignature answers that status and signer (a real
#                     certificate, so the script's usage and chain checks run for real);
#                     a file not named there is NotSigned, without a signer.
#   registry.json     the user's environment key: {"values": {"Path": {"value": "...",
#                     "kind": "ExpandString"}}, "writes": 0, "opened": 0, "closed": 0}; read
#                     when the key is opened, written back at each change and when closed.
#   broadcasts.jsonl  one line per environment-change broadcast, with its arguments.
#   exit.json         written as PowerShell exits: {"path": the process's Path variable,
#                     "protocols": the TLS versions .NET offers, as names}.
#   tls.json          {"protocols": "Tls"}: the TLS versions .NET offers before the script
#                     runs, as a machine's .NET Framework settings would have them.
#   console.json      optional {"code_page": 850}: the console writes in that code page, as
#                     the Windows PowerShell console writes in the OEM one.
$ErrorActionPreference = 'Stop'
$doublesFolder = $env:VELMORA_TEST_DOUBLES

$consoleFile = Join-Path $doublesFolder 'console.json'
if (Test-Path -LiteralPath $consoleFile) {
  $codePage = (Get-Content -Raw -LiteralPath $consoleFile | ConvertFrom-Json).code_page
  [Console]::OutputEncoding = [Text.Encoding]::GetEncoding([int]$codePage)
}

function Get-AuthenticodeSignature {
  param([Parameter(Mandatory)][string]$LiteralPath)
  $known = Get-Content -Raw -LiteralPath (Join-Path $env:VELMORA_TEST_DOUBLES 'signatures.json') |
    ConvertFrom-Json -AsHashtable
  $answer = $known[(Get-FileHash -LiteralPath $LiteralPath -Algorithm SHA256).Hash.ToLowerInvariant()]
  $status = 'NotSigned'
  $signer = $null
  if ($null -ne $answer) {
    $status = $answer.status
    if ($answer.signer) {
      $signer = [Security.Cryptography.X509Certificates.X509Certificate2]::new($answer.signer)
    }
  }
  [pscustomobject]@{
    Status = [System.Management.Automation.SignatureStatus]$status
    SignerCertificate = $signer
    Path = $LiteralPath
  }
}

$tlsFile = Join-Path $doublesFolder 'tls.json'
if (Test-Path -LiteralPath $tlsFile) {
  [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType](
    Get-Content -Raw -LiteralPath $tlsFile | ConvertFrom-Json).protocols
}

# HKEY_CURRENT_USER\Environment as the script uses it.
class TestEnvironmentKey {
  hidden [string]$File
  hidden [hashtable]$State

  TestEnvironmentKey([string]$file) {
    $this.File = $file
    $this.State = Get-Content -Raw -LiteralPath $file | ConvertFrom-Json -AsHashtable
    if ($null -eq $this.State.values) { $this.State.values = @{} }
    $this.State.opened = 1 + [int]$this.State.opened
    $this.Save()
  }

  [object] GetValue([string]$name, [object]$default, [Microsoft.Win32.RegistryValueOptions]$options) {
    $entry = $this.State.values[$name]
    if ($null -eq $entry) { return $default }
    $raw = [string]$entry.value
    $keepRaw = ($options -band [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames) -ne 0
    if ($entry.kind -eq 'ExpandString' -and -not $keepRaw) {
      return [Environment]::ExpandEnvironmentVariables($raw)
    }
    return $raw
  }

  [void] SetValue([string]$name, [object]$value, [Microsoft.Win32.RegistryValueKind]$kind) {
    $this.State.values[$name] = @{ value = [string]$value; kind = $kind.ToString() }
    $this.State.writes = 1 + [int]$this.State.writes
    $this.Save()
  }

  [void] Close() {
    $this.State.closed = 1 + [int]$this.State.closed
    $this.Save()
  }

  hidden [void] Save() {
    [IO.File]::WriteAllText($this.File, ($this.State | ConvertTo-Json -Depth 5))
  }
}

function Open-TestEnvironmentKey {
  [TestEnvironmentKey]::new((Join-Path $env:VELMORA_TEST_DOUBLES 'registry.json'))
}
# An alias is found before a function of the same name, so the script's own way to the key
# (a function it defines after this) is never reached.
Set-Alias -Name Open-UserEnvironmentKey -Value Open-TestEnvironmentKey

# The broadcast: the script declares Velmora.Native only when no such type exists yet.
class TestNative {
  static [bool] SendMessageTimeout([IntPtr]$window, [uint32]$message, [UIntPtr]$wParam,
      [string]$lParam, [uint32]$flags, [uint32]$timeout, [ref]$result) {
    $call = [ordered]@{
      window = $window.ToInt64(); message = $message; wparam = $wParam.ToUInt64()
      lparam = $lParam; flags = $flags; timeout = $timeout
    }
    [IO.File]::AppendAllText((Join-Path $env:VELMORA_TEST_DOUBLES 'broadcasts.jsonl'),
      ($call | ConvertTo-Json -Compress) + "`n")
    $result.Value = [UIntPtr]::Zero
    return $true
  }
}
[psobject].Assembly.GetType('System.Management.Automation.TypeAccelerators')::Add(
  'Velmora.Native', [TestNative])

# What the script left in its own process environment, which nothing else can see.
$null = Register-EngineEvent -SourceIdentifier PowerShell.Exiting -Action {
  [IO.File]::WriteAllText((Join-Path $env:VELMORA_TEST_DOUBLES 'exit.json'),
    (@{ path = $env:Path; protocols = [Net.ServicePointManager]::SecurityProtocol.ToString() } |
      ConvertTo-Json -Compress))
}

Remove-Variable doublesFolder, consoleFile, codePage, tlsFile -ErrorAction Ignore
$ErrorActionPreference = 'Continue'
