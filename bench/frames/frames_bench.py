"""Frame-rate benchmark: a stand-in game scene (moving canvas-2D sprites
under a WebGL layer of moving triangles, redrawn on every animation frame)
served by the local stand-in, in the app, in WebKitGTK's MiniBrowser and in
chromium --app (WebGL through SwiftShader), all full screen on the same
display, so all draw the same area. A 2D-only variant of the scene too.

Each run: frames/s counted by the page after a warm-up, and the memory (PSS)
of the program's whole process tree while the scene runs. Runners are
interleaved; prints medians side by side and ratios to the baselines.

Run through: bench/frames/run.sh [BUILD_DIR] [RUNS] [--candidates]
(--candidates adds the app under each renderer setting it could choose.)
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness import StandIn  # noqa: E402
from runners import Runner, load_average, stop, tree_pss_mib  # noqa: E402

SCENE = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "scene.html")).read()
WARMUP_MS, SPAN_MS = 2000, 5000


def scene(mode):
    values = {"@MODE@": mode, "@SPRITES@": "800", "@TRIANGLES@": "1000",
              "@WARMUP_MS@": str(WARMUP_MS), "@SPAN_MS@": str(SPAN_MS)}
    text = SCENE
    for key, value in values.items():
        text = text.replace(key, value)
    return text


def measure(runner, standin):
    standin.reports.clear()
    argv, env = runner.command()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    result = None
    try:
        while time.monotonic() < deadline and process.poll() is None:
            found = standin.reports_of("frames")
            if found:
                result = dict(found[0])
                result["pss"] = tree_pss_mib(process.pid)
                break
            time.sleep(0.1)
    finally:
        stop(process)
    if result is None:
        raise RuntimeError(f"{runner.name} never reported its frame rate")
    return result


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    runs = int(args[0]) if args else 3
    runners = [Runner("app", "app"), Runner("MiniBrowser", "MiniBrowser"),
               Runner("chromium --app", "chromium")]
    if "--candidates" in sys.argv:
        # "0" is a setting of the user's: the app then leaves WebKit's default alone.
        runners += [
            Runner("app, WebKit default", "app", {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}),
            Runner("app, DMABUF off", "app", {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}),
            Runner("app, compositing off", "app", {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
            Runner("app, Skia CPU", "app", {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}),
            Runner("app, DMABUF off + Skia CPU", "app",
                   {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}),
        ]
    standin = StandIn().start()
    loads = [load_average()]
    results = {}
    for mode in ("webgl", "2d"):
        standin.routes["/play"] = (200, {}, scene(mode))
        for _ in range(runs):
            for runner in runners:
                results.setdefault((mode, runner.name), []).append(measure(runner, standin))
        loads.append(load_average())
    standin.stop()

    def median(mode, name, key):
        return statistics.median(r[key] for r in results[(mode, name)])

    print(f"frame rate, {runs} runs each (median), {WARMUP_MS} ms warm-up then {SPAN_MS} ms counted;"
          f" load average {' -> '.join(loads)}")
    for mode, title in (("webgl", "canvas 2D sprites + WebGL"), ("2d", "canvas 2D sprites only")):
        print(f"\n{title}")
        print(f"{'':30}{'frames/s':>10}{'runs':>22}{'PSS (MiB)':>11}  size, WebGL renderer")
        for runner in runners:
            found = results[(mode, runner.name)]
            spread = " ".join(f"{r['fps']:.1f}" for r in found)
            first = found[0]
            print(f"{runner.name:30}{median(mode, runner.name, 'fps'):10.1f}{spread:>22}"
                  f"{median(mode, runner.name, 'pss'):11.0f}  {first['width']}x{first['height']}"
                  f"@{first['dpr']}  {first.get('renderer') or '-'}")
        app = median(mode, "app", "fps")
        mini = median(mode, "MiniBrowser", "fps")
        chromium = median(mode, "chromium --app", "fps")
        print(f"app / MiniBrowser {app / mini:.2f}   app / chromium {app / chromium:.2f}   "
              f"PSS app / chromium {median(mode, 'app', 'pss') / median(mode, 'chromium --app', 'pss'):.2f}")


if __name__ == "__main__":
    main()
