#!/usr/bin/env bash
# Checks that a release build is reproducible: the commit checked out here is cloned twice into
# fresh folders of different names, each clone makes its release (release.sh), and the two
# dist folders must hold the same bytes. The second build compiles everything anew (it
# refreshes the compiler cache instead of reading it), so a difference that compiling brings in
# cannot hide behind the cache.
# Usage: release-check.sh   (JOBS as for release.sh; KEEP=1 keeps the clones for a look)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse HEAD)
# Both clones use the Windows libraries of this checkout, built once.
windows_deps=${WINDOWS_DEPS:-$repo/build-windows}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-release-check.XXXXXX")
if [[ ${KEEP:-0} != 1 ]]; then
  trap 'rm -rf "$scratch"' EXIT
fi

release_in() {  # clone folder, extra environment...
  local clone=$1
  shift
  git clone --quiet --no-checkout "$repo" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
  (cd "$clone" && env "$@" WINDOWS_DEPS="$windows_deps" scripts/release.sh build-release dist)
}

echo "release-check: $commit, first build"
release_in "$scratch/first" -u CCACHE_RECACHE
echo "release-check: $commit, second build, compiled anew"
release_in "$scratch/second-checkout" CCACHE_RECACHE=1

status=0
for file in velmora-gui velmora-gui.exe velmora-gui.debug velmora-gui.exe.debug SHA256SUMS; do
  if cmp -s "$scratch/first/dist/$file" "$scratch/second-checkout/dist/$file"; then
    echo "identical  $file  $(sha256sum <"$scratch/first/dist/$file" | cut -c1-64)"
  else
    echo "DIFFERENT  $file"
    status=1
  fi
done
((status == 0)) && echo "release-check: both builds are byte-identical" ||
  echo "release-check: the builds differ (KEEP=1 keeps them in $scratch)" >&2
exit $status
