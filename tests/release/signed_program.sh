#!/usr/bin/env bash
# Usage: signed_program.sh PROGRAM.exe WORK_DIR
# Ships PROGRAM.exe into WORK_DIR as a release does (split-debug-info.sh, then
# sign-windows-program.sh) with the install script's test certificates (a signer under an
# intermediate under a test root), once per way of naming the signer, and checks that:
# the signature verifies against the test root alone (the intermediate travels in it) and not
# against another root, names the signer and uses SHA-256; the debug file still belongs to
# the signed program (build id and debug link); the password never appears among any
# program's arguments; a wrong password, an unreachable time-stamp server or half a
# configuration fails instead of shipping unsigned; and no certificate ships unsigned, saying
# so.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
program=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

pki=$work/pki
# RSA keys: Wine verifies no ECDSA Authenticode signature, and Windows' own check runs below.
python3 "$repo/tests/install_script/harness/fixtures.py" certificates "$pki" --rsa >/dev/null
cat "$pki/signer-good.pem" "$pki/intermediate.pem" >"$pki/signer-chain.pem"
# Shell syntax in the password: it must reach osslsigncode as data, never as an argument.
password='pass word; $(false) "quoted" \ end'
SIGNING_PASSWORD=$password openssl pkcs12 -export -inkey "$pki/signer-good.key" \
  -in "$pki/signer-good.pem" -certfile "$pki/intermediate.pem" -out "$pki/signer.p12" \
  -passout env:SIGNING_PASSWORD

# osslsigncode as every process list sees it: its arguments are recorded, then it runs.
real_osslsigncode=$(command -v osslsigncode)
mkdir -p "$work/shim"
cat >"$work/shim/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >>"$work/arguments.txt"
exec "$real_osslsigncode" "\$@"
EOF
chmod +x "$work/shim/osslsigncode"
export PATH=$work/shim:$PATH
unset VELMORA_SIGN_PKCS12 VELMORA_SIGN_CERT VELMORA_SIGN_KEY VELMORA_SIGN_PASSWORD \
  VELMORA_SIGN_TIMESTAMP_URL

# Shipped once, as a release ships it; each case signs a copy.
"$repo/scripts/split-debug-info.sh" "$program" "$work/shipped"

ship() {  # case name, environment for the signing... ; leaves the status in $signing_status
  local dist=$work/$1/dist
  shift
  mkdir -p "$dist"
  cp "$work/shipped/velmora-gui.exe" "$work/shipped/velmora-gui.exe.debug" "$dist/"
  cp "$dist/velmora-gui.exe" "$dist/unsigned.exe"
  signing_status=0
  env "$@" "$repo/scripts/sign-windows-program.sh" "$dist/velmora-gui.exe" \
    2>"$dist/../sign-output.txt" || signing_status=$?
}

# The build id of a PE image, from its CodeView debug record, as scripts/symbolize reads it.
build_id() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/.*(format RSDS signature \([0-9a-f]*\) age.*/\1/p'
}

# The debug link's CRC (the last 4 bytes of .gnu_debuglink) against the debug file's CRC-32.
debug_link_matches() {  # program, debug file
  x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$work/debuglink.bin" "$1" \
    "$work/debuglink-copy.exe"
  python3 - "$work/debuglink.bin" "$2" <<'EOF'
import struct, sys, zlib
link = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "rb") as debug:
    crc = zlib.crc32(debug.read())
sys.exit(0 if struct.unpack("<I", link[-4:])[0] == crc else 1)
EOF
}

check_signed() {  # case name
  local name=$1 dist=$work/$1/dist output
  local exe=$dist/velmora-gui.exe
  if ((signing_status != 0)); then
    fail "$name: signing ended with $signing_status: $(cat "$work/$name/sign-output.txt")"
    return
  fi
  if ! output=$(osslsigncode verify -CAfile "$pki/root.pem" -in "$exe" 2>&1); then
    fail "$name: the signature does not verify against the test root: $output"
  fi
  grep -q 'Message digest algorithm *: SHA256' <<<"$output" ||
    fail "$name: the signature's digest is not SHA-256"
  grep -q 'Subject: .*CN *= *Velmora Developer' <<<"$output" ||
    fail "$name: the signer is not the test signer: $output"
  if osslsigncode verify -CAfile "$pki/other-root.pem" -in "$exe" >/dev/null 2>&1; then
    fail "$name: the signature also verifies against a root that did not issue it"
  fi
  [[ -n $(build_id "$exe") && $(build_id "$exe") == $(build_id "$dist/velmora-gui.exe.debug") ]] ||
    fail "$name: the signed program's build id is not its debug file's"
  debug_link_matches "$exe" "$dist/velmora-gui.exe.debug" ||
    fail "$name: the signed program's debug link does not match its debug file"
  grep -q "signed (SHA-256), no time stamp" "$work/$name/sign-output.txt" ||
    fail "$name: the signing step did not say it signed: $(cat "$work/$name/sign-output.txt")"
  echo "$name: signed and verified"
}

check_unsigned() {  # case name, expected status, what the output must say
  local name=$1 expected=$2 said=$3 dist=$work/$1/dist
  ((signing_status == expected)) || fail "$name: signing ended with $signing_status, not $expected"
  cmp -s "$dist/velmora-gui.exe" "$dist/unsigned.exe" || fail "$name: the program was changed"
  grep -qF "$said" "$work/$name/sign-output.txt" ||
    fail "$name: the output does not say '$said': $(cat "$work/$name/sign-output.txt")"
  echo "$name: $said"
}

ship pem-files VELMORA_SIGN_CERT="$pki/signer-chain.pem" VELMORA_SIGN_KEY="$pki/signer-good.key"
check_signed pem-files

ship pkcs12 VELMORA_SIGN_PKCS12="$pki/signer.p12" VELMORA_SIGN_PASSWORD="$password"
check_signed pkcs12
grep -qF "$password" "$work/arguments.txt" && fail "pkcs12: the password was an argument"
grep -qF "pass word" "$work/arguments.txt" && fail "pkcs12: part of the password was an argument"

ship wrong-password VELMORA_SIGN_PKCS12="$pki/signer.p12" VELMORA_SIGN_PASSWORD="not it"
check_unsigned wrong-password 1 "could not sign"

rm -f "$work/arguments.txt"
ship unreachable-timestamp VELMORA_SIGN_CERT="$pki/signer-chain.pem" \
  VELMORA_SIGN_KEY="$pki/signer-good.key" VELMORA_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/
check_unsigned unreachable-timestamp 1 "could not sign"
grep -qx -- -ts "$work/arguments.txt" || fail "unreachable-timestamp: the server was not asked"

ship no-certificate
check_unsigned no-certificate 0 "ships UNSIGNED"

ship certificate-without-key VELMORA_SIGN_CERT="$pki/signer-chain.pem"
check_unsigned certificate-without-key 2 "go together"

# Windows' own reading of the signature: Get-AuthenticodeSignature, run as Windows code by
# PowerShell for Windows in the test prefix. Under Wine it answers Valid for a correctly signed
# file whatever its root, so this shows that Windows reads the signature and its signer, not
# that it trusts the root; a changed byte must still read as HashMismatch.
windows_pwsh() {
  "$repo/scripts/windows-pwsh.sh" "$(dirname "$program")" -NoProfile -NonInteractive -Command "$1"
}
authenticode() {  # file: "<status> <signer subject>" as Windows reads them
  windows_pwsh "\$s = Get-AuthenticodeSignature -LiteralPath 'Z:$(tr / '\\' <<<"$1")';
    '{0} {1}' -f \$s.Status, \$s.SignerCertificate.Subject" | tr -d '\r'
}
signed=$work/pem-files/dist/velmora-gui.exe
answer=$(authenticode "$signed") || fail "Get-AuthenticodeSignature did not run: $answer"
[[ $answer == "Valid CN=Velmora Developer" ]] ||
  fail "Windows reads the signed program as '$answer', not 'Valid CN=Velmora Developer'"
cp "$signed" "$work/tampered.exe"
python3 - "$work/tampered.exe" <<'EOF2'
import sys
with open(sys.argv[1], "r+b") as program:
    program.seek(0x1000)  # inside the first section, which the signature covers
    byte = program.read(1)
    program.seek(0x1000)
    program.write(bytes([byte[0] ^ 0xFF]))
EOF2
answer=$(authenticode "$work/tampered.exe") || fail "Get-AuthenticodeSignature did not run: $answer"
[[ $answer == HashMismatch* ]] || fail "Windows reads a tampered signed program as '$answer'"
echo "Get-AuthenticodeSignature under Wine: signed program Valid, tampered one HashMismatch"

((failures == 0))
