"""The remembered window, the window actions and the menu bar, end to end:
state files in, a real window, and the bytes written back."""

import ctypes
import ctypes.util
import json
import os
import signal
import struct
import subprocess
import tempfile
import time

from harness import (MENU_GROUND, REPORT_JS, UNFINISHED_AT_CLOSE, AppTestCase, armed_strip,
                     colour_box, page, stays, strip_borders, wait_for, x)

LAUNCHER_BACKGROUND = "1B1712"

FIRST_RUN_FILE = (
    b'{"x":null,"y":null,"width":null,"height":null,"maximized":false,'
    b'"fullscreen":true,"startFull":true,"lang":""}'
)


def windowed(x_pos=200.0, y_pos=150.0, width=1000.0, height=700.0, maximized=False, lang="en"):
    """A state file of a windowed run that does not start in full screen."""
    return json.dumps(
        {
            "x": x_pos,
            "y": y_pos,
            "width": width,
            "height": height,
            "maximized": maximized,
            "fullscreen": False,
            "startFull": False,
            "lang": lang,
        },
        separators=(",", ":"),
    ).encode()


# --------------------------------------------------------------------------
# Watching the state file being written


_libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
IN_CLOSE_WRITE = 0x00000008
IN_MOVED_TO = 0x00000080
IN_NONBLOCK = 0o4000


class Writes:
    """Counts completed writes of one file name in a folder (a file closed
    after writing, or renamed into place), through inotify."""

    def __init__(self, folder, name="window.json"):
        os.makedirs(folder, exist_ok=True)
        self.name = name.encode()
        self.fd = _libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if _libc.inotify_add_watch(self.fd, folder.encode(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
        self.seen = 0

    def count(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.seen
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16 : offset + 16 + length].rstrip(b"\0")
                offset += 16 + length
                if name == self.name and mask & (IN_CLOSE_WRITE | IN_MOVED_TO):
                    self.seen += 1

    def close(self):
        os.close(self.fd)


# --------------------------------------------------------------------------
# Looking at the window


def full(run):
    return "FULLSCREEN" in run.wm_state()


def maximized(run):
    return {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= run.wm_state()


def top_pixel(run):
    shot = os.path.join(run.home, f"top-{time.monotonic_ns()}.png")
    x("import", "-window", str(run.window()), shot, check=True)
    out = x("convert", shot, "-format", "%[hex:u.p{12,6}]", "info:-")
    return out.strip().upper()[:6]


def menu_bar_visible(run, background):
    """A shown menu bar puts its own dark ground and its texts over the top
    strip of the page, which is otherwise all background (or a notice strip,
    which is not the menu bar)."""
    shot = os.path.join(run.home, f"strip-{time.monotonic_ns()}.png")
    x("import", "-window", str(run.window()), "-crop", "300x24+0+0", shot, check=True)
    out = x("convert", shot, "-format", "%c", "histogram:info:-")
    others = ground = 0
    for line in out.splitlines():
        count = int(line.strip().split(":")[0] or 0)
        if "#" + background not in line.upper():
            others += count
        if "#" + MENU_GROUND in line.upper():
            ground += count
    return others > 20 and ground > 20


def frame_extents(run):
    out = x("xprop", "-id", str(run.window()), "_NET_FRAME_EXTENTS")
    if "=" not in out:
        return (0, 0, 0, 0)
    return tuple(int(v) for v in out.split("=")[1].split(","))


def outer_rect(run):
    """Outer top-left corner and inner size, as the app records them."""
    left, _, top, _ = frame_extents(run)
    inner_x, inner_y, width, height = run.geometry()
    return (inner_x - left, inner_y - top, width, height)


def main_window(run):
    for window in run.windows():
        if '"main"' in x("xprop", "-id", str(window), "WM_WINDOW_ROLE"):
            return window
    return None


def checked(menu, item_id):
    """Whether the menu bar's item is checked, from the last menu report."""
    state = menu.last()
    return state and state["items"][item_id]["checked"]


class StateTestCase(AppTestCase):
    """Runs of the app with a state file in, the menu log and the writes
    watched; the game never answers, so the launcher page stays up."""

    def setUp(self):
        super().setUp()
        # The game never answers: the launcher page stays up.
        self.standin.routes["/play"] = lambda request: time.sleep(40) or (200, {}, "")

    def start(self, state=None, find_window=True, **kwargs):
        run = self.app(**kwargs)
        run.menu = run.hook_log("menu")
        if state is not None:
            os.makedirs(run.config_dir, exist_ok=True)
            with open(run.state_file, "wb") as f:
                f.write(state)
        run.writes = Writes(run.config_dir)
        self.addCleanup(run.writes.close)
        run.start()
        if find_window:
            # The main window by its role: some window managers (xfwm4) also
            # show GTK's small helper windows of the process.
            run._window = wait_for(lambda: main_window(run), timeout=15,
                                   message="the app's main window")
        return run

    def launcher_running(self):
        # The launcher's reachability request: its page and the page script run.
        wait_for(lambda: self.standin.requests_for(path="/play"), timeout=20,
                 message="the launcher's request")

    def require_menu_log(self, run):
        # The start installs the bar: a log that stays empty is a broken hook.
        wait_for(lambda: run.menu.last() is not None, message="the menu reports")


class WindowState(StateTestCase):

    def test_first_run_opens_full_screen_and_closing_writes_the_first_run_file(self):
        run = self.start()
        wait_for(lambda: full(run), timeout=20, message="full screen on the first run")
        self.assertFalse(maximized(run))
        self.assertEqual(run.close(), 0)
        self.assertEqual(run.state(), FIRST_RUN_FILE)
        self.assertEqual(run.writes.count(), 1)

    def test_a_planted_link_or_fifo_changes_nothing_but_the_state_file(self):
        # A link planted where the temporary file goes: its target is never
        # written. A FIFO named "window.json": start-up does not wait on it
        # and goes on with the first-run defaults.
        for planted in ("link", "fifo"):
            with self.subTest(planted=planted):
                run = self.app()
                os.makedirs(run.config_dir)
                target = os.path.join(run.home, "precious")
                with open(target, "wb") as f:
                    f.write(b"precious")
                if planted == "link":
                    os.symlink(target, run.state_file + ".tmp")
                else:
                    os.mkfifo(run.state_file)
                run.start()
                wait_for(lambda: full(run), timeout=20, message="full screen on the first run")
                self.assertEqual(run.close(), 0)
                self.assertEqual(run.state(), FIRST_RUN_FILE)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"precious")
                self.assertEqual(sorted(os.listdir(run.config_dir)), ["run", "window.json"])

    def test_full_screen_without_the_menu_bar_tells_how_to_leave_it_in_the_games_language(self):
        for lang, text in (("th", "กด F11 หรือ Esc เพื่อออกจากเต็มจอ"),
                           ("en", "Press F11 or Esc to leave full screen")):
            with self.subTest(lang=lang):
                self.standin.reset()
                self.standin.routes["/play"] = (200, {}, page(
                    REPORT_JS + "<script>report('load', true)</script><h1>The game</h1>"))
                run = self.start(windowed(lang=lang))
                self.standin.wait_report("load", timeout=20)
                run.key("F11")
                wait_for(lambda: full(run), message="full screen")
                notice = armed_strip(run, "notice")
                self.assertEqual(notice["text"], text)
                # Read from the screen: the strip over the top of the full screen.
                left, top, width, height = notice["rect"]
                self.assertEqual((left, top, width), (0, 0, run.geometry()[2]))
                shot = os.path.join(run.home, f"notice-{lang}.png")
                x("import", "-window", str(run.window()), shot, check=True)
                self.assertEqual(strip_borders(shot), [height - 1])
                # Leaving full screen takes it away at once.
                run.key("F11")
                wait_for(lambda: run.strips.where(lambda l: l["op"] == "remove"
                                                  and l["id"] == notice["id"]),
                         message="the notice gone with full screen")
                self.assertEqual(run.close(), 0)

    def test_the_menu_bar_lies_over_the_game_in_the_launchers_dark_look(self):
        run = self.start(windowed())
        self.launcher_running()
        wait_for(lambda: top_pixel(run) == LAUNCHER_BACKGROUND, message="the launcher painted")
        before = run.geometry()
        run.key("alt")
        wait_for(lambda: menu_bar_visible(run, LAUNCHER_BACKGROUND), message="the menu bar shown")
        # Its ground is dark, and the launcher's logo stays where it was:
        # the page was not pushed down.
        shot = os.path.join(run.home, "menu.png")
        x("import", "-window", str(run.window()), shot, check=True)
        logo = colour_box(shot, "F39A2B")
        run.key("alt")
        wait_for(lambda: not menu_bar_visible(run, LAUNCHER_BACKGROUND), message="hidden again")
        shot_hidden = os.path.join(run.home, "no-menu.png")
        x("import", "-window", str(run.window()), shot_hidden, check=True)
        self.assertIsNotNone(logo)
        self.assertEqual(logo, colour_box(shot_hidden, "F39A2B"))
        self.assertEqual(run.geometry(), before)

    def test_menu_bar_starts_hidden(self):
        run = self.start(windowed())
        self.launcher_running()
        wait_for(lambda: top_pixel(run) == LAUNCHER_BACKGROUND, message="the launcher painted")
        self.assertTrue(stays(lambda: not menu_bar_visible(run, LAUNCHER_BACKGROUND), 1.5))
        self.require_menu_log(run)
        state = run.menu.last()
        self.assertFalse(state["visible"])
        self.assertEqual(state["menus"], ["View", "Help"])
        self.assertEqual(state["items"]["about"]["text"], "About Varnholt 1.1.2")
        self.assertFalse(state["items"]["about"]["enabled"])
        self.assertFalse(state["items"]["full"]["checked"])
        self.assertFalse(state["items"]["startFull"]["checked"])

    def test_saved_maximized_opens_maximized_and_unmaximizing_returns_to_the_saved_rectangle(self):
        saved = windowed(200.0, 150.0, 1000.0, 700.0, maximized=True)
        run = self.start(saved)
        wait_for(lambda: maximized(run), timeout=20, message="maximized at start")
        self.assertFalse(full(run))
        # Closed while maximized: the normal rectangle from the file is kept.
        self.assertEqual(run.close(), 0)
        self.assertEqual(run.state(), saved)

        again = self.start(saved, home=run.home)
        wait_for(lambda: maximized(again), message="maximized at the second start")
        x("wmctrl", "-i", "-r", hex(again.window()), "-b", "remove,maximized_vert,maximized_horz",
          check=True)
        wait_for(lambda: not maximized(again), message="un-maximized")
        wait_for(lambda: outer_rect(again) == (200, 150, 1000, 700), timeout=5,
                 message=f"the saved rectangle (now {outer_rect(again)})")
        self.assertEqual(again.close(), 0)
        self.assertEqual(again.state(), windowed(200.0, 150.0, 1000.0, 700.0, maximized=False))

    def test_saved_geometry_is_validated_against_the_minimum_and_the_monitor(self):
        def centred(run, width, height):
            left, top, w, h = outer_rect(run)
            return (w, h) == (width, height) and abs(left + w / 2 - 960) <= 30 and \
                abs(top + h / 2 - 540) <= 30

        cases = [
            # saved x, y, width, height; what the window shows
            ((200.0, 150.0, 300.0, 200.0), "raised to the minimum at its place"),
            ((5000.0, 5000.0, 1000.0, 700.0), "centred"),
            ((1840.0, 100.0, 1000.0, 700.0), "centred"),  # 80 inside the right edge: dropped
            ((1839.0, 100.0, 1000.0, 700.0), "kept"),  # the window manager may pull it in
        ]
        for (x_pos, y_pos, width, height), expected in cases:
            with self.subTest(x=x_pos, y=y_pos, width=width, height=height):
                run = self.start(windowed(x_pos, y_pos, width, height))
                if expected == "centred":
                    wait_for(lambda: centred(run, width, height), timeout=15,
                             message=f"centred (now {outer_rect(run)})")
                elif expected == "kept":
                    wait_for(lambda: outer_rect(run)[1:] == (100, 1000, 700), timeout=15,
                             message=f"at y 100 (now {outer_rect(run)})")
                    self.assertFalse(centred(run, width, height))
                else:
                    wait_for(lambda: outer_rect(run) == (200, 150, 800, 500), timeout=15,
                             message=f"800 x 500 at 200, 150 (now {outer_rect(run)})")
                self.assertEqual(run.close(), 0)

    def f11_once(self, run, full_after):
        before = run.writes.count()
        run.key("F11")
        wait_for(lambda: full(run) == full_after, message=f"full screen {full_after}")
        wait_for(lambda: run.writes.count() == before + 1, message="window.json written")
        self.assertTrue(stays(lambda: run.writes.count() == before + 1 and full(run) == full_after,
                              1.5), "one press, one toggle, one write")
        self.assertEqual(json.loads(run.state())["fullscreen"], full_after)

    def test_f11_toggles_full_screen_once_per_press_through_the_accelerator_or_the_page(self):
        run = self.start(windowed())
        self.launcher_running()
        self.assertFalse(full(run))

        run.key("alt")
        wait_for(lambda: menu_bar_visible(run, LAUNCHER_BACKGROUND), message="the menu bar shown")
        # Shown: F11 is the menu item's accelerator.
        self.f11_once(run, True)
        self.f11_once(run, False)
        self.require_menu_log(run)
        wait_for(lambda: checked(run.menu, "full") is False, message="the full mark cleared")

        run.key("alt")
        wait_for(lambda: not menu_bar_visible(run, LAUNCHER_BACKGROUND),
                 message="the menu bar hidden")
        # Hidden: the page's key handling acts instead, still once.
        self.f11_once(run, True)
        self.require_menu_log(run)
        wait_for(lambda: checked(run.menu, "full") is True, message="the full mark set")
        self.assertFalse(run.menu.last()["visible"])
        self.f11_once(run, False)
        wait_for(lambda: checked(run.menu, "full") is False, message="the full mark cleared")

    def test_f11_accelerator_sets_the_full_check_mark(self):
        run = self.start(windowed())
        self.launcher_running()
        run.key("alt")
        wait_for(lambda: menu_bar_visible(run, LAUNCHER_BACKGROUND), message="the menu bar shown")
        self.f11_once(run, True)
        self.require_menu_log(run)
        wait_for(lambda: checked(run.menu, "full") is True, message="the full mark set")
        self.assertTrue(run.menu.last()["visible"], "a rebuild keeps a shown bar shown")

    def test_f11_and_f5_with_a_menu_open_act_once(self):
        run = self.start(windowed())
        self.launcher_running()
        run.key("alt")
        wait_for(lambda: menu_bar_visible(run, LAUNCHER_BACKGROUND), message="the menu bar shown")
        run.key("F10")  # the keyboard is now in the open "View" menu
        time.sleep(0.3)
        before = run.writes.count()
        x("xdotool", "key", "F11", check=True)
        wait_for(lambda: full(run), message="full screen")
        wait_for(lambda: run.writes.count() == before + 1, message="window.json written")
        self.assertTrue(stays(lambda: run.writes.count() == before + 1 and full(run), 1.5))
        self.require_menu_log(run)
        wait_for(lambda: checked(run.menu, "full") is True, message="the full mark set")

        launches = len(self.standin.requests_for(path="/play"))
        run.key("F10")
        time.sleep(0.3)
        x("xdotool", "key", "F5", check=True)
        wait_for(lambda: len(self.standin.requests_for(path="/play")) == launches + 1,
                 timeout=15, message="back through the launcher")
        self.assertTrue(stays(lambda: len(self.standin.requests_for(path="/play")) == launches + 1,
                              2.0))
        self.assertTrue(full(run))

    def test_f5_goes_back_through_the_launcher_once_shown_or_hidden(self):
        run = self.start(windowed())
        self.launcher_running()

        def launches():
            return len(self.standin.requests_for(path="/play"))

        for shown in (True, False):
            run.key("alt")
            wait_for(lambda: menu_bar_visible(run, LAUNCHER_BACKGROUND) == shown,
                     message=f"menu bar shown {shown}")
            before = launches()
            run.key("F5")
            wait_for(lambda: launches() == before + 1, timeout=15,
                     message="the launcher's request again")
            self.assertTrue(stays(lambda: launches() == before + 1, 2.0))
        self.assertFalse(full(run))
        self.assertEqual(run.writes.count(), 0)

    def test_switching_start_full_on_in_windowed_mode_enters_full_screen_at_once(self):
        run = self.start(windowed())
        self.launcher_running()
        run.key("alt")
        wait_for(lambda: menu_bar_visible(run, LAUNCHER_BACKGROUND), message="the menu bar shown")
        before = run.writes.count()
        # F10 opens the first menu; the second item is "Always start in full screen".
        run.key("F10")
        time.sleep(0.3)
        x("xdotool", "key", "Down", check=True)
        time.sleep(0.1)
        x("xdotool", "key", "Down", check=True)
        time.sleep(0.1)
        x("xdotool", "key", "Return", check=True)
        wait_for(lambda: full(run), message="full screen at once")
        wait_for(lambda: run.writes.count() == before + 1, message="window.json written")
        saved = json.loads(run.state())
        self.assertTrue(saved["startFull"])
        self.assertTrue(saved["fullscreen"])
        self.require_menu_log(run)
        wait_for(lambda: checked(run.menu, "startFull") is True, message="the startFull mark")
        self.assertTrue(checked(run.menu, "full"))

    def test_minimizing_tells_the_page(self):
        tracker = (
            REPORT_JS
            + "<script>var seen;"
            "Object.defineProperty(window, '__vhMin', {configurable: true,"
            " get: function () { return seen; },"
            " set: function (v) { seen = v; report('vhMin', v); }});"
            "addEventListener('load', function () { report('load', location.href); });"
            "</script><h1>game</h1>"
        )
        self.standin.routes["/play"] = (200, {}, page(tracker, title="Varnholt game"))
        run = self.start(windowed())
        self.standin.wait_report("load", timeout=30)
        window = run.window()

        def values():
            return self.standin.reports_of("vhMin")

        before = len(values())
        subprocess.run(["xdotool", "windowminimize", "--sync", str(window)], check=True)
        wait_for(lambda: "HIDDEN" in run.wm_state(), message="minimized")
        wait_for(lambda: True in values()[before:], timeout=10, message="window.__vhMin=true")
        minimized_at = len(values())
        x("wmctrl", "-i", "-a", hex(window), check=True)
        wait_for(lambda: "HIDDEN" not in run.wm_state(), message="restored")
        wait_for(lambda: values()[minimized_at:] and values()[-1] is False, timeout=10,
                 message="window.__vhMin=false")


# --------------------------------------------------------------------------
# Other desktops and keyboards


class OwnDisplay:
    """A display of the test's own with another window manager, so that what
    one desktop does differently is tested whatever desktop the rest of the
    suite runs under. While it lives, DISPLAY names it (the app and the X
    tools use it)."""

    def __init__(self, test, manager, screen="1920x1080"):
        work = tempfile.mkdtemp(prefix="display.", dir=os.environ.get("VH_E2E_WORK"))
        self.manager = self.server = None
        test.addCleanup(self.stop)
        # A display number just given up may still be held for a moment:
        # the server then ends at once, and another is started. -noreset:
        # otherwise the server starts over each time the poll below leaves,
        # and the window manager, connecting in that moment, is refused.
        server_log_path = os.path.join(work, "server.log")
        server_log = open(server_log_path, "wb")
        test.addCleanup(server_log.close)
        for _ in range(3):
            read_end, write_end = os.pipe()
            self.server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{screen}x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=server_log, stderr=server_log)
            os.close(write_end)
            with os.fdopen(read_end) as f:
                number = f.readline().strip()
            if number and wait_for(lambda: self.server.poll() is not None or subprocess.run(
                    ["xprop", "-display", f":{number}", "-root", "-len", "0"],
                    capture_output=True).returncode == 0, timeout=20,
                    message="Xvfb answering") and self.server.poll() is None:
                break
        else:
            raise AssertionError("Xvfb did not start")
        self.old = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = f":{number}"
        log_path = os.path.join(work, "manager.log")
        log = open(log_path, "wb")
        test.addCleanup(log.close)
        self.manager = subprocess.Popen(manager, stdout=log, stderr=log, start_new_session=True)
        # A window manager that runs has claimed the screen (slow on a busy
        # machine: it starts a session bus and its settings daemon first).
        try:
            wait_for(lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                     timeout=60, message=f"{manager} running")
        except AssertionError:
            def text(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    return f.read()
            raise AssertionError(
                f"{manager} did not start (X server running: {self.server.poll() is None}):\n"
                f"{text(log_path)}\nX server:\n{text(server_log_path)}") from None

    def stop(self):
        if getattr(self, "old", None) is not None:
            os.environ["DISPLAY"] = self.old
        for process in (self.manager, self.server):
            if process and process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM) if process is self.manager \
                        else process.terminate()
                except ProcessLookupError:
                    pass
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


# xfwm4 keeps its settings in xfconf, reached over a session bus of its own.
XFWM4 = ["dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"]


def saved_rect(run):
    state = json.loads(run.state())
    return (state["x"], state["y"], state["width"], state["height"])


def near(a, b, tolerance=2):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


class Xfwm4(StateTestCase):
    """Xfce's window manager: it sends a maximized window's new size before
    its new state, and puts a window mapped in full screen back by its client
    corner."""

    def setUp(self):
        super().setUp()
        OwnDisplay(self, XFWM4)

    def windowed_at(self, **kwargs):
        return windowed(300.0, 150.0, 1000.0, 650.0, **kwargs)

    def test_maximized_or_full_screen_by_the_window_manager_keeps_the_normal_rectangle(self):
        def double_click_title(run):
            left, top, width, _ = outer_rect(run)
            _, _, frame_top, _ = frame_extents(run)
            x("xdotool", "mousemove", "--sync", str(left + width // 2),
              str(top + max(frame_top // 2, 3)), check=True)
            x("xdotool", "click", "--repeat", "2", "--delay", "80", "1", check=True)
            wait_for(lambda: maximized(run), message="maximized by the title bar")

        def own_full_screen(run):
            run.key("alt+F11")
            wait_for(lambda: full(run), message="the window manager's full screen")

        for how in (double_click_title, own_full_screen):
            with self.subTest(how=how.__name__):
                run = self.start(self.windowed_at())
                wait_for(lambda: outer_rect(run) == (300, 150, 1000, 650), timeout=15,
                         message=f"at its saved place (now {outer_rect(run)})")
                how(run)
                time.sleep(0.5)  # the window manager's state follows the size
                self.assertEqual(run.close(), 0)
                state = json.loads(run.state())
                self.assertEqual(saved_rect(run), (300.0, 150.0, 1000.0, 650.0), state)
                self.assertEqual((state["maximized"], state["fullscreen"]),
                                 (how is double_click_title, how is own_full_screen))

    def test_five_starts_in_full_screen_keep_the_position(self):
        state = json.dumps({"x": 320.0, "y": 140.0, "width": 1000.0, "height": 650.0,
                            "maximized": False, "fullscreen": False, "startFull": True,
                            "lang": "en"}, separators=(",", ":")).encode()
        home = None
        for cycle in range(5):
            launches = len(self.standin.requests_for(path="/play"))
            run = self.start(state, home=home)
            home = run.home
            wait_for(lambda: full(run), timeout=20, message="full screen at start")
            wait_for(lambda: len(self.standin.requests_for(path="/play")) > launches, timeout=20,
                     message="the launcher's request")
            run.key("F11")
            wait_for(lambda: not full(run), message="out of full screen")
            # What the player sees: the window where it was.
            wait_for(lambda: near(outer_rect(run)[:2], (320, 140)), timeout=10,
                     message=f"cycle {cycle}: back at 320, 140 (now {outer_rect(run)})")
            self.assertEqual(run.close(), 0)
            state = run.state()
            self.assertTrue(near(saved_rect(run), (320, 140, 1000, 650)),
                            f"cycle {cycle}: {state}")

    def test_saved_maximized_under_start_in_full_screen_comes_back_maximized(self):
        run = self.start(json.dumps({"x": 300.0, "y": 150.0, "width": 1000.0, "height": 650.0,
                                     "maximized": True, "fullscreen": False, "startFull": True,
                                     "lang": "en"}, separators=(",", ":")).encode())
        wait_for(lambda: full(run), timeout=20, message="full screen at start")
        self.launcher_running()
        run.key("F11")
        wait_for(lambda: not full(run) and maximized(run), timeout=10,
                 message=f"maximized again (now {run.wm_state()})")
        self.assertEqual(run.close(), 0)
        state = json.loads(run.state())
        self.assertTrue(state["maximized"], state)
        self.assertEqual(saved_rect(run), (300.0, 150.0, 1000.0, 650.0))

    def test_alt_drag_moves_the_window_without_the_menu_bar(self):
        # A lone Alt pressed right after the drag here is at times not seen
        # by the window at all (the code before the Alt+drag change too).
        alt_drag_shows_no_menu_bar(self, then_lone_alt=False)


def alt_drag_shows_no_menu_bar(test, then_lone_alt=True):
    """Alt held, a button pressed and the pointer dragged: the window manager
    moves the window, and the menu bar stays hidden."""
    run = test.start(windowed())
    test.launcher_running()
    wait_for(lambda: top_pixel(run) == LAUNCHER_BACKGROUND, message="the launcher painted")
    before = outer_rect(run)
    inner_x, inner_y, width, height = run.geometry()
    run.focus()
    centre = (inner_x + width // 2, inner_y + height // 2)
    x("xdotool", "mousemove", "--sync", str(centre[0]), str(centre[1]), check=True)
    x("xdotool", "keydown", "alt", check=True)
    x("xdotool", "mousedown", "1", check=True)
    for step in range(1, 6):
        x("xdotool", "mousemove", "--sync", str(centre[0] + 20 * step),
          str(centre[1] + 12 * step), check=True)
        time.sleep(0.05)
    x("xdotool", "mouseup", "1", check=True)
    x("xdotool", "keyup", "alt", check=True)
    wait_for(lambda: outer_rect(run)[:2] != before[:2], message="the window moved")

    def shown():
        return [line for line in run.menu.entries("attach") if line["visible"]]

    test.assertTrue(stays(lambda: not shown(), 2.0), "the menu bar showed after Alt+drag")
    test.assertFalse(menu_bar_visible(run, LAUNCHER_BACKGROUND))
    if not then_lone_alt:
        return
    # A lone Alt still shows it (the window has kept the focus).
    x("xdotool", "key", "alt", check=True)
    wait_for(shown, message=f"the menu bar shown (menu log: {run.menu.entries('attach')})")


class AltDrag(StateTestCase):
    """Alt+drag moves windows in openbox and xfwm4: the menu bar stays hidden.
    The window manager grabs the pointer, so the page sees no button."""

    def test_alt_drag_moves_the_window_without_the_menu_bar(self):
        alt_drag_shows_no_menu_bar(self)


class Layouts(StateTestCase):
    """Keyboard layouts other than US, with real key events (XTEST)."""

    def layout(self, name):
        x("setxkbmap", name, check=True)
        self.addCleanup(x, "setxkbmap", "us")

    def test_thai_control_r_goes_back_through_the_launcher(self):
        self.layout("th")
        run = self.start(windowed())
        self.launcher_running()

        def launches():
            return len(self.standin.requests_for(path="/play"))

        for keys in ("ctrl+Thai_phophan", "ctrl+shift+Thai_phophan", "F5"):
            with self.subTest(keys=keys):
                before = launches()
                run.key(keys)
                wait_for(lambda: launches() == before + 1, timeout=15,
                         message=f"{keys}: the launcher's request again")
                self.assertTrue(stays(lambda: launches() == before + 1, 1.5), keys)

    def test_altgr_never_shows_the_menu_bar(self):
        self.layout("de")  # the right Alt key is AltGr (ISO_Level3_Shift)
        run = self.start(windowed())
        self.launcher_running()
        wait_for(lambda: top_pixel(run) == LAUNCHER_BACKGROUND, message="the launcher painted")
        run.key("ISO_Level3_Shift")
        self.assertTrue(stays(lambda: not menu_bar_visible(run, LAUNCHER_BACKGROUND), 1.5))
        run.key("alt")
        wait_for(lambda: menu_bar_visible(run, LAUNCHER_BACKGROUND), message="the menu bar shown")


class Wayland(StateTestCase):
    """weston's headless backend: a Wayland client never learns where its
    window is, so no position is saved that the app did not see."""

    def setUp(self):
        super().setUp()
        runtime = tempfile.mkdtemp(prefix="weston.", dir=os.environ.get("VH_E2E_WORK"))
        os.chmod(runtime, 0o700)
        self.socket = os.path.join(runtime, "wayland-vh")
        log = open(os.path.join(runtime, "weston.log"), "wb")
        self.addCleanup(log.close)
        weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=wayland-vh", "--width=1600",
             "--height=1000", "--idle-time=0"],
            env=dict(os.environ, XDG_RUNTIME_DIR=runtime), stdout=log, stderr=log)

        def stop():
            weston.terminate()
            weston.wait(timeout=10)

        self.addCleanup(stop)
        wait_for(lambda: os.path.exists(self.socket), timeout=20, message="weston's socket")

    def test_positions_in_the_file_are_kept_and_none_is_made_up(self):
        cases = [
            # what the file holds; x and y written back
            ({"width": 1000.0, "height": 650.0}, (None, None)),
            ({"x": 333.0, "y": 222.0, "width": 1000.0, "height": 650.0}, (333.0, 222.0)),
        ]
        for saved, position in cases:
            with self.subTest(saved=saved):
                state = dict(saved, maximized=False, fullscreen=False, startFull=False, lang="en")
                run = self.start(json.dumps(state, separators=(",", ":")).encode(),
                                 find_window=False,
                                 env={"WAYLAND_DISPLAY": self.socket, "GDK_BACKEND": "wayland"})
                self.launcher_running()
                time.sleep(1)  # the compositor's configure events have arrived
                run.stop()  # SIGTERM closes the window as its close box does
                written = json.loads(run.state())
                self.assertEqual((written["x"], written["y"]), position, written)
                self.assertEqual((written["width"], written["height"]), (1000.0, 650.0))


class OtherDesktopsFiles(StateTestCase):
    """A window.json written on another desktop opens a window fully on this
    one (1920 x 1080, one monitor), with nothing on standard error."""

    def test_files_of_other_desktops_open_fully_visible(self):
        cases = {
            "two monitors": (2300.0, 200.0, 2400.0, 1300.0),
            "a larger HiDPI screen": (1500.0, 900.0, 1600.0, 1000.0),
            "right edge": (1839.0, 1030.0, 1000.0, 700.0),
            "an older Wayland file": (0.0, 0.0, 1000.0, 650.0),
        }
        for what, (x_pos, y_pos, width, height) in cases.items():
            with self.subTest(what):
                run = self.start(windowed(x_pos, y_pos, width, height))
                self.launcher_running()

                def inside():
                    left, right, top, bottom = frame_extents(run)
                    inner_x, inner_y, inner_w, inner_h = run.geometry()
                    frame = (inner_x - left, inner_y - top, inner_x + inner_w + right,
                             inner_y + inner_h + bottom)
                    return frame[0] >= 0 and frame[1] >= 0 and frame[2] <= 1920 and \
                        frame[3] <= 1080 and frame

                wait_for(inside, timeout=10,
                         message=f"{what}: the frame on screen (now {outer_rect(run)})")
                self.assertEqual(run.close(), 0)
                self.assertEqual(UNFINISHED_AT_CLOSE.sub("", run.errors()), "")

