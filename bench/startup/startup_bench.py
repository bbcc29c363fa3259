"""Start-up benchmark: the app beside WebKitGTK's MiniBrowser, against the
same local stand-in game page, several runs each, interleaved.

For each run: the time from process start to the game page's load event
(the page reports it to the stand-in), and the peak memory (PSS) of the
whole process tree (UI, web and network processes) up to one second after
the load. Prints the medians side by side and the ratios app / MiniBrowser.

Run through: bench/startup/run.sh [BUILD_DIR] [RUNS]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

from harness import REPORT_JS, WORK, AppRun, StandIn, page

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
GAME = page(
    REPORT_JS
    + "<script>addEventListener('load', function () { report('load', {}); });</script>"
    "<h1>Varnholt</h1>",
    title="Varnholt",
)


def tree(pid):
    """The process and all its descendants."""
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        try:
            with open(f"/proc/{current}/task/{current}/children") as f:
                queue.extend(int(child) for child in f.read().split())
        except OSError:
            pass
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(command, env, standin):
    with standin.lock:
        standin.reports.clear()
        standin.requests.clear()
    begin = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak, loaded_at = 0, None
    deadline = begin + 30
    while time.monotonic() < deadline:
        sample = {p: pss_kib(p) for p in tree(process.pid)}
        if sum(sample.values()) > peak:
            peak = sum(sample.values())
            if os.environ.get("VH_BENCH_DETAIL"):
                detail = {open(f"/proc/{p}/comm").read().strip() + str(p): v // 1024 for p, v in sample.items() if os.path.exists(f"/proc/{p}/comm")}
        if loaded_at is None and standin.reports_of("load"):
            loaded_at = time.monotonic()
        if loaded_at is not None and time.monotonic() - loaded_at > 1.0:
            break
        time.sleep(0.02)
    # The report's arrival stands for the load event; both programs pay the same report trip.
    with standin.lock:
        arrival = [r.time for r in standin.requests if r.path == "/__report"]
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    if os.environ.get("VH_BENCH_DETAIL"):
        print(command[0].split("/")[-1], detail)
    if not arrival:
        raise RuntimeError(f"{command[0]} never loaded the game page")
    return (arrival[0] - begin) * 1000.0, peak / 1024.0


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    standin = StandIn().start()
    standin.routes["/play"] = (200, {}, GAME)
    results = {"app": [], "MiniBrowser": []}
    for _ in range(runs):
        app = AppRun()
        results["app"].append(measure([app.binary], app.environment(), standin))
        other = AppRun()  # a fresh home for the baseline too
        results["MiniBrowser"].append(
            # Full screen too: the app's first window is, and drawing area costs memory.
            measure([MINIBROWSER, "--full-screen", "https://varnholt.example/play"],
                    other.environment(), standin)
        )
    standin.stop()

    def medians(name):
        times = [t for t, _ in results[name]]
        peaks = [m for _, m in results[name]]
        return statistics.median(times), statistics.median(peaks)

    app_time, app_peak = medians("app")
    base_time, base_peak = medians("MiniBrowser")
    print(f"start-up to game page load, {runs} runs each (median)")
    print(f"{'':14}{'load (ms)':>12}{'peak PSS (MiB)':>18}")
    print(f"{'app':14}{app_time:12.0f}{app_peak:18.1f}")
    print(f"{'MiniBrowser':14}{base_time:12.0f}{base_peak:18.1f}")
    print(f"{'app / Mini':14}{app_time / base_time:12.2f}{app_peak / base_peak:18.2f}   (goal <= 1.15 each)")


if __name__ == "__main__":
    main()
