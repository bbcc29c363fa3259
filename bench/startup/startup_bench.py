"""Start-up benchmark: the app beside WebKitGTK's MiniBrowser and chromium
--app, against the same local stand-in game page, several runs each,
interleaved, every runner timed the same way.

For each run:
- start to game load: from exec to the game page's own load event (the page
  reads the clock in its load handler and reports it to the stand-in); the
  app goes through its launcher first, the others open the page directly;
- launcher first paint (the app only): from exec to the first frame on the
  screen that shows the launcher's icon, read from the display;
- memory: PSS of the program's whole process tree (UI, web, network and GPU
  processes), read once, one second after the load, so that reading it does
  not slow the start being timed.
Prints the medians side by side and the ratios to the baselines. The runner
"app no-sandbox" is the app with its web content sandbox off
(VARNHOLT_SANDBOX=0), beside the app as built, which runs with it on.

Run through: bench/startup/run.sh [BUILD_DIR] [RUNS] [RUNNER...]
  (runners: app, which also selects app no-sandbox; no-sandbox; MiniBrowser;
  chromium)
"""

import ctypes
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness import REPORT_JS, StandIn, page  # noqa: E402
from runners import Runner, load_average, stop, tree_pss_mib  # noqa: E402

GAME = page(
    REPORT_JS
    + "<script>addEventListener('load', function () {"
    " report('load', {at: performance.timeOrigin + performance.now()}); });</script>"
    "<h1>Varnholt</h1>",
    title="Varnholt",
)
ICON_ORANGE = (0xF3, 0x9A, 0x2B)  # the middle of the launcher's icon


class Screen:
    """Reads a column of pixels through the middle of the screen (Xlib by ctypes)."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(os.environ["DISPLAY"].encode())
        self.root = self.x11.XDefaultRootWindow(self.display)
        self.width = self.x11.XDisplayWidth(ctypes.c_void_p(self.display), 0)
        self.height = self.x11.XDisplayHeight(ctypes.c_void_p(self.display), 0)

    def shows(self, rgb):
        """Whether the middle column holds a pixel of this colour."""
        image = self.x11.XGetImage(self.display, self.root, self.width // 2, 0, 1, self.height,
                                   0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
        if not image:
            return False
        wanted = (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]
        try:
            return any(self.x11.XGetPixel(image, 0, y) & 0xFFFFFF == wanted
                       for y in range(0, self.height, 2))
        finally:
            self.x11.XDestroyImage(image)


def measure(runner, standin, screen):
    standin.reports.clear()
    argv, env = runner.command()
    watch_paint = runner.kind == "app"
    begin_wall, begin = time.time(), time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    painted = None
    deadline = begin + 30
    try:
        while time.monotonic() < deadline:
            found = standin.reports_of("load")
            if found:
                break
            if watch_paint and painted is None and screen.shows(ICON_ORANGE):
                painted = (time.monotonic() - begin) * 1000.0
            time.sleep(0.005)
        else:
            raise RuntimeError(f"{runner.name} never loaded the game page")
        time.sleep(1.0)
        memory = tree_pss_mib(process.pid)
    finally:
        stop(process)
    loaded = found[0]["at"] / 1000.0 - begin_wall
    return {"load": loaded * 1000.0, "paint": painted, "pss": memory}


def main():
    args = sys.argv[1:]
    runs = int(args[0]) if args else 5
    runners = [Runner("app", "app"), Runner("app no-sandbox", "app", {"VARNHOLT_SANDBOX": "0"}),
               Runner("MiniBrowser", "MiniBrowser"), Runner("chromium --app", "chromium")]
    wanted = args[1:]
    if wanted:
        runners = [r for r in runners if r.name.split()[0] in wanted or r.name.split()[-1] in wanted]
    standin = StandIn().start()
    standin.routes["/play"] = (200, {}, GAME)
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

    print(f"start-up, {runs} runs each (median), {screen.width}x{screen.height} full screen;"
          f" load average {' -> '.join(loads)}")
    print(f"{'':16}{'game load (ms)':>15}{'runs':>28}{'first paint (ms)':>18}{'PSS (MiB)':>11}")
    for runner in runners:
        spread = " ".join(f"{r['load']:.0f}" for r in results[runner.name])
        paint = median(runner.name, "paint")
        paint_text = f"{paint:18.0f}" if paint == paint else f"{'-':>18}"
        print(f"{runner.name:16}{median(runner.name, 'load'):15.0f}{' ' + spread:>28}{paint_text}"
              f"{median(runner.name, 'pss'):11.0f}")
    names = [r.name for r in runners]
    if "app" in names and "app no-sandbox" in names:
        print(f"sandbox on / off: game load "
              f"{median('app', 'load') / median('app no-sandbox', 'load'):.3f}, launcher first paint "
              f"{median('app', 'paint') / median('app no-sandbox', 'paint'):.3f}, PSS "
              f"{median('app', 'pss') / median('app no-sandbox', 'pss'):.3f}")
    if "app" in names:
        for base in [n for n in names[1:] if not n.startswith("app")]:
            print(f"app / {base}: game load {median('app', 'load') / median(base, 'load'):.2f}, "
                  f"launcher first paint {median('app', 'paint') / median(base, 'load'):.2f} of its load, "
                  f"PSS {median('app', 'pss') / median(base, 'pss'):.2f}")


if __name__ == "__main__":
    main()
