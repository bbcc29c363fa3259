"""Page bridge round trips and the cost of a hostile 200 MiB call, measured
from a game page in the real app.

Round trips, side by side:
  bridge      window.__deskBridge.invoke("desk_probe", ...): the bridge's
              scripts, the grant check, argument reading and a JSON answer
              (probe mode is off, so the command does nothing else);
  refused     invoke("desk_boot") from the game page: the same trip ending at
              the grant check with a rejection text.
desk_boot itself is granted only to the launcher, whose script is fixed, so
the full dispatch is measured with desk_probe.

Large call: a frame of another site inside the game page sends 200 MiB by
the route it has to the app (with earlier versions, a POST to the command
scheme), then the game page itself calls desk_lang with 200 MiB of
arguments. Figure: the growth of the app process's peak memory (VmHWM) over
both. Goal: at most 16 MiB.

With VH_BENCH_BASELINE set to the build folder of another version (say
today's main), that version runs the same pages in the same run, sessions
taking turns, and its figures are printed beside these. Goal: the bridge's
median round trip no slower than the baseline's.
"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))

from harness import BUILD, REPORT_JS, AppTestCase, page  # noqa: E402

ROUNDS = 10
PER_ROUND = 200
WARMUP = 100
BATCH = 20  # calls per timed sample
SESSIONS = 2  # per build, taking turns
BIG = 200 * 1024 * 1024

BENCH_JS = """
<script>
var ROUNDS = %d, PER_ROUND = %d, WARMUP = %d, BATCH = %d;
var kinds = {
  bridge: function () {
    return window.__deskBridge.invoke("desk_probe",
      {url: location.href, title: document.title, ua: navigator.userAgent, desk: true});
  },
  refused: function () {
    return window.__deskBridge.invoke("desk_boot").then(null, function () {});
  }
};
async function run() {
  var names = Object.keys(kinds), times = {}, spent = {};
  for (var name of names) {
    times[name] = []; spent[name] = 0;
    for (var i = 0; i < WARMUP; i++) await kinds[name]();
  }
  // Rounds take turns so that drift of the machine hits every kind alike.
  for (var round = 0; round < ROUNDS; round++) {
    for (var name of names) {
      // The page's clock is coarse (about a millisecond): time batches and
      // take each batch's mean as one round-trip sample.
      for (var b = 0; b < PER_ROUND / BATCH; b++) {
        var t = performance.now();
        for (var i = 0; i < BATCH; i++) await kinds[name]();
        var took = performance.now() - t;
        spent[name] += took;
        times[name].push(took / BATCH);
      }
    }
  }
  report("bench", {times: times, spent: spent});
}
addEventListener("load", function () { setTimeout(run, 500); });
</script>
""" % (ROUNDS, PER_ROUND, WARMUP, BATCH)

# The frame's 200 MiB by the route a frame had to the app, then the page's own.
BIG_FRAME = page(
    """
<script>
fetch("https://varnholt.example/__go", {mode: "no-cors", cache: "no-store"}).then(async function () {
  var out;
  try {
    var r = await fetch("desk://localhost/desk_lang", {method: "POST", body: "x".repeat(%d),
      headers: {"Content-Type": "text/plain"}});
    out = r.status;
  } catch (e) { out = e.name; }
  await fetch("https://varnholt.example/__report", {method: "POST",
    body: JSON.stringify({kind: "frame-done", data: out})});
});
</script>"""
    % BIG,
    title="frame",
)

BIG_GAME = page(
    REPORT_JS
    + """
<iframe src="https://frame.example/big"></iframe>
<script>
addEventListener("load", function () { report("load", {}); });
fetch("/__go2", {cache: "no-store"}).then(async function () {
  var out;
  try { out = await window.__deskBridge.invoke("desk_lang", {lang: "x".repeat(%d)}); }
  catch (e) { out = String(e); }
  report("page-done", out);
});
</script>"""
    % BIG,
    title="bench",
)


def median(values):
    s = sorted(values)
    m = len(s) // 2
    return s[m] if len(s) % 2 else (s[m - 1] + s[m]) / 2


def peak_kib(pid):
    """The process's peak resident memory so far (VmHWM), in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def builds():
    """(label, binary) of this build and, when given, the baseline's."""
    found = [("this build", os.path.join(BUILD, "varnholt"))]
    baseline = os.environ.get("VH_BENCH_BASELINE")
    if baseline:
        found.append(("baseline", os.path.join(os.path.abspath(baseline), "varnholt")))
    return found


class BridgeBench(AppTestCase):
    def session(self, binary):
        self.standin.reset()
        self.standin.routes["/play"] = (200, {}, page(REPORT_JS + BENCH_JS, title="bench"))
        run = self.app(binary, observe=False).start()
        got = self.standin.wait_report("bench", timeout=600)
        run.stop()
        return got

    def test_bridge_round_trip(self):
        samples = {label: {"bridge": [], "refused": []} for label, _ in builds()}
        spent = {label: {"bridge": 0.0, "refused": 0.0} for label, _ in builds()}
        for _ in range(SESSIONS):
            for label, binary in builds():
                got = self.session(binary)
                for kind in ("bridge", "refused"):
                    samples[label][kind] += got["times"][kind]
                    spent[label][kind] += got["spent"][kind]
        print()
        print(f"{'':34} {'calls':>7} {'calls/s':>9} {'median ms':>10}")  # median of batch means
        for label, _ in builds():
            for kind, what in (("bridge", "desk_probe"), ("refused", "desk_boot refused")):
                times = samples[label][kind]
                calls = len(times) * BATCH
                name = f"{label}: {what}"
                print(f"{name:34} {calls:>7} {calls / (spent[label][kind] / 1000):>9.0f} "
                      f"{median(times):>10.3f}")
        if len(samples) == 2:
            for kind in ("bridge", "refused"):
                ratio = median(samples["this build"][kind]) / median(samples["baseline"][kind])
                print(f"{kind}: this build / baseline median: {ratio:.2f} (goal <= 1.0)")
        sys.stdout.flush()

    def large_call(self, binary):
        self.standin.reset()
        go, go2 = threading.Event(), threading.Event()
        self.standin.routes["/play"] = (200, {}, BIG_GAME)
        self.standin.routes[("frame.example", "/big")] = (200, {}, BIG_FRAME)
        self.standin.routes["/__go"] = lambda request: (go.wait(600), (200, {}, "go"))[1]
        self.standin.routes["/__go2"] = lambda request: (go2.wait(600), (200, {}, "go"))[1]
        run = self.app(binary, observe=False).start()
        self.standin.wait_report("load", timeout=60)
        time.sleep(2)  # let the start-up settle: its own peak is not the call's
        before = peak_kib(run.process.pid)
        go.set()
        frame = self.standin.wait_report("frame-done", timeout=300)
        time.sleep(1)
        after_frame = peak_kib(run.process.pid)
        go2.set()
        page_out = self.standin.wait_report("page-done", timeout=300)
        time.sleep(1)
        after_page = peak_kib(run.process.pid)
        alive = run.process.poll() is None
        run.stop()
        return before, after_frame, after_page, frame, page_out, alive

    def test_large_call_memory(self):
        rows = []
        for label, binary in builds():
            rows.append((label, *self.large_call(binary)))
        print()
        print(f"{'':12} {'peak before MiB':>16} {'+ frame MiB':>12} {'+ page MiB':>11}  answers")
        for label, before, after_frame, after_page, frame, page_out, alive in rows:
            print(f"{label:12} {before / 1024:>16.1f} {(after_frame - before) / 1024:>12.1f} "
                  f"{(after_page - before) / 1024:>11.1f}  frame: {frame}; page: {page_out}"
                  f"{'' if alive else '; the app ended'}")
        print("goal: growth of the peak at most 16 MiB")
        sys.stdout.flush()
