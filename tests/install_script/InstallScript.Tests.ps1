# The install script run for real by pwsh, one row per run, against the tests' own release
# server; only what Linux lacks (the signature check, the user's environment key, the
# broadcast) is stood in for (harness/prelude.ps1). Every row checks the whole outcome: exit
# code, standard error to the byte, the install root, the temp folder, the user's PATH, the
# broadcasts, the server's requests and the client calls.
#
# Tags split the table for two CTest runs in parallel: 'refusals' (runs that must change
# nothing) and 'installs'.

BeforeDiscovery {
  $target = 'velmora-x86_64-pc-windows-msvc.zip'
  $noVersion = 'The release catalog names no version.'
  $notSigned = "velmora.exe is not signed by velmora's developer."
  $notHttps = 'The release catalog gives no HTTPS address for the download.'
  # The version texts the app's reader is tested with: the script must take exactly those it
  # accepts (they have numbers), since it installs into the folder the app reads back.
  $versionTexts = (Get-Content -Raw -LiteralPath (Join-Path $PSScriptRoot '../support/version_texts.json') |
      ConvertFrom-Json).versions
  # A cloud value that would run code if it could end the string it is put into.
  $injection = 'https://c.test/<quote>+$(New-Item -ItemType File -Path (Join-Path $env:TMPDIR injected))+<quote>'

  # Runs that fail and must leave everything as it was. Catalog: Version (any JSON value; a
  # missing key with NoVersion), Asset (the asset's name), Sha ('wrong'), Url (the asset's:
  # 'http', 'relative' or a JSON value), Redirect (the asset's address answers with a redirect:
  # 'http' to the archive over plain http, 'loop' to itself, 'relative' to the archive);
  # Archive: the release; Signer/Status: the signature; Answers: by 'catalog' or 'archive'.
  $refusals = @(
    foreach ($version in @($versionTexts | Where-Object { $null -eq $_.numbers } | ForEach-Object text) + 7, 1.5) {
      @{ Name = "version $(ConvertTo-Json $version -Compress) is refused"; Version = $version
        Message = $noVersion; Requests = 'catalog' }
    }
    @{ Name = 'a missing version is refused'; NoVersion = $true; Message = $noVersion; Requests = 'catalog' }
    @{ Name = 'a version given as an array is refused'; Version = @('1.2'); Message = $noVersion; Requests = 'catalog' }
    @{ Name = 'an asset address over plain http'; Url = 'http'; Message = $notHttps; Requests = 'catalog' }
    @{ Name = 'a relative asset address'; Url = 'relative'; Message = $notHttps; Requests = 'catalog' }
    @{ Name = 'an asset address that is not a string'; Url = @('https://127.0.0.1/a.zip'); Message = $notHttps; Requests = 'catalog' }
    @{ Name = 'a redirect from https to plain http'; Redirect = 'http'
      Message = 'The release server redirected to an address that is not HTTPS.'; Requests = 'catalog', 'moved' }
    @{ Name = 'redirects without end'; Redirect = 'loop'; Message = 'The release server redirected too many times.'
      Requests = @('catalog') + @('moved') * 6 }
    @{ Name = 'no asset for the target'; Asset = 'velmora-aarch64-pc-windows-msvc.zip'
      Message = 'Release 1.2.3 has no build for x86_64-pc-windows-msvc.'; Requests = 'catalog' }
    @{ Name = 'a checksum that differs'; Sha = 'wrong'
      Message = "The download does not match the catalog's checksum."; Requests = 'catalog', 'archive' }
    @{ Name = 'an archive without velmora.exe'; Archive = 'no-client'
      Message = 'The release archive holds no velmora.exe.'; Requests = 'catalog', 'archive' }
    @{ Name = 'a signature whose status is not Valid'; Status = 'HashMismatch'; Message = $notSigned; Requests = 'catalog', 'archive' }
    @{ Name = 'a valid signature without a signer'; Signer = $null; Message = $notSigned; Requests = 'catalog', 'archive' }
    @{ Name = 'an unsigned client'; Unsigned = $true; Message = $notSigned; Requests = 'catalog', 'archive' }
    @{ Name = 'a signer without Enhanced Key Usage'; Signer = 'no_usage'; Message = $notSigned; Requests = 'catalog', 'archive' }
    @{ Name = 'a signer whose usages lack the identity'; Signer = 'other_usage'; Message = $notSigned; Requests = 'catalog', 'archive' }
    @{ Name = 'a signer chaining to a root the system trusts but the script does not'; Signer = 'other_root'
      Message = $notSigned; Requests = 'catalog', 'archive' }
    @{ Name = "a signer issued in the intermediate's name by another key"; Signer = 'forged_issuer'
      Message = $notSigned; Requests = 'catalog', 'archive' }
    @{ Name = "the new client's install failing"; ClientFails = 'install-archive'
      Message = 'Cannot install the release.'; Requests = 'catalog', 'archive'; BootstrapRuns = $true }
    @{ Name = "the installed client's install failing"; Installed = '1.2.3'; ClientFails = 'install'
      Message = 'Cannot put velmora on the PATH.'; Requests = 'catalog'; RefreshRuns = $true }
    @{ Name = 'the catalog answered 404'; Answers = @{ catalog = '404' }
      Message = 'Response status code does not indicate success: 404 (Not Found).'; Requests = 'catalog' }
    @{ Name = 'the catalog answered 500'; Answers = @{ catalog = '500' }
      Message = 'Response status code does not indicate success: 500 (Internal Server Error).'; Requests = 'catalog' }
    @{ Name = 'the catalog connection closed'; Answers = @{ catalog = 'close' }; Requests = 'catalog' }
    @{ Name = 'the server down'; ServerDown = $true; Requests = @() }
    @{ Name = 'the archive answered 404'; Answers = @{ archive = '404' }
      Message = 'Response status code does not indicate success: 404 (Not Found).'; Requests = 'catalog', 'archive' }
    @{ Name = 'the archive answered 500'; Answers = @{ archive = '500' }
      Message = 'Response status code does not indicate success: 500 (Internal Server Error).'; Requests = 'catalog', 'archive' }
    @{ Name = 'the archive connection closed'; Answers = @{ archive = 'close' }; Requests = 'catalog', 'archive' }
    # The Windows PowerShell console writes its error stream in the OEM code page; the message
    # must reach the app as UTF-8 all the same.
    @{ Name = 'a message in other letters, under a console in code page 850'; CodePage = 850
      Answers = @{ catalog = '404 Nicht gefunden: Größe unbekannt' }
      Message = 'Response status code does not indicate success: 404 (Nicht gefunden: Größe unbekannt).'
      Requests = 'catalog' }
  )

  # Runs that install. Version/Asset/Sha/Signer/Redirect as above; Installed: versions already
  # there; UserPath: the user's PATH before ($null: no value); Written: the PATH after a write
  # (none: no write); ProcessPath/ExitPath: the script's own Path before and after (by default
  # one that gains the bin folder); Protocols/Offered: the TLS versions .NET offers before and
  # after (by default TLS 1.0 alone, then 1.2 and 1.3 added); Arguments: the script's own;
  # Cloud: the cloud the script is prepared for; UpExit: the client's `up` fails with this code.
  $installs = @(
    foreach ($version in @($versionTexts | Where-Object { $null -ne $_.numbers } | ForEach-Object text)) {
      @{ Name = "version $(ConvertTo-Json $version -Compress) installs into its own folder"; Version = $version
        UserPath = '<bin>' }
    }
    @{ Name = 'a nightly version, no user PATH yet'; Version = '1.2.3-nightly.4'; UserPath = $null; Written = '<bin>' }
    @{ Name = 'a two-part version, an empty user PATH'; Version = '1.2'; UserPath = ''; Written = '<bin>' }
    @{ Name = 'a one-part version, a user PATH with a %VARIABLE% entry kept unexpanded'; Version = '7'
      UserPath = '%USERPROFILE%\tools;/usr/bin'; Written = '%USERPROFILE%\tools;/usr/bin;<bin>' }
    @{ Name = 'an asset name in other letter case, the bin folder already on the user PATH in other case'
      Asset = 'VELMORA-X86_64-PC-Windows-MSVC.zip'; UserPath = '/usr/bin;<BIN>' }
    @{ Name = "the catalog's checksum in upper case"; Sha = 'upper'; UserPath = '/usr/bin'; Written = '/usr/bin;<bin>' }
    @{ Name = 'an expired signer chain'; Signer = 'expired'; UserPath = '<bin>' }
    @{ Name = 'a signer of the second accepted root'; Signer = 'second_root'; UserPath = '<bin>' }
    @{ Name = "with arguments, the new client's up runs with them"; UserPath = '<bin>'
      Arguments = '--code', 'ABCD-1234', "it's quoted" }
    @{ Name = "with arguments, up's exit code is the script's"; UserPath = '<bin>'; Arguments = '--code', 'X'
      ClientFails = 'up'; UpExit = 7 }
    @{ Name = 'a second run reads the catalog, downloads nothing and refreshes the shims'; Installed = '1.2.3'
      UserPath = $null; Written = '<bin>' }
    @{ Name = "a second run with arguments runs the installed client's up"; Installed = '1.2.3'
      UserPath = '<bin>'; Arguments = '--code', 'Y' }
    @{ Name = 'an archive behind a relative https redirect'; Redirect = 'relative'; UserPath = '<bin>' }
    # PATH entries compare as Windows compares them, and no empty entry is added.
    @{ Name = 'a user PATH and a process Path ending in ";" gain no empty entry'; Installed = '1.2.3'
      UserPath = '/usr/bin;'; Written = '/usr/bin;<bin>'; ProcessPath = '/opt/test-tools;'; ExitPath = '/opt/test-tools;<bin>' }
    @{ Name = 'the bin folder with a trailing separator is already on both PATHs'; Installed = '1.2.3'
      UserPath = '/usr/bin;<bin>\'; ProcessPath = '<bin>/;/opt/test-tools'; ExitPath = '<bin>/;/opt/test-tools' }
    @{ Name = 'the bin folder as %LOCALAPPDATA%\velmora\bin is already on the user PATH'; Installed = '1.2.3'
      UserPath = '%LOCALAPPDATA%\velmora\bin;/usr/bin' }
    # TLS 1.2 and 1.3 are added to what .NET offers; the system's own choice is left to it.
    @{ Name = 'TLS 1.2 offered already: 1.3 is added'; Installed = '1.2.3'; UserPath = '<bin>'
      Protocols = 'Tls12'; Offered = 'Tls12, Tls13' }
    @{ Name = 'the system default kept'; Installed = '1.2.3'; UserPath = '<bin>'
      Protocols = 'SystemDefault'; Offered = 'SystemDefault' }
    # The copy a cloud serves for running by hand holds any cloud value as a literal.
    foreach ($case in @(
        @{ What = 'a quote'; Cloud = $injection.Replace('<quote>', "'") }
        @{ What = 'a typographic quote'; Cloud = $injection.Replace('<quote>', [string][char]0x2019) }
        @{ What = 'a lone quote'; Cloud = "https://c.test/it's" })) {
      @{ Name = "a cloud with $($case.What) is passed to up as it is"; Installed = '1.2.3'; UserPath = '<bin>'
        Cloud = $case.Cloud; Arguments = '--code', 'Z' }
    }
  )

  # Only the rows whose names match VELMORA_PESTER_NAME (wildcards, separated by commas).
  if ($env:VELMORA_PESTER_NAME) {
    $patterns = $env:VELMORA_PESTER_NAME -split ','
    $refusals = @($refusals | Where-Object { $name = $_.Name; $patterns | Where-Object { $name -like $_ } })
    $installs = @($installs | Where-Object { $name = $_.Name; $patterns | Where-Object { $name -like $_ } })
  }
}

BeforeAll {
  Import-Module (Join-Path $PSScriptRoot 'harness/InstallScriptHarness.psm1') -Force
  $world = Start-ReleaseWorld -Folder (Join-Path $TestDrive 'world')
  $target = 'velmora-x86_64-pc-windows-msvc.zip'

  # The catalog and signatures of a row; releases are made once per version and case.
  function Get-RowRun([hashtable]$Row) {
    $version = '1.2.3'
    if ($Row.Contains('Version')) { $version = $Row.Version }  # an array stays one
    # A refused version still needs a release to point at; any will do.
    $releaseVersion = if ($version -is [string] -and $version -cmatch '^[0-9]+(\.[0-9]+)*(-nightly\.[0-9]+)?\z') { $version } else { '1.2.3' }
    $archive = if ($Row.Archive) { $Row.Archive } else { "release-$releaseVersion" }
    if (-not $world.Releases.Contains($archive)) {
      New-TestRelease $world -Name $archive -Version $releaseVersion -NoClient:($archive -eq 'no-client') | Out-Null
    }
    $release = $world.Releases[$archive]
    $sha = switch ($Row.Sha) {
      'upper' { $release.Sha256.ToUpperInvariant() }
      'wrong' { '0' * 64 }
      default { $release.Sha256 }
    }
    $catalog = [ordered]@{}
    if (-not $Row.NoVersion) { $catalog.version = $version }
    $moved = '/velmora/moved.zip'
    # An array stays one, so no switch here.
    $url = if (-not $Row.Contains('Url')) { $release.Url }
    elseif ($Row.Url -eq 'http') { $release.Url -replace '^https:', 'http:' }
    elseif ($Row.Url -eq 'relative') { $release.Path }
    else { , $Row.Url }
    $answers = @{}
    if ($Row.Redirect) {
      $url = "$($world.Base)$moved"
      $answers[$moved] = 'redirect ' + $(switch ($Row.Redirect) {
          'http' { $release.Url -replace '^https:', 'http:' }
          'loop' { $moved }
          'relative' { $release.Path }
        })
    }
    $catalog.assets = @(
      [ordered]@{ name = 'velmora-aarch64-pc-windows-msvc.zip'; url = "$($world.Base)/velmora/releases/other.zip"; sha256 = $sha }
      [ordered]@{ name = $(if ($Row.Asset) { $Row.Asset } else { $target }); url = $url; sha256 = $sha }
    )
    $run = @{ Catalog = $catalog }
    if (-not $Row.Unsigned -and $release.ClientSha256) {
      $run.Signatures = @{ $release.ClientSha256 = @{
          status = $(if ($Row.Status) { $Row.Status } else { 'Valid' })
          signer = $(if ($Row.Contains('Signer')) { $Row.Signer } else { 'good' }) } }
    }
    $paths = @{ catalog = '/velmora/channels/stable.json'; archive = $release.Path; moved = $moved }
    if ($Row.Answers) {
      foreach ($which in $Row.Answers.Keys) { $answers[$paths[$which]] = $Row.Answers[$which] }
    }
    if ($answers.Count) { $run.Answers = $answers }
    foreach ($key in 'Installed', 'ClientFails', 'Arguments', 'ServerDown', 'CodePage', 'Cloud', 'ProcessPath', 'Protocols') {
      if ($Row.Contains($key)) { $run[$key] = $Row[$key] }
    }
    @{ Run = $run; Paths = $paths; Version = $releaseVersion; Release = $release }
  }

  function Resolve-Bin([string]$Text, $Result) {
    if ($null -eq $Text) { return $null }
    $Text.Replace('<bin>', $Result.Bin).Replace('<BIN>', $Result.Bin.ToUpperInvariant())
  }
}

AfterAll {
  Stop-ReleaseWorld $world
}

Describe 'The install script' {
  It 'refuses: <Name>' -Tag refusals -ForEach $refusals {
    $row = $_
    $made = Get-RowRun $row
    $result = Invoke-InstallScript $world $made.Run

    $result.ExitCode | Should -Be 1
    $lines = @($result.Stderr -split "`n")
    Write-Host "    standard error: $($lines[0])"
    if ($row.Message) {
      $result.Stderr | Should -BeExactly "$($row.Message)`n"
    } else {
      # PowerShell's own message: one line, and nothing else.
      $lines.Count | Should -Be 2
      $lines[0] | Should -Not -BeNullOrEmpty
      $lines[1] | Should -BeExactly ''
    }
    # PowerShell itself asks again, a few times, when a connection closes without an answer.
    $requests = if ($row.Answers -and $row.Answers.Values -contains 'close') {
      @($result.Requests | Select-Object -Unique)
    } else { $result.Requests }
    $requests | Should -Be @($row.Requests | ForEach-Object { $made.Paths[$_] })
    $result.Files | Should -Be $result.FilesBefore
    $result.TempLeft | Should -BeNullOrEmpty
    $result.Registry.opened | Should -Be 0
    $result.Registry.writes | Should -Be 0
    $result.Broadcasts | Should -BeNullOrEmpty

    $expectedCalls = @()
    if ($row.BootstrapRuns) { $expectedCalls = , @('<work>/velmora.exe', 'install', '<work>/release.zip') }
    if ($row.RefreshRuns) { $expectedCalls = , @("$($result.Product)/versions/1.2.3/velmora.exe", 'install') }
    $calls = @($result.Calls | ForEach-Object { , @($_ | ForEach-Object { $_ -replace "^$([regex]::Escape($result.Temp))/[^/]+", '<work>' }) })
    ($calls | ConvertTo-Json -Compress) | Should -Be ($expectedCalls | ConvertTo-Json -Compress)
  }

  It 'installs: <Name>' -Tag installs -ForEach $installs {
    $row = $_
    $made = Get-RowRun $row
    if ($row.Contains('UserPath')) { $made.Run.UserPath = $row.UserPath }
    $result = Invoke-InstallScript $world $made.Run
    $version = $made.Version
    $installed = "$($result.Product)/versions/$version"

    $expectedExit = if ($row.UpExit) { $row.UpExit } else { 0 }
    $result.ExitCode | Should -Be $expectedExit
    $result.Stderr | Should -BeExactly $(if ($row.UpExit) { "test client: up failed`n" } else { '' })
    $result.TempLeft | Should -BeNullOrEmpty
    # A new version is downloaded and its own client installs it; an installed one stays.
    $fresh = -not $row.Installed
    $client = @($result.Files -match "^velmora/versions/$([regex]::Escape($version))/velmora\.exe ")
    $client.Count | Should -Be 1
    if ($fresh) {
      $client[0] | Should -BeExactly "velmora/versions/$version/velmora.exe $($made.Release.ClientSha256.ToUpperInvariant())"
    } else {
      $result.FilesBefore | Should -Contain $client[0]
    }
    @($result.Files -match '^velmora/bin/velmora ').Count | Should -Be 1
    $expectedRequests = @($made.Paths.catalog) + @(if ($fresh -and $row.Redirect) { $made.Paths.moved }) +
      @(if ($fresh) { $made.Paths.archive })
    $result.Requests | Should -Be $expectedRequests
    $expectedCalls = @(
      if ($fresh) { , @('<work>/velmora.exe', 'install', '<work>/release.zip') }
      else { , @("$installed/velmora.exe", 'install') }
      # The printed path (velmora) after a new install, the known one (velmora.exe) after a refresh.
      if ($row.Arguments) { , @(@("$installed/$(if ($fresh) { 'velmora' } else { 'velmora.exe' })", 'up', '--cloud', $result.Cloud) + $row.Arguments) }
    )
    $calls = @($result.Calls | ForEach-Object { , @($_ | ForEach-Object { $_ -replace "^$([regex]::Escape($result.Temp))/[^/]+", '<work>' }) })
    ($calls | ConvertTo-Json -Compress) | Should -Be ($expectedCalls | ConvertTo-Json -Compress)

    # The user's PATH: written once as an expandable value, with one broadcast, or left alone.
    $path = $result.Registry.values.Path
    if ($row.Contains('Written')) {
      $path.value | Should -BeExactly (Resolve-Bin $row.Written $result)
      $path.kind | Should -Be 'ExpandString'
      $result.Registry.writes | Should -Be 1
      $result.Broadcasts.Count | Should -Be 1
      $result.Broadcasts[0].window | Should -Be 0xffff
      $result.Broadcasts[0].message | Should -Be 0x1A
      $result.Broadcasts[0].lparam | Should -BeExactly 'Environment'
    } else {
      $path.value | Should -BeExactly (Resolve-Bin $row.UserPath $result)
      $result.Registry.writes | Should -Be 0
      $result.Broadcasts | Should -BeNullOrEmpty
    }
    $result.Registry.closed | Should -Be $result.Registry.opened

    # The script's own process, and what it starts, find the client.
    if ($row.Contains('ExitPath')) {
      $result.ExitPath | Should -BeExactly (Resolve-Bin $row.ExitPath $result)
    } else {
      $result.ExitPath | Should -BeExactly "/opt/test-tools;$($result.Bin)"
    }
    $result.ExitProtocols | Should -Be $(if ($row.Offered) { $row.Offered } else { 'Tls, Tls12, Tls13' })
    if ($row.Arguments) {
      ($result.UpPath -split ';') | Should -Contain $result.Bin
      $result.Stdout | Should -Not -Match 'is installed'
    } else {
      $result.Stdout | Should -Match ([regex]::Escape("velmora $version is installed. To add this computer: velmora up --cloud $($result.Cloud) --code <code>"))
    }
  }
}
