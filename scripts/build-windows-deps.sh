#!/usr/bin/env bash
# Builds the Windows (MinGW-w64) dependencies that Debian has no cross package for, from Debian's
# own sources, into <build dir>/deps/sysroot: PCRE2 (with JIT), libzip (Deflate only), GoogleTest
# and GoogleMock, and a package file for the header-only nlohmann-json. zlib comes from
# libz-mingw-w64-dev. Each piece leaves a stamp; a second run with the stamps present does nothing.
# Usage: build-windows-deps.sh BUILD_DIR
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
build_dir=$(cd "$1" && pwd)
deps=$build_dir/deps
sysroot=$deps/sysroot
toolchain=$repo/cmake/mingw-w64.cmake
jobs=${JOBS:-2}
mkdir -p "$deps/stamps" "$deps/src" "$deps/build" "$sysroot"

done_already() { [[ -e $deps/stamps/$1 ]]; }
mark_done() { touch "$deps/stamps/$1"; }

# Debian's source packages, fetched through a private sources list so that the machine's apt
# configuration stays as it is. The suite is named: the security suite's versions are not
# always on the mirror the list points at.
fetch_debian_sources() {
  done_already sources && return
  local apt_dir=$deps/apt
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    >"$apt_dir/sources.list.d/src.sources"
  local apt_options=(-o Dir::Etc::SourceList=/dev/null
                     -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
                     -o "Dir::State::Lists=$apt_dir/lists"
                     -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
  apt-get "${apt_options[@]}" -qq update
  rm -rf "$deps/src" && mkdir -p "$deps/src"
  (cd "$deps/src" && apt-get "${apt_options[@]}" -qq source pcre2/bookworm libzip/bookworm)
  mark_done sources
}

# The one source folder apt-get unpacked for a package, e.g. pcre2-10.42.
source_folder() {
  find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1
}

cmake_build_install() {
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$deps/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMORA_WINDOWS_SYSROOT="$sysroot" \
    -DCMAKE_INSTALL_PREFIX="$sysroot" -DBUILD_SHARED_LIBS=OFF "$@" -Wno-dev --no-warn-unused-cli >/dev/null
  cmake --build "$deps/build/$name" -j "$jobs" >/dev/null
  cmake --install "$deps/build/$name" >/dev/null
}

# On Windows both headers declare their functions as DLL imports unless told the library is
# static; their package files do not say so, so users of the static build would not link.
declare_static_in_package_file() {
  sed -i "s/^Cflags: .*/& -D$2/" "$sysroot/lib/pkgconfig/$1.pc"
}

build_pcre2() {
  done_already pcre2 && return
  echo "building PCRE2 for Windows"
  cmake_build_install pcre2 "$(source_folder pcre2)" -DPCRE2_SUPPORT_JIT=ON \
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_BUILD_PCRE2_16=OFF \
    -DPCRE2_BUILD_PCRE2_32=OFF
  declare_static_in_package_file libpcre2-8 PCRE2_STATIC
  mark_done pcre2
}

build_libzip() {
  done_already libzip && return
  echo "building libzip for Windows"
  cmake_build_install libzip "$(source_folder libzip)" -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF \
    -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  declare_static_in_package_file libzip ZIP_STATIC
  mark_done libzip
}

build_googletest() {
  done_already googletest && return
  echo "building GoogleTest and GoogleMock for Windows"
  cmake_build_install googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  mark_done googletest
}

# nlohmann-json's own package file adds /usr/include to the include path, where the Linux C
# headers would shadow MinGW's. Point at a folder that holds only the nlohmann headers instead.
provide_nlohmann_json() {
  done_already nlohmann_json && return
  local include_dir=$sysroot/nlohmann-include package_dir=$sysroot/lib/cmake/nlohmann_json
  mkdir -p "$include_dir" "$package_dir"
  ln -sfn /usr/include/nlohmann "$include_dir/nlohmann"
  local version
  version=$(sed -n 's/^#define NLOHMANN_JSON_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\).*/\2/p' \
              /usr/include/nlohmann/detail/abi_macros.hpp | paste -sd.)
  cat >"$package_dir/nlohmann_jsonConfig.cmake" <<EOF
# Written by scripts/build-windows-deps.sh: the Debian headers without /usr/include.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "$include_dir")
endif()
EOF
  cat >"$package_dir/nlohmann_jsonConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$version")
if(PACKAGE_FIND_VERSION_MAJOR STREQUAL "" OR
   (PACKAGE_FIND_VERSION_MAJOR EQUAL ${version%%.*} AND
    PACKAGE_FIND_VERSION VERSION_LESS_EQUAL PACKAGE_VERSION))
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
EOF
  mark_done nlohmann_json
}

fetch_debian_sources
build_pcre2
build_libzip
build_googletest
provide_nlohmann_json
