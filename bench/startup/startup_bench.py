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

With --game first among the arguments it starts a real game instead (see
game_main): pixi.js from npm, sprite sheets and sound banks cached for a
year, a first start from an empty profile and a second one from the profile
the first left, to the first frame drawn with the sheets.
"""

import os
import random
import statistics
import struct
import subprocess
import sys
import threading
import time
import zlib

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


# ---------------------------------------------------------------------------
# A real game's first and second start.
#
# The game page (game.html) loads pixi.js 8 (bench/frames/package-lock.json),
# SHEETS PNG sprite sheets and BANKS binary sound banks of about 1 MiB each,
# all served as game sites serve their built files (cacheable for a year,
# immutable), makes textures of the sheets and draws them all in one frame.
# Per start, from the exec:
# - game frame: the page's own clock in the animation frame after the one
#   that drew the sheets, reported to the stand-in;
# - on screen: the first time the middle column of the screen shows the
#   sheets (their colour over most of it), read from the X server;
# - memory: PSS of the whole process tree one second after the frame;
# - fetched again: bytes of the engine, sheets and banks the stand-in sent
#   on a second start (all of it was cacheable).
# The first start runs from an empty home; the second from the home the
# first left. Each round starts every runner once from empty, then every
# runner again from its profile, in an order turned every round.

SHEETS = 16
BANKS = 16
SHEET_SIDE = 740  # about 1 MiB of PNG at the noise below
BANK_BYTES = 1 << 20
SHEET_BASE = (40, 200, 90)  # plus 0-31 of noise on each channel
SHEET_MIDDLE = tuple(c + 16 for c in SHEET_BASE)
IMMUTABLE = "public, max-age=31536000, immutable"
ENGINE_PATH = "/engines/pixi.js/dist/pixi.min.js"


def sheet_png(seed, side=SHEET_SIDE):
    """An RGBA PNG of the sheet colour with noise that does not compress away."""
    noise = random.Random(seed)
    pixels = bytearray(side * side * 4)
    for channel, base in enumerate(SHEET_BASE):
        table = bytes(base + (n & 31) for n in range(256))
        pixels[channel::4] = noise.randbytes(side * side).translate(table)
    pixels[3::4] = b"\xff" * (side * side)
    stride = side * 4
    raw = b"".join(b"\0" + bytes(pixels[y * stride:(y + 1) * stride]) for y in range(side))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def shows_sheets(column):
    return sum(near(pixel, SHEET_MIDDLE, 24) for _, pixel in column) * 2 >= len(column)


class Served:
    """Counts what the stand-in sends of the cacheable files."""

    def __init__(self):
        self.bytes = 0
        self.requests = 0
        self.pages = []  # (monotonic time, Sec-Fetch-Mode) of each request for the page
        self.lock = threading.Lock()  # the stand-in answers on many threads

    def route(self, kind, content):
        def answer(request):
            with self.lock:
                self.bytes += len(content)
                self.requests += 1
            return 200, {"Content-Type": kind, "Cache-Control": IMMUTABLE}, content
        return answer


def game_page():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "game.html")) as f:
        text = f.read()
    return text.replace("@SHEETS@", str(SHEETS)).replace("@BANKS@", str(BANKS))


def game_routes(standin, served):
    engines = os.environ.get("VH_FRAMES_ENGINES", "")
    with open(os.path.join(engines, ENGINE_PATH[len("/engines/"):]), "rb") as f:
        standin.routes[ENGINE_PATH] = served.route("text/javascript", f.read())
    total = 0
    for k in range(SHEETS):
        content = sheet_png(k)
        total += len(content)
        standin.routes[f"/assets/sheet-{k}.png"] = served.route("image/png", content)
    for k in range(BANKS):
        content = random.Random(1000 + k).randbytes(BANK_BYTES)
        total += len(content)
        standin.routes[f"/assets/bank-{k}.bin"] = served.route("application/octet-stream", content)
    page = game_page()

    def play(request):
        served.pages.append((time.monotonic(), request.headers.get("Sec-Fetch-Mode", "")))
        return 200, {}, page
    standin.routes["/play"] = play
    return total


def cpu_times(cpus):
    """(busy, all) jiffies of these processors."""
    busy = whole = 0
    with open("/proc/stat") as f:
        for line in f:
            name, *fields = line.split()
            if name.startswith("cpu") and name[3:].isdigit() and int(name[3:]) in cpus:
                values = [int(v) for v in fields]
                idle = values[3] + values[4]
                whole += sum(values[:8])
                busy += sum(values[:8]) - idle
    return busy, whole


def measure_game(runner, standin, screen, served, home=None, wrap=()):
    standin.reports.clear()
    served.bytes = served.requests = 0
    served.pages.clear()
    argv, env = runner.command(home=home)
    argv = list(wrap) + argv
    before_column = screen.column()
    begin_wall, begin = time.time(), time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    on_screen = reported_at = None
    try:
        while True:
            now = time.monotonic()
            if now > begin + 90:
                raise RuntimeError(f"{runner.name} never drew the game's frame")
            found = standin.reports_of("frame")
            if found and reported_at is None:
                reported_at = now
            if on_screen is None:
                column = screen.column()
                if column != before_column and shows_sheets(column):
                    on_screen = (time.monotonic() - begin) * 1000.0
            # The screen shows the frame by the report, or a moment after it.
            if found and (on_screen is not None or now > reported_at + 5):
                break
        time.sleep(1.0)
        memory = tree_pss_mib(process.pid)
    finally:
        stop(process)
    report = found[0]
    origin = (report["origin"] / 1000.0 - begin_wall) * 1000.0

    def asked(mode):
        times = [(at - begin) * 1000.0 for at, kind in served.pages if kind == mode]
        return times[0] if times else None
    # The page's clock from its navigation on, set against the exec.
    timeline = {"check": asked("no-cors"), "page": asked("navigate"), "origin": origin}
    timeline.update({name: origin + value for name, value in report["marks"].items()})
    return {"frame": timeline["frame"], "screen": on_screen, "pss": memory,
            "again": served.bytes, "requests": served.requests, "timeline": timeline}, env["HOME"]


def game_main(args):
    runs = int(args[0]) if args else 5
    runners = [Runner("app", "app")]
    for number, folder in enumerate(filter(None, os.environ.get("VH_BENCH_BASELINE", "").split(":"))):
        runners.append(Runner("app (base)" if number == 0 else f"app (base {number + 1})", "app",
                              binary=os.path.join(os.path.abspath(folder), "varnholt")))
    runners.append(Runner("app no-sandbox", "app", {"VARNHOLT_SANDBOX": "0"}))
    # Levers to try: VH_BENCH_LEVERS="NAME:VAR=VALUE,VAR=VALUE;NAME:..." runs
    # the app as "app NAME" with those variables (selected by NAME).
    for lever in filter(None, os.environ.get("VH_BENCH_LEVERS", "").split(";")):
        name, _, settings = lever.partition(":")
        runners.append(Runner(f"app {name}", "app", dict(
            pair.split("=", 1) for pair in settings.split(",") if pair)))
    runners += [Runner("MiniBrowser", "MiniBrowser"), Runner("chromium --app", "chromium")]
    wanted = args[1:] or ["app", "base", "MiniBrowser", "chromium"]
    runners = [r for r in runners if r.name.split()[0] in wanted or r.name.split()[-1] in wanted
               or r.name.strip("()").split()[-1] in wanted]
    standin = StandIn().start()
    served = Served()
    total = game_routes(standin, served)
    screen = Screen()
    cpus = sorted(os.sched_getaffinity(0))
    loads = [load_average()]
    busy_before = cpu_times(set(cpus))
    results = {(r.name, start): [] for r in runners for start in ("first", "second")}
    for round_ in range(runs):
        order = runners[round_ % len(runners):] + runners[:round_ % len(runners)]
        homes = {}
        for runner in order:
            result, homes[runner.name] = measure_game(runner, standin, screen, served)
            results[(runner.name, "first")].append(result)
        for runner in order:
            result, _ = measure_game(runner, standin, screen, served, homes[runner.name])
            results[(runner.name, "second")].append(result)
    loads.append(load_average())
    busy_after = cpu_times(set(cpus))
    standin.stop()

    def median(name, start, key):
        values = [r[key] for r in results[(name, start)] if r[key] is not None]
        return statistics.median(values) if values else float("nan")

    share = (busy_after[0] - busy_before[0]) / max(1, busy_after[1] - busy_before[1])
    print(f"game start-up, {runs} rounds (median, ms from exec), {screen.width}x{screen.height};"
          f" {SHEETS} sheets + {BANKS} banks + pixi.js = {total / 1048576:.1f} MiB cacheable;"
          f" processors {','.join(map(str, cpus))} busy {share:.0%} (the runs included);"
          f" load average {' -> '.join(loads)}")
    for start in ("first", "second"):
        print(f"\n{start} start{'' if start == 'first' else ' (the profile of the first)'}")
        print(f"{'':16}{'game frame':>11}{'on screen':>11}{'PSS MiB':>9}{'fetched':>15}"
              "   game frames (ms)")
        for runner in runners:
            rows = results[(runner.name, start)]
            again = max(r["again"] for r in rows) / 1048576
            spread = " ".join(f"{r['frame']:.0f}" for r in rows)
            print(f"{runner.name:16}{median(runner.name, start, 'frame'):11.0f}"
                  f"{median(runner.name, start, 'screen'):11.0f}"
                  f"{median(runner.name, start, 'pss'):9.0f}"
                  f"{again:11.1f} MiB   {spread}")
        print("  timeline (median ms from exec): the launcher's request, the game page's"
              " request, its navigation's start (the page's clock), the engine running,"
              " its renderer made, the sheets' textures, the frame")
        steps = ("check", "page", "origin", "engine", "renderer", "textures", "frame")
        for runner in runners:
            rows = [r["timeline"] for r in results[(runner.name, start)]]
            cells = []
            for step in steps:
                values = [row[step] for row in rows if row.get(step) is not None]
                cells.append(f"{statistics.median(values):7.0f}" if values else f"{'-':>7}")
            print(f"  {runner.name:16}" + "".join(cells))
        names = [r.name for r in runners]
        for base in ("MiniBrowser", "chromium --app"):
            if base not in names:
                continue
            print(f"  as parts of {base}'s: " + "; ".join(
                f"{name} frame {median(name, start, 'frame') / median(base, start, 'frame'):.2f}"
                f" screen {median(name, start, 'screen') / median(base, start, 'screen'):.2f}"
                f" PSS {median(name, start, 'pss') / median(base, start, 'pss'):.2f}"
                for name in names if name != base))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--game"]:
        game_main(sys.argv[2:])
    else:
        main()
