#!/usr/bin/env bash
# Checks that a release build is reproducible wherever it is built: the commit checked out here
# is cloned twice into fresh folders of different names, each clone makes its release
# (release.sh) with the Windows libraries built anew for it, and the two dist folders must hold
# the same bytes, none of which may name a folder of either build.
# The two builds differ in every folder the compiler reads: the first builds in its clone
# (build-release/, build-windows/deps/), the second outside it, in folders of other names. The
# second compiles everything anew (it refreshes the compiler cache instead of reading it), so a
# difference that compiling brings in cannot hide behind the cache. The two run side by side,
# each with JOBS jobs and its output in its own log, shown when it fails.
# Both sign velmora-gui.exe with one throw-away RSA certificate made here, with no time stamp:
# RSA signatures with a fixed signing time (SOURCE_DATE_EPOCH) are deterministic, so the signed
# programs must be identical too (an EC key's signature would differ on every run).
# Usage: release-check.sh   (JOBS as for release.sh; KEEP=1 keeps the clones for a look)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse HEAD)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-release-check.XXXXXX")
if [[ ${KEEP:-0} != 1 ]]; then
  trap 'rm -rf "$scratch"' EXIT
fi

signer=$scratch/signer
mkdir -p "$signer"
openssl req -x509 -newkey rsa:3072 -nodes -keyout "$signer/key.pem" -out "$signer/cert.pem" \
  -subj "/CN=Velmora release-check" -days 2 -addext "extendedKeyUsage=codeSigning" \
  -addext "keyUsage=critical,digitalSignature" 2>/dev/null

release_in() {  # clone folder, build root, folder for the Windows libraries, extra environment...
  local clone=$1 build_root=$2 windows_deps=$3
  shift 3
  git clone --quiet --no-checkout "$repo" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  (cd "$clone" && env -u VELMORA_SIGN_PKCS12 -u VELMORA_SIGN_PASSWORD -u VELMORA_SIGN_TIMESTAMP_URL \
    "$@" VELMORA_SIGN_CERT="$signer/cert.pem" VELMORA_SIGN_KEY="$signer/key.pem" \
    WINDOWS_DEPS="$windows_deps" scripts/release.sh "$build_root" dist)
}

echo "release-check: $commit, first build in its clone, second outside it, compiled anew"
release_in "$scratch/first" build-release "$scratch/first/build-windows" -u CCACHE_RECACHE \
  >"$scratch/first.log" 2>&1 &
first=$!
release_in "$scratch/second-checkout" "$scratch/second-release-build" \
  "$scratch/second-windows-libraries" CCACHE_RECACHE=1 >"$scratch/second.log" 2>&1 &
second=$!
status=0
for build in first second; do
  if wait "${!build}"; then
    grep "^release: .* in dist" "$scratch/$build.log" | sed "s/^/$build: /"
    # Both were given the certificate.
    if ! grep -q "^release: .* in dist (velmora-gui.exe signed)" "$scratch/$build.log"; then
      echo "release-check: the $build build does not say its program is signed" >&2
      status=1
    fi
  else
    cat "$scratch/$build.log" >&2
    echo "release-check: the $build build failed" >&2
    status=1
  fi
done
((status == 0)) || exit 1

for file in velmora-gui velmora-gui.exe velmora-gui.debug velmora-gui.exe.debug SHA256SUMS; do
  if cmp -s "$scratch/first/dist/$file" "$scratch/second-checkout/dist/$file"; then
    echo "identical  $file  $(sha256sum <"$scratch/first/dist/$file" | cut -c1-64)"
  else
    echo "DIFFERENT  $file"
    status=1
  fi
  # Every folder of both builds lies under the scratch folder; this checkout must not leak
  # either.
  for dist in "$scratch/first/dist" "$scratch/second-checkout/dist"; do
    for folder in "$scratch" "$repo"; do
      if grep -qaF "$folder" "$dist/$file"; then
        echo "ABSOLUTE PATH  $dist/$file names $folder"
        status=1
      fi
    done
  done
done
if ! osslsigncode verify -CAfile "$signer/cert.pem" -in "$scratch/first/dist/velmora-gui.exe" \
  >"$scratch/verify.txt" 2>&1; then
  cat "$scratch/verify.txt" >&2
  echo "NOT VERIFIED  velmora-gui.exe's signature"
  status=1
fi
((status == 0)) && echo "release-check: both builds are byte-identical" ||
  echo "release-check: the builds differ (KEEP=1 keeps them in $scratch)" >&2
exit $status
