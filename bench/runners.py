"""What the benchmarks share: the three programs they compare, each started
the same way from a fresh home, and the memory of a process tree.

Runs inside the end-to-end setting (tests/e2e/run.sh BUILD --script FILE),
where the stand-in answers for the game's hosts.
"""

import os
import shutil
import subprocess
import tempfile
import time

from harness import WORK, AppRun

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
GAME_URL = "https://varnholt.example/play"


def chromium_trust(home):
    """Chromium trusts the test CA through its own certificate store (it does
    not read the system bundle the stand-in's CA was added to)."""
    nssdb = os.path.join(home, ".pki", "nssdb")
    os.makedirs(nssdb, exist_ok=True)
    subprocess.run(["certutil", "-N", "-d", "sql:" + nssdb, "--empty-password"], check=True,
                   capture_output=True)
    subprocess.run(["certutil", "-A", "-d", "sql:" + nssdb, "-n", "Varnholt test CA",
                    "-t", "C,,", "-i", os.path.join(WORK, "ca.crt")], check=True, capture_output=True)


class Runner:
    """One program under test: a name, and how to start it in a fresh home."""

    def __init__(self, name, kind, env=None, binary="varnholt"):
        self.name = name
        self.kind = kind  # "app", "MiniBrowser" or "chromium"
        self.extra_env = env or {}
        self.binary = binary  # the app's: in the build, or a path to another build's

    def command(self, url=GAME_URL):
        """(argv, environment) for one run from a fresh home."""
        run = AppRun(self.binary, env=self.extra_env, observe=False)
        env = run.environment()
        if self.kind == "app":
            return [run.binary], env
        if self.kind == "MiniBrowser":
            # Full screen like the app's first window: the drawn area costs time and memory.
            return [MINIBROWSER, "--full-screen", url], env
        chromium_trust(run.home)
        profile = tempfile.mkdtemp(prefix="chromium.", dir=run.home)
        return [
            CHROMIUM,
            "--no-sandbox",  # the tests run as root
            "--enable-unsafe-swiftshader",  # WebGL without a GPU
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",  # a closed network: nothing else to reach
            "--password-store=basic",
            "--user-data-dir=" + profile,
            "--kiosk",  # full screen: --start-fullscreen keeps an --app window at its own size
            "--app=" + url,
        ], env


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


def tree_pss_mib(pid):
    return sum(pss_kib(p) for p in tree(pid)) / 1024.0


def stop(process):
    """Ends a program and every process it started."""
    members = tree(process.pid)
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    for pid in members[1:]:
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    time.sleep(0.3)  # let the next run start on a quiet machine


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]
