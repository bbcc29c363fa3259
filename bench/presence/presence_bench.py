"""Presence benchmarks.

CPU (the default): the release app on an idle stand-in game page, once with
presence connected to a stand-in of the chat client (which answers every
frame) and once with presence off. For each run, the CPU time used over the
measured period by the presence thread, the app's own process and the whole
process tree (with the web processes), as a share of one core. Goal: the
difference of the app's process below 0.1 % of one core.

Flood ("flood" first): a game page calls desk_presence as fast as the bridge
answers, each call 60 KB (details and state of 30 KB each: the bridge takes
at most 64 KiB of arguments), while the chat client is connected; the app's
memory (RSS) before and during the flood, and how long after the flood the
page's last activity reaches the client. Goal: flat memory, the last
activity within one resend period.

Run through: bench/presence/run.sh [BUILD_DIR] [SECONDS]
             bench/presence/run.sh [BUILD_DIR] flood [SECONDS]
"""

import json
import os
import sys
import threading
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
    run = AppRun(observe=False)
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


# -- flood: memory while a page calls desk_presence as fast as it can

def flood_game(seconds):
    return page(
        REPORT_JS
        + "<script>addEventListener('load', async function () {"
        + "var invoke = window.__deskBridge.invoke;"
        + "await invoke('desk_presence', {details: 'Idle'}); await report('set', {});"
        + "await (await fetch('/__go', {cache: 'no-store'})).text();"
        + "var text = 'x'.repeat(30 * 1024), t0 = performance.now(), n = 0, told = t0;"
        + f"while (performance.now() - t0 < {seconds * 1000}) {{"
        + "  await invoke('desk_presence', {details: n + '-' + text, state: text}); n++;"
        + "  if (performance.now() - told > 1000) { told = performance.now();"
        + "    report('progress', {calls: n}); } }"
        + "await invoke('desk_presence', {details: 'final'});"
        + "report('flooded', {calls: n}); });</script><h1>Varnholt</h1>",
        title="Varnholt",
    )


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure_flood(standin, seconds):
    standin.reset()
    go = threading.Event()

    def wait_go(request):
        go.wait(120)
        return 200, {"Cache-Control": "no-store"}, "go"

    standin.routes["/play"] = (200, {}, flood_game(seconds))
    standin.routes["/__go"] = wait_go
    run = AppRun(observe=False)
    runtime = os.path.join(run.home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    chat = ChatStandIn(runtime, index=0).start()
    run.start()
    try:
        standin.wait_report("set", timeout=30)
        chat.wait(lambda c: c and len(c[0]["frames"]) >= 2, 10, "the activity")
        time.sleep(3)  # let the page settle
        pid = run.process.pid
        before = rss_kib(pid)
        peak = before
        go.set()
        begin = time.monotonic()
        while not standin.reports_of("flooded") and time.monotonic() - begin < seconds + 60:
            peak = max(peak, rss_kib(pid))
            time.sleep(0.25)
        at_end = rss_kib(pid)
        ended = time.monotonic()
        done = standin.reports_of("flooded") or standin.reports_of("progress")[-1:]
        calls = done[0]["calls"] if done else 0
        if not standin.reports_of("flooded"):
            print(f"the page's flood had not ended {seconds + 60} s after it began")
        # How long until the page's last activity reaches the client.
        shown = None
        while time.monotonic() - ended < 30:
            with chat.cond:
                frames = [p for c in chat.connections for _, _, p in c["frames"][1:]]
            if any(json.loads(p)["args"]["activity"] and
                   json.loads(p)["args"]["activity"]["details"] == "final" for p in frames):
                shown = time.monotonic() - ended
                break
            time.sleep(0.1)
        written = sum(len(c["frames"]) for c in chat.connections)
    finally:
        run.stop()
        chat.stop()
    return before, peak, at_end, calls, written, shown


def flood_main(seconds):
    standin = StandIn().start()
    try:
        before, peak, at_end, calls, written, shown = measure_flood(standin, seconds)
    finally:
        standin.stop()
    print(f"presence flood: a page calling desk_presence with 60 KB of texts for {seconds} s, "
          "chat client connected")
    print(f"{'calls made':32}{calls:>12}")
    print(f"{'frames the client read':32}{written:>12}")
    print(f"{'app RSS before, MiB':32}{before / 1024:12.1f}")
    print(f"{'app RSS peak, MiB':32}{peak / 1024:12.1f}")
    print(f"{'app RSS at the end, MiB':32}{at_end / 1024:12.1f}")
    print(f"{'growth, MiB':32}{(peak - before) / 1024:12.1f}")
    last = f"{shown:.1f} s" if shown is not None else "not within 30 s"
    print(f"{'last activity shown after':32}{last:>12}")
    print("goal: growth flat (a few MiB), last activity within one resend period (0.8 s)")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "flood":
        flood_main(int(sys.argv[2]) if len(sys.argv) > 2 else 30)
        return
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
