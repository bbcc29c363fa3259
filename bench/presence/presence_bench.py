"""Presence CPU benchmark: the release app on an idle stand-in game page,
once with presence connected to a stand-in of the chat client (which answers
every frame) and once with presence off. For each run, the CPU time used
over the measured period by the presence thread, the app's own process and
the whole process tree (with the web processes), as a share of one core.
Goal: the difference of the app's process below 0.1 % of one core.

Run through: bench/presence/run.sh [BUILD_DIR] [SECONDS]
"""

import os
import sys
import time

from harness import REPORT_JS, AppRun, StandIn, page, wait_for
from test_presence import ChatStandIn

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from runners import tree  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def game(args):
    return page(
        REPORT_JS
        + "<script>addEventListener('load', async function () {"
        + f"await window.__deskBridge.invoke('desk_presence', {args});"
        + "report('set', {}); });</script><h1>Varnholt</h1>",
        title="Varnholt",
    )


def ticks_of(stat_path):
    try:
        with open(stat_path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    except (OSError, IndexError):
        return 0


def presence_thread(pid):
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/comm") as f:
            if f.read().strip() == "desk-presence":
                return int(tid)
    return None


def sample(pid):
    tid = presence_thread(pid)
    return (
        ticks_of(f"/proc/{pid}/task/{tid}/stat") if tid else 0,
        ticks_of(f"/proc/{pid}/stat"),
        sum(ticks_of(f"/proc/{p}/stat") for p in tree(pid)),
    )


def measure(standin, connected, seconds):
    standin.reset()
    args = "{details: 'Idle', state: 'bench'}" if connected else "{on: false}"
    standin.routes["/play"] = (200, {}, game(args))
    run = AppRun()
    runtime = os.path.join(run.home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    chat = ChatStandIn(runtime, index=3).start() if connected else None
    run.start()
    try:
        standin.wait_report("set", timeout=30)
        if chat:
            chat.wait(lambda c: c and len(c[0]["frames"]) >= 2, 10, "the activity")
        time.sleep(3)  # let the page settle
        before = sample(run.process.pid)
        time.sleep(seconds)
        after = sample(run.process.pid)
        frames = len(chat.connections[0]["frames"]) if chat else 0
    finally:
        run.stop()
        if chat:
            chat.stop()
    shares = [100.0 * (a - b) / TICKS / seconds for a, b in zip(after, before)]
    return shares, frames


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    standin = StandIn().start()
    try:
        on, frames = measure(standin, True, seconds)
        off, _ = measure(standin, False, seconds)
    finally:
        standin.stop()
    print(f"presence CPU over {seconds} s, idle game page, % of one core "
          f"(resolution {100.0 / TICKS / seconds:.3f} %)")
    print(f"{'':24}{'connected':>12}{'off':>12}{'difference':>12}")
    for i, name in enumerate(["presence thread", "app process", "process tree"]):
        print(f"{name:24}{on[i]:12.3f}{off[i]:12.3f}{on[i] - off[i]:12.3f}")
    print(f"frames written while connected: {frames}")
    print("goal: app process difference below 0.100")


if __name__ == "__main__":
    main()
