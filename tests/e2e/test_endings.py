"""What the game stored outlives every ending the app sees coming, end to
end: the game page keeps a row of marks in local storage, IndexedDB, a cookie
and the Cache API, adds one at each load and reports it once the write has
returned; the app is ended at once or a few hundred milliseconds later, and
the next load must find every reported mark in all four."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from harness import (DESKTOP, REPORT_JS, SYSTEM_PYTHON, WORK, AppTestCase, close_window,
                     descendants, page, store_language, wait_for, x)
from test_recovery import web_processes

STORES = ("local", "idb", "cookie", "cache")

# Reads the four rows, reports them, adds this load's mark to each and
# reports the mark once every write has returned (the IndexedDB transaction
# completed, the cache's put resolved).
MARKS_JS = """
<script>
async function marks() {
  const got = {};
  got.local = localStorage.getItem('marks') || '';
  got.cookie = (document.cookie.match(/(?:^|; )marks=([^;]*)/) || [null, ''])[1];
  const db = await new Promise((ok, no) => {
    const open = indexedDB.open('vh', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('m');
    open.onsuccess = () => ok(open.result);
    open.onerror = () => no(open.error);
  });
  got.idb = await new Promise((ok) => {
    const get = db.transaction('m').objectStore('m').get('marks');
    get.onsuccess = () => ok(get.result || '');
  });
  const cache = await caches.open('vh');
  const hit = await cache.match('/marks');
  got.cache = hit ? await hit.text() : '';
  got.tick = +(localStorage.getItem('tick') || 0);
  await report('load', got);
  // As a game that saves all the time: a local storage write every 100 ms,
  // so that the last one is always younger than the web view's commit.
  let tick = got.tick;
  setInterval(() => { localStorage.setItem('tick', ++tick); report('tick', tick); }, 100);
  const mark = Math.random().toString(36).slice(2, 8) + '.';
  await report('writing', mark);
  localStorage.setItem('marks', got.local + mark);
  document.cookie = 'marks=' + got.cookie + mark + '; max-age=86400; path=/; secure';
  await new Promise((ok, no) => {
    const write = db.transaction('m', 'readwrite');
    write.objectStore('m').put(got.idb + mark, 'marks');
    write.oncomplete = ok;
    write.onerror = () => no(write.error);
  });
  await cache.put('/marks', new Response(got.cache + mark));
  report('stored', mark);
}
addEventListener('load', () => marks().catch((e) => report('failed', String(e))));
</script>
"""

ANSWERS = b'{"https://varnholt.example":{"notifications":true}}'

GAME = page(REPORT_JS + MARKS_JS + "<h1>The game</h1>", title="Varnholt")

# Rounds per ending, half ended at once and half after DELAY_MS: a write lost
# one time in five shows with a chance of 1 - 0.8^10 (nine in ten).
ROUNDS = 10
DELAY_MS = 300


class Marks:
    """What each store must hold, and the count of marks kept and tried."""

    def __init__(self):
        self.expected = dict.fromkeys(STORES, "")
        self.kept = dict.fromkeys(STORES, 0)
        self.tried = 0
        self.lost = []

    def check(self, got, mark, promised, case):
        """got: the rows a load read; mark: the one the load before wrote,
        promised once all its writes had returned to the page."""
        for store in STORES:
            want = self.expected[store] + mark
            if got[store] == want:
                self.kept[store] += promised
            elif promised or got[store] != self.expected[store]:
                self.lost.append((case, store, got[store], want))
            # Go on from what is there, so that each round counts alone.
            self.expected[store] = got[store]
        self.tried += promised

    def summary(self):
        return ", ".join(f"{store} {self.kept[store]}/{self.tried}" for store in STORES)


class StorageTestCase(AppTestCase):
    def setUp(self):
        super().setUp()
        self.standin.routes["/play"] = (200, {}, GAME)
        self.ticks = []  # (the tick a load read, the last one written before)

    def ticks_lost(self):
        return [(read, written) for read, written in self.ticks if read < written]

    def start(self, home=None, **kwargs):
        run = self.app(home=home, **kwargs)
        if not os.path.exists(run.state_file):
            store_language(run, "en")
            with open(os.path.join(run.config_dir, "permissions.json"), "wb") as f:
                f.write(ANSWERS)
        run.seen = {kind: len(self.standin.reports_of(kind))
                    for kind in ("load", "writing", "stored")}
        return run.start()

    def again(self, run, killed=False, **kwargs):
        """The next start, once the app has ended with status 0 (or was
        killed), no line on the storage's time limit and none of its web
        view's processes left: the desktop ends those at once when a session
        ends."""
        status = run.wait(timeout=30)
        if not killed:
            self.assertEqual(status, 0, run.errors())
        left = [pid for pid in run.web if alive(pid)]
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        self.assertNotIn("not written back", run.errors())
        # The window's state written anew at this ending, in the app's own
        # form (the test writes its own with spaces, see rounds), and the
        # player's answers as they were.
        self.assertIn(b'"lang":"en"', run.state())
        if run.extra_env.get("VARNHOLT_PROBE_QUIT"):
            store_language(run, "en")  # the probe's ending must write it anew
        with open(os.path.join(run.config_dir, "permissions.json"), "rb") as f:
            self.assertEqual(f.read(), ANSWERS)
        run.stop()
        return self.start(run.home, **kwargs), left

    def load(self, run):
        """What this run's load read, the mark it wrote, and whether all its
        writes returned before the app ended; None before the page read."""
        reports = self.standin.reports_of

        def arrived(kind):
            return len(reports(kind)) > run.seen[kind]

        def reported(kind):
            wait_for(lambda: arrived(kind) or reports("failed") or run.process.poll() is not None,
                     timeout=30, message=f"the game's {kind} report")
            self.assertEqual(reports("failed"), [])
            return reports(kind)[run.seen[kind]] if arrived(kind) else None

        got = reported("load")
        if got is not None:
            # Every tick written before the app ended is there.
            with self.standin.lock:
                every = [data for _, data in self.standin.reports if isinstance(data, dict)]
            loads = [i for i, data in enumerate(every) if data.get("kind") == "load"]
            ticks = [data["data"] for data in every[:loads[run.seen["load"]]]
                     if data.get("kind") == "tick"]
            self.ticks.append((got["tick"], max(ticks, default=0)))
        mark = reported("writing") if got is not None else None
        stored = mark is not None and reported("stored") == mark
        # The web view's processes as they are now: those left at the end.
        run.web = descendants(run.process.pid)
        for kind in run.seen:
            run.seen[kind] = len(reports(kind))
        return got, mark or "", stored

    def rounds(self, name, end, in_run=0, killed=False, **kwargs):
        """ROUNDS rounds of: the game loads, stores a mark, and end(run) ends
        the app at once or DELAY_MS later. With in_run, end leaves the app
        running and brings the game back in it, and every in_run rounds the
        window is closed, so that the next start reads the rows as well.
        With killed, end kills what is left of the app, as a desktop does."""
        marks = Marks()
        left = []
        self.ticks = []
        run = self.start(**kwargs)
        got, mark, stored = self.load(run)
        if got is not None:
            marks.check(got, "", True, "first load")

        def next_load(case):
            nonlocal got, mark, stored
            got, next_mark, next_stored = self.load(run)
            if got is not None:
                marks.check(got, mark, stored, case)
                mark, stored = next_mark, next_stored
            # else nothing was read, and the mark before is still to be found

        for round_ in range(ROUNDS):
            delay = 0 if round_ % 2 == 0 else DELAY_MS
            if not in_run and not run.extra_env.get("VARNHOLT_PROBE_QUIT"):
                os.remove(run.state_file)  # the probe may have ended already
            moment(delay)
            end(run)
            if not in_run:
                run, gone = self.again(run, killed, **kwargs)
                left += gone
            next_load((round_, delay))
            if in_run and (round_ + 1) % in_run == 0:
                self.assertEqual(close_window(run, timeout=30), 0, run.errors())
                run, gone = self.again(run, **kwargs)
                left += gone
                next_load((round_, "close"))
        run.stop()  # before the next case's window
        ticks = f"the last tick {len(self.ticks) - len(self.ticks_lost())}/{len(self.ticks)}"
        sys.stderr.write(f"\n  {name}: kept {marks.summary()}, {ticks}; web view processes left"
                         f" at the end: {len(left)}\n")
        self.assertEqual(marks.lost, [], f"{name}: kept {marks.summary()}")
        self.assertEqual(self.ticks_lost(), [], f"{name}: kept {ticks}")
        self.assertEqual(left, [], "web view processes outlived the app")
        return marks


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def alive(pid):
    """Running, not ended (an ended child of init may wait to be reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def moment(ms):
    """The ending's moment after the page's report: this is the case's
    input, not a wait for an event."""
    if ms:
        time.sleep(ms / 1000)


def close_at_once(run):
    """The desktop's close, without waiting for the app to end."""
    if DESKTOP == "weston":
        run.process.send_signal(signal.SIGTERM)
    else:
        x("wmctrl", "-i", "-c", hex(run.window()), check=True)


class Endings(StorageTestCase):
    def test_every_ending_of_the_process_keeps_every_write(self):
        cases = [("close box", close_at_once)] + [
            (number.name, lambda run, number=number: run.process.send_signal(number))
            for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
        ]
        for name, end in cases:
            with self.subTest(name):
                self.standin.reset()
                self.standin.routes["/play"] = (200, {}, GAME)
                self.assertGreater(self.rounds(name, end).tried, 0)

    def test_the_probes_quit_keeps_every_write(self):
        # The probe reports and quits by itself, at once or DELAY_MS after
        # the load; a quit before the writes returned promises nothing (at
        # once, most often nothing is promised).
        tried = 0
        for ms in ("0", str(DELAY_MS)):
            with self.subTest(ms):
                self.standin.reset()
                self.standin.routes["/play"] = (200, {}, GAME)
                env = {"VARNHOLT_PROBE": "1", "VARNHOLT_PROBE_MS": ms, "VARNHOLT_PROBE_QUIT": "1"}
                tried += self.rounds(f"probe quit after {ms} ms", lambda run: None, env=env).tried
        self.assertGreater(tried, 0)

    def test_reload_and_the_renderers_recovery_keep_every_write(self):
        def crash(run):
            for pid in web_processes(run.process.pid):
                os.kill(pid, signal.SIGKILL)

        # The recovery gives up at the third end within minutes: a close and
        # a new start after every second one.
        for name, end, in_run in (("reload", lambda run: run.key("F5"), ROUNDS),
                                  ("renderer recovery", crash, 2)):
            with self.subTest(name):
                self.standin.reset()
                self.standin.routes["/play"] = (200, {}, GAME)
                self.assertGreater(self.rounds(name, end, in_run=in_run).tried, 0)


class SessionServices:
    """A private bus with the stand-ins of session_services.py on it, as
    the app's session bus and system bus alike."""

    def __init__(self, folder):
        self.address = f"unix:path={os.path.join(folder, 'bus')}"
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     f"--address={self.address}", "--print-address"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.bus.stdout.readline()  # listening
        self.events = []
        self.services = subprocess.Popen(
            [SYSTEM_PYTHON, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                          "session_services.py")],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.wait("ready")

    def read(self):
        for line in self.services.stdout:
            self.events.append(json.loads(line))

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "DBUS_SYSTEM_BUS_ADDRESS": self.address}

    def count(self, op):
        return len([e for e in self.events if e["op"] == op])

    def wait(self, op, after=0, timeout=30):
        return wait_for(lambda: self.count(op) > after and
                        [e for e in self.events if e["op"] == op][after],
                        timeout=timeout, message=f"the session's {op}")

    def wait_after(self, op, before, **fields):
        """An op event (with those fields) after the last `before` event:
        this run's, not an earlier one's."""
        def found():
            events = list(self.events)
            last = max([i for i, e in enumerate(events) if e["op"] == before], default=-1)
            return any(e["op"] == op and fields.items() <= e.items() for e in events[last + 1:])
        wait_for(found, timeout=30, message=f"the session's {op}")

    def ids(self, op):
        return [e["id"] for e in list(self.events) if e["op"] == op]

    def held(self):
        """The one inhibitor taken and not released."""
        return wait_for(lambda: (held := [n for n in self.ids("inhibited")
                                          if n not in self.ids("released")])
                        and len(held) == 1 and held[0], timeout=30, message="a delay held")

    def send(self, command):
        self.services.stdin.write(command + "\n")
        self.services.stdin.flush()

    def stop(self):
        for process in (self.services, self.bus):
            if process.poll() is None:
                process.terminate()
                process.wait()
        self.services.stdin.close()
        self.services.stdout.close()
        self.bus.stdout.close()


class SessionEnd(StorageTestCase):
    def setUp(self):
        super().setUp()
        self.session = SessionServices(tempfile.mkdtemp(prefix="bus.", dir=WORK))
        self.addCleanup(self.session.stop)

    def test_log_out_and_shutdown_keep_every_write_and_the_window_state(self):
        session = self.session

        def log_out(run):
            session.wait_after("registered", "ended", app="com.varnholt.desktop")
            ended, seen = session.count("ended"), len(session.events)
            session.send("logout")
            self.assertEqual(session.wait("ended", ended)["why"], "answered")
            answers = [(e["phase"], e["ok"]) for e in session.events[seen:]
                       if e["op"] == "response" and e["app"] == "com.varnholt.desktop"]
            self.assertEqual(answers, [("query", True), ("end", True)])
            # Then the desktop ends whatever of the session is left.
            self.assertEqual(end_everything(run), [])

        def shut_down(run):
            # This run's delay taken, and so its signals listened to.
            held = session.held()
            session.send("shutdown")
            wait_for(lambda: held in session.ids("released"), timeout=30,
                     message="the delay released")
            self.assertEqual(end_everything(run), [])

        for name, end in (("log-out", log_out), ("shutdown", shut_down)):
            with self.subTest(name):
                self.standin.reset()
                self.standin.routes["/play"] = (200, {}, GAME)
                self.assertGreater(self.rounds(name, end, killed=True, env=session.env()).tried, 0)

    def test_a_sleep_writes_the_window_state_and_lets_the_system_sleep(self):
        session = self.session
        run = self.start(env=session.env())
        self.load(run)
        session.wait("inhibited")
        os.remove(run.state_file)
        session.send("sleep")
        session.wait("released")
        self.assertEqual(json.loads(run.state())["lang"], "en")
        # Awake again: the delay is taken anew, and the app runs on.
        session.send("wake")
        session.wait("inhibited", 1)
        self.assertIsNone(run.process.poll())

    def test_without_the_services_nothing_changes(self):
        # A bus where neither answers: the app starts, runs and closes as ever.
        session = self.session
        session.services.terminate()
        session.services.wait()
        run = self.start(env=session.env())
        self.load(run)
        self.assertEqual(close_window(run, timeout=30), 0, run.errors())


def end_everything(run):
    """What the desktop does once the session's wait is over: every process
    of the app that is left gets SIGKILL (harsher than its SIGTERM). The web
    view's processes that were left."""
    left = [(pid, name_of(pid)) for pid in run.web if alive(pid)]
    for pid in [run.process.pid] + [pid for pid, _ in left]:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return left
