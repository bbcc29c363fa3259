"""Frame-rate benchmark: game scenes served by the local stand-in, drawn in
the app, in WebKitGTK's MiniBrowser and in chromium --app --kiosk (WebGL
through SwiftShader), all full screen on the same display, so all draw the
same area.

Scenes:
- canvas: our stand-in (800 moving canvas-2D sprites under a WebGL layer of
  1,000 moving triangles); canvas-2d: the same without the WebGL layer;
- pixi: pixi.js 8 with its WebGL batch renderer, 300 textured sprites over a
  tiled floor;
- three: three.js, 60 lit meshes casting shadows on a floor.
The engines come from npm (bench/frames/package.json, installed by run.sh
into the build folder); the stand-in serves them under /engines/.

Each run: frames/s counted with requestAnimationFrame after a warm-up, and
the memory (PSS) of the program's whole process tree while the scene runs.
Runners and scenes are interleaved round by round, so that a change of load
on the machine spreads over all of them; prints medians, spreads and ratios.

Run through: bench/frames/run.sh [BUILD_DIR] [RUNS] [OPTIONS]
  --scenes=canvas,pixi     only these scenes
  --levers=NAME,...        add the app with each lever (see LEVERS), or
                           --levers=all
  --candidates             the renderer settings the app could choose
  --sandbox                the app with its web content sandbox off beside
                           it on (the lever sandbox-off)
  --no-baselines           leave MiniBrowser and chromium out (lever runs)
  --no-chromium            leave chromium out
  --span=MS --warmup=MS    counting time and warm-up (5000, 2000)
"""

import mimetypes
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from harness import StandIn  # noqa: E402
from runners import Runner, load_average, stop, tree, tree_pss_mib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ENGINES = os.environ.get("VH_FRAMES_ENGINES", "")

# Counts frames after the warm-up, reports once, then stops counting; the
# scene keeps drawing, so that memory is read from a running scene. Uses the
# page's report(), renderer, dpr, WARMUP_MS and SPAN_MS.
COUNTER = """
(function () {
  var started = performance.now(), counting = null, frames = 0;
  function count(now) {
    if (counting === null) {
      if (now - started >= WARMUP_MS) {
        counting = now;
        report("counting", {});
      }
    } else {
      ++frames;
      if (now - counting >= SPAN_MS) {
        report("frames", { fps: frames * 1000 / (now - counting), width: window.innerWidth,
                           height: window.innerHeight, dpr: dpr, renderer: renderer });
        return;
      }
    }
    requestAnimationFrame(count);
  }
  requestAnimationFrame(count);
})();
"""

# name: (title, page, values)
SCENES = {
    "canvas": ("canvas 2D sprites + WebGL (ours)", "scene.html",
               {"@MODE@": "webgl", "@SPRITES@": "800", "@TRIANGLES@": "1000"}),
    "canvas-2d": ("canvas 2D sprites only (ours)", "scene.html",
                  {"@MODE@": "2d", "@SPRITES@": "800", "@TRIANGLES@": "1000"}),
    "pixi": ("pixi.js 8, 300 sprites (WebGL)", "pixi.html", {"@SPRITES@": "300"}),
    "three": ("three.js, 60 lit meshes + shadows", "three.html", {"@MESHES@": "60"}),
}

# Levers the app controls, one at a time: name -> environment of the app.
# "0" for WEBKIT_DISABLE_DMABUF_RENDERER is a setting of the user's, so the
# app then leaves the web view's default alone.
LEVERS = {
    "webkit-default": {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"},
    "compositing-off": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
    "skia-cpu": {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"},
    "lp-threads-0": {"LP_NUM_THREADS": "0"},
    "lp-threads-1": {"LP_NUM_THREADS": "1"},
    "lp-threads-4": {"LP_NUM_THREADS": "4"},
    "skia-cpu-threads-0": {"WEBKIT_SKIA_CPU_PAINTING_THREADS": "0"},
    "skia-cpu-threads-2": {"WEBKIT_SKIA_CPU_PAINTING_THREADS": "2"},
    "skia-gpu-threads-0": {"WEBKIT_SKIA_GPU_PAINTING_THREADS": "0"},
    "skia-gpu-threads-2": {"WEBKIT_SKIA_GPU_PAINTING_THREADS": "2"},
    "skia-msaa-0": {"WEBKIT_SKIA_MSAA_SAMPLE_COUNT": "0"},
    "dmabuf-shm": {"WEBKIT_DISABLE_DMABUF_RENDERER": "0", "WEBKIT_DMABUF_RENDERER_FORCE_SHM": "1"},
    "webgl-no-gbm": {"WEBKIT_WEBGL_DISABLE_GBM": "1"},
    "vblank-timer": {"WEBKIT_FORCE_VBLANK_TIMER": "1"},
    "dmabuf-off": {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"},
    # glibc gives memory freed at the top of a heap back past 128 KiB
    # instead of a threshold that grows with the largest block freed.
    "malloc-trim": {"MALLOC_TRIM_THRESHOLD_": "131072"},
    "malloc-fixed": {"MALLOC_TRIM_THRESHOLD_": "131072", "MALLOC_MMAP_THRESHOLD_": "131072"},
    # The web content sandbox off (the app as built runs with it on).
    "sandbox-off": {"VARNHOLT_SANDBOX": "0"},
}


def scene_page(name, warmup, span):
    title, file, values = SCENES[name]
    with open(os.path.join(HERE, file)) as f:
        text = f.read()
    values = dict(values, **{"@WARMUP_MS@": str(warmup), "@SPAN_MS@": str(span),
                             "@COUNTER@": COUNTER})
    for key, value in values.items():
        text = text.replace(key, value)
    return text


def serve_engines(request):
    """The engines' files from the npm folder, under /engines/."""
    path = request.path.split("?")[0]
    if not path.startswith("/engines/") or ".." in path:
        return 404, {}, "not found"
    file = os.path.join(ENGINES, path[len("/engines/"):])
    try:
        with open(file, "rb") as f:
            content = f.read()
    except OSError:
        return 404, {}, "not found"
    kind = "text/javascript" if file.endswith((".js", ".mjs")) else \
        (mimetypes.guess_type(file)[0] or "application/octet-stream")
    # Cached like a game's own files after the first run.
    return 200, {"Content-Type": kind, "Cache-Control": "max-age=3600"}, content


def cpu_seconds(pids):
    """User and system time of these processes, all their threads."""
    ticks = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return ticks / os.sysconf("SC_CLK_TCK")


def x_server():
    """The pid of this display's X server: the run's shell started it beside
    this program."""
    try:
        with open(f"/proc/{os.getppid()}/task/{os.getppid()}/children") as f:
            siblings = [int(pid) for pid in f.read().split()]
    except OSError:
        return None
    for pid in siblings:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "Xvfb":
                    return pid
        except OSError:
            pass
    return None


def measure(runner, standin, deadline_s):
    """frames/s, PSS and the processor time per frame of one run. The time
    is that of the runner's whole process tree and of the X server over the
    counted span: unlike frames/s, it hardly depends on how busy the machine
    is."""
    standin.reports.clear()
    argv, env = runner.command()
    server = x_server()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + deadline_s
    result, begin = None, None
    try:
        while time.monotonic() < deadline and process.poll() is None:
            if begin is None and standin.reports_of("counting"):
                begin = time.monotonic(), cpu_seconds(tree(process.pid) + [server])
            found = standin.reports_of("frames")
            if found:
                result = dict(found[0])
                if begin:
                    wall = time.monotonic() - begin[0]
                    spent = cpu_seconds(tree(process.pid) + [server]) - begin[1]
                    result["cpu_ms"] = spent * 1000 / (result["fps"] * wall)
                    result["busy"] = spent / wall
                result["pss"] = tree_pss_mib(process.pid)
                break
            time.sleep(0.05)
    finally:
        stop(process)
    if result is None:
        print(f"  {runner.name}: no frame rate reported", file=sys.stderr)
    elif "cpu_ms" not in result:
        print(f"  {runner.name}: counting not seen {standin.reports}", file=sys.stderr)
    return result


def option(name, default):
    for arg in sys.argv[1:]:
        if arg.startswith(f"--{name}="):
            return arg.split("=", 1)[1]
    return default


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    runs = int(args[0]) if args else 3
    scenes = option("scenes", ",".join(SCENES)).split(",")
    warmup, span = int(option("warmup", "2000")), int(option("span", "5000"))
    levers = option("levers", "")
    levers = list(LEVERS) if levers == "all" else [lever for lever in levers.split(",") if lever]
    if "--candidates" in sys.argv:  # the renderer settings the app could choose
        levers += ["webkit-default", "compositing-off", "skia-cpu"]
    if "--sandbox" in sys.argv and "sandbox-off" not in levers:
        levers.append("sandbox-off")
    runners = [Runner("app", "app")] if "--no-app" not in sys.argv else []
    # Another build of the app beside this one (VH_BENCH_BASELINE=BUILD_DIR).
    if os.environ.get("VH_BENCH_BASELINE"):
        runners.append(Runner("app (base)", "app", binary=os.path.join(
            os.path.abspath(os.environ["VH_BENCH_BASELINE"]), "varnholt")))
    if "--no-baselines" not in sys.argv:
        runners += [Runner("MiniBrowser", "MiniBrowser")]
        if "--no-chromium" not in sys.argv:
            runners += [Runner("chromium", "chromium")]
    runners += [Runner("app " + lever, "app", LEVERS[lever]) for lever in levers]
    if any(SCENES[s][1] != "scene.html" for s in scenes) and not os.path.isdir(ENGINES):
        sys.exit("frames: the engines are not installed (VH_FRAMES_ENGINES); run bench/frames/run.sh")

    standin = StandIn(fallback=serve_engines).start()
    loads = [load_average()]
    results = {}
    pages = {s: scene_page(s, warmup, span) for s in scenes}
    for round_ in range(runs):
        # Rotated each round, so that no runner always follows the same one.
        order = runners[round_ % len(runners):] + runners[:round_ % len(runners)]
        for scene in scenes:
            standin.routes["/play"] = (200, {}, pages[scene])
            for runner in order:
                found = measure(runner, standin, 30 + (warmup + span) / 1000)
                if found:
                    results.setdefault((scene, runner.name), []).append(found)
        loads.append(load_average())
    standin.stop()

    def median(scene, name, key):
        found = results.get((scene, name))
        values = [r[key] for r in found or [] if key in r]
        return statistics.median(values) if values else float("nan")

    def ratio(a, b):
        return f"{a / b:.2f}" if a == a and b == b and b else "-"

    print(f"frame rate: {runs} runs each, median; {warmup} ms warm-up, then {span} ms counted;"
          f" load average (1 min) {' -> '.join(loads)}")
    print("CPU ms/frame: processor time of the runner's processes and the X server per drawn"
          " frame (steadier than frames/s on a busy machine)")
    for scene in scenes:
        print(f"\n{SCENES[scene][0]}")
        print(f"{'':28}{'frames/s':>9}  {'runs':<22}{'CPU ms/frame':>13}{'PSS MiB':>9}"
              "  size, WebGL renderer")
        for runner in runners:
            found = results.get((scene, runner.name))
            if not found:
                print(f"{runner.name:28}{'-':>9}")
                continue
            spread = " ".join(f"{r['fps']:.1f}" for r in found)
            first = found[0]
            print(f"{runner.name:28}{median(scene, runner.name, 'fps'):9.1f}  {spread:<22}"
                  f"{median(scene, runner.name, 'cpu_ms'):13.1f}"
                  f"{median(scene, runner.name, 'pss'):9.0f}  {first['width']}x{first['height']}"
                  f"@{first['dpr']}  {first.get('renderer') or '-'}")

    # The side-by-side summary.
    names = [r.name for r in runners]
    baselines = "MiniBrowser" in names
    for key, title in (("fps", "frames/s"), ("cpu_ms", "CPU ms per frame"), ("pss", "PSS MiB")):
        print(f"\nsummary: {title}, median")
        head = f"{'scene':12}" + "".join(f"{n[:22]:>23}" for n in names)
        if baselines:
            head += f"{'app/chromium':>14}{'app/Mini':>10}"
        print(head)
        for scene in scenes:
            line = f"{scene:12}" + "".join(f"{median(scene, n, key):23.1f}" for n in names)
            if baselines:
                line += (f"{ratio(median(scene, 'app', key), median(scene, 'chromium', key)):>14}"
                         f"{ratio(median(scene, 'app', key), median(scene, 'MiniBrowser', key)):>10}")
            print(line)
    levers = [n for n in names[1:] if n not in ("MiniBrowser", "chromium")]
    if levers:
        print("\nlevers: the app with the lever / the app as built (frames/s; CPU ms per frame)")
        for n in levers:
            print(f"{n:28}" + "".join(
                f"{scene} {ratio(median(scene, n, 'fps'), median(scene, 'app', 'fps'))};"
                f"{ratio(median(scene, n, 'cpu_ms'), median(scene, 'app', 'cpu_ms'))}  "
                for scene in scenes))

if __name__ == "__main__":
    main()
