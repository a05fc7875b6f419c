#!/usr/bin/env bash
# Log export of 12 files of 1 MiB (four log files with both generations) against Info-ZIP's
# `zip -6` of the same files and against a plain copy of them, measured in this run. Each is
# the mean of ROUNDS; the export is timed inside its process (start-up excluded), zip and cp
# as whole commands.
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR}"
bench="$build/bench/export/export-bench"
rounds="${EXPORT_BENCH_ROUNDS:-${BENCH_QUICK:+1}}"
rounds="${rounds:-10}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
logs="$XDG_DATA_HOME/velmora/logs"
mkdir -p "$work/out"
"$bench" prepare "$logs"
files=("$logs"/*.jsonl)

now() { date +%s%N; }
mean_of() {  # mean ns of `rounds` runs of the command
  local start end
  start=$(now)
  for ((i = 0; i < rounds; i++)); do "$@"; done
  end=$(now)
  echo $(((end - start) / rounds))
}
zip_once() { rm -f "$work/out/info.zip"; zip -6 -q -j -X "$work/out/info.zip" "${files[@]}"; }
copy_once() { rm -rf "$work/out/copy"; mkdir "$work/out/copy"; cp "${files[@]}" "$work/out/copy/"; }

exported=$("$bench" export "$logs" "$work/out" "$rounds")
zipped=$(mean_of zip_once)
copied=$(mean_of copy_once)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "files=${#files[@]}x1MiB export=$((exported / 1000000))ms ($(stat -c %s "$work/out/export.zip") bytes)" \
  "zip-6=$((zipped / 1000000))ms ($(stat -c %s "$work/out/info.zip") bytes) copy=$((copied / 1000000))ms"
echo "export/zip-6=$(ratio "$exported" "$zipped") export/copy=$(ratio "$exported" "$copied")"
