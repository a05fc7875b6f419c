"""measure.py ROOT PWSH ROUNDS ARCHIVE_MIB: see run.sh beside it."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

root, pwsh, rounds, archive_mib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
harness = os.path.join(root, "tests", "install_script", "harness")
sys.path.insert(0, harness)
sys.path.insert(0, os.path.join(root, "scripts"))
sys.dont_write_bytecode = True  # a benchmark run leaves the source tree as it found it
import release_world  # noqa: E402
prepare_install_script = __import__("prepare-install-script")

ARCHIVE_PAD = archive_mib << 20


def prepared_script():
    with open(os.path.join(root, "src", "core", "settings.h"), encoding="utf-8") as settings:
        text = settings.read()
    cloud = text.split('kDefaultCloudUrl = "', 1)[1].split('"', 1)[0]
    channel = text.split('kReleaseChannel = "', 1)[1].split('"', 1)[0]
    with open(prepare_install_script.SCRIPT, encoding="utf-8", newline="") as script:
        return prepare_install_script.prepare(script.read(), cloud, channel)


def run_once(world, script, work, progress):
    data = tempfile.mkdtemp(dir=work)  # a fresh install root: the archive is downloaded again
    environment = dict(os.environ, VELMORA_TEST_INSTALL_SETTINGS=world["settings"],
                       XDG_DATA_HOME=data, TMPDIR=work, HOME=work)
    environment.pop("VELMORA_SETUP_PROGRESS", None)
    if progress:
        environment["VELMORA_SETUP_PROGRESS"] = "1"
    start = time.monotonic()
    done = subprocess.run([world["interpreter"], "-NoProfile", "-NonInteractive",
                           "-ExecutionPolicy", "Bypass", "-Command", script],
                          env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=600)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"install_progress: the script failed: {done.stderr.decode(errors='replace')}")
    if progress and b'"progress":1' not in done.stdout:
        sys.exit("install_progress: no progress lines with the variable set")
    return elapsed


def main():
    with tempfile.TemporaryDirectory() as work:
        world, server = release_world.start_world(os.path.join(work, "world"), pwsh,
                                                  pad=ARCHIVE_PAD)
        try:
            script = prepared_script()
            times = {False: [], True: []}
            if not os.environ.get("BENCH_QUICK"):  # a quick run judges no figure: no warm-up
                run_once(world, script, work, False)  # warms pwsh and the page cache
            for round_index in range(rounds):
                for progress in ((False, True) if round_index % 2 == 0 else (True, False)):
                    times[progress].append(run_once(world, script, work, progress))
        finally:
            server.stop()
    by_hand = statistics.median(times[False])
    with_progress = statistics.median(times[True])
    print(f"install script, {archive_mib} MiB archive, median of {rounds}: by hand {by_hand:.2f} s, "
          f"with progress {with_progress:.2f} s")
    print(f"ratio progress/by-hand: {with_progress / by_hand:.3f} (goal <= 1.05)")


main()
