# Finds what in a script Windows PowerShell 5.1, the PowerShell the app starts on Windows,
# lacks, by walking the script's syntax tree with PowerShell's own parser (this newer
# PowerShell parses the newer syntax too, so it can name it). No test machine runs 5.1 itself.
#
#   Import-Module <this file>
#   Get-WindowsPowerShell51Fault -Text <script>     one object per fault: Kind, Line, What
#
# Kinds:
#   syntax    what 5.1 cannot parse: ?: ?? ??= ?. ?[] && || clean blocks, a pipeline sent to
#             the background with &, and the escapes `u{...} and `e in expandable strings
#   command   a command that neither the script defines nor 5.1 is known to have, or a
#             parameter that a command gained after 5.1 (full name or any prefix of it)
#   type      a .NET type not known to load in .NET Framework 4.5, or one named before the
#             Add-Type -AssemblyName that brings its assembly in
# The lists below are explicit on purpose: whatever they do not know is a fault until someone
# checks it against 5.1 and adds it.

$ErrorActionPreference = 'Stop'

# Commands the script may call, each present in Windows PowerShell 5.1.
$script:KnownCommands = @(
  'Add-Content', 'Add-Type', 'ConvertFrom-Json', 'ConvertTo-Json', 'Copy-Item', 'ForEach-Object',
  'Get-AuthenticodeSignature', 'Get-ChildItem', 'Get-Content', 'Get-Date', 'Get-FileHash', 'Get-Item',
  'Invoke-RestMethod', 'Invoke-WebRequest', 'Join-Path', 'Move-Item', 'New-Item', 'New-Object',
  'Out-Null', 'Out-String', 'Remove-Item', 'Rename-Item', 'Select-Object', 'Set-Content',
  'Sort-Object', 'Split-Path', 'Start-Sleep', 'Test-Path', 'Where-Object', 'Write-Error',
  'Write-Host', 'Write-Output', 'Write-Warning'
)

# Parameters that came after 5.1, by command, with the release that brought them (from the
# PowerShell release notes and each cmdlet's help, "What's new in PowerShell 6.0" onwards).
$webParameters = @(
  # 6.0
  'SkipCertificateCheck', 'SslProtocol', 'Authentication', 'Token', 'AllowUnencryptedAuthentication',
  'SkipHeaderValidation', 'NoProxy', 'CustomMethod', 'PreserveAuthorizationOnRedirect',
  # 6.1
  'MaximumRetryCount', 'RetryIntervalSec', 'Form', 'Resume',
  # 7.0
  'SkipHttpErrorCheck',
  # 7.3
  'HttpVersion',
  # 7.4
  'AllowInsecureRedirect', 'ConnectionTimeoutSeconds', 'OperationTimeoutSeconds',
  'PreserveHttpMethodOnRedirect', 'UnixSocket'
)
$script:NewParameters = @{
  'Invoke-WebRequest' = $webParameters
  # 6.0: ResponseHeadersVariable, FollowRelLink, MaximumFollowRelLink; 7.0: StatusCodeVariable
  'Invoke-RestMethod' = $webParameters + @('ResponseHeadersVariable', 'FollowRelLink',
    'MaximumFollowRelLink', 'StatusCodeVariable')
  # 6.0: AsHashtable; 6.2: Depth; 7.0: NoEnumerate
  'ConvertFrom-Json' = @('AsHashtable', 'Depth', 'NoEnumerate')
  # 6.2
  'ConvertTo-Json' = @('AsArray', 'EnumsAsStrings', 'EscapeHandling')
  # 6.0: bytes through -AsByteStream (5.1 has -Encoding Byte)
  'Get-Content' = @('AsByteStream')
  'Set-Content' = @('AsByteStream')
  'Add-Content' = @('AsByteStream')
  # 7.0
  'ForEach-Object' = @('Parallel', 'ThrottleLimit', 'TimeoutSeconds', 'AsJob')
  # 6.0
  'Join-Path' = @('AdditionalChildPath')
  'Split-Path' = @('LeafBase', 'Extension')
}

# .NET types the script may name, each with the assembly that .NET Framework 4.5 keeps it in
# when Windows PowerShell 5.1 does not load that assembly at its start ('' when it does:
# mscorlib, System, System.Core and PowerShell's own).
$script:KnownTypes = @{
  'Microsoft.Win32.Registry' = ''
  'Microsoft.Win32.RegistryValueKind' = ''
  'Microsoft.Win32.RegistryValueOptions' = ''
  'System.AggregateException' = ''
  'System.Collections.Generic.List' = ''
  'System.Console' = ''
  'System.Diagnostics.Stopwatch' = ''
  'System.Enum' = ''
  'System.Environment' = ''
  'System.Exception' = ''
  'System.Globalization.CultureInfo' = ''
  'System.Globalization.NumberStyles' = ''
  'System.IntPtr' = ''
  'System.IO.File' = ''
  'System.IO.Path' = ''
  'System.Management.Automation.MethodInvocationException' = ''
  'System.Math' = ''
  'System.Net.SecurityProtocolType' = ''
  'System.Net.ServicePointManager' = ''
  'System.Security.Cryptography.X509Certificates.X509Chain' = ''
  'System.Security.Cryptography.X509Certificates.X509ChainStatusFlags' = ''
  'System.Security.Cryptography.X509Certificates.X509Certificate2Collection' = ''
  'System.Security.Cryptography.X509Certificates.X509EnhancedKeyUsageExtension' = ''
  'System.StringComparison' = ''
  'System.Text.Encoding' = ''
  'System.Text.UTF8Encoding' = ''
  'System.Threading.Thread' = ''
  'System.UInt64' = ''
  'System.UIntPtr' = ''
  'System.UriKind' = ''
  'System.Net.Http.HttpClient' = 'System.Net.Http'
  'System.Net.Http.HttpClientHandler' = 'System.Net.Http'
  'System.Net.Http.HttpCompletionOption' = 'System.Net.Http'
  'System.IO.Compression.ZipFile' = 'System.IO.Compression.FileSystem'
  'System.IO.Compression.ZipFileExtensions' = 'System.IO.Compression.FileSystem'
}

# PowerShell's short names that 5.1 has too.
$script:KnownAccelerators = @(
  'array', 'bool', 'byte', 'char', 'double', 'hashtable', 'int', 'long', 'object', 'ordered',
  'pscustomobject', 'psobject', 'ref', 'regex', 'scriptblock', 'string', 'switch', 'type',
  'uint32', 'uint64', 'uri', 'void'
)

function New-Fault([string]$Kind, $Extent, [string]$What) {
  [pscustomobject]@{ Kind = $Kind; Line = $Extent.StartLineNumber; What = $What }
}

function Get-SyntaxFault($Nodes, $Tokens) {
  foreach ($node in $Nodes) {
    $what = switch ($node) {
      { $_ -is [Management.Automation.Language.TernaryExpressionAst] } { 'the ternary operator ?:' }
      { $_ -is [Management.Automation.Language.BinaryExpressionAst] -and $_.Operator -eq 'QuestionQuestion' } {
        'the operator ??'
      }
      { $_ -is [Management.Automation.Language.AssignmentStatementAst] -and $_.Operator -eq 'QuestionQuestionEquals' } {
        'the operator ??='
      }
      { $_ -is [Management.Automation.Language.MemberExpressionAst] -and $_.NullConditional } { 'the member access ?.' }
      { $_ -is [Management.Automation.Language.IndexExpressionAst] -and $_.NullConditional } { 'the index ?[]' }
      { $_ -is [Management.Automation.Language.PipelineChainAst] } { 'a pipeline chain with && or ||' }
      { $_ -is [Management.Automation.Language.ScriptBlockAst] -and $null -ne $_.CleanBlock } { 'a clean block' }
      { ($_ -is [Management.Automation.Language.PipelineAst] -or
          $_ -is [Management.Automation.Language.PipelineChainAst]) -and $_.Background } {
        'a pipeline sent to the background with &'
      }
    }
    foreach ($found in $what) { New-Fault 'syntax' $node.Extent $found }
  }
  # An odd number of backticks before e or u{ is an escape that 5.1 reads as the bare letter.
  foreach ($token in $Tokens) {
    if ($token.Kind -in 'StringExpandable', 'HereStringExpandable' -and
        $token.Text -match '(?<!`)(?:``)*`(e|u\{)') {
      New-Fault 'syntax' $token.Extent "the escape ``$($Matches[1])"
    }
  }
}

# The full name of parameter `Given` of `Command` as PowerShell binds it: an exact name or
# alias, else the one parameter it is a prefix of (by this PowerShell's metadata where it has
# the command, by the list of new parameters where it has not).
$script:Metadata = @{}

function Resolve-ParameterName([string]$Command, [string]$Given) {
  $names = @($script:NewParameters[$Command])
  if (-not $script:Metadata.Contains($Command)) {
    $script:Metadata[$Command] = Get-Command -Name $Command -CommandType Cmdlet -ErrorAction Ignore
  }
  $metadata = $script:Metadata[$Command]
  if ($metadata) {
    $exact = @($metadata.Parameters.Values | Where-Object { $_.Name -eq $Given -or $_.Aliases -contains $Given })
    if ($exact.Count -eq 1) { return $exact[0].Name }
    $names = @($metadata.Parameters.Keys)
  }
  if ($names -contains $Given) { return $Given }
  $prefixed = @($names | Where-Object { $_ -like "$Given*" })
  if ($prefixed.Count -eq 1) { return $prefixed[0] }
  $Given
}

function Get-CommandFault($Nodes) {
  $defined = @($Nodes | Where-Object { $_ -is [Management.Automation.Language.FunctionDefinitionAst] } |
      ForEach-Object Name)
  foreach ($call in $Nodes | Where-Object { $_ -is [Management.Automation.Language.CommandAst] }) {
    $name = $call.GetCommandName()
    if (-not $name -or $defined -contains $name) { continue }  # a program run by its path, or our own
    if ($script:KnownCommands -notcontains $name) {
      New-Fault 'command' $call.Extent "the command $name"
      continue
    }
    $new = @($script:NewParameters[$name])
    foreach ($parameter in $call.CommandElements | Where-Object { $_ -is [Management.Automation.Language.CommandParameterAst] }) {
      $resolved = Resolve-ParameterName $name $parameter.ParameterName
      if ($new -contains $resolved) {
        New-Fault 'command' $parameter.Extent "the parameter -$resolved of $name"
      }
    }
  }
}

# Each type name in `TypeName` (an ITypeName), array elements and generic arguments included.
function Get-NamedType($TypeName) {
  if ($TypeName -is [Management.Automation.Language.ArrayTypeName]) {
    Get-NamedType $TypeName.ElementType
  } elseif ($TypeName -is [Management.Automation.Language.GenericTypeName]) {
    Get-NamedType $TypeName.TypeName
    foreach ($argument in $TypeName.GenericArguments) { Get-NamedType $argument }
  } else {
    $TypeName.FullName
  }
}

function Get-TypeFault($Nodes) {
  # Where each assembly comes in, and the types the script declares itself.
  $added = @{}
  $declared = @{}
  $calls = @($Nodes | Where-Object { $_ -is [Management.Automation.Language.CommandAst] })
  foreach ($call in $calls | Where-Object { $_.GetCommandName() -eq 'Add-Type' }) {
    $bound = [Management.Automation.Language.StaticParameterBinder]::BindCommand($call, $true)
    $offset = $call.Extent.StartOffset
    foreach ($assembly in @($bound.BoundParameters['AssemblyName'].ConstantValue)) {
      if ($assembly -and -not $added.Contains($assembly)) { $added[$assembly] = $offset }
    }
    $namespace = $bound.BoundParameters['Namespace'].ConstantValue
    $typeName = $bound.BoundParameters['Name'].ConstantValue
    if ($typeName) { $declared[$(if ($namespace) { "$namespace.$typeName" } else { $typeName })] = $offset }
  }

  $uses = [Collections.Generic.List[object]]::new()
  foreach ($node in $Nodes | Where-Object { $_ -is [Management.Automation.Language.TypeExpressionAst] -or
          $_ -is [Management.Automation.Language.TypeConstraintAst] }) {
    foreach ($name in Get-NamedType $node.TypeName) { $uses.Add(@{ Name = $name; Extent = $node.Extent }) }
  }
  foreach ($call in $calls | Where-Object { $_.GetCommandName() -eq 'New-Object' }) {
    $bound = [Management.Automation.Language.StaticParameterBinder]::BindCommand($call, $true)
    $name = $bound.BoundParameters['TypeName'].ConstantValue
    if ($name) { $uses.Add(@{ Name = ($name -replace '\[\]$', ''); Extent = $call.Extent }) }
  }

  foreach ($use in $uses) {
    $name = $use.Name
    $offset = $use.Extent.StartOffset
    if ($script:KnownAccelerators -contains $name) { continue }
    if ($declared.Contains($name) -and $declared[$name] -lt $offset) { continue }
    $full = @($name, "System.$name") | Where-Object { $script:KnownTypes.Contains($_) } | Select-Object -First 1
    if (-not $full) {
      New-Fault 'type' $use.Extent "the type $name, not known to load in .NET Framework 4.5"
      continue
    }
    $assembly = $script:KnownTypes[$full]
    if ($assembly -and -not ($added.Contains($assembly) -and $added[$assembly] -lt $offset)) {
      New-Fault 'type' $use.Extent "the type $name before Add-Type -AssemblyName $assembly"
    }
  }
}

function Get-WindowsPowerShell51Fault {
  param([Parameter(Mandatory)][string]$Text)
  $tokens = $null
  $errors = $null
  $ast = [Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
  foreach ($parseError in $errors) {
    New-Fault 'syntax' $parseError.Extent "a parse error: $($parseError.Message)"
  }
  $nodes = @($ast.FindAll({ $true }, $true))
  Get-SyntaxFault $nodes $tokens
  Get-CommandFault $nodes
  Get-TypeFault $nodes
}

Export-ModuleMember -Function Get-WindowsPowerShell51Fault
