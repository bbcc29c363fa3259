"""Start-up, the launcher and single instance, end to end."""

import os
import re
import socket
import subprocess
import threading
import time

from harness import (REPORT_JS, SOURCE, AppTestCase, click, colour_box, colour_pixels, page,
                     screenshot, stays, wait_for)

GAME_PAGE = page(
    REPORT_JS
    + "<script>addEventListener('load', function () {"
    " report('load', {ua: navigator.userAgent, url: location.href, title: document.title,"
    " cookie: document.cookie}); });"
    "</script><h1>The game</h1>",
    title="Varnholt game",
)
BUTTON_COLOUR = "f39a2b"


def offline_view_shown(shot):
    # The logo's circle has the button's colour too; the button sits well below it.
    box = colour_box(screenshot(shot), BUTTON_COLOUR)
    return box is not None and box[3] > 150


def mode(request):
    return request.headers.get("Sec-Fetch-Mode", "")


# The game as a site that signs the player in with a cookie and lets every
# answer be cached for ten minutes.
COOKIE_AND_CACHE = {"Set-Cookie": "session=s1; Path=/; Secure", "Cache-Control": "max-age=600"}


class GameUp(AppTestCase):
    def test_launcher_checks_the_game_then_opens_it_with_the_app_user_agent(self):
        self.standin.routes["/play"] = (200, COOKIE_AND_CACHE, GAME_PAGE)
        run = self.app().start()
        loaded = self.standin.wait_report("load", timeout=20)
        self.assertEqual(loaded["url"], "https://varnholt.example/play")
        self.assertIn("session=s1", loaded["cookie"])

        requests = self.standin.requests_for("varnholt.example", "/play")
        modes = [mode(r) for r in requests]
        self.assertEqual(modes[:2], ["no-cors", "navigate"], requests)
        navigation = requests[1]
        self.assertTrue(navigation.headers["User-Agent"].endswith(" VarnholtDesktop/1.1.2"))
        self.assertIn("X11; Linux x86_64", navigation.headers["User-Agent"])
        self.assertTrue(loaded["ua"].endswith(" VarnholtDesktop/1.1.2"))
        self.assertEqual(run.title(), "Varnholt")

        # Back through the launcher with the cookie set and a fresh answer
        # cached: its request still reaches the site, and without the cookie.
        run.key("F5")
        wait_for(lambda: len(self.standin.reports_of("load")) == 2, timeout=30,
                 message="the game again")
        probes = [r for r in self.standin.requests_for("varnholt.example", "/play")
                  if mode(r) == "no-cors"]
        self.assertEqual(len(probes), 2, self.standin.requests_for(path="/play"))
        for probe in probes:
            self.assertNotIn("cookie", [name.lower() for name in probe.headers], probe.headers)

    def test_an_error_status_still_counts_as_up(self):
        for status in (404, 503):
            with self.subTest(status=status):
                self.standin.reset()
                self.standin.routes["/play"] = (status, {}, page("down for maintenance"))
                run = self.app().start()
                wait_for(
                    lambda: [r for r in self.standin.requests_for(path="/play") if mode(r) == "navigate"],
                    timeout=20,
                    message="the navigation to /play",
                )
                run.stop()

    def test_first_run_window_is_full_screen_with_the_launcher_background(self):
        # The game never answers, so the launcher stays up.
        self.standin.routes["/play"] = lambda request: time.sleep(30) or (200, {}, "")
        run = self.app().start()
        run.window()
        wait_for(lambda: "FULLSCREEN" in run.wm_state(), message="full screen")
        shot = screenshot(os.path.join(run.home, "launcher.png"))
        self.assertGreater(colour_pixels(shot, "1b1712"), 1920 * 1080 // 2)


def start_while_the_site_is_down(case):
    """Starts the app while the stand-in drops every connection and waits for
    the offline view; the site is back when this returns."""
    case.standin.down = True
    try:
        run = case.app().start()
        run.window()
        shot = os.path.join(run.home, "offline.png")
        wait_for(lambda: offline_view_shown(shot), timeout=20, message="the offline view")
    finally:
        case.standin.down = False
    return run


class GameDown(AppTestCase):
    def test_offline_view_then_the_game_opens_by_itself_when_the_site_returns(self):
        start_while_the_site_is_down(self)
        self.standin.routes["/play"] = (200, {}, GAME_PAGE)
        # No input: the launcher's 30 second timer finds the site again.
        loaded = self.standin.wait_report("load", timeout=45)
        self.assertEqual(loaded["url"], "https://varnholt.example/play")

    def test_at_most_one_attempt_is_in_flight(self):
        # The site accepts the request but never answers: each attempt runs
        # until the launcher aborts it after 10 s. Button presses, "online"
        # events and the timer must not start another one meanwhile.
        release = threading.Event()

        def hang(request):
            release.wait(timeout=60)
            return 200, {}, GAME_PAGE

        self.standin.routes["/play"] = hang
        try:
            run = self.app().start()
            run.window()
            shot = os.path.join(run.home, "offline.png")
            wait_for(lambda: offline_view_shown(shot), timeout=20, message="the offline view")
            left, top, width, height = colour_box(shot, BUTTON_COLOUR)
            for _ in range(8):
                click(left + width // 2, top + height - 12)
                time.sleep(0.5)
            wait_for(lambda: len(self.standin.requests_for(path="/play")) >= 2, timeout=20,
                     message="a second attempt")
            times = [r.time for r in self.standin.requests_for(path="/play")]
            gaps = [later - earlier for earlier, later in zip(times, times[1:])]
            self.assertTrue(all(gap > 9.5 for gap in gaps), gaps)
        finally:
            release.set()


class OffLine(AppTestCase):
    def set_route(self, present):
        # The web view counts itself on line while a default route exists.
        subprocess.run(["ip", "route", "add" if present else "del", "default", "dev", "v0"],
                       check=True)

    def test_the_timer_waits_while_off_line_and_coming_back_on_line_retries(self):
        start_while_the_site_is_down(self)
        self.set_route(False)
        try:
            self.standin.routes["/play"] = (200, {}, GAME_PAGE)
            # Longer than the 30 s timer: no attempt while off line.
            self.assertTrue(stays(lambda: not self.standin.requests_for(path="/play"), 35.0),
                            self.standin.requests_for(path="/play"))
        finally:
            self.set_route(True)
        # The "online" event tries at once and the game opens.
        loaded = self.standin.wait_report("load", timeout=20)
        self.assertEqual(loaded["url"], "https://varnholt.example/play")


class SingleInstance(AppTestCase):
    def test_second_start_hands_over_and_ends(self):
        self.standin.routes["/play"] = lambda request: time.sleep(30) or (200, {}, "")
        run = self.app().start()
        window = run.window()
        subprocess.run(["xdotool", "windowminimize", "--sync", str(window)], check=True)
        wait_for(lambda: "HIDDEN" in run.wm_state(), message="minimized")

        status, seconds = run.run_again()
        self.assertEqual(status, 0)
        self.assertLess(seconds, 5)
        wait_for(lambda: "HIDDEN" not in run.wm_state(), message="the window brought back")
        names = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Varnholt$"],
                               capture_output=True, text=True).stdout.split()
        self.assertEqual(len(names), 1)
        self.assertIsNone(run.process.poll())

    def test_silent_and_slow_connections_hold_up_neither_the_page_nor_a_hand_over(self):
        # The game calls the bridge again and again, telling before each call.
        self.standin.routes["/play"] = (200, {}, page(
            REPORT_JS + "<script>let n = 0; async function loop() {"
            " await report('calling', n);"
            " await window.__deskBridge.invoke('desk_lang', {lang: 'en'});"
            " await report('called', n); n += 1; setTimeout(loop, 50); }"
            " addEventListener('load', loop);</script>", title="Varnholt game"))
        run = self.app().start()
        window = run.window()
        self.standin.wait_report("called", timeout=30)
        with open(os.path.join(run.config_dir, "run", "instance.lock")) as f:
            where = f.read().strip()

        def connect():
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            client.connect(where)
            self.addCleanup(client.close)
            return client

        # Another program of the player's: connections that say nothing, and
        # some that trickle a request too slowly to end.
        silent = [connect() for _ in range(10)]
        slow = [connect() for _ in range(2)]
        for client in slow:
            client.send(b"s")
        # A call the page starts from here on runs while they are all open.
        after = len(self.standin.reports_of("calling"))
        wait_for(lambda: any(n >= after for n in self.standin.reports_of("called")), timeout=30,
                 message="a bridge call started after the connections were opened")
        for client in slow:
            try:
                client.send(b"h")
            except BrokenPipeError:
                pass  # hung up on: told below

        def open_(client):
            try:
                return client.recv(1, socket.MSG_DONTWAIT) != b""
            except BlockingIOError:
                return True

        self.assertEqual([open_(client) for client in silent + slow], [True] * 12,
                         "the app hung up on a connection before the call came back")
        # A real second start hands over while they still wait.
        subprocess.run(["xdotool", "windowminimize", "--sync", str(window)], check=True)
        wait_for(lambda: "HIDDEN" in run.wm_state(), message="minimized")
        status, _ = run.run_again(timeout=20)
        self.assertEqual(status, 0)
        wait_for(lambda: "HIDDEN" not in run.wm_state(), message="the window brought back")
        self.assertEqual([open_(client) for client in silent + slow], [True] * 12)
        self.assertIsNone(run.process.poll())

    def test_a_second_start_from_another_session_hands_over_too(self):
        # su, ssh or a cron job: another runtime folder, or none at all. The
        # instance is the configuration folder's, so each finds the running one.
        self.standin.routes["/play"] = lambda request: time.sleep(30) or (200, {}, "")
        run = self.app().start()
        run.window()
        elsewhere = os.path.join(run.home, "other-runtime")
        os.makedirs(elsewhere, mode=0o700)
        for runtime in (elsewhere, None):
            with self.subTest(runtime=runtime):
                status, seconds = run.run_again(env={"XDG_RUNTIME_DIR": runtime})
                self.assertEqual(status, 0)
                self.assertLess(seconds, 5)
        self.assertEqual(len(run.windows()), 1)
        self.assertIsNone(run.process.poll())

    def test_another_users_instance_neither_blocks_nor_takes_over(self):
        self.standin.routes["/play"] = lambda request: time.sleep(30) or (200, {}, "")
        first = self.app().start()
        first.window()
        # The same program started by another user (uid 65534) runs its own window.
        other = self.app(user=65534).start()
        other.window()
        self.assertIsNone(other.process.poll())
        self.assertIsNone(first.process.poll())

    def test_closing_the_window_ends_with_status_zero(self):
        self.standin.routes["/play"] = lambda request: time.sleep(30) or (200, {}, "")
        run = self.app().start()
        run.window()
        self.assertEqual(run.close(), 0)


class BrokenConfiguration(AppTestCase):
    def test_a_configuration_that_does_not_parse_stops_the_app(self):
        run = self.app("varnholt-broken").start()
        status = run.wait(timeout=10)
        self.assertNotEqual(status, 0)
        self.assertTrue(run.errors().startswith("desktop/app.json: "), run.errors())
        self.assertIn("uaToken", run.errors())
        self.assertEqual(run.windows(), [])


class CommandLine(AppTestCase):
    def test_version_and_help_answer_without_a_window_or_the_instance_lock(self):
        with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
            version = re.search(r"project\(varnholt VERSION ([0-9.]+)", f.read()).group(1)
        with open(os.path.join(SOURCE, "man", "varnholt.6.in"), encoding="utf-8") as f:
            switches = set(re.findall(r"\.B (VARNHOLT_[A-Z_]+)", f.read()))
        # A running instance holds the lock: a start that went through it
        # would bring that window forward and print nothing.
        self.standin.routes["/play"] = lambda request: time.sleep(30) or (200, {}, "")
        running = self.app().start()
        running.window()
        for args, display in ((["--version"], True), (["--help"], True), (["--version"], False)):
            with self.subTest(args=args, display=display):
                env = running.environment()
                if not display:
                    del env["DISPLAY"]
                result = subprocess.run([running.binary] + args, env=env, capture_output=True,
                                        text=True, timeout=10)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                if args == ["--version"]:
                    self.assertEqual(result.stdout, f"Varnholt {version}\n")
                else:
                    self.assertTrue(result.stdout.startswith("Usage: varnholt "), result.stdout)
                    self.assertEqual(set(re.findall(r"VARNHOLT_[A-Z_]+", result.stdout)), switches)
                    for option in ("--help", "--version"):
                        self.assertIn(option, result.stdout)
        self.assertEqual(len(running.windows()), 1)
        self.assertIsNone(running.process.poll())
        # Nothing made in a home of its own: no configuration folder, no lock.
        fresh = self.app()
        result = subprocess.run([fresh.binary, "--version"], env=fresh.environment(),
                                capture_output=True, timeout=10)
        self.assertEqual(result.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(fresh.home, ".config")))
