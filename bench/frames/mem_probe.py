"""Where the memory of a runner goes while a scene runs: PSS per process and
per mapping (the largest ones), read from /proc/PID/smaps.

Run through: bench/frames/memory.sh [BUILD_DIR] SCENE RUNNER [NAME=VALUE...]
  RUNNER: app, MiniBrowser or chromium; NAME=VALUE: environment of the run.
"""
import collections
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from frames_bench import scene_page, serve_engines  # noqa: E402
from harness import StandIn  # noqa: E402
from profile_bench import roles  # noqa: E402
from runners import Runner, stop  # noqa: E402


def regions(pid):
    """(name, size KiB, PSS KiB) of each mapping of one process, read from
    /proc/PID/smaps; anonymous ones are named "[anon]"."""
    found, header = [], None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                parts = line.split()
                if not parts[0].endswith(":") or "-" in parts[0]:
                    start, end = (int(x, 16) for x in parts[0].split("-"))
                    name = parts[5] if len(parts) > 5 else "[anon]"
                    header = (name, (end - start) // 1024)
                elif parts[0] == "Pss:" and header:
                    found.append((*header, int(parts[1])))
    except OSError:
        pass
    return found


def mappings(found):
    """name -> PSS KiB (anonymous mappings together)."""
    total = collections.Counter()
    for name, _, pss in found:
        total[name] += pss
    return total


def largest_anonymous(found, count=6):
    """(PSS KiB, size KiB) of the largest anonymous regions: whole-frame
    buffers show up here by their size (1600x1000 at 4 bytes is 6,250 KiB)."""
    return sorted(((pss, size) for name, size, pss in found if name == "[anon]"),
                  reverse=True)[:count]


def main():
    scene, kind = sys.argv[1], sys.argv[2]
    env = dict(item.split("=", 1) for item in sys.argv[3:])
    runner = Runner(kind, kind, env)
    standin = StandIn(fallback=serve_engines).start()
    standin.routes["/play"] = (200, {}, scene_page(scene, 2000, 8000))
    argv, run_env = runner.command()
    process = subprocess.Popen(argv, env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline and not standin.reports_of("counting"):
            time.sleep(0.1)
        time.sleep(3)
        members = roles(process.pid)
        total = 0
        for pid, role in members.items():
            found = regions(pid)
            maps = mappings(found)
            pss = sum(maps.values())
            total += pss
            print(f"{role} ({pid}): PSS {pss / 1024:.1f} MiB")
            for name, kib in maps.most_common(14):
                print(f"    {kib / 1024:7.1f} MiB  {name}")
            print("    largest anonymous regions: " + ", ".join(
                f"{p / 1024:.1f} MiB of {size / 1024:.1f}" for p, size in largest_anonymous(found)))
        print(f"total PSS {total / 1024:.1f} MiB")
    finally:
        stop(process)
        standin.stop()


if __name__ == "__main__":
    main()
