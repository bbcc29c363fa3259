"""Where a second start's time goes: one runner starts the game of the
start-up benchmark once from an empty home (to fill its cache), then again
from that home while perf samples the pinned processors (cpu-clock, call
graphs, time stamps on the monotonic clock of the exec). Prints the
benchmark's timeline of that start, the processor time by process and
library, and by process in slices of 100 ms from the exec.

Run through: bench/startup/profile.sh [BUILD_DIR] RUNNER [NAME=VALUE...]
Leaves perf.data and the reports in /tmp/vh-startup-profile/RUNNER/.
"""

import collections
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import StandIn  # noqa: E402
from runners import Runner, load_average  # noqa: E402
from screen import Screen  # noqa: E402
from startup_bench import Served, game_routes, measure_game  # noqa: E402

RATE = 999
SLICE_MS = 100


def role(comm):
    """The kind of process a sample's command name belongs to."""
    for prefix, name in (("WebKitWebProces", "web"), ("WebKitNetworkPr", "network"),
                         ("Xvfb", "X server"), ("bwrap", "bwrap"), ("xdg-dbus-proxy", "bus proxy"),
                         ("perf", "perf"), ("python3", "bench"), ("openbox", "window manager")):
        if comm.startswith(prefix):
            return name
    return comm


def main():
    args = sys.argv[1:]
    kind = args[0]
    env = dict(a.split("=", 1) for a in args[1:])
    label = kind + "".join(f"-{k}={v}" for k, v in env.items())
    runner = Runner(label, {"app": "app", "MiniBrowser": "MiniBrowser"}.get(kind, "chromium"), env)
    out = os.path.join("/tmp/vh-startup-profile", label)
    os.makedirs(out, exist_ok=True)
    standin = StandIn().start()
    served = Served()
    game_routes(standin, served)
    screen = Screen()
    load = load_average()
    _, home = measure_game(runner, standin, screen, served)
    cpus = ",".join(map(str, sorted(os.sched_getaffinity(0))))
    data = os.path.join(out, "perf.data")
    # perf starts the runner and follows every process it starts; its own
    # start is in the times below (the exec is perf's).
    perf = ["perf", "record", "-q", "-e", "cpu-clock", "-F", str(RATE), "-g",
            "-k", "CLOCK_MONOTONIC", "-o", data, "--"]
    begin = time.monotonic()
    result, _ = measure_game(runner, standin, screen, served, home, wrap=perf)
    standin.stop()
    timeline = result["timeline"]
    print(f"{label}: second start, load average {load}, processors {cpus}")
    print("timeline (ms from exec): " + ", ".join(
        f"{k} {v:.0f}" for k, v in timeline.items() if v is not None))
    # The samples between the exec and the frame, with their process and library.
    script = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,tid,time,ip,dso",
                             "--ns"], capture_output=True, text=True).stdout
    end = begin + timeline["frame"] / 1000.0
    by_process = collections.Counter()
    by_dso = collections.Counter()
    slices = collections.defaultdict(collections.Counter)
    header = re.compile(r"^\s*(.+?)\s+\d+/\d+\s+([\d.]+):\s*$")
    frame = re.compile(r"^\s+[0-9a-f]+ \((.*)\)\s*$")
    # The steps of the timeline, as times from the exec, in order.
    steps = sorted(((v, k) for k, v in timeline.items() if v is not None))
    by_step = collections.defaultdict(collections.Counter)
    pending = None  # a sample in the span whose leaf's library comes next
    for line in script.splitlines():
        found = header.match(line)
        if found:
            at = float(found.group(2))
            pending = (role(found.group(1)), at) if begin <= at <= end else None
            continue
        found = frame.match(line)
        if found and pending:
            name, at = pending
            by_process[name] += 1
            by_dso[(name, os.path.basename(found.group(1)))] += 1
            slices[int((at - begin) * 1000 // SLICE_MS)][name] += 1
            since = (at - begin) * 1000
            step = next((k for v, k in steps if since <= v), "frame")
            by_step[step][(name, os.path.basename(found.group(1)))] += 1
            pending = None
    ms = 1000.0 / RATE
    print(f"\nprocessor time, exec to the frame ({timeline['frame']:.0f} ms), by process:")
    for name, count in by_process.most_common(12):
        print(f"  {name:24}{count * ms:8.0f} ms")
    print("\nby process and library (over 20 ms):")
    for (name, dso), count in by_dso.most_common(40):
        if count * ms >= 20:
            print(f"  {name:16}{dso:40}{count * ms:8.0f} ms")
    print("\nby step of the timeline (what ran until each step; over 15 ms):")
    previous = 0.0
    for at, step in steps:
        counts = by_step.get(step, collections.Counter())
        print(f"  until {step} ({previous:.0f}-{at:.0f} ms): " + "; ".join(
            f"{name} {dso} {count * ms:.0f}" for (name, dso), count in counts.most_common(8)
            if count * ms >= 15))
        previous = at
    names = [n for n, _ in by_process.most_common(7)]
    print(f"\nby {SLICE_MS} ms from the exec (ms of processor time in each):")
    print(f"  {'from':>6}" + "".join(f"{n[:12]:>13}" for n in names))
    for index in sorted(slices):
        print(f"  {index * SLICE_MS:6d}" + "".join(f"{slices[index][n] * ms:13.0f}" for n in names))


if __name__ == "__main__":
    main()
