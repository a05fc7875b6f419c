# Runs scripts/install.ps1 for real, as the app does, against a release server of the test's own,
# and gives back everything a run leaves behind. From a Pester file:
#
#   Import-Module <this file>
#   $world = Start-ReleaseWorld -Folder $TestDrive        # certificates, server, archives
#   $release = New-TestRelease $world -Name good -Version 1.2.3 [-NoClient]
#   $run = Invoke-InstallScript $world @{ Catalog = @{...}; Signatures = @{...}; ... }
#   Stop-ReleaseWorld $world
#
# Invoke-InstallScript takes one hashtable (every key optional):
#   Catalog       the channel's catalog: a hashtable (written as JSON) or a string (as is)
#   Answers       the server's answers by path, e.g. @{ '/velmora/channels/stable.json' = '404' }
#   ServerDown    $true: the download base names a port where nothing listens
#   Signatures    @{ <client SHA-256> = @{ status = 'Valid'; signer = 'good' } } (a signer
#                 case of fixtures.py, or $null)
#   UserPath      the user's PATH before the run ($null: no such value); "<bin>" in it stands
#                 for the run's bin folder, "<BIN>" for the same in upper case
#   Installed     versions laid out before the run (a copy of the good client each)
#   ClientFails   calls of the test client that fail: 'install-archive', 'install', 'up'
#   Arguments     the script's own arguments, as by hand
#   Cloud         the cloud the script is prepared for (as a cloud prepares the copy it
#                 serves); otherwise the world's
#   ProcessPath   the script's own Path variable before the run ("<bin>" as in UserPath);
#                 otherwise "/opt/test-tools"
#   Protocols     the TLS versions .NET offers before the run, as [Net.SecurityProtocolType]
#                 names ("Tls", "SystemDefault"); otherwise "Tls", as on a machine whose .NET
#                 Framework offers TLS 1.0 alone
#   CodePage      the console's code page, as the Windows console's OEM one
#   Progress      $true: the script runs as the app runs it, asked for progress lines
#                 (VELMORA_SETUP_PROGRESS=1); otherwise as by hand, without the variable
# and gives an object: ExitCode, Stdout, StdoutLines (each line with At, the milliseconds
# since the start when it arrived, and Text), Stderr (text), StderrBytes, Requests (paths asked
# for in this run), Calls (each the test client's program and arguments), UpPath (the Path
# `up` was given), Registry (the key's state), Broadcasts, ExitPath (the script's own Path
# at its end), ExitProtocols (the TLS versions offered at its end, as names), Cloud, Files (relative paths under the install root), FilesBefore, TempLeft (what is
# left in the temp folder), Bin (the bin folder the script should add).

$ErrorActionPreference = 'Stop'

$script:Harness = $PSScriptRoot
$script:Source = (Resolve-Path (Join-Path $PSScriptRoot '../../..')).Path
$script:Cloud = 'https://cloud.test.invalid'
$script:RunLimitMs = 180000

function Invoke-Python {
  param([string[]]$Arguments)
  $output = & python3 @Arguments
  if ($LASTEXITCODE -ne 0) { throw "python3 $($Arguments -join ' ') exited $LASTEXITCODE" }
  $output
}

function Start-ReleaseWorld {
  param([Parameter(Mandatory)][string]$Folder)
  $fixtures = Invoke-Python @((Join-Path $Harness 'fixtures.py'), 'certificates',
    (Join-Path $Folder 'certificates')) | ConvertFrom-Json
  $site = Join-Path $Folder 'site'
  New-Item -ItemType Directory -Path (Join-Path $site 'velmora/channels') -Force | Out-Null
  $record = Join-Path $Folder 'requests.jsonl'
  Set-Content -LiteralPath $record -Value $null -NoNewline

  $start = [Diagnostics.ProcessStartInfo]::new('python3')
  foreach ($argument in @((Join-Path $Harness 'release_server.py'), $site,
      $fixtures.server_certificate, $fixtures.server_key, $record)) {
    $start.ArgumentList.Add($argument)
  }
  $start.RedirectStandardInput = $true
  $start.RedirectStandardOutput = $true
  $start.UseShellExecute = $false
  $server = [Diagnostics.Process]::Start($start)
  $line = $server.StandardOutput.ReadLineAsync()
  if (-not $line.Wait(60000) -or $line.Result -notmatch '^port (\d+)$') {
    $server.Kill()
    throw "the release server did not start: $($line.Result)"
  }
  $port = [int]$Matches[1]

  # A port that was free a moment ago: the "server down" runs point there.
  $probe = [Net.Sockets.TcpListener]::new([Net.IPAddress]::Loopback, 0)
  $probe.Start()
  $downPort = $probe.LocalEndpoint.Port
  $probe.Stop()

  $prepared = Get-PreparedScript -Folder $Folder -Cloud $Cloud
  [pscustomobject]@{
    Folder = $Folder; Fixtures = $fixtures; Site = $site; Record = $record
    Server = $server; Base = "https://127.0.0.1:$port"; DownBase = "https://127.0.0.1:$downPort"
    Script = $prepared; Cloud = $Cloud; Runs = 0; Releases = @{}
    Pwsh = if ($env:VELMORA_TEST_PWSH) { $env:VELMORA_TEST_PWSH } else { (Get-Process -Id $PID).Path }
  }
}

# The install script prepared for `Cloud` and the channel "stable" by the tool that prepares
# the copy a cloud serves.
function Get-PreparedScript {
  param([string]$Folder, [string]$Cloud)
  $file = Join-Path $Folder "install-$([Guid]::NewGuid()).ps1"
  Invoke-Python @((Join-Path $Source 'scripts/prepare-install-script.py'), $Cloud, 'stable', $file) | Out-Null
  [IO.File]::ReadAllText($file)
}

function Stop-ReleaseWorld {
  param($World)
  if ($null -eq $World) { return }
  $World.Server.StandardInput.Close()
  if (-not $World.Server.WaitForExit(10000)) { $World.Server.Kill() }
}

# An archive on the server at <base>/velmora/releases/<name>.zip; gives the catalog entry's
# parts and the SHA-256 of the client in it.
function New-TestRelease {
  param([Parameter(Mandatory)]$World, [Parameter(Mandatory)][string]$Name,
    [Parameter(Mandatory)][string]$Version, [switch]$NoClient, [long]$PadBytes = 0)
  $arguments = @((Join-Path $Harness 'fixtures.py'), 'archive',
    (Join-Path $World.Site 'velmora/releases'), $Name, $Version)
  if ($NoClient) { $arguments += '--no-client' }
  if ($PadBytes -gt 0) { $arguments += '--pad', $PadBytes }
  $made = Invoke-Python $arguments | ConvertFrom-Json
  $release = [pscustomobject]@{
    Url = "$($World.Base)/velmora/releases/$Name.zip"; Path = "/velmora/releases/$Name.zip"
    Sha256 = $made.sha256; ClientSha256 = $made.client_sha256; Archive = $made.archive
  }
  $World.Releases[$Name] = $release
  $release
}

function Get-TreeListing {
  param([string]$Root)
  if (-not (Test-Path -LiteralPath $Root)) { return @() }
  @(Get-ChildItem -LiteralPath $Root -Recurse -Force | ForEach-Object {
      $relative = [IO.Path]::GetRelativePath($Root, $_.FullName)
      if ($_.PSIsContainer) { "$relative/" } else {
        "$relative $((Get-FileHash -LiteralPath $_.FullName -Algorithm SHA256).Hash)"
      }
    } | Sort-Object)
}

function Read-JsonFile {
  param([string]$Path)
  if (Test-Path -LiteralPath $Path) { Get-Content -Raw -LiteralPath $Path | ConvertFrom-Json -AsHashtable }
}

function Invoke-InstallScript {
  param([Parameter(Mandatory)]$World, [hashtable]$Run = @{})
  $World.Runs++
  $folder = Join-Path $World.Folder "run-$($World.Runs)"
  $data = Join-Path $folder 'data'
  $temp = Join-Path $folder 'temp'
  $doubles = Join-Path $folder 'doubles'
  foreach ($made in $data, $temp, $doubles) { New-Item -ItemType Directory -Path $made | Out-Null }
  $product = Join-Path $data 'velmora'
  $calls = Join-Path $folder 'calls.tsv'

  # The catalog and the server's answers for this run.
  $catalog = if ($Run.Contains('Catalog')) { $Run.Catalog } else { @{} }
  $catalogText = if ($catalog -is [string]) { $catalog } else { $catalog | ConvertTo-Json -Depth 5 }
  [IO.File]::WriteAllText((Join-Path $World.Site 'velmora/channels/stable.json'), $catalogText)
  $answers = if ($Run.Contains('Answers')) { $Run.Answers } else { @{} }
  [IO.File]::WriteAllText((Join-Path $World.Site 'answers.json'), ($answers | ConvertTo-Json))

  # The stand-ins' state.
  $signatures = @{}
  if ($Run.Contains('Signatures')) {
    foreach ($file in $Run.Signatures.Keys) {
      $answer = $Run.Signatures[$file]
      $signer = if ($answer.signer) { $World.Fixtures.signers.($answer.signer) } else { $null }
      $signatures[$file] = @{ status = $answer.status; signer = $signer }
    }
  }
  [IO.File]::WriteAllText((Join-Path $doubles 'signatures.json'), ($signatures | ConvertTo-Json -Depth 5))
  $values = @{}
  if ($Run.Contains('UserPath') -and $null -ne $Run.UserPath) {
    $bin = Join-Path $product 'bin'
    $values.Path = @{ kind = 'ExpandString'
      value = $Run.UserPath.Replace('<bin>', $bin).Replace('<BIN>', $bin.ToUpperInvariant()) }
  }
  [IO.File]::WriteAllText((Join-Path $doubles 'registry.json'),
    (@{ values = $values; opened = 0; writes = 0; closed = 0 } | ConvertTo-Json -Depth 5))
  $protocols = if ($Run.Contains('Protocols')) { $Run.Protocols } else { 'Tls' }
  [IO.File]::WriteAllText((Join-Path $doubles 'tls.json'), (@{ protocols = $protocols } | ConvertTo-Json))
  if ($Run.Contains('CodePage')) {
    [IO.File]::WriteAllText((Join-Path $doubles 'console.json'), (@{ code_page = $Run.CodePage } | ConvertTo-Json))
  }

  if ($Run.Contains('Installed')) {
    $client = [IO.File]::ReadAllText((Join-Path $Harness 'client.sh.in'))
    foreach ($version in $Run.Installed) {
      $directory = Join-Path $product "versions/$version"
      New-Item -ItemType Directory -Path $directory -Force | Out-Null
      foreach ($name in 'velmora.exe', 'velmora') {
        $file = Join-Path $directory $name
        [IO.File]::WriteAllText($file, $client.Replace('@VERSION@', $version).Replace('@BUILD@', 'installed'))
        [IO.File]::SetUnixFileMode($file, [IO.UnixFileMode]0x1ED)  # 0755
      }
    }
  }
  $filesBefore = Get-TreeListing $data

  $settings = [ordered]@{
    pwsh = $World.Pwsh
    downloads = "$(if ($Run['ServerDown']) { $World.DownBase } else { $World.Base })/velmora"
    identity = $World.Fixtures.identity
    roots = $World.Fixtures.accepted_roots
    trust_bundle = $World.Fixtures.trust_bundle
    doubles = $doubles
  }
  if ($Run.Contains('Arguments')) { $settings.arguments = @($Run.Arguments) }
  $settingsFile = Join-Path $folder 'settings.json'
  [IO.File]::WriteAllText($settingsFile, ($settings | ConvertTo-Json -Depth 5))

  $requestsBefore = @(Get-Content -LiteralPath $World.Record).Count

  # The app's own call: these five arguments, then the prepared script as one.
  $start = [Diagnostics.ProcessStartInfo]::new((Join-Path $Harness 'run_install_script.py'))
  $cloud = if ($Run.Contains('Cloud')) { $Run.Cloud } else { $World.Cloud }
  $script = if ($Run.Contains('Cloud')) { Get-PreparedScript -Folder $folder -Cloud $cloud } else { $World.Script }
  foreach ($argument in '-NoProfile', '-NonInteractive', '-ExecutionPolicy', 'Bypass', '-Command', $script) {
    $start.ArgumentList.Add($argument)
  }
  $start.UseShellExecute = $false
  $start.RedirectStandardInput = $true
  $start.RedirectStandardOutput = $true
  $start.RedirectStandardError = $true
  $environment = $start.Environment
  $environment['VELMORA_TEST_INSTALL_SETTINGS'] = $settingsFile
  $environment['VELMORA_TEST_CLIENT_RECORD'] = $calls
  $environment['VELMORA_TEST_CLIENT_FAIL'] = (@($Run.ClientFails) -join ' ')
  $environment['XDG_DATA_HOME'] = $data
  # What %LOCALAPPDATA% in a PATH entry stands for: the folder the script installs under.
  $environment['LOCALAPPDATA'] = $data
  $environment['TMPDIR'] = $temp
  # The process PATH as Windows spells it, apart from the one this system runs programs by.
  $environment['Path'] = if ($Run.Contains('ProcessPath')) {
    $Run.ProcessPath.Replace('<bin>', (Join-Path $product 'bin'))
  } else { '/opt/test-tools' }
  if ($Run['Progress']) { $environment['VELMORA_SETUP_PROGRESS'] = '1' }
  else { [void]$environment.Remove('VELMORA_SETUP_PROGRESS') }

  $clock = [Diagnostics.Stopwatch]::StartNew()
  $process = [Diagnostics.Process]::Start($start)
  $process.StandardInput.Close()
  $stdout = [IO.MemoryStream]::new()
  $stderr = [IO.MemoryStream]::new()
  $stdoutLines = [Collections.Generic.List[object]]::new()
  $copies = @($process.StandardError.BaseStream.CopyToAsync($stderr))
  if ($Run['Progress']) {
    # Line by line as they come, each with the time it arrived.
    $writer = [IO.StreamWriter]::new($stdout, [Text.UTF8Encoding]::new($false))
    while ($true) {
      $next = $process.StandardOutput.ReadLineAsync()
      if (-not $next.Wait([Math]::Max(0, $RunLimitMs - $clock.ElapsedMilliseconds))) {
        $process.Kill($true)
        throw "the install script did not end within $RunLimitMs ms"
      }
      if ($null -eq $next.Result) { break }
      $stdoutLines.Add([pscustomobject]@{ At = $clock.ElapsedMilliseconds; Text = $next.Result })
      $writer.Write($next.Result + "`n")
    }
    $writer.Flush()
  } else {
    $copies += $process.StandardOutput.BaseStream.CopyToAsync($stdout)
  }
  if (-not $process.WaitForExit([Math]::Max(0, $RunLimitMs - $clock.ElapsedMilliseconds))) {
    $process.Kill($true)
    throw "the install script did not end within $RunLimitMs ms"
  }
  [void][Threading.Tasks.Task]::WaitAll($copies, 10000)

  $requests = @(Get-Content -LiteralPath $World.Record | Select-Object -Skip $requestsBefore |
      ForEach-Object { ($_ | ConvertFrom-Json).path })
  $callLines = if (Test-Path -LiteralPath $calls) { @(Get-Content -LiteralPath $calls) } else { @() }
  $upPath = $null
  $clientCalls = [Collections.Generic.List[object]]::new()
  foreach ($line in $callLines) {
    $fields = $line -split "`t"
    if ($fields[0] -eq 'env') { $upPath = $fields[2] } else { $clientCalls.Add(@($fields)) }
  }
  $exit = Read-JsonFile (Join-Path $doubles 'exit.json')
  $broadcasts = @(if (Test-Path -LiteralPath (Join-Path $doubles 'broadcasts.jsonl')) {
      Get-Content -LiteralPath (Join-Path $doubles 'broadcasts.jsonl') | ConvertFrom-Json -AsHashtable
    })

  [pscustomobject]@{
    ExitCode = $process.ExitCode
    Stdout = [Text.Encoding]::UTF8.GetString($stdout.ToArray())
    StdoutBytes = $stdout.ToArray()
    StdoutLines = $stdoutLines.ToArray()
    StderrBytes = $stderr.ToArray()
    Stderr = [Text.Encoding]::UTF8.GetString($stderr.ToArray())
    Requests = $requests
    Calls = $clientCalls.ToArray()
    UpPath = $upPath
    Registry = Read-JsonFile (Join-Path $doubles 'registry.json')
    Broadcasts = $broadcasts
    ExitPath = if ($exit) { $exit.path } else { $null }
    ExitProtocols = if ($exit) { $exit.protocols } else { $null }
    Cloud = $cloud
    Files = Get-TreeListing $data
    FilesBefore = $filesBefore
    TempLeft = @(Get-ChildItem -LiteralPath $temp -Force | ForEach-Object Name)
    Product = $product
    Bin = Join-Path $product 'bin'
    Temp = $temp
  }
}

Export-ModuleMember -Function Start-ReleaseWorld, Stop-ReleaseWorld, New-TestRelease, Invoke-InstallScript
