"""Cold start and memory of the app's window against a bare WebKitGTK window showing the
same page from disk. Usage: measure.py BUILD_DIR SOURCE_DIR (run on a display).

Cold start: from starting the process to the page's first `status` call arriving in the
native side. Memory: three seconds later, the resident set (RSS) and the proportional set
(PSS, shared pages split between sharers) of the process and all its descendants (WebKit's
web and network processes, and the sandbox's bubblewrap where it runs).
"""

import os
import select
import statistics
import subprocess
import sys
import time

RUNS = 5
SETTLE_S = 3
START_TIMEOUT_S = 60

build, source = sys.argv[1], sys.argv[2]
PROGRAMS = {
    "app window": [f"{build}/bench/window/window_bench_host"],
    "bare WebKitGTK": [f"{build}/bench/window/bare_webkit_window", f"file://{source}/web/index.html"],
}


def children_by_parent():
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                # the name may hold spaces; the parent id follows the closing parenthesis
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        tree.setdefault(parent, []).append(int(entry))
    return tree


def process_tree(root):
    tree, found, pending = children_by_parent(), [], [root]
    while pending:
        pid = pending.pop()
        found.append(pid)
        pending.extend(tree.get(pid, []))
    return found


def field_kb(path, name):
    try:
        with open(path) as source_file:
            for line in source_file:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def one_run(argv):
    started = time.monotonic_ns()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        ready, _, _ = select.select([process.stdout], [], [], START_TIMEOUT_S)
        line = process.stdout.readline() if ready else ""
        if not line.startswith("status "):
            raise RuntimeError(f"{argv[0]}: no status call within {START_TIMEOUT_S} s")
        cold_ms = (int(line.split()[1]) - started) / 1e6
        time.sleep(SETTLE_S)
        pids = process_tree(process.pid)
        rss = sum(field_kb(f"/proc/{pid}/status", "VmRSS") for pid in pids)
        pss = sum(field_kb(f"/proc/{pid}/smaps_rollup", "Pss") for pid in pids)
        names = sorted(process_name(pid) for pid in pids)
        return cold_ms, rss / 1024, pss / 1024, names
    finally:
        helpers = process_tree(process.pid)[1:]
        process.terminate()
        process.wait()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in helpers):
            time.sleep(0.1)


def main():
    results = {name: [] for name in PROGRAMS}
    for _ in range(RUNS):  # alternating, so drifts in machine load hit both alike
        for name, argv in PROGRAMS.items():
            results[name].append(one_run(argv))

    medians = {}
    print(f"median of {RUNS} runs each, memory {SETTLE_S} s after the first status call")
    print(f"{'':16} {'cold start ms':>14} {'RSS MB':>8} {'PSS MB':>8}  processes")
    for name, runs in results.items():
        cold, rss, pss = (statistics.median(run[i] for run in runs) for i in range(3))
        medians[name] = (cold, rss, pss)
        print(f"{name:16} {cold:14.0f} {rss:8.0f} {pss:8.0f}  {' '.join(runs[-1][3])}")
    app, bare = medians["app window"], medians["bare WebKitGTK"]
    print(
        f"ratio app/bare: cold start {app[0] / bare[0]:.2f}, "
        f"RSS {app[1] / bare[1]:.2f}, PSS {app[2] / bare[2]:.2f}"
    )


if __name__ == "__main__":
    main()
