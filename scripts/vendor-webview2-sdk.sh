#!/usr/bin/env bash
# Replaces the vendored WebView2 SDK headers (third_party/webview2) with those of one pinned
# Microsoft.Web.WebView2 package from NuGet: restores the package with the .NET SDK into a
# temporary folder, checks the package file against the SHA-512 given (as NuGet prints it, in
# base64), copies WebView2.h and LICENSE.txt unchanged, and records the version, the package's
# hash and the copied files' SHA-256 in third_party/webview2/PINNED.
# Usage: vendor-webview2-sdk.sh VERSION SHA512-BASE64
# Only for moving to another SDK version; a build never runs it (the headers are in the tree,
# so builds and releases need no network and no .NET SDK).
set -euo pipefail

version=${1:?usage: vendor-webview2-sdk.sh VERSION SHA512-BASE64}
expected_hash=${2:?usage: vendor-webview2-sdk.sh VERSION SHA512-BASE64}
repo=$(cd "$(dirname "$0")/.." && pwd)
target=$repo/third_party/webview2

command -v dotnet >/dev/null || { echo "vendor-webview2-sdk: needs the .NET SDK (dotnet)" >&2; exit 1; }
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A project that only downloads the package: nothing is built, and the exact version is asked.
cat >"$work/fetch.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net8.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" /></ItemGroup>
</Project>
EOF
dotnet restore "$work/fetch.csproj" --packages "$work/packages" --verbosity quiet >/dev/null

package=$work/packages/microsoft.web.webview2/$version
actual_hash=$(openssl dgst -sha512 -binary "$package/microsoft.web.webview2.$version.nupkg" | base64 -w0)
if [[ $actual_hash != "$expected_hash" ]]; then
  echo "vendor-webview2-sdk: the package's SHA-512 is $actual_hash, not $expected_hash" >&2
  exit 1
fi

mkdir -p "$target/include"
install -m 644 "$package/build/native/include/WebView2.h" "$target/include/WebView2.h"
install -m 644 "$package/LICENSE.txt" "$target/LICENSE.txt"
{
  echo "Microsoft.Web.WebView2 $version"
  echo "nupkg-sha512 $actual_hash"
  (cd "$target" && sha256sum include/WebView2.h LICENSE.txt)
} >"$target/PINNED"
echo "vendored Microsoft.Web.WebView2 $version into $target"
