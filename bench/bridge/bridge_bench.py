"""Page bridge round trips, measured from a game page in the real app.

Side by side:
  bridge      window.__deskBridge.invoke("desk_probe", ...): the bridge script,
              a POST to the command scheme, the grant check, argument reading
              and a JSON answer (probe mode is off, so the command does nothing
              else);
  refused     invoke("desk_boot") from the game page: the same trip ending at
              the grant check with a rejection text;
  plain fetch a GET of the same custom scheme, answered at once with a tiny
              text by the scheme handler: no bridge script, no command.
desk_boot itself is granted only to the launcher, whose script is fixed, so
the full dispatch is measured with desk_probe.
Goal: the bridge's median round trip at most 1.5 times the plain fetch's.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))

from harness import REPORT_JS, AppTestCase, page  # noqa: E402

ROUNDS = 10
PER_ROUND = 200
WARMUP = 100
BATCH = 20  # calls per timed sample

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
  },
  plain: function () {
    return fetch("desk://localhost/", {cache: "no-store"}).then(function (r) { return r.text(); });
  }
};
function median(values) {
  var s = values.slice().sort(function (a, b) { return a - b; });
  var m = s.length >> 1;
  return s.length %% 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}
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
  var out = {};
  for (var name of names)
    out[name] = {calls: times[name].length * BATCH, median: median(times[name]),
                 perSecond: times[name].length * BATCH / (spent[name] / 1000)};
  report("bench", out);
}
addEventListener("load", function () { setTimeout(run, 500); });
</script>
""" % (ROUNDS, PER_ROUND, WARMUP, BATCH)


class BridgeBench(AppTestCase):
    def test_bridge_round_trip(self):
        self.standin.routes["/play"] = (200, {}, page(REPORT_JS + BENCH_JS, title="bench"))
        self.app().start()
        got = self.standin.wait_report("bench", timeout=300)
        rows = [("bridge (desk_probe)", got["bridge"]), ("bridge refused (desk_boot)", got["refused"]),
                ("plain fetch, same scheme", got["plain"])]
        print()
        print(f"{'':28} {'calls':>7} {'calls/s':>9} {'median ms':>10}")  # median of batch means
        for label, row in rows:
            print(f"{label:28} {row['calls']:>7} {row['perSecond']:>9.0f} {row['median']:>10.3f}")
        ratio = got["bridge"]["median"] / got["plain"]["median"]
        print(f"bridge / plain median: {ratio:.2f} (goal <= 1.5)")
        sys.stdout.flush()
