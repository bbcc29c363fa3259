"""Start-up benchmark: the app beside WebKitGTK's MiniBrowser and chromium
--app, against the same local stand-in game page, several runs each,
interleaved, every runner timed the same way. With VH_BENCH_BASELINE set to
another build folder, that build's app runs beside them too ("app (base)";
several folders separated by ":" make "app (base 2)" and so on).

For each run, from the exec:
- first frame: the first time the middle column of the screen differs from
  what it showed before the exec, read from the X server;
- logo: the first time that column shows the launcher's logo (the app's
  launcher; the game page shows the same logo, so the other runners show it
  with the game), read from the X server;
- game load: the game page's own load event (the page reads the clock in
  its load handler and reports it to the stand-in); the app goes through
  its launcher first, the others open the page directly;
- memory: PSS of the program's whole process tree (UI, web, network and GPU
  processes), read once, one second after the load, so that reading it does
  not slow the start being timed.
Prints the medians side by side and the ratios to MiniBrowser's game load. The
runner "app no-sandbox" is the app with its web content sandbox off
(VARNHOLT_SANDBOX=0), beside the app as built, which runs with it on.

Run through: bench/startup/run.sh [BUILD_DIR] [RUNS] [RUNNER...]
  (runners: app, which also selects app no-sandbox; no-sandbox; MiniBrowser;
  chromium)
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness import REPORT_JS, SOURCE, StandIn, page  # noqa: E402
from runners import Runner, load_average, stop, tree_pss_mib  # noqa: E402
from screen import LOGO_ORANGE, Screen, near  # noqa: E402

# The launcher's logo at the launcher's size, on the launcher's colours.
GAME = page(
    REPORT_JS
    + "<style>html, body { margin: 0; height: 100%; background: #1b1712; }"
    " img { display: block; margin: 200px auto 0; width: 112px; height: 112px; }</style>"
    "<img src='/icon.png' alt=''>"
    "<script>addEventListener('load', function () {"
    " report('load', {at: performance.timeOrigin + performance.now()}); });</script>",
    title="Varnholt",
)


def icon_bytes():
    here = os.path.dirname(os.path.abspath(__file__))
    for root in (SOURCE, os.path.join(here, "..", "..")):
        path = os.path.join(root or ".", "web", "icon.png")
        if os.path.exists(path):
            with open(path, "rb") as f:
                return f.read()
    raise RuntimeError("web/icon.png not found")


def shows_logo(column):
    # Wide enough for a browser that colour-manages the image.
    return sum(near(pixel, LOGO_ORANGE, 24) for _, pixel in column) >= 4


def measure(runner, standin, screen):
    standin.reports.clear()
    argv, env = runner.command()
    before = screen.column()
    begin_wall, begin = time.time(), time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = logo = None
    deadline = begin + 60
    loaded_at = None
    try:
        while time.monotonic() < deadline:
            found = standin.reports_of("load")
            if found and loaded_at is None:
                loaded_at = time.monotonic()
            # The logo is on screen by the load, or a moment after it.
            if found and (logo is not None or time.monotonic() > loaded_at + 5):
                break
            if logo is None:
                column = screen.column()
                at = (time.monotonic() - begin) * 1000.0
                if first is None and column != before:
                    first = at
                if shows_logo(column):
                    logo = at
                    first = at if first is None else first
            else:
                time.sleep(0.005)
        else:
            raise RuntimeError(f"{runner.name} never loaded the game page")
        time.sleep(1.0)
        memory = tree_pss_mib(process.pid)
    finally:
        stop(process)
    loaded = found[0]["at"] / 1000.0 - begin_wall
    return {"load": loaded * 1000.0, "first": first, "logo": logo, "pss": memory}


def main():
    args = sys.argv[1:]
    runs = int(args[0]) if args else 5
    runners = [Runner("app", "app"), Runner("app no-sandbox", "app", {"VARNHOLT_SANDBOX": "0"})]
    # Other builds of the app, separated by ":" (the first is "app (base)").
    for number, folder in enumerate(filter(None, os.environ.get("VH_BENCH_BASELINE", "").split(":"))):
        runners.append(Runner("app (base)" if number == 0 else f"app (base {number + 1})", "app",
                              binary=os.path.join(os.path.abspath(folder), "varnholt")))
    runners += [Runner("MiniBrowser", "MiniBrowser"), Runner("chromium --app", "chromium")]
    wanted = args[1:]
    if wanted:
        runners = [r for r in runners if r.name.split()[0] in wanted or r.name.split()[-1] in wanted]
    standin = StandIn().start()
    standin.routes["/play"] = (200, {}, GAME)
    standin.routes["/icon.png"] = (200, {"Content-Type": "image/png"}, icon_bytes())
    screen = Screen()
    loads = [load_average()]
    results = {r.name: [] for r in runners}
    for round_ in range(runs):
        # Rotated each round, so that no runner always starts first.
        for runner in runners[round_ % len(runners):] + runners[:round_ % len(runners)]:
            results[runner.name].append(measure(runner, standin, screen))
    loads.append(load_average())
    standin.stop()

    def median(name, key):
        values = [r[key] for r in results[name] if r[key] is not None]
        return statistics.median(values) if values else float("nan")

    print(f"start-up, {runs} runs each (median, ms from exec), {screen.width}x{screen.height}"
          f" full screen; load average {' -> '.join(loads)}")
    print(f"{'':16}{'first frame':>12}{'logo':>8}{'game load':>11}{'PSS (MiB)':>11}   game loads")
    for runner in runners:
        spread = " ".join(f"{r['load']:.0f}" for r in results[runner.name])
        print(f"{runner.name:16}{median(runner.name, 'first'):12.0f}{median(runner.name, 'logo'):8.0f}"
              f"{median(runner.name, 'load'):11.0f}{median(runner.name, 'pss'):11.0f}   {spread}")
    names = [r.name for r in runners]
    if "app" in names and "app no-sandbox" in names:
        print("sandbox on / off: " + ", ".join(
            f"{label} {median('app', key) / median('app no-sandbox', key):.3f}"
            for label, key in (("first frame", "first"), ("logo", "logo"), ("game load", "load"),
                               ("PSS", "pss"))))
    if "MiniBrowser" in names:
        base = median("MiniBrowser", "load")
        print("as parts of MiniBrowser's game load:")
        for name in names:
            print(f"  {name:16} first frame {median(name, 'first') / base:.2f}, logo "
                  f"{median(name, 'logo') / base:.2f}, game load {median(name, 'load') / base:.2f}, "
                  f"PSS {median(name, 'pss') / median('MiniBrowser', 'pss'):.2f}")


if __name__ == "__main__":
    main()
