#!/usr/bin/env bash
# The release build: the window program for Linux and for Windows, built optimised from the
# checked-out commit, shipped into DIST_DIR stripped with their debug files beside them
# (split-debug-info.sh), and a SHA256SUMS file:
#   velmora-gui  velmora-gui.debug  velmora-gui.exe  velmora-gui.exe.debug  SHA256SUMS
# The build version names the commit (the own version, "+", the commit's first 8 digits). The
# output depends only on the commit: build folders are mapped away, the time is the commit's
# (SOURCE_DATE_EPOCH, unless set already) and Windows images carry no time stamp.
# velmora-gui.exe is signed with Authenticode after its debug information is split off, when
# the environment names a signing certificate (sign-windows-program.sh says how); without one
# it ships unsigned, and the script says so. SHA256SUMS is made from the shipped, signed bytes.
# Usage: release.sh [BUILD_ROOT] [DIST_DIR]   (defaults build-release, dist; JOBS, default 2;
#        WINDOWS_DEPS: the build folder whose deps/ holds the Windows libraries, default
#        build-windows, filled by build-windows-deps.sh when missing)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
build_root=${1:-build-release}
dist=${2:-dist}
jobs=${JOBS:-2}
windows_deps=${WINDOWS_DEPS:-$repo/build-windows}
# The largest Windows program we ship: a download, not an installation.
max_windows_bytes=$((3 * 1024 * 1024))

revision=$(git rev-parse --short=8 HEAD)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct HEAD)}
# No CCACHE_BASEDIR: with it the compiler cache hands the compiler relative paths, which the
# path mapping does not cover, and source locations in log records would read "../../src/...".
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "release: the checkout has uncommitted changes; the build names $revision all the same" >&2
fi

configure_and_build() {  # build folder, extra cmake options...
  local folder=$1
  shift
  cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_SOURCE_REVISION="$revision" -DVELMORA_BENCHMARKS=OFF "$@" >/dev/null
  cmake --build "$folder" -j "$jobs" --target velmora-gui
}

echo "release: Linux program ($revision)"
configure_and_build "$build_root/linux"

echo "release: Windows program ($revision)"
JOBS=$jobs scripts/build-windows-deps.sh "$windows_deps" >/dev/null
configure_and_build "$build_root/windows" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" \
  -DVELMORA_WINDOWS_SYSROOT="$windows_deps/deps/sysroot"

rm -rf "$dist"
scripts/split-debug-info.sh "$build_root/linux/velmora-gui" "$dist"
scripts/split-debug-info.sh "$build_root/windows/velmora-gui.exe" "$dist"
exe=$dist/velmora-gui.exe
scripts/sign-windows-program.sh "$exe"
# A signed image names its signature in the security entry of its data directory. grep reads
# all of objdump's output: with -q it would stop at the match, and objdump, cut off, would fail
# the pipe and make a signed program read as unsigned.
if x86_64-w64-mingw32-objdump -p "$exe" |
  grep -E '^Entry 4 0*[1-9a-f][0-9a-f]* [0-9a-f]+ Security' >/dev/null; then
  signature=signed
else
  signature=UNSIGNED
fi

# What the shipped Windows program must keep and must not need.
size=$(stat -c %s "$exe")
if ((size > max_windows_bytes)); then
  echo "release: velmora-gui.exe is $size bytes, more than $max_windows_bytes" >&2
  exit 1
fi
wine_system=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p'); do
  # Wine's own copies of the system's DLLs stand for the system here.
  if [[ ! -e $wine_system/${dll,,} ]]; then
    echo "release: velmora-gui.exe imports $dll, which is not a system DLL" >&2
    exit 1
  fi
done
# The resource types at the top of the resource tree: icon (3), icon group (14), version (16),
# manifest (24).
resource_types=$(x86_64-w64-mingw32-objdump -p "$exe" |
  sed -n '/^The .rsrc Resource Directory/,$ s/^[0-9a-f]*   Entry: ID: 0x\([0-9a-f]*\),.*/\1/p')
for type in 000003 00000e 000010 000018; do
  if ! grep -qx "$type" <<<"$resource_types"; then
    echo "release: velmora-gui.exe lost its resource of type 0x$type" >&2
    exit 1
  fi
done

(cd "$dist" && sha256sum velmora-gui velmora-gui.debug velmora-gui.exe velmora-gui.exe.debug \
  >SHA256SUMS)
echo "release: $revision in $dist (velmora-gui.exe $signature)"
ls -l "$dist"
