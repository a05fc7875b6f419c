#!/usr/bin/env bash
# One whole connect through the headless driver against a shell pipeline that does the same
# work without the app: the fake interpreter run with the prepared script, then the fake
# client's `up`, whose 1,000 progress lines are read to their end. The driver's side adds the
# setup guard, preparing the script, finding the client through the shim, parsing each line and
# writing each as a setup event. One driver serves every connect, asked one at a time as the
# page does, so its own start is not counted. Both are timed in the same run, in alternating
# rounds so that a change in machine load hits both alike.
# Usage: bench/connect/run.sh BUILD_DIR   (ROUNDS and CONNECTS_PER_ROUND override the sizes;
#        BENCH_QUICK=1: one connect of 10 lines, no warm-up)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
quick=${BENCH_QUICK:-}
rounds=${ROUNDS:-${quick:+1}}
rounds=${rounds:-10}
connects=${CONNECTS_PER_ROUND:-${quick:+1}}
connects=${connects:-10}
lines=${quick:+10}
lines=${lines:-1000}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_DATA_HOME="$work/data"
interpreter="$build/velmora-fake-interpreter"
client="$XDG_DATA_HOME/velmora/versions/0.4.10/velmora"
cloud=$(sed -n 's/.*kDefaultCloudUrl = "\(.*\)";/\1/p' "$root/src/core/settings.h")
channel=$(sed -n 's/.*kReleaseChannel = "\(.*\)";/\1/p' "$root/src/core/settings.h")

# The fake interpreter installs the fake client, whose `up` prints the progress lines.
export VELMORA_FAKE_INTERPRETER_SCRIPT="$work/interpreter.json"
printf '{"install":{"local_app_data":"%s","version":"0.4.10","client_script":{"responses":{"up":{"stdout":"{\\"message\\":\\"Setting up this computer\\u2026\\"}\\n","stdout_repeat":%d}}}}}\n' \
  "$XDG_DATA_HOME" "$lines" >"$VELMORA_FAKE_INTERPRETER_SCRIPT"
# The script as the app prepares it: placeholders filled as literals, CR LF line ends.
script=$("$root/scripts/prepare-install-script.py" "$cloud" "$channel")

now_ns() { date +%s%N; }
coproc DRIVER { "$build/velmora-headless" --interpreter "$interpreter"; }
driver_pid=$DRIVER_PID  # bash forgets it once the driver has ended
next_id=0
# Sends one connect and reads the driver's output through its reply into driver.out.
via_driver() {
  next_id=$((next_id + 1))
  printf '{"id":%d,"cmd":"connect"}\n' "$next_id" >&"${DRIVER[1]}"
  sed "/^{\"id\":$next_id,/q" <&"${DRIVER[0]}" >"$work/driver.out"
}
via_pipeline() {
  "$interpreter" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "$script" &&
    "$client" up --cloud "$cloud" --json | wc -l >"$work/pipeline.out"
}

# Both sides must have done the whole work before they are timed.
via_driver
events=$(grep -c '"event":"setup"' "$work/driver.out" || true)
if [[ $events != $((lines + 1)) ]] || ! tail -n 1 "$work/driver.out" | grep -q '"ok":null'; then
  echo "the driver's connect did not relay every line:" >&2
  tail -n 3 "$work/driver.out" >&2
  exit 1
fi
via_pipeline
[[ $(cat "$work/pipeline.out") == "$lines" ]] || { echo "the pipeline read no lines" >&2; exit 1; }
[[ -n $quick ]] || for _ in 1 2 3; do via_driver; via_pipeline; done  # warm-up

driver_ns=0
pipeline_ns=0
for ((round = 0; round < rounds; round++)); do
  start=$(now_ns)
  for ((call = 0; call < connects; call++)); do via_pipeline; done
  pipeline_ns=$((pipeline_ns + $(now_ns) - start))
  start=$(now_ns)
  for ((call = 0; call < connects; call++)); do via_driver; done
  driver_ns=$((driver_ns + $(now_ns) - start))
done

exec {DRIVER[1]}>&-
wait "$driver_pid" || true

total=$((rounds * connects))
awk -v n="$total" -v lines="$lines" -v driver="$driver_ns" -v pipeline="$pipeline_ns" 'BEGIN {
  printf "connects with %d progress lines: %d each\n", lines, n
  printf "  shell pipeline (interpreter, then up | wc -l): %8.2f ms per connect\n", pipeline / n / 1e6
  printf "  connect through the headless driver:          %8.2f ms per connect\n", driver / n / 1e6
  printf "  ratio driver/pipeline: %.2f (aim: at most 1.2)\n", driver / pipeline
}'
