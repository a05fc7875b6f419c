#!/usr/bin/env bash
# Usage: fault_stack_symbolized.sh FAULT_PROGRAM WORK_DIR
# Ships FAULT_PROGRAM into WORK_DIR/dist as a release does, makes the shipped copy fault on its
# main flow (under Wine for a Windows program), and reads the fault record's stack back with
# scripts/symbolize: with the right build it names the throwing function, file and line; with a
# stack whose build identity is another build's it must not name them.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
program=$1
work=$2
rm -rf "$work"
mkdir -p "$work/data"

"$repo/scripts/split-debug-info.sh" "$program" "$work/dist"
shipped=$work/dist/$(basename "$program")

# The zero version writes the record but sends no report, so no endpoint needs to listen.
export VELMORA_FAULT_APP_VERSION=0.0.0
status=0
if [[ $shipped == *.exe ]]; then
  export WINEDEBUG=${WINEDEBUG:--all}
  # Wine gives every process the prefix's own LOCALAPPDATA, whatever the caller's says: set it
  # inside Windows, in the shell that starts the program.
  wine cmd /c "set LOCALAPPDATA=$(winepath -w "$work/data")&& $(winepath -w "$shipped") main http://127.0.0.1:9/" \
    </dev/null >"$work/output.txt" 2>&1 || status=$?
else
  XDG_DATA_HOME=$work/data "$shipped" main http://127.0.0.1:9/ >"$work/output.txt" 2>&1 ||
    status=$?
fi

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

[[ $status == 101 ]] || fail "the shipped program ended with $status, not the fault status 101"
log=$work/data/velmora/logs/gui.jsonl
record=$(grep -F '"msg":"Panic."' "$log" 2>/dev/null || true)
if [[ -z $record ]]; then
  fail "no fault record in $log"
  cat "$work/output.txt" >&2
  exit 1
fi

throw_line=$(grep -n 'throw std::runtime_error("main flow exploded")' \
  "$repo/tests/fault_app/main.cpp" | cut -d: -f1)
# Debug files record sources relative to the project and the build folder as ".", so the file
# reads as it lies in the project, with no build folder's name in front.
named_throw="   0: fail_on_main_flow() at tests/fault_app/main.cpp:$throw_line"

# The same record with every build identity in its stack replaced: a report from another build.
other_build=$(python3 -c '
import json, re, sys
record = json.loads(sys.argv[1])
record["error"]["stack"] = re.sub(r"\(build id [0-9a-f]+\)", "(build id 00112233)",
                                  record["error"]["stack"])
print(json.dumps(record))' "$record")

check() {  # name, record, whether the top frame must be named
  local name=$1 line=$2 named=$3 output top
  output=$("$repo/scripts/symbolize" "$line" "$work/dist") || fail "$name: symbolize failed"
  top=$(head -n 1 <<<"$output")
  if [[ $named == yes && $top != "$named_throw" ]]; then
    fail "$name: top frame is '$top', expected '$named_throw'"
  elif [[ $named == no && ( $top == *"main.cpp:"* || $top != *"another build"* ) ]]; then
    fail "$name: top frame '$top' was read with a debug file of another build"
  fi
  echo "$name:"
  echo "$output"
}

check "this build" "$record" yes
check "another build" "$other_build" no
((failures == 0))
