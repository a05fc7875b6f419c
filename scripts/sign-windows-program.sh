#!/usr/bin/env bash
# Signs a shipped Windows program in place with Authenticode (osslsigncode, SHA-256), when a
# signing certificate is given; says so on standard error and changes nothing when none is.
# The signature is appended to the image, so a debug link and build id made before stay true.
#
# The certificate and key come from the environment, never from the command line:
#   VELMORA_SIGN_PKCS12         a PKCS#12 file (.pfx/.p12) with the key and the certificate chain
#   VELMORA_SIGN_CERT           or: the certificate chain (PEM or DER; the signer's first) ...
#   VELMORA_SIGN_KEY            ... and its private key (PEM or DER)
#   VELMORA_SIGN_PASSWORD       the password of the PKCS#12 file or of an encrypted key, if any;
#                               handed to osslsigncode through a pipe, so that no process list
#                               shows it
#   VELMORA_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server; without it the signature carries
#                               no trusted time and is valid only as long as the certificate is
# The signing time the signature claims is SOURCE_DATE_EPOCH (the time the rest of the build
# uses), so that the same program signed with the same RSA key gives the same bytes; only a
# time-stamp server vouches for a time.
# Exit status: 0 signed or left unsigned as asked, 1 signing failed, 2 a wrong set of variables.
# Usage: sign-windows-program.sh PROGRAM.exe
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 PROGRAM.exe" >&2
  exit 2
fi
program=$1
name=$(basename "$program")
pkcs12=${VELMORA_SIGN_PKCS12:-}
certificate=${VELMORA_SIGN_CERT:-}
key=${VELMORA_SIGN_KEY:-}
timestamp_url=${VELMORA_SIGN_TIMESTAMP_URL:-}

if [[ -z $pkcs12 && -z $certificate && -z $key ]]; then
  echo "sign: $name ships UNSIGNED: no signing certificate given (VELMORA_SIGN_PKCS12, or" \
    "VELMORA_SIGN_CERT and VELMORA_SIGN_KEY)" >&2
  exit 0
fi
# Half a configuration is a mistake to stop at, not a reason to ship unsigned.
if [[ -n $pkcs12 && ( -n $certificate || -n $key ) ]]; then
  echo "sign: give either VELMORA_SIGN_PKCS12 or VELMORA_SIGN_CERT and VELMORA_SIGN_KEY, not both" >&2
  exit 2
fi
if [[ -z $pkcs12 && ( -z $certificate || -z $key ) ]]; then
  echo "sign: VELMORA_SIGN_CERT and VELMORA_SIGN_KEY go together" >&2
  exit 2
fi
for file in "$pkcs12" "$certificate" "$key"; do
  if [[ -n $file && ( ! -f $file || ! -r $file ) ]]; then
    echo "sign: cannot read the signing file $file" >&2
    exit 2
  fi
done

if [[ -n $pkcs12 ]]; then
  credentials=(-pkcs12 "$pkcs12")
else
  credentials=(-certs "$certificate" -key "$key")
fi
if [[ -n $timestamp_url ]]; then
  credentials+=(-ts "$timestamp_url")
fi
signing_time=${SOURCE_DATE_EPOCH:-$(date +%s)}

signed=$program.signed
trap 'rm -f "$signed"' EXIT
rm -f "$signed"
# The password reaches osslsigncode on descriptor 3, written by the shell's own printf: it is
# never an argument of any process.
if [[ -n ${VELMORA_SIGN_PASSWORD+set} ]]; then
  credentials+=(-readpass /dev/fd/3)
fi
if ! osslsigncode sign "${credentials[@]}" -h sha256 -n "Velmora setup" -time "$signing_time" \
  -in "$program" -out "$signed" 3< <(printf '%s' "${VELMORA_SIGN_PASSWORD:-}") >/dev/null; then
  echo "sign: osslsigncode could not sign $name" >&2
  exit 1
fi
chmod --reference="$program" "$signed"
mv "$signed" "$program"
if [[ -n $timestamp_url ]]; then
  echo "sign: $name signed (SHA-256), time-stamped by $timestamp_url" >&2
else
  echo "sign: $name signed (SHA-256), no time stamp" >&2
fi
