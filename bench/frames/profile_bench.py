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
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from frames_bench import SCENES, scene_page, serve_engines  # noqa: E402
from harness import StandIn  # noqa: E402
from runners import Runner, load_average, stop, tree  # noqa: E402

WARMUP_MS, SPAN_MS = 3000, 6000
SAMPLE_S = 5
RATE = 999

# (category, test on (process role, thread, library)); the first that matches.
CATEGORIES = [
    ("X server (Xvfb: upload and copy to the screen)", lambda r, t, d: r == "Xvfb"),
    ("WebGL drawing: Mesa llvmpipe rasteriser threads",
     lambda r, t, d: t.startswith("llvmpipe")),
    ("WebGL drawing: Mesa / LLVM on the calling thread",
     lambda r, t, d: any(k in d for k in ("gallium", "dri", "LLVM", "libGL", "libEGL", "glapi"))),
    ("SwiftShader (chromium's WebGL)", lambda r, t, d: "swiftshader" in d.lower()
     or "libvk_swiftshader" in d or "libGLESv2" in d or "libEGL" in d),
    ("JavaScript (JavaScriptCore / V8, interpreter and JIT)",
     lambda r, t, d: r == "web" and ("javascriptcore" in d or d in ("[unknown]", "[JIT] tid"))
     or r == "renderer" and t == "chromium"),
    ("Skia painting (canvas 2D, layers)", lambda r, t, d: "skia" in d.lower()),
    ("pixel copies (memcpy, pixman)", lambda r, t, d: "libc.so" in d or "pixman" in d),
    ("GTK / cairo painting in the UI process",
     lambda r, t, d: r == "ui" and any(k in d for k in ("gtk", "gdk", "cairo", "glib", "gobject"))),
    ("X client library (UI process)", lambda r, t, d: "libX" in d or "libxcb" in d),
    ("kernel", lambda r, t, d: d == "[kernel.kallsyms]"),
]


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
        # Wait until the scene draws (the page asked for an engine file or
        # the stand-in served the game page), then past the warm-up.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not standin.requests_for(path="/play"):
            time.sleep(0.1)
        time.sleep(WARMUP_MS / 1000 + 1.5)
        members = roles(process.pid)
        # This display's X server: the one listening in this network namespace.
        display = os.environ["DISPLAY"].lstrip(":").split(".")[0]
        sockets = subprocess.run(["ss", "-xlpn"], capture_output=True, text=True).stdout
        for line in sockets.splitlines():
            if f"X11-unix/X{display} " in line + " " and "pid=" in line:
                members.setdefault(int(line.split("pid=")[1].split(",")[0]), "Xvfb")
        pids = ",".join(str(p) for p in members)
        subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", str(RATE), "-g",
                        "-p", pids, "-o", f"{out}/perf.data", "--", "sleep", str(SAMPLE_S)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
    for line in report.splitlines():
        parts = line.split()
        if not parts or line.startswith("#") or not parts[0].isdigit():
            continue
        samples = int(parts[0])
        pid_comm = parts[1]  # "pid:comm"
        pid = int(pid_comm.split(":", 1)[0])
        comm = parts[2] if len(parts) > 3 else ""
        dso = parts[-1]
        role = members.get(pid, "?")
        total += samples
        by_role[role] += samples
        by_thread[(role, comm)] += samples
        for name, test in CATEGORIES:
            if test(role, comm, dso):
                by_category[name] += samples
                break
        else:
            by_category[f"other ({role}: {dso})"] += samples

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
    for (role, comm), samples in by_thread.most_common(14):
        print(f"  {role + ': ' + comm:40}{per_frame(samples):8.1f} ms")
    print("\nby kind of work")
    for name, samples in by_category.most_common(16):
        print(f"  {name:58}{per_frame(samples):8.1f} ms")
    print(f"\n(perf data and reports in {out})")


if __name__ == "__main__":
    main()
