#!/usr/bin/env bash
# Runs the redaction benchmark from the build folder given as $1 and prints, per text, the CPU
# time of one sanitize_text call, of one single-pattern PCRE2 scan of the same text (the floor),
# and their ratio. CPU time, not wall time: the machines that run this are shared.
set -euo pipefail
build="${1:?usage: run.sh <build folder>}"
program="$build/bench/redaction/redaction_bench"
[[ -x $program ]] || { echo "not built: $program" >&2; exit 1; }

"$program" --benchmark_format=csv --benchmark_min_time=0.2 2>/dev/null | awk -F, '
  /^"?BM_/ {
    gsub(/"/, "", $1)
    split($1, parts, "/")
    kind = parts[1]; text = parts[2]
    cpu_time = $4; unit = $5
    if (!(text in seen)) { order[++count] = text; seen[text] = 1 }
    if (kind == "BM_SanitizeText") sanitize[text] = cpu_time
    else floor_time[text] = cpu_time
    units[text] = unit
  }
  END {
    printf "%-8s %14s %14s %8s\n", "text", "sanitize_text", "one scan", "ratio"
    for (i = 1; i <= count; ++i) {
      text = order[i]
      if (!(text in sanitize) || !(text in floor_time) || floor_time[text] == 0) continue
      printf "%-8s %11.0f %-2s %11.0f %-2s %7.1fx\n", text, sanitize[text], units[text],
             floor_time[text], units[text], sanitize[text] / floor_time[text]
    }
  }'
