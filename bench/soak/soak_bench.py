"""Soak: one running app, 200 loads of a game page, each making 500 bridge
calls (100,000 in all), in a real window against the HTTPS stand-in.

Memory is the proportional set size (PSS) summed over the app and every
process it started (web, network), read from /proc/<pid>/smaps_rollup when
a page reports its calls done. Figures: at the first page (start), after
the warm-up pages, at the middle and at the end; growth is measured from
the warm-up figure. Goal: under 5 % growth after warm-up.
"""

import os
import subprocess
import sys
import time

from harness import REPORT_JS, AppTestCase, page, wait_for

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from runners import pss_kib as pss_kib_of  # noqa: E402

PAGES = 200
CALLS = 500  # per page
WARMUP = 20  # pages before the baseline figure

GAME_JS = """
<script>
var n = +(new URLSearchParams(location.search).get("n") || 0);
async function run() {
  for (var i = 0; i < %d; i++)
    await window.__deskBridge.invoke("desk_probe",
      {url: location.href, title: document.title, ua: navigator.userAgent, desk: true});
  // The harness reads the memory, then lets the next page load.
  await report("done", n);
  await fetch("/__next?n=" + n, {cache: "no-store"});
  if (n + 1 < %d) location.replace("/play?n=" + (n + 1));
}
addEventListener("load", function () { setTimeout(run, 50); });
</script>
""" % (CALLS, PAGES)


def tree(pid):
    """The process and every descendant, also those started by other threads."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    rows = [tuple(int(v) for v in line.split()) for line in out.splitlines()]
    found, parents = [pid], [pid]
    while parents:
        parent = parents.pop()
        for child, ppid in rows:
            if ppid == parent:
                found.append(child)
                parents.append(child)
    return found


def pss_kib(pid):
    """(whole tree, the app's own process), the smallest of a few readings
    half a second apart: the settled figure, not a collection in flight."""
    readings = []
    for _ in range(5):
        readings.append((sum(pss_kib_of(each) for each in tree(pid)), pss_kib_of(pid)))
        time.sleep(0.5)
    return min(readings)


class SoakBench(AppTestCase):
    def test_soak(self):
        import threading

        allowed = threading.Semaphore(0)

        def next_page(request):
            allowed.acquire(timeout=30)
            return 200, {"Access-Control-Allow-Origin": "*"}, "ok"

        self.standin.routes["/play"] = (200, {}, page(REPORT_JS + GAME_JS, title="soak"))
        self.standin.routes["/__next"] = next_page
        run = self.app().start()
        figures = {}
        marks = {0: "start", WARMUP - 1: "after warm-up", PAGES // 2 - 1: "middle", PAGES - 1: "end"}
        begin = time.monotonic()
        for n in range(PAGES):
            wait_for(lambda: n in self.standin.reports_of("done"), timeout=120,
                     message=f"page {n}")
            if n in marks:
                figures[marks[n]] = (pss_kib(run.process.pid), (n + 1) * CALLS, n + 1)
            allowed.release()
        took = time.monotonic() - begin
        print()
        print(f"{PAGES} page loads, {PAGES * CALLS} bridge calls in {took:.0f} s")
        print(f"{'':16} {'pages':>6} {'calls':>8} {'tree PSS MiB':>13} {'app PSS MiB':>12}")
        for name in ("start", "after warm-up", "middle", "end"):
            (tree_kib, app_kib), calls, pages = figures[name]
            print(f"{name:16} {pages:>6} {calls:>8} {tree_kib / 1024:>13.1f} {app_kib / 1024:>12.1f}")
        for which, label in ((0, "tree"), (1, "app process")):
            base = figures["after warm-up"][0][which]
            growth = (figures["end"][0][which] - base) / base * 100
            print(f"{label} growth after warm-up: {growth:+.1f} % (goal < 5 %)")
        sys.stdout.flush()


if __name__ == "__main__":
    import unittest

    unittest.main(argv=[sys.argv[0], "-v"])
