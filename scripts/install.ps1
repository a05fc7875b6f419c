# Installs the newest velmora client of a release channel for this user and puts it on the
# user's PATH. Nothing downloaded runs before it is proven to be velmora's: the archive must
# match the catalog's checksum, and the client in it must carry its developer's signature.
# Running it again installs nothing unless the channel names a version not yet installed.
#
# By hand, from <cloud>/install.ps1: given arguments, the script ends by connecting this
# computer to that cloud ($cloud below) with them (velmora up --cloud <cloud> <arguments>).
#
# Any failure ends the script with exit code 1 and its message alone on standard error.

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

# The message goes out as UTF-8 bytes: Windows PowerShell would write its error stream in the
# console's OEM code page, and the app, which reads UTF-8, would show other letters garbled.
trap {
  $message = [Text.Encoding]::UTF8.GetBytes($_.Exception.Message + [Environment]::NewLine)
  $errorStream = [Console]::OpenStandardError()
  $errorStream.Write($message, 0, $message.Length)
  $errorStream.Flush()
  exit 1
}

# Windows PowerShell's .NET Framework offers the TLS versions that the machine's settings
# allow, on some machines TLS 1.0 alone. TLS 1.2, and 1.3 where this .NET knows it, are added
# to what is offered; nothing offered is taken away. SystemDefault (no version named, the
# value 0) is kept: it leaves the choice to the system, which naming versions would replace.
$offered = [Net.ServicePointManager]::SecurityProtocol
if ([int]$offered -ne 0) {
  $offered = $offered -bor [Net.SecurityProtocolType]::Tls12
  if ([Enum]::GetNames([Net.SecurityProtocolType]) -contains 'Tls13') {
    $offered = $offered -bor [Net.SecurityProtocolType]'Tls13'
  }
  [Net.ServicePointManager]::SecurityProtocol = $offered
}

# Filled in as single-quoted literals when the script is prepared for a cloud and a channel.
$cloud = '__CLOUD__'
$channel = '__CHANNEL__'

# Where releases are published, and who must have signed them: the signing service's usage
# for velmora's validated identity, and the roots that sign for that service.
$downloads = 'https://downloads.velmora.app/velmora'
$identity = '1.3.6.1.4.1.311.97.583920174.216598307.774105962.390618245'
$roots = @(
  '3F9E0A8C27B64D51E0C9A7F2B8D4165E7C03A9B2',
  'A61D4E07C9B2F3850D7E1A6C4B98F02E5D3C7A14'
)

$target = 'x86_64-pc-windows-msvc'
# The folder the setup app reads installations from: the known folder, not a variable that
# the environment may point elsewhere.
$install = Join-Path ([Environment]::GetFolderPath('LocalApplicationData')) 'velmora'
$bin = Join-Path $install 'bin'

# Progress for the setup app, which asks for it by setting VELMORA_SETUP_PROGRESS to 1: one
# JSON object per line on standard output, {"message": ...} for each step and, while the
# archive downloads, "progress" (0 to 1) or, without a length, "received" (bytes so far). The
# lines are ASCII (the ellipsis is written as \u2026), so no code page can garble them. Run by
# hand, the script prints none of it and downloads as it always has.
$reportProgress = $env:VELMORA_SETUP_PROGRESS -eq '1'
if ($reportProgress) {
  try {
    [Console]::OutputEncoding = New-Object Text.UTF8Encoding $false
  } catch {
    # A PowerShell without a console keeps its encoding; the lines are ASCII anyway.
  }
}

# Writes one progress line at once, past PowerShell's output pipeline, so that a function
# whose output is captured never swallows it. `Members` is more JSON, each with a leading comma.
function Write-SetupProgress([string]$Message, [string]$Members = '') {
  if ($reportProgress) {
    [Console]::Out.WriteLine('{"message":"' + $Message + '"' + $Members + '}')
    [Console]::Out.Flush()
  }
}

# The failure that a .NET call carried, for its message: the call's own wrapping says nothing.
function Get-InnerFailure([Exception]$Failure) {
  while (($Failure -is [Management.Automation.MethodInvocationException] -or
      $Failure -is [AggregateException]) -and $null -ne $Failure.InnerException) {
    $Failure = $Failure.InnerException
  }
  $Failure
}

# An HTTP client that leaves redirects to Open-HttpsResponse.
function New-HttpsClient {
  Add-Type -AssemblyName System.Net.Http
  $handler = New-Object System.Net.Http.HttpClientHandler
  $handler.AllowAutoRedirect = $false
  New-Object System.Net.Http.HttpClient -ArgumentList $handler
}

# The answer to a GET of `Uri` (an https address) once its headers are in; a failed answer
# throws. Redirects are followed here, each only to another https address, at most five in a
# row: left to itself, Windows PowerShell's .NET Framework follows https to plain http.
function Open-HttpsResponse($Http, [Uri]$Uri) {
  $address = $Uri
  for ($redirects = 0; $true; $redirects++) {
    $response = $Http.GetAsync($address,
      [System.Net.Http.HttpCompletionOption]::ResponseHeadersRead).GetAwaiter().GetResult()
    $location = $response.Headers.Location
    if ($null -eq $location -or (300, 301, 302, 303, 307, 308) -notcontains [int]$response.StatusCode) {
      if (-not $response.IsSuccessStatusCode) {
        try {
          [void]$response.EnsureSuccessStatusCode()
        } finally {
          $response.Dispose()
        }
      }
      return $response
    }
    $response.Dispose()
    if ($redirects -ge 5) {
      throw 'The release server redirected too many times.'
    }
    if (-not $location.IsAbsoluteUri) {
      $location = New-Object Uri -ArgumentList $address, $location
    }
    if ($location.Scheme -ne 'https') {
      throw 'The release server redirected to an address that is not HTTPS.'
    }
    $address = $location
  }
}

# The release catalog at `Uri`, parsed.
function Get-ReleaseCatalog([Uri]$Uri) {
  try {
    $http = New-HttpsClient
    try {
      $response = Open-HttpsResponse $http $Uri
      try {
        $text = $response.Content.ReadAsStringAsync().GetAwaiter().GetResult()
      } finally {
        $response.Dispose()
      }
    } finally {
      $http.Dispose()
    }
  } catch {
    throw (Get-InnerFailure $_.Exception)
  }
  if ($text.Trim()) {
    $text | ConvertFrom-Json
  }
}

# Downloads `Uri` to `Path` in chunks, reporting how far it has come (when the setup app asks
# for progress) at most four times a second, and always once at the start and once at the end.
function Save-Download([Uri]$Uri, [string]$Path, [string]$Message) {
  $invariant = [Globalization.CultureInfo]::InvariantCulture
  try {
    $http = New-HttpsClient
    try {
      $response = Open-HttpsResponse $http $Uri
      $length = $response.Content.Headers.ContentLength
      $source = $response.Content.ReadAsStreamAsync().GetAwaiter().GetResult()
      $target = [IO.File]::Create($Path)
      try {
        $buffer = New-Object byte[] 262144
        $received = [long]0
        $clock = [Diagnostics.Stopwatch]::StartNew()
        $reported = [long]0
        $progress = {
          if ($null -ne $length -and $length -gt 0) {
            $fraction = [Math]::Min(1.0, [double]$received / [double]$length)
            ',"progress":' + $fraction.ToString('0.####', $invariant)
          } elseif ($null -ne $length) {
            ',"progress":0'
          } else {
            ',"received":' + $received.ToString($invariant)
          }
        }
        Write-SetupProgress $Message (& $progress)
        while (($count = $source.Read($buffer, 0, $buffer.Length)) -gt 0) {
          $target.Write($buffer, 0, $count)
          $received += $count
          if ($clock.ElapsedMilliseconds - $reported -ge 250) {
            $reported = $clock.ElapsedMilliseconds
            Write-SetupProgress $Message (& $progress)
          }
        }
      } finally {
        $target.Dispose()
        $source.Dispose()
        $response.Dispose()
      }
      if ($null -ne $length) {
        Write-SetupProgress $Message ',"progress":1'
      } else {
        Write-SetupProgress $Message (& $progress)
      }
    } finally {
      $http.Dispose()
    }
  } catch {
    throw (Get-InnerFailure $_.Exception)
  }
}

# Runs a client to its end and gives its standard output. Its error output is dropped: its
# exit code alone decides, and a line on it must not end this script as a PowerShell error.
function Invoke-Client {
  $ErrorActionPreference = 'Continue'
  $program = $args[0]
  $arguments = @($args | Select-Object -Skip 1)
  & $program @arguments 2>$null
}

# Whether `Text` is a version the setup app reads back: it names a folder that the app must
# find again, so it is held to the exact form of the app's reader. Case matters, nothing may
# follow it (not even a line feed), and each number, the nightly one too, fits 64 bits
# unsigned. It must be a string: a number or an array would pass the pattern once turned
# into text.
function Test-ReleaseVersion($Text) {
  if ($Text -isnot [string] -or $Text -cnotmatch '^[0-9]+(\.[0-9]+)*(-nightly\.[0-9]+)?\z') {
    return $false
  }
  $invariant = [Globalization.CultureInfo]::InvariantCulture
  foreach ($number in ($Text -csplit '-nightly\.|\.')) {
    $value = [UInt64]0
    if (-not [UInt64]::TryParse($number, [Globalization.NumberStyles]::None, $invariant, [ref]$value)) {
      return $false
    }
  }
  $true
}

Write-SetupProgress 'Checking for the newest release\u2026'
$catalog = Get-ReleaseCatalog "$downloads/channels/$channel.json"

$version = $catalog.version
if (-not (Test-ReleaseVersion $version)) {
  throw 'The release catalog names no version.'
}

$asset = @($catalog.assets | Where-Object { $_.name -eq "velmora-$target.zip" })[0]
if ($null -eq $asset) {
  throw "Release $version has no build for $target."
}

$client = Join-Path $install "versions\$version\velmora.exe"
$fresh = -not (Test-Path -LiteralPath $client -PathType Leaf)
if ($fresh) {
  # Over HTTPS only: in clear text anyone on the way could hand over another file, and only
  # the checksum and the signature would stand in the way.
  $address = $null
  if ($asset.url -isnot [string] -or -not [Uri]::TryCreate($asset.url, [UriKind]::Absolute, [ref]$address) -or
      $address.Scheme -ne 'https') {
    throw 'The release catalog gives no HTTPS address for the download.'
  }
  Write-Output "Installing velmora $version..."
  $work = Join-Path ([IO.Path]::GetTempPath()) ([IO.Path]::GetRandomFileName())
  $failing = $false
  New-Item -ItemType Directory -Path $work | Out-Null
  try {
    $archive = Join-Path $work 'release.zip'
    Save-Download $address $archive "Downloading velmora $version\u2026"

    Write-SetupProgress 'Checking the download\u2026'
    $hash = (Get-FileHash -LiteralPath $archive -Algorithm SHA256).Hash.ToLowerInvariant()
    if ($hash -ne $asset.sha256) {
      throw "The download does not match the catalog's checksum."
    }

    # Only the client comes out of the archive; it installs the rest itself, checking it.
    Add-Type -AssemblyName System.IO.Compression
    Add-Type -AssemblyName System.IO.Compression.FileSystem
    $bootstrap = Join-Path $work 'velmora.exe'
    $zip = [IO.Compression.ZipFile]::OpenRead($archive)
    try {
      $entry = $zip.GetEntry('velmora.exe')
      if ($null -eq $entry) {
        throw 'The release archive holds no velmora.exe.'
      }
      [IO.Compression.ZipFileExtensions]::ExtractToFile($entry, $bootstrap)
    } finally {
      $zip.Dispose()
    }

    # A valid signature alone proves little: it must be issued for velmora's identity, and
    # its chain must be sound and end in one of the two roots.
    $signature = Get-AuthenticodeSignature -LiteralPath $bootstrap
    $signer = $signature.SignerCertificate
    $trusted = $signature.Status -eq 'Valid' -and $null -ne $signer
    if ($trusted) {
      $usage = @($signer.Extensions | Where-Object { $_.Oid.Value -eq '2.5.29.37' })[0]
      $trusted = $null -ne $usage
      if ($trusted) {
        $usages = [Security.Cryptography.X509Certificates.X509EnhancedKeyUsageExtension]::new(
          $usage, $usage.Critical)
        $trusted = @($usages.EnhancedKeyUsages | Where-Object { $_.Value -eq $identity }).Count -gt 0
      }
    }
    if ($trusted) {
      # The chain may hold only the faults tolerated on purpose: a certificate out of its
      # validity period (a release signed while its signer was valid still installs) and
      # revocation that cannot be known (it is not asked for). The flags make the chain's own
      # verdict ignore just these, and its status is checked against the same list, so that
      # any other fault, a signature that does not verify above all, refuses the file
      # whatever root the chain ends in.
      $tolerated = [Security.Cryptography.X509Certificates.X509ChainStatusFlags](
        'NotTimeValid, NotTimeNested, RevocationStatusUnknown, OfflineRevocation')
      $chain = New-Object Security.Cryptography.X509Certificates.X509Chain
      $chain.ChainPolicy.RevocationMode = 'NoCheck'
      $chain.ChainPolicy.VerificationFlags = 'IgnoreNotTimeValid, IgnoreNotTimeNested, ' +
        'IgnoreEndRevocationUnknown, IgnoreCertificateAuthorityRevocationUnknown, IgnoreRootRevocationUnknown'
      try {
        $embedded = New-Object Security.Cryptography.X509Certificates.X509Certificate2Collection
        $embedded.Import($bootstrap)
        $chain.ChainPolicy.ExtraStore.AddRange($embedded)
      } catch {
        # Without the signature's own certificates the chain is built from the system's.
      }
      $built = $chain.Build($signer)
      $faults = 0
      foreach ($status in $chain.ChainStatus) {
        $faults = $faults -bor [int]$status.Status
      }
      $elements = $chain.ChainElements
      $root = if ($elements.Count -gt 0) { $elements[$elements.Count - 1].Certificate }
      $trusted = $built -and ($faults -band (-bnot [int]$tolerated)) -eq 0 -and
        $null -ne $root -and $roots -contains $root.Thumbprint
      $chain.Reset()
    }
    if (-not $trusted) {
      throw "velmora.exe is not signed by velmora's developer."
    }

    Write-SetupProgress "Installing velmora $version\u2026"
    $installed = @(Invoke-Client $bootstrap install $archive)
    if ($LASTEXITCODE -ne 0) {
      throw 'Cannot install the release.'
    }
    $reported = ([string]($installed | Select-Object -Last 1)).Trim()
    if ($reported) {
      $client = $reported
    }
  } catch {
    $failing = $true
    throw
  } finally {
    # A program that still holds a file in it (a virus scanner reading the new client, a
    # signature check that has not let go of it) makes the deletion fail for a while: try
    # again briefly, then say what is left, which does not make the install fail. A failed
    # run says only why it failed: its message is all the app shows.
    for ($attempt = 1; $attempt -le 10 -and (Test-Path -LiteralPath $work); $attempt++) {
      if ($attempt -gt 1) { Start-Sleep -Milliseconds 200 }
      Remove-Item -LiteralPath $work -Recurse -Force -ErrorAction SilentlyContinue
    }
    if (-not $failing -and (Test-Path -LiteralPath $work)) {
      [Console]::Error.WriteLine("warning: could not remove the work folder $work")
    }
  }
} else {
  Write-SetupProgress 'Putting velmora on the PATH\u2026'
  Invoke-Client $client install | Out-Null
  if ($LASTEXITCODE -ne 0) {
    throw 'Cannot put velmora on the PATH.'
  }
}

# The user's environment key, created if missing. Reached through this one function so that
# a system without a registry (the tests' own) can stand in for it.
function Open-UserEnvironmentKey {
  [Microsoft.Win32.Registry]::CurrentUser.CreateSubKey('Environment')
}

# Whether the PATH `List` holds `Folder` as Windows finds it there: in any letter case, with
# either slash, with or without a trailing separator, and with %VARIABLES% expanded (for the
# comparison only: what is written keeps them).
function Test-PathEntry([string]$List, [string]$Folder) {
  $wanted = [Environment]::ExpandEnvironmentVariables($Folder).Replace('/', '\').TrimEnd('\')
  foreach ($entry in $List -split ';') {
    $found = [Environment]::ExpandEnvironmentVariables($entry).Replace('/', '\').TrimEnd('\')
    if ($found -and [string]::Equals($found, $wanted, [StringComparison]::OrdinalIgnoreCase)) {
      return $true
    }
  }
  $false
}

# `List` with `Folder` after its entries, adding no empty entry: a list that ends in ";"
# takes the folder as it is.
function Add-PathEntry([string]$List, [string]$Folder) {
  if (-not $List) {
    return $Folder
  }
  if ($List.EndsWith(';')) {
    return $List + $Folder
  }
  "$List;$Folder"
}

# After a new install; for an installed version it went out before its client wrote the shims.
if ($fresh) {
  Write-SetupProgress 'Putting velmora on the PATH\u2026'
}

# The user's PATH keeps its %VARIABLE% entries unexpanded, so it is read raw and written
# back as an expandable value; windows are told only when it changed.
$key = Open-UserEnvironmentKey
try {
  $userPath = [string]$key.GetValue('Path', '',
    [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames)
  if (-not (Test-PathEntry $userPath $bin)) {
    $newPath = Add-PathEntry $userPath $bin
    $key.SetValue('Path', $newPath, [Microsoft.Win32.RegistryValueKind]::ExpandString)
    if (-not ('Velmora.Native' -as [type])) {
      Add-Type -Namespace Velmora -Name Native -MemberDefinition @'
[DllImport("user32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
public static extern IntPtr SendMessageTimeout(IntPtr window, uint message, UIntPtr wParam,
    string lParam, uint flags, uint timeout, out UIntPtr result);
'@
    }
    $result = [UIntPtr]::Zero
    [void][Velmora.Native]::SendMessageTimeout([IntPtr]0xffff, 0x1A, [UIntPtr]::Zero,
      'Environment', 2, 5000, [ref]$result)
  }
} finally {
  $key.Close()
}

# This process and what it starts find the client too, also when an earlier run already
# put it on the user's PATH.
if (-not (Test-PathEntry $env:Path $bin)) {
  $env:Path = Add-PathEntry $env:Path $bin
}

if ($args.Count -gt 0) {
  & $client up --cloud $cloud @args
  exit $LASTEXITCODE
}
Write-Output "velmora $version is installed. To add this computer: velmora up --cloud $cloud --code <code>"
