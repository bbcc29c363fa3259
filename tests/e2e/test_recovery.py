"""Never a dead window, end to end: the game page's web process killed or
out of memory, a page that stops answering, and the app ended by signals."""

import json
import os
import signal
import subprocess
import time

from harness import REPORT_JS, AppTestCase, page, stays, store_language, wait_for, x

STOPPED = {
    "th": ("เกมหยุดทำงานโดยไม่คาดคิด", "กดลองอีกครั้งเพื่อเปิดเกมใหม่", "ลองอีกครั้ง"),
    "en": ("The game stopped unexpectedly", "Press Try again to start it again.", "Try again"),
}


def game(script="", lang=None):
    """A game page that reports each load; with lang it keeps "mmo.lang" too."""
    keep = f"localStorage.setItem('mmo.lang', '{lang}');" if lang else ""
    return page(
        REPORT_JS + "<script>" + keep + "addEventListener('load', function () {"
        " report('load', location.href);" + script + " });</script><h1>The game</h1>",
        title="Varnholt game",
    )


# Grows by 64 MiB of touched memory every few milliseconds until it is ended.
ALLOCATE = (
    "var keep = []; (function grow() { for (var i = 0; i < 8; i++) {"
    " var a = new Uint8Array(8 << 20); a.fill(1); keep.push(a); } setTimeout(grow, 10); })();"
)


def loop_for(ms):
    return f"setTimeout(function () {{ var t = Date.now(); while (Date.now() - t < {ms}) {{}} }}, 200);"


def web_processes(pid):
    """The web content processes started by the app (not its network process)."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True,
                         text=True).stdout
    rows = [line.split(None, 2) for line in out.splitlines()]
    found, parents = [], [pid]
    while parents:
        parent = parents.pop()
        for child, ppid, name in rows:
            if int(ppid) == parent:
                parents.append(int(child))
                if name.startswith("WebKitWebProc"):
                    found.append(int(child))
    return found


def press_in_dialog(title, key):
    window = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name", title).split(),
                      message="the question's window")[0]
    x("xdotool", "windowactivate", "--sync", window)
    x("xdotool", "windowfocus", "--sync", window)
    x("xdotool", "key", "--clearmodifiers", key, check=True)


class RecoveryTestCase(AppTestCase):
    def start(self, lang=None, **kwargs):
        run = self.app(**kwargs)
        run.pages = run.hook_log("page")
        run.dialogs = run.hook_log("dialog")
        if lang is not None:
            store_language(run, lang)
        return run.start()

    def loads(self):
        return len(self.standin.reports_of("load"))

    def game_back(self, before, seconds=10):
        wait_for(lambda: self.loads() > before, timeout=seconds, message="the game back")

    def end_page_process_three_times(self, run, end, lang):
        """end(run) ends the game page's process; the game comes back twice
        with no input, the third end leaves the launcher's message."""
        self.game_back(0, seconds=20)
        for time_ in (1, 2):
            before = self.loads()
            end(run)
            self.game_back(before)
        plays = len(self.standin.requests_for(path="/play"))
        end(run)
        # Thai is written into the page; English follows the app's answer.
        state = wait_for(lambda: (s := run.pages.last()) and s["url"].endswith("#stopped") and
                         s["shown"] and s["lang"] == lang and s, timeout=20,
                         message="the launcher's message")
        # It stays there: no attempt by itself.
        self.assertTrue(stays(lambda: len(self.standin.requests_for(path="/play")) == plays, 3))
        self.assertEqual(run.errors().count("page process ended"), 3, run.errors())
        return state

    def assert_message(self, state, lang):
        heading, text, button = STOPPED[lang]
        self.assertEqual((state["lang"], state["h"], state["t"], state["b"]),
                         (lang, heading, text, button))


class PageProcessEnds(RecoveryTestCase):
    def test_killed_three_times_then_the_message_in_thai_and_the_button_brings_the_game(self):
        self.standin.routes["/play"] = (200, {}, game())
        run = self.start()

        def kill(run):
            processes = web_processes(run.process.pid)
            self.assertTrue(processes)
            for pid in processes:
                os.kill(pid, signal.SIGKILL)

        state = self.end_page_process_three_times(run, kill, "th")
        self.assert_message(state, "th")
        self.assertIn("crashed or killed", run.errors())
        # The retry button is the page's first control.
        before = self.loads()
        run.key("Tab")
        run.key("Return")
        self.game_back(before)

    def test_out_of_memory_three_times_then_the_message_in_english(self):
        self.standin.routes["/play"] = (200, {}, game(ALLOCATE, lang="en"))
        run = self.start(env={"VARNHOLT_PAGE_MEMORY_MB": "300"})
        state = self.end_page_process_three_times(run, lambda run: None, "en")
        self.assert_message(state, "en")
        self.assertIn("(memory limit)", run.errors())


class PageStopsAnswering(RecoveryTestCase):
    def first_load_loops(self, ms):
        """The game page loops for ms on its first load only."""
        served = []

        def play(request):
            served.append(request)
            navigations = [r for r in served if r.headers.get("Sec-Fetch-Mode") == "navigate"]
            looping = len(navigations) == 1 and request.headers.get("Sec-Fetch-Mode") == "navigate"
            return 200, {}, game(loop_for(ms) if looping else "")

        self.standin.routes["/play"] = play

    def test_a_page_looping_forever_is_asked_about_again_after_waiting_and_reload_brings_it_back(self):
        self.first_load_loops(10**9)
        run = self.start(lang="en")
        self.game_back(0, seconds=20)
        begin = time.monotonic()
        shown = wait_for(lambda: run.dialogs.entries("show"), timeout=25, message="the question")[0]
        self.assertGreaterEqual(time.monotonic() - begin, 9)
        self.assertEqual((shown["title"], shown["yes"], shown["no"]),
                         ("The game is not responding", "Reload", "Wait"))
        # Escape waits: asked again ten seconds later.
        press_in_dialog(shown["title"], "Escape")
        wait_for(lambda: run.dialogs.entries("answer"), message="the answer")
        waited = time.monotonic()
        wait_for(lambda: len(run.dialogs.entries("show")) == 2, timeout=20, message="asked again")
        self.assertGreaterEqual(time.monotonic() - waited, 9)
        # Reload ends the stuck process and opens the game through the launcher.
        press_in_dialog(shown["title"], "Return")
        self.game_back(1)
        self.assertIn("reloading the game", run.errors())
        self.assertNotIn("page process ended", run.errors())

    def test_a_page_that_recovers_takes_the_question_away(self):
        self.first_load_loops(13000)
        run = self.start()
        self.game_back(0, seconds=20)
        shown = wait_for(lambda: run.dialogs.entries("show"), timeout=25, message="the question")[0]
        self.assertEqual((shown["title"], shown["yes"], shown["no"]),
                         ("เกมไม่ตอบสนอง", "โหลดใหม่", "รอ"))
        wait_for(lambda: run.dialogs.entries("close"), timeout=10, message="the question closed")
        wait_for(lambda: not x("xdotool", "search", "--onlyvisible", "--name", shown["title"]),
                 message="the question's window gone")
        self.assertEqual(run.dialogs.entries("answer"), [])
        self.assertEqual(self.loads(), 1)

    def test_a_short_stall_raises_no_question(self):
        self.first_load_loops(3000)
        run = self.start()
        self.game_back(0, seconds=20)
        self.assertTrue(stays(lambda: not run.dialogs.entries(), 14))
        self.assertNotIn("asking", run.errors())
        self.assertEqual(self.loads(), 1)


class Signals(RecoveryTestCase):
    def setUp(self):
        super().setUp()
        # The launcher stays up: the game never answers.
        self.standin.routes["/play"] = lambda request: time.sleep(40) or (200, {}, "")

    def windowed(self):
        run = self.app()
        os.makedirs(run.config_dir, exist_ok=True)
        with open(run.state_file, "w") as f:
            json.dump({"x": 200.0, "y": 150.0, "width": 1000.0, "height": 700.0,
                       "maximized": False, "fullscreen": False, "startFull": False,
                       "lang": "th"}, f)
        return run

    def test_term_int_and_hup_save_the_changed_window_and_end_with_status_zero(self):
        for number, size in ((signal.SIGTERM, (900, 640)), (signal.SIGINT, (960, 600)),
                             (signal.SIGHUP, (1100, 720))):
            with self.subTest(signal=number.name):
                run = self.windowed().start()
                window = run.window()
                wait_for(lambda: self.standin.requests_for(path="/play"), timeout=20,
                         message="the launcher's request")
                x("xdotool", "windowsize", "--sync", str(window), *map(str, size), check=True)
                wait_for(lambda: run.geometry()[2:] == size, message="the new size")
                time.sleep(0.3)  # the configure event reaches the app
                run.process.send_signal(number)
                self.assertEqual(run.wait(10), 0)
                self.assertIn(f"closing on {number.name}", run.errors())
                saved = json.loads(run.state())
                self.assertEqual((saved["width"], saved["height"]), size)
                self.standin.reset()
                self.standin.routes["/play"] = lambda request: time.sleep(40) or (200, {}, "")

    def test_a_second_term_while_closing_ends_at_once(self):
        # Standard error is a pipe nobody reads (a terminal gone away): the
        # close stalls on its own log line until the second signal.
        run = self.windowed()
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        self.addCleanup(os.close, writer)
        run.process = subprocess.Popen([run.binary], env=run.environment(),
                                       stdout=subprocess.DEVNULL, stderr=writer)
        run.window()
        wait_for(lambda: self.standin.requests_for(path="/play"), timeout=20,
                 message="the launcher's request")
        # Filled through a description of its own: the app's stays blocking.
        filler = os.open(f"/proc/self/fd/{writer}", os.O_WRONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, filler)
        try:
            while True:
                os.write(filler, b"x" * 4096)
        except BlockingIOError:
            pass
        run.process.send_signal(signal.SIGTERM)
        self.assertTrue(stays(lambda: run.process.poll() is None, 1), "the close went through")
        begin = time.monotonic()
        run.process.send_signal(signal.SIGTERM)
        status = run.wait(5)
        self.assertLess(time.monotonic() - begin, 2)
        self.assertEqual(status, -signal.SIGTERM)
