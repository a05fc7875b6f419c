#!/usr/bin/env bash
# Runs the redaction benchmark from the build folder given as $1 and prints, per typical text,
# the CPU time of one sanitize_text call, of one single-pattern PCRE2 scan of the same text (the
# floor), and their ratio; then, per adversarial text, the CPU time per byte at 4, 16, 64 and
# 256 KiB and the largest over the smallest of them, which stays at most 1.5 while every pattern
# runs in time linear in the text's size (a quadratic one gives about 64). Exits with 1 when an
# adversarial text goes past that. CPU time, not wall time, and the least of five runs: the
# machines that run this are shared, and what else runs only ever makes a run slower.
set -euo pipefail
build="${1:?usage: run.sh <build folder>}"
program="$build/bench/redaction/redaction_bench"
[[ -x $program ]] || { echo "not built: $program" >&2; exit 1; }

# Quick: one short repetition of each, every figure printed and none judged.
min_time=0.2 repetitions=5 judge=1
[[ -n ${BENCH_QUICK:-} ]] && min_time=0.001 repetitions=1 judge=0
"$program" --benchmark_format=csv --benchmark_min_time=$min_time \
  --benchmark_repetitions=$repetitions --benchmark_enable_random_interleaving=true 2>/dev/null |
  awk -F, -v judge=$judge '
  # Each repetition reports itself and then their aggregates, which are skipped; the least of
  # the repetitions counts.
  /^"?BM_/ && !/^"?BM_[^,]*_(mean|median|stddev|cv)"?,/ {
    gsub(/"/, "", $1)
    split($1, parts, "/")
    kind = parts[1]; text = parts[2]
    cpu_time = $4; unit = $5
    if ($1 in least && least[$1] <= cpu_time) next
    least[$1] = cpu_time
    if (kind == "BM_SanitizeAdversarial") {
      size = parts[3]
      if (!(text in adversarial_seen)) { adversarial_order[++adversarial_count] = text; adversarial_seen[text] = 1 }
      per_byte[text, size] = cpu_time * (unit == "us" ? 1000 : unit == "ms" ? 1000000 : 1) / size
      if (!(size in size_seen)) { sizes[++size_count] = size; size_seen[size] = 1 }
      next
    }
    if (!(text in seen)) { order[++count] = text; seen[text] = 1 }
    if (kind == "BM_SanitizeText") sanitize[text] = cpu_time
    else floor_time[text] = cpu_time
    units[text] = unit
  }
  # Interleaved repetitions come in random order: names by the alphabet, sizes by size.
  function sort_list(list, count, numeric,    i, j, held) {
    for (i = 2; i <= count; ++i) {
      held = list[i]
      for (j = i - 1; j >= 1 && (numeric ? list[j] + 0 > held + 0 : list[j] > held); --j)
        list[j + 1] = list[j]
      list[j + 1] = held
    }
  }
  END {
    sort_list(order, count, 0); sort_list(adversarial_order, adversarial_count, 0)
    sort_list(sizes, size_count, 1)
    printf "%-8s %14s %14s %8s\n", "text", "sanitize_text", "one scan", "ratio"
    for (i = 1; i <= count; ++i) {
      text = order[i]
      if (!(text in sanitize) || !(text in floor_time) || floor_time[text] == 0) continue
      printf "%-8s %11.0f %-2s %11.0f %-2s %7.1fx\n", text, sanitize[text], units[text],
             floor_time[text], units[text], sanitize[text] / floor_time[text]
    }
    printf "\n%-14s", "adversarial"
    for (s = 1; s <= size_count; ++s) printf " %7d KiB", sizes[s] / 1024
    printf " %9s\n", "max/min"
    status = 0
    for (i = 1; i <= adversarial_count; ++i) {
      text = adversarial_order[i]
      low = 0; high = 0
      printf "%-14s", text
      for (s = 1; s <= size_count; ++s) {
        value = per_byte[text, sizes[s]]
        printf " %6.1f ns/B", value
        if (low == 0 || value < low) low = value
        if (value > high) high = value
      }
      ratio = low > 0 ? high / low : 0
      verdict = (judge && ratio > 1.5) ? "  NOT LINEAR" : ""
      printf " %8.2fx%s\n", ratio, verdict
      if (judge && ratio > 1.5) status = 1
    }
    exit status
  }'
