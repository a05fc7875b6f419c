#!/usr/bin/env bash
# Installs the Debian packages a task needs, and only those still missing, so that a second
# run costs nothing. Usage: install-deps.sh GROUP...   (groups: build display test windows
# release fuzz bench)
set -euo pipefail

packages_for() {
  case "$1" in
    build) echo cmake ninja-build ccache g++ make pkg-config zlib1g-dev nlohmann-json3-dev libpcre2-dev \
                libzip-dev libcurl4-openssl-dev libgtk-3-dev libwebkit2gtk-4.1-dev \
                libgtest-dev libgmock-dev libbenchmark-dev ;;
    display) echo xvfb xauth x11-utils imagemagick dbus-x11 dbus-daemon fonts-dejavu-core webkit2gtk-driver \
                  python3 ;;
    # The release tests read stacks back with addr2line, through a Python script.
    test) echo chromium nodejs npm openssl binutils python3 ;;
    # osslsigncode and openssl: the tests that sign the Windows program and the Windows test
    # client (which the install script checks under Wine) with test certificates.
    windows) echo g++-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev dpkg-dev icoutils \
                  librsvg2-bin osslsigncode openssl ;;
    # Splitting debug information off (objcopy, both formats) and reading stacks back
    # (addr2line, which reads Linux and Windows programs alike); git names the commit;
    # osslsigncode signs the Windows program, openssl makes release-check's test certificate.
    release) echo binutils binutils-mingw-w64-x86-64 python3 git osslsigncode openssl ;;
    # clang 16 is the oldest Debian clang that compiles std::expected; its runtime package
    # carries libFuzzer and the sanitizers.
    fuzz) echo clang-16 libclang-rt-16-dev ;;
    bench) echo zip ;;
    *) echo "unknown package group: $1" >&2; exit 2 ;;
  esac
}

missing=()
for group in "$@"; do
  for package in $(packages_for "$group"); do
    # Node.js may come with the machine rather than from Debian; either serves.
    if [[ $package == nodejs || $package == npm ]] && command -v "${package/nodejs/node}" >/dev/null; then
      continue
    fi
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another install may hold the package lock (parallel builds on one machine): wait for it.
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
