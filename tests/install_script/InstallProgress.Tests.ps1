# The install script's progress lines, run for real by pwsh against the tests' own release
# server (harness/), as the app runs it (VELMORA_SETUP_PROGRESS=1) and as a user runs it by
# hand: the steps in order, the download's fraction rising to 1 at most four times a second
# (bytes so far when the server gives no length), the same failures either way, and by hand
# the very output of a script without progress.

BeforeAll {
  Import-Module (Join-Path $PSScriptRoot 'harness/InstallScriptHarness.psm1') -Force
  $world = Start-ReleaseWorld -Folder (Join-Path $TestDrive 'world')
  $archiveBytes = 20MB
  $release = New-TestRelease $world -Name 'large' -Version '1.2.3' -PadBytes $archiveBytes
  $archiveSize = (Get-Item -LiteralPath $release.Archive).Length
  # 1 MiB pieces, four a second: the download takes about five seconds.
  $slowly = 'slow 1048576 4'

  function Invoke-Install([bool]$Progress, [string]$Answer, [string]$Sha = $release.Sha256) {
    $catalog = [ordered]@{ version = '1.2.3'; assets = @(
        [ordered]@{ name = 'velmora-x86_64-pc-windows-msvc.zip'; url = $release.Url; sha256 = $Sha }) }
    $run = @{ Catalog = $catalog; Progress = $Progress
      Signatures = @{ $release.ClientSha256 = @{ status = 'Valid'; signer = 'good' } } }
    if ($Answer) { $run.Answers = @{ $release.Path = $Answer } }
    Invoke-InstallScript $world $run
  }

  # The progress lines of a run, parsed, each with the time it arrived.
  function Get-ProgressLines($Result) {
    @($Result.StdoutLines | Where-Object { $_.Text.StartsWith('{') } | ForEach-Object {
        $line = $_.Text | ConvertFrom-Json -AsHashtable
        $line.At = $_.At
        $line
      })
  }

  # At most four lines in any second, and one more for the line at the end.
  function Assert-Pace($Lines) {
    foreach ($first in $Lines) {
      $inSecond = @($Lines | Where-Object { $_.At -ge $first.At -and $_.At -lt $first.At + 1000 })
      $inSecond.Count | Should -BeLessOrEqual 5
    }
  }
}

AfterAll {
  Stop-ReleaseWorld $world
}

Describe 'Progress of the install script' {
  It 'reports each step and a slow download rising to 1' -Tag progress {
    $result = Invoke-Install $true $slowly
    $result.ExitCode | Should -Be 0
    $result.Stderr | Should -BeExactly ''
    $lines = Get-ProgressLines $result
    $downloading = 'Downloading velmora 1.2.3…'
    # Every step once, in order; the download as many lines as it takes.
    $steps = @($lines | ForEach-Object { $_.message } | Select-Object -Unique)
    $steps | Should -Be @('Checking for the newest release…', $downloading, 'Checking the download…',
      'Installing velmora 1.2.3…', 'Putting velmora on the PATH…')
    # Every line is an object with a message and, only while downloading, a fraction.
    foreach ($line in $lines) {
      $keys = @($line.Keys | Where-Object { $_ -ne 'At' } | Sort-Object)
      if ($line.message -eq $downloading) { $keys | Should -Be @('message', 'progress') }
      else { $keys | Should -Be @('message') }
    }
    $download = @($lines | Where-Object { $_.message -eq $downloading })
    $fractions = @($download | ForEach-Object { [double]$_.progress })
    $fractions[0] | Should -Be 0
    $fractions[-1] | Should -Be 1
    @($fractions | Where-Object { $_ -gt 0 -and $_ -lt 1 }).Count | Should -BeGreaterThan 2
    for ($index = 1; $index -lt $fractions.Count; $index++) {
      $fractions[$index] | Should -BeGreaterOrEqual $fractions[$index - 1]
    }
    Assert-Pace $download
    # What the script prints for a person is still there.
    $result.Stdout | Should -Match ([regex]::Escape('velmora 1.2.3 is installed.'))
  }

  It 'reports each step once when the version is installed already' -Tag progress {
    $catalog = [ordered]@{ version = '1.2.3'; assets = @(
        [ordered]@{ name = 'velmora-x86_64-pc-windows-msvc.zip'; url = $release.Url; sha256 = $release.Sha256 }) }
    $result = Invoke-InstallScript $world @{ Catalog = $catalog; Progress = $true; Installed = '1.2.3' }
    $result.ExitCode | Should -Be 0
    @(Get-ProgressLines $result | ForEach-Object { $_.message }) |
      Should -Be @('Checking for the newest release…', 'Putting velmora on the PATH…')
  }

  It 'reports the bytes so far when the server gives no length' -Tag progress {
    $result = Invoke-Install $true 'slow-unsized 1048576 8'
    $result.ExitCode | Should -Be 0
    $download = @(Get-ProgressLines $result | Where-Object { $_.message -eq 'Downloading velmora 1.2.3…' })
    foreach ($line in $download) { $line.Contains('progress') | Should -BeFalse }
    $received = @($download | ForEach-Object { [long]$_.received })
    $received[0] | Should -Be 0
    $received[-1] | Should -Be $archiveSize
    @($received | Where-Object { $_ -gt 0 -and $_ -lt $archiveSize }).Count | Should -BeGreaterThan 2
    for ($index = 1; $index -lt $received.Count; $index++) {
      $received[$index] | Should -BeGreaterOrEqual $received[$index - 1]
    }
    Assert-Pace $download
  }

  It 'prints by hand exactly what it printed before it could report progress' -Tag progress {
    $result = Invoke-Install $false $slowly
    $result.ExitCode | Should -Be 0
    $expected = "Installing velmora 1.2.3...`nvelmora 1.2.3 is installed. To add this computer: " +
      "velmora up --cloud $($world.Cloud) --code <code>`n"
    [Text.Encoding]::UTF8.GetString($result.StdoutBytes) | Should -BeExactly $expected
    $result.StdoutBytes.Length | Should -Be ([Text.Encoding]::UTF8.GetByteCount($expected))
  }

  It 'fails with the same message either way: <Name>' -Tag progress -ForEach @(
    @{ Name = 'the archive answered 404'; Answer = '404' }
    @{ Name = 'the archive answered 500'; Answer = '500' }
    @{ Name = 'a checksum that differs'; Sha = '0' * 64 }
  ) {
    $sha = if ($Sha) { $Sha } else { $release.Sha256 }
    $byHand = Invoke-Install $false $Answer $sha
    $asked = Invoke-Install $true $Answer $sha
    $byHand.ExitCode | Should -Be 1
    $asked.ExitCode | Should -Be 1
    $asked.Stderr | Should -BeExactly $byHand.Stderr
    $asked.TempLeft | Should -BeNullOrEmpty
    $asked.Files | Should -Be $asked.FilesBefore
  }
}
