#!/usr/bin/env bash
# Usage: no_build_folders.sh PROGRAM FOLDER...
# PROGRAM, as built, with its debug information, must not name any FOLDER it was built from
# (the project, the build folder, the Windows libraries' prefix): what a release ships is cut
# from it, and a folder of the build machine there would make two checkouts build different
# bytes.
set -euo pipefail

program=$1
shift
status=0
for folder in "$@"; do
  if grep -qaF "$folder" "$program"; then
    echo "FAILED: $program names $folder, for example:" >&2
    strings -a "$program" | grep -F "$folder" | sort -u | head -n 5 >&2
    status=1
  fi
done
((status == 0)) && echo "$program names none of: $*"
exit $status
