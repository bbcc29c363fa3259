"""Where a frame's time goes: runs one scene in one runner (see
frames_bench.py), samples the whole machine with perf (cpu-clock, no
hardware counters needed) while the scene runs, and prints the CPU time per
drawn frame by process, thread and library, and in the breakdown of the
README (JavaScript, WebGL drawing, compositing, hand-over, GTK painting,
the X server).

Run through: bench/frames/profile.sh [BUILD_DIR] SCENE RUNNER [NAME=VALUE...]
  RUNNER: app, MiniBrowser or chromium; NAME=VALUE: environment of the run.
Leaves perf.data and the report in /tmp/vh-frames-profile/RUNNER-SCENE/.
"""

import collections
import re
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from frames_bench import scene_page, serve_engines, x_server  # noqa: E402
from harness import StandIn  # noqa: E402
from runners import Runner, load_average, stop, tree  # noqa: E402

WARMUP_MS, SPAN_MS = 3000, 7000
SAMPLE_S = 5
RATE = 999

MESA = ("swrast", "gallium", "libLLVM", "libGL", "libEGL", "glapi", "libgbm")
# Chromium's threads that run the page's script and those that draw.
CHROMIUM_MAIN = ("chromium", "CrRendererMain")


def category(role, thread, dso):
    """The kind of work of one sample: its process, thread and library."""
    if role == "Xvfb":
        return "X server (Xvfb): taking the frame in, copying it to the screen"
    if thread.startswith("llvmpipe"):
        return "WebGL/GL rasterising: Mesa llvmpipe threads (fragment shaders)"
    if "swiftshader" in dso.lower() or thread.startswith(("SwiftShader", "vk_")):
        return "WebGL rasterising: SwiftShader (chromium)"
    if dso == "[kernel.kallsyms]":
        return f"kernel, {role} process (scheduling, memory, sockets)"
    if role == "web":
        if thread.startswith("WebKitWebProces"):
            if dso in ("[JIT]", "[unknown]") or "javascriptcore" in dso:
                return "JavaScript (JavaScriptCore), with llvmpipe's vertex shaders"
            if any(k in dso for k in MESA):
                return "WebGL: Mesa on the page's thread (state, draw set-up)"
            if "webkit2gtk" in dso:
                return "WebKit on the page's thread (DOM, WebGL binding, painting)"
            return f"page's thread, {dso}"
        if any(k in dso for k in MESA):
            return f"Mesa in WebKit's {thread} thread (compositing)"
        return f"WebKit's {thread} thread ({dso})"
    if role == "ui":
        if "webkit2gtk" in dso:
            return "UI process: WebKit taking the frame over"
        if any(k in dso for k in ("gtk", "gdk", "cairo", "pixman")):
            return "UI process: GTK painting (cairo, pixman)"
        if "libX" in dso or "xcb" in dso:
            return "UI process: X client library (upload to the X server)"
        if any(k in dso for k in MESA):
            return "UI process: Mesa (GL)"
        return f"UI process: {dso}"
    if role == "renderer":
        if thread in CHROMIUM_MAIN or thread.startswith("CrRendererMain"):
            return "JavaScript and Blink (chromium's page thread)"
        return f"chromium page process: {thread}"
    if role == "gpu":
        return f"chromium GPU process: {thread} ({dso})"
    return f"{role}: {thread} ({dso})"


def roles(pid):
    """pid -> role of every process of the runner's tree."""
    found = {}
    for member in tree(pid):
        try:
            with open(f"/proc/{member}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            with open(f"/proc/{member}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        text = b" ".join(argv).decode(errors="replace")
        if member == pid:
            role = "ui"
        elif comm.startswith("WebKitWebProces"):
            role = "web"
        elif comm.startswith("WebKitNetworkPr"):
            role = "network"
        elif "--type=renderer" in text:
            role = "renderer"
        elif "--type=gpu-process" in text:
            role = "gpu"
        elif "--type=" in text:
            role = "other"
        else:
            role = comm
        found[member] = role
    return found


def main():
    scene, kind = sys.argv[1], sys.argv[2]
    env = dict(item.split("=", 1) for item in sys.argv[3:])
    runner = Runner(kind, kind, env)
    out = f"/tmp/vh-frames-profile/{kind}-{scene}" + ("-" + "-".join(sys.argv[3:]) if env else "")
    out = out.replace("=", "_")
    os.makedirs(out, exist_ok=True)
    standin = StandIn(fallback=serve_engines).start()
    standin.routes["/play"] = (200, {}, scene_page(scene, WARMUP_MS, SPAN_MS))
    argv, run_env = runner.command()
    load_before = load_average()
    process = subprocess.Popen(argv, env=run_env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        # Sampled inside the span the page counts, so that its frame rate
        # is that of the samples.
        deadline = time.monotonic() + 30 + WARMUP_MS / 1000
        while time.monotonic() < deadline and not standin.reports_of("counting"):
            time.sleep(0.1)
        time.sleep(0.5)
        members = roles(process.pid)
        server = x_server()
        if server:
            members[server] = "Xvfb"
        pids = ",".join(str(p) for p in members)
        for _ in range(3):  # perf gives up when a thread ends while it attaches
            recorded = subprocess.run(["perf", "record", "-e", "cpu-clock", "-F", str(RATE), "-g",
                                       "-p", pids, "-o", f"{out}/perf.data", "--", "sleep",
                                       str(SAMPLE_S)], capture_output=True, text=True)
            if recorded.returncode == 0:
                break
        if recorded.returncode != 0:
            sys.exit(f"perf record failed ({pids}): {recorded.stderr.strip()}")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not standin.reports_of("frames"):
            time.sleep(0.1)
        found = standin.reports_of("frames")
    finally:
        stop(process)
        standin.stop()
    fps = found[0]["fps"] if found else float("nan")
    frames = fps * SAMPLE_S
    report = subprocess.run(
        ["perf", "report", "-i", f"{out}/perf.data", "--stdio", "--no-children", "-g", "none",
         "--sort", "pid,comm,dso", "--percent-limit", "0.2", "-F", "sample,pid,comm,dso"],
        capture_output=True, text=True).stdout
    with open(f"{out}/by-thread-dso.txt", "w") as f:
        f.write(report)
    symbols = subprocess.run(
        ["perf", "report", "-i", f"{out}/perf.data", "--stdio", "--no-children", "-g", "none",
         "--sort", "comm,dso,sym", "--percent-limit", "0.5"], capture_output=True, text=True).stdout
    with open(f"{out}/by-symbol.txt", "w") as f:
        f.write(symbols)

    # Samples are 1/RATE s of one processor each.
    ms = 1000.0 / RATE
    by_role, by_thread, by_category = collections.Counter(), collections.Counter(), collections.Counter()
    total = 0
    lines = subprocess.run(["perf", "script", "-i", f"{out}/perf.data", "-F", "pid,tid,comm,ip,dso",
                            "-G"], capture_output=True, text=True).stdout
    sample = re.compile(r"^\s*(.*?)\s+(\d+)/(\d+)\s+[0-9a-f]+\s+\((.*)\)\s*$")
    for line in lines.splitlines():
        found_line = sample.match(line)
        if not found_line:
            continue
        comm, pid, dso = found_line.group(1), int(found_line.group(2)), found_line.group(4)
        dso = os.path.basename(dso)
        if dso.startswith("perf-") and dso.endswith(".map"):
            dso = "[JIT]"
        role = members.get(pid, "?")
        total += 1
        by_role[role] += 1
        by_thread[(role, comm)] += 1
        by_category[category(role, comm, dso)] += 1

    def per_frame(samples):
        return samples * ms / frames if frames else float("nan")

    print(f"{kind}, scene {scene}, {' '.join(sys.argv[3:]) or 'as built'}: {fps:.1f} frames/s;"
          f" {total * ms / SAMPLE_S / 1000:.2f} processors busy over {SAMPLE_S} s;"
          f" load average {load_before}")
    print(f"CPU ms per frame: {per_frame(total):.1f} (a frame at 60/s leaves 16.7 ms of a processor)")
    print("\nby process")
    for role, samples in by_role.most_common():
        print(f"  {role:22}{per_frame(samples):8.1f} ms")
    print("\nby thread")
    for (role, comm), samples in by_thread.most_common(16):
        print(f"  {role + ': ' + comm:40}{per_frame(samples):8.1f} ms")
    print("\nby kind of work")
    for name, samples in by_category.most_common(24):
        print(f"  {name:66}{per_frame(samples):8.1f} ms")
    print(f"\n(perf data and reports in {out})")


if __name__ == "__main__":
    main()
