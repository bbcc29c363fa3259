"""The window, its keys and the menu bar on the desktop inside.sh started
(VH_E2E_DESKTOP): run.sh runs this file under every desktop of the matrix.

What a desktop cannot show is in NOT_HERE, with the reason; the test then
checks what does apply there instead of skipping."""

import json
import os
import time

from desktop_launcher import DesktopLauncher
from driven import Driver, driven_page
from harness import (DESKTOP, DESKTOPS, SCALE, UNFINISHED_AT_CLOSE, WAYLAND, AppTestCase,
                     close_window, frame_extents, maximize, monitors, move_pointer, other_window,
                     press, stays, unmaximize, wait_for, window_rect, window_shown, window_state)

# (desktop, check): why the check cannot be made there.
NOT_HERE = {
    ("weston", "position"): "a Wayland client never learns where the compositor put it",
    ("mutter", "position"): "a Wayland client never learns where the compositor put it",
    ("kwin", "position"): "a Wayland client never learns where the compositor put it",
    ("weston", "raise"): "weston 10 offers no activation protocol: no client can take the focus",
    ("weston", "close"): "weston has no key or other outside way to close a window; SIGTERM "
                         "closes it as its close box does",
}

# Compositors that raise a window for an activation token only.
TOKENS = ("mutter", "kwin")

# A normal rectangle inside every desktop's first monitor (the smallest is
# 1600x1000), and the two fields a Wayland run must leave as they were.
RECT = (300.0, 150.0, 1000.0, 650.0)


def applies(check):
    return (DESKTOP, check) not in NOT_HERE


def state_file(rect=RECT, maximized=False, fullscreen=False, start_full=False):
    x_pos, y_pos, width, height = rect
    return json.dumps(
        {"x": x_pos, "y": y_pos, "width": width, "height": height, "maximized": maximized,
         "fullscreen": fullscreen, "startFull": start_full, "lang": "en"},
        separators=(",", ":"),
    ).encode()


# State files written on other desktops: the rectangle each holds.
FOREIGN = [
    ("a Wayland run (no position)", (None, None, 1000.0, 650.0)),
    ("the right monitor of two", (2300.0, 200.0, 900.0, 600.0)),
    ("a HiDPI run", (700.0, 300.0, 1100.0, 650.0)),
]


def inside(rect, area):
    return (area[0] <= rect[0] and area[1] <= rect[1] and rect[0] + rect[2] <= area[0] + area[2]
            and rect[1] + rect[3] <= area[1] + area[3])


def near(a, b, slack=2):
    return all(abs(p - q) <= slack for p, q in zip(a, b))


class Desktop(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        print(f"\n   desktop: {DESKTOP}: {DESKTOPS[DESKTOP]}")
        for (desktop, check), reason in sorted(NOT_HERE.items()):
            if desktop == DESKTOP:
                print(f"   {check}: {reason}")

    def setUp(self):
        super().setUp()
        # The game never answers: the launcher page stays up, keys and all.
        self.standin.routes["/play"] = lambda request: time.sleep(40) or (200, {}, "")

    def start(self, state=None, home=None):
        run = self.app(home=home)
        run.menu = run.hook_log("menu")
        run.window_log.forget()
        if state is not None:
            os.makedirs(run.config_dir, exist_ok=True)
            with open(run.state_file, "wb") as f:
                f.write(state)
        run.start()
        wait_for(lambda: window_shown(run), timeout=20, message="the app's window")
        return run

    def launcher_running(self, count=1):
        # The launcher's reachability request: its page and the page script run.
        wait_for(lambda: len(self.standin.requests_for(path="/play")) >= count, timeout=30,
                 message="the launcher's request")

    def saved(self, run):
        return json.loads(run.state())

    def assert_rect(self, run, rect, message):
        """The window's normal rectangle is rect (2 px slack); on Wayland its
        size only."""
        want = tuple(int(v) for v in rect)
        if applies("position"):
            wait_for(lambda: near(window_rect(run), want), timeout=10,
                     message=f"{message}: {want} (now {window_rect(run)})")
        else:
            wait_for(lambda: near(window_rect(run)[2:], want[2:]), timeout=10,
                     message=f"{message}: size {want[2:]} (now {window_rect(run)})")

    def assert_saved_rect(self, run, rect):
        saved = self.saved(run)
        got = (saved["x"], saved["y"], saved["width"], saved["height"])
        if applies("position"):
            self.assertTrue(near(got, rect), f"saved {got}, wanted {rect}")
        else:
            # Never a made-up position: the file's own stays as it was.
            self.assertEqual(got[:2], rect[:2], "a Wayland run keeps the file's position")
            self.assertTrue(near(got[2:], rect[2:]), f"saved {got}, wanted {rect}")

    def close(self, run):
        self.assertEqual(close_window(run), 0)

    # ------------------------------------------------------------------

    def test_first_run_is_full_screen_on_the_monitor_under_the_pointer(self):
        screens = monitors()
        # The last monitor: on two monitors, the one that is not the primary.
        target = screens[-1]
        move_pointer(target[0] + target[2] // 2, target[1] + target[3] // 2)
        run = self.start()
        wait_for(lambda: "fullscreen" in window_state(run), timeout=20,
                 message="full screen on the first run")
        if applies("position"):
            wait_for(lambda: window_rect(run) == target, timeout=20,
                     message=f"covering {target} (now {window_rect(run)})")
        else:
            wait_for(lambda: window_rect(run)[2:] == target[2:], timeout=20,
                     message=f"the size of {target} (now {window_rect(run)})")
        self.assertEqual(run.window_log.last()["monitor"], list(target))
        self.close(run)
        saved = self.saved(run)
        self.assertTrue(saved["fullscreen"])
        self.assertEqual([saved[k] for k in ("x", "y", "width", "height")], [None] * 4)

    def test_f11_enters_and_leaves_full_screen_and_returns_to_the_rectangle(self):
        run = self.start(state_file())
        self.launcher_running()
        self.assert_rect(run, RECT, "the saved rectangle")
        self.assertNotIn("fullscreen", window_state(run))
        for full in (True, False):
            press(run, "F11")
            wait_for(lambda: ("fullscreen" in window_state(run)) == full, timeout=10,
                     message=f"full screen {full}")
            self.assertTrue(stays(lambda: ("fullscreen" in window_state(run)) == full, 1.0),
                            "one press, one change")
            self.assertEqual(self.saved(run)["fullscreen"], full)
        self.assert_rect(run, RECT, "back at the rectangle")
        self.close(run)
        self.assert_saved_rect(run, RECT)

    def test_maximized_by_the_window_manager_keeps_the_normal_rectangle(self):
        run = self.start(state_file())
        self.launcher_running()
        self.assert_rect(run, RECT, "the saved rectangle")
        maximize(run)
        wait_for(lambda: "maximized" in window_state(run), timeout=10, message="maximized")
        # A maximized rectangle is never the normal one.
        self.close(run)
        saved = self.saved(run)
        self.assertTrue(saved["maximized"])
        self.assert_saved_rect(run, RECT)

        again = self.start(run.state(), home=run.home)
        wait_for(lambda: "maximized" in window_state(again), timeout=20,
                 message="maximized at the next start")
        self.launcher_running(2)
        unmaximize(again)
        wait_for(lambda: "maximized" not in window_state(again), timeout=10,
                 message="un-maximized")
        self.assert_rect(again, RECT, "the normal rectangle after un-maximizing")
        self.close(again)
        self.assertFalse(self.saved(again)["maximized"])
        self.assert_saved_rect(again, RECT)

    def test_five_restarts_through_full_screen_keep_the_rectangle(self):
        # Starting in full screen, leaving it with F11, closing: the window
        # comes back where it was every time, with no creep.
        home = None
        state = state_file(start_full=True)
        for number in range(1, 6):
            run = self.start(state, home=home)
            home = run.home
            wait_for(lambda: "fullscreen" in window_state(run), timeout=20,
                     message=f"full screen at start {number}")
            self.launcher_running(number)
            press(run, "F11")
            wait_for(lambda: "fullscreen" not in window_state(run), timeout=10,
                     message=f"windowed at start {number}")
            with self.subTest(start=number):
                self.assert_rect(run, RECT, f"the rectangle at start {number}")
            self.close(run)
            with self.subTest(start=number):
                self.assert_saved_rect(run, RECT)
            state = run.state()

    def test_a_lone_alt_shows_and_hides_the_menu_bar(self):
        run = self.start(state_file())
        self.launcher_running()
        wait_for(lambda: run.menu.last() is not None, message="the menu bar installed")
        self.assertFalse(run.menu.last()["visible"])
        for shown in (True, False):
            press(run, "alt")
            wait_for(lambda: run.menu.last()["visible"] == shown, timeout=10,
                     message=f"menu bar shown {shown}")
            self.assertTrue(stays(lambda: run.menu.last()["visible"] == shown, 1.0))

    def test_a_second_start_hands_over_and_raises_the_window(self):
        run = self.start(state_file())
        self.launcher_running()
        if WAYLAND:
            # A new window has the focus; nothing else can give it.
            wait_for(lambda: "focused" in window_state(run), timeout=10, message="the app focused")
        else:
            run.focus()
        # Under Wayland a compositor gives the focus for an activation token,
        # which a start from its launcher carries; X11 window managers give it
        # to the hand-over's request as it is.
        launcher = DesktopLauncher() if DESKTOP in TOKENS else None
        other = launcher or other_window()
        try:
            wait_for(lambda: "focused" not in window_state(run), timeout=20,
                     message="another window focused")
            status, seconds = run.run_again(timeout=20)
            self.assertEqual(status, 0)
            self.assertLess(seconds, 10)
            if launcher:
                # Without a token, as before: the window stays where it is.
                self.assertTrue(stays(lambda: "focused" not in window_state(run), 1.0))
                status, seconds = run.run_again(
                    timeout=20, env={"XDG_ACTIVATION_TOKEN": launcher.token(run)})
                self.assertEqual(status, 0)
            if applies("raise"):
                wait_for(lambda: "focused" in window_state(run), timeout=10,
                         message="the window raised and focused")
            else:
                self.assertTrue(stays(lambda: run.process.poll() is None, 1.0))
            self.assertIsNone(run.process.poll(), "the first instance runs on")
        finally:
            other.terminate()
            other.wait(timeout=10)

    def test_a_state_file_from_another_desktop_opens_a_fully_visible_window(self):
        for origin, rect in FOREIGN:
            with self.subTest(written_on=origin):
                run = self.start(state_file(rect))
                self.launcher_running()
                wait_for(lambda: window_rect(run)[2:] == tuple(int(v) for v in rect[2:]),
                         timeout=15, message=f"the saved size (now {window_rect(run)})")
                self.assertNotIn("fullscreen", window_state(run))
                if applies("position"):
                    left, right, top, bottom = (v // SCALE for v in frame_extents(run))
                    x_pos, y_pos, width, height = window_rect(run)
                    outer = (x_pos, y_pos, width + left + right, height + top + bottom)
                    self.assertTrue(any(inside(outer, m) for m in monitors()),
                                    f"window {outer} is not inside one of {monitors()}")
                self.close(run)
                # Nothing but the app's own line for a SIGTERM close.
                errors = UNFINISHED_AT_CLOSE.sub("", run.errors())
                self.assertEqual(errors.replace("closing on SIGTERM\n", ""), "")
                self.standin.reset()
                self.standin.routes["/play"] = lambda request: time.sleep(40) or (200, {}, "")

    def test_the_pages_own_full_screen_agrees_with_f11_escape_the_menu_and_the_file(self):
        driver = Driver(self.standin)
        self.standin.routes["/play"] = (200, {}, driven_page())
        run = self.start(state_file())
        wait_for(lambda: self.standin.reports_of("ready"), timeout=30, message="the game page")
        self.assert_rect(run, RECT, "the saved rectangle")
        # The page asks on the player's key, as browsers require.
        enter = "await document.documentElement.requestFullscreen(); return true;"
        page_full = "return !!document.fullscreenElement;"

        def expect(full, page, how):
            wait_for(lambda: ("fullscreen" in window_state(run)) == full, timeout=10,
                     message=f"{how}: window full screen {full}")
            wait_for(lambda: driver.send(page_full) == page, timeout=10,
                     message=f"{how}: the page's full screen {page}")
            wait_for(lambda: self.saved(run)["fullscreen"] == full, timeout=5,
                     message=f"{how}: window.json full screen {full}")
            wait_for(lambda: (run.menu.last() or {}).get("items", {}).get("full", {})
                     .get("checked") == full, timeout=5,
                     message=f"{how}: the menu's check {full} (now {run.menu.last()})")

        def press_enter():
            press(run, "Return")

        for leave, how in ((lambda: driver.send("await document.exitFullscreen(); return true;"),
                            "exitFullscreen"),
                           (lambda: press(run, "F11"), "F11"),
                           (lambda: press(run, "Escape"), "Escape")):
            with self.subTest(leaving_by=how):
                driver.send(enter, gesture=press_enter)
                expect(True, True, "requestFullscreen")
                leave()
                expect(False, False, how)
                self.assert_rect(run, RECT, f"back at the rectangle after {how}")
        with self.subTest("the player's full screen outlives the page's"):
            press(run, "F11")
            expect(True, False, "F11")
            driver.send(enter, gesture=press_enter)
            expect(True, True, "requestFullscreen in full screen")
            driver.send("await document.exitFullscreen(); return true;")
            expect(True, False, "exitFullscreen in full screen")
            self.assertTrue(stays(lambda: "fullscreen" in window_state(run), 1.0))
            press(run, "F11")
            expect(False, False, "F11 again")
        self.close(run)
        self.assertFalse(self.saved(run)["fullscreen"])
        self.assert_saved_rect(run, RECT)
