#!/usr/bin/env bash
# Makes the shipped form of a built program: PROGRAM is copied into DIST_DIR without its debug
# information, which goes into DIST_DIR/<name>.debug beside it, tied to it by a GNU debug link
# (the debug file's name and checksum), where debuggers, addr2line and llvm-symbolizer look.
# Both keep the program's build id. Linux (ELF) and Windows (PE) programs alike.
# Usage: split-debug-info.sh PROGRAM DIST_DIR
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 PROGRAM DIST_DIR" >&2
  exit 2
fi
program=$1
dist=$2
name=$(basename "$program")
mkdir -p "$dist"

if [[ $(head -c 2 "$program") == MZ ]]; then
  objcopy=x86_64-w64-mingw32-objcopy
  # objcopy writes the time into a PE header it rewrites, or SOURCE_DATE_EPOCH when set: 0 keeps
  # the header as free of a time as the linker left it.
  export SOURCE_DATE_EPOCH=0
else
  objcopy=objcopy
fi

# The link is made from inside DIST_DIR so that it names the debug file alone, not a path.
cp "$program" "$dist/$name.full"
trap 'rm -f "$dist/$name.full"' EXIT
(
  cd "$dist"
  "$objcopy" --only-keep-debug "$name.full" "$name.debug"
  "$objcopy" --strip-all --add-gnu-debuglink="$name.debug" "$name.full" "$name"
)
chmod 0644 "$dist/$name.debug"
