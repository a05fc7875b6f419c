# The install script uses nothing that Windows PowerShell 5.1 on .NET Framework 4.5 lacks
# (harness/WindowsPowerShell51.psm1 says how that is found), and the check finds each kind of
# such use in a copy of the script that has one.

BeforeDiscovery {
  # Each copy: the script with one line added at its top (Add) or one text replaced (Replace
  # with By), and the one fault it must give.
  $copies = @(
    @{ Name = 'the ternary operator'; Add = '$x = $reportProgress ? 1 : 2'; Kind = 'syntax'; What = 'the ternary operator ?:' }
    @{ Name = 'the operator ??'; Add = '$x = $env:VELMORA_X ?? ''b'''; Kind = 'syntax'; What = 'the operator ??' }
    @{ Name = 'the operator ??='; Add = '$x ??= ''b'''; Kind = 'syntax'; What = 'the operator ??=' }
    @{ Name = 'the member access ?.'; Add = '$x = ${catalog}?.version'; Kind = 'syntax'; What = 'the member access ?.' }
    @{ Name = 'the index ?[]'; Add = '$x = ${roots}?[0]'; Kind = 'syntax'; What = 'the index ?[]' }
    @{ Name = '&& between pipelines'; Add = 'Test-Path -LiteralPath $install && Write-Output here'
      Kind = 'syntax'; What = 'a pipeline chain with && or ||' }
    @{ Name = '|| between pipelines'; Add = 'Test-Path -LiteralPath $install || Write-Output missing'
      Kind = 'syntax'; What = 'a pipeline chain with && or ||' }
    @{ Name = 'a clean block'; Add = 'function Clear-Work { process { } clean { } }'; Kind = 'syntax'; What = 'a clean block' }
    @{ Name = 'a pipeline sent to the background'; Add = 'Get-ChildItem &'; Kind = 'syntax'
      What = 'a pipeline sent to the background with &' }
    @{ Name = 'the escape `u{}'; Add = 'Write-Output "Checking`u{2026}"'; Kind = 'syntax'; What = 'the escape `u{' }
    @{ Name = 'the escape `e'; Add = 'Write-Output "`e[1m"'; Kind = 'syntax'; What = 'the escape `e' }
    @{ Name = '-SkipCertificateCheck'; Add = 'Invoke-RestMethod -Uri $downloads -SkipCertificateCheck'
      Kind = 'command'; What = 'the parameter -SkipCertificateCheck of Invoke-RestMethod' }
    @{ Name = '-SkipCertificateCheck abbreviated'; Add = 'Invoke-WebRequest -Uri $downloads -SkipCert'
      Kind = 'command'; What = 'the parameter -SkipCertificateCheck of Invoke-WebRequest' }
    @{ Name = '-AsHashtable'; Replace = '$text | ConvertFrom-Json'; By = '$text | ConvertFrom-Json -AsHashtable'
      Kind = 'command'; What = 'the parameter -AsHashtable of ConvertFrom-Json' }
    @{ Name = '-AsByteStream'; Add = '$x = Get-Content -LiteralPath $install -AsByteStream'
      Kind = 'command'; What = 'the parameter -AsByteStream of Get-Content' }
    @{ Name = '-Parallel'; Add = '$roots | ForEach-Object -Parallel { $_ }'
      Kind = 'command'; What = 'the parameter -Parallel of ForEach-Object' }
    @{ Name = 'a command 5.1 lacks'; Add = '$x = $roots | Join-String -Separator '',''';
      Kind = 'command'; What = 'the command Join-String' }
    @{ Name = 'a type .NET Framework 4.5 lacks'; Add = '$x = [System.Text.Json.JsonSerializer]::Serialize(1)'
      Kind = 'type'; What = 'the type System.Text.Json.JsonSerializer, not known to load in .NET Framework 4.5' }
    @{ Name = 'a type .NET Framework 4.5 lacks, as a generic argument'; Add = '$x = [Collections.Generic.List[Range]]'
      Kind = 'type'; What = 'the type Range, not known to load in .NET Framework 4.5' }
    @{ Name = 'a type .NET Framework 4.5 lacks, made with New-Object'; Add = '$x = New-Object System.Net.Http.SocketsHttpHandler'
      Kind = 'type'; What = 'the type System.Net.Http.SocketsHttpHandler, not known to load in .NET Framework 4.5' }
    @{ Name = 'a type before the Add-Type of its assembly'; Add = '$x = New-Object System.Net.Http.HttpClient'
      Kind = 'type'; What = 'the type System.Net.Http.HttpClient before Add-Type -AssemblyName System.Net.Http' }
  )
}

BeforeAll {
  Import-Module (Join-Path $PSScriptRoot 'harness/WindowsPowerShell51.psm1') -Force
  $scriptText = [IO.File]::ReadAllText((Join-Path $PSScriptRoot '../../scripts/install.ps1'))
  # The line the added ones go after: the first after the script's opening settings.
  $anchor = "`$ProgressPreference = 'SilentlyContinue'"
}

Describe 'Windows PowerShell 5.1' {
  It 'has everything the install script uses' -Tag ps51 {
    $faults = @(Get-WindowsPowerShell51Fault -Text $scriptText)
    ($faults | ForEach-Object { "line $($_.Line): $($_.What)" }) | Should -BeNullOrEmpty
  }

  It 'lacks what a copy of the script uses: <Name>' -Tag ps51 -ForEach $copies {
    $copy = if ($Add) {
      $scriptText.Replace($anchor, "$anchor`n$Add")
    } else {
      $scriptText.Replace($Replace, $By)
    }
    $copy | Should -Not -BeExactly $scriptText
    $faults = @(Get-WindowsPowerShell51Fault -Text $copy)
    ($faults | ForEach-Object { "$($_.Kind): $($_.What)" }) | Should -Be @("${Kind}: $What")
  }
}
