"""The web content sandbox, end to end: the game page's web process in a
mount namespace of its own that does not show the player's home folder,
sound through a sound server whose socket lies outside the runtime folder,
the player's switch, and a machine where the sandbox cannot start."""

import os
import shutil
import subprocess
import time

from harness import REPORT_JS, WORK, AppTestCase, SoundServer, click, descendants, page, wait_for

NOTE = "web content sandbox off: "

# A tone once the page may play: WebKit may hold an audio context until the
# player has clicked.
TONE_GAME = page(
    REPORT_JS
    + "<script>"
    "var context = new AudioContext();"
    "function play() {"
    " var tone = context.createOscillator(); tone.frequency.value = 440;"
    " var gain = context.createGain(); gain.gain.value = 0.5;"
    " tone.connect(gain); gain.connect(context.destination); tone.start(); }"
    "context.onstatechange = function () { report('audio', context.state); };"
    "addEventListener('load', function () { play(); report('audio', context.state); });"
    "addEventListener('mousedown', function () { context.resume(); });"
    "</script><h1 style='height:100vh'>Varnholt</h1>",
    title="Varnholt",
)
PLAIN_GAME = page(
    REPORT_JS + "<script>addEventListener('load', function () { report('loaded', 1); });</script>"
    "<h1>Varnholt</h1>", title="Varnholt")



def web_processes(pid):
    """The app's web content processes, however deep bwrap puts them."""
    found = []
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().strip() == "WebKitWebProces":  # comm keeps 15 characters
                    found.append(child)
        except OSError:
            pass
    return found


def mount_namespace(pid):
    return os.readlink(f"/proc/{pid}/ns/mnt")


class Sandbox(AppTestCase):
    def start_game(self, body, env=None):
        self.standin.routes["/play"] = (200, {}, body)
        run = self.app(env=env)
        # Something of the player's that no page should reach.
        os.makedirs(os.path.join(run.home, ".ssh"))
        run.secret = os.path.join(run.home, ".ssh", "id_planted")
        with open(run.secret, "w") as f:
            f.write("planted\n")
        return run.start()

    def web_process(self, run):
        return wait_for(lambda: (web_processes(run.process.pid) or [None])[0], timeout=20,
                        message="the app's web process")

    def test_the_game_page_runs_apart_from_the_home_folder_and_still_sounds(self):
        sound = SoundServer()
        try:
            run = self.start_game(TONE_GAME, env={"PULSE_SERVER": sound.env["PULSE_SERVER"]})
            self.standin.wait_report("audio", timeout=30)
            web = self.web_process(run)
            self.assertNotEqual(mount_namespace(web), mount_namespace(run.process.pid))
            self.assertFalse(os.path.exists(f"/proc/{web}/root{run.secret}"))
            self.assertFalse(os.path.exists(f"/proc/{web}/root{run.home}/.ssh"))
            # The page's own storage is there, under the app's data folder.
            self.assertTrue(os.path.isdir(f"/proc/{web}/root{run.home}/.local/share/"
                                          "com.varnholt.desktop"))
            # The context may start by itself a moment later, or wait for a
            # click (which may come before the window takes input: again).
            deadline = time.monotonic() + 30
            while "running" not in self.standin.reports_of("audio"):
                self.assertLess(time.monotonic(), deadline, self.standin.reports_of("audio"))
                time.sleep(1)
                if "running" not in self.standin.reports_of("audio"):
                    left, top, width, height = run.geometry()
                    click(left + width // 2, top + height // 2)
            # A 440 Hz tone at half gain: about 11,000 of 32,767.
            self.assertGreater(sound.loudness(), 3000)
            self.assertNotIn(NOTE, run.errors())
            self.assertNotIn("page process ended", run.errors())
            run.stop()

            # The player's switch: the web process sees what the app sees.
            self.standin.reports.clear()
            run = self.start_game(PLAIN_GAME, env={"VARNHOLT_SANDBOX": "0"})
            self.standin.wait_report("loaded", timeout=30)
            web = self.web_process(run)
            self.assertEqual(mount_namespace(web), mount_namespace(run.process.pid))
            self.assertTrue(os.path.exists(f"/proc/{web}/root{run.secret}"))
            self.assertNotIn(NOTE, run.errors())
        finally:
            sound.stop()

    def test_where_bwrap_cannot_start_the_game_opens_without_it_and_says_why_once(self):
        failing = os.path.join(WORK, "bwrap-failing")
        with open(failing, "w") as f:
            f.write("#!/bin/sh\necho 'bwrap: creating new namespace failed: "
                    "Operation not permitted' >&2\nexit 1\n")
        os.chmod(failing, 0o755)
        unusable = os.path.join(WORK, "bwrap-unusable")
        shutil.copy("/usr/bin/bwrap", unusable)
        os.chmod(unusable, 0o644)
        cases = [
            (failing, "bwrap cannot start it here: bwrap: creating new namespace failed: "
                      "Operation not permitted"),
            (unusable, "/usr/bin/bwrap is missing or not executable"),
        ]
        for stand_in, why in cases:
            with self.subTest(why=why):
                # Only inside this test's private mount namespace.
                subprocess.run(["mount", "--bind", stand_in, "/usr/bin/bwrap"], check=True)
                try:
                    self.standin.reports.clear()
                    run = self.start_game(PLAIN_GAME)
                    self.standin.wait_report("loaded", timeout=30)
                    web = self.web_process(run)
                    self.assertEqual(mount_namespace(web), mount_namespace(run.process.pid))
                    # The page stays: no web process died for want of the sandbox.
                    time.sleep(1)
                    self.assertEqual(len(self.standin.reports_of("loaded")), 1)
                    errors = run.errors()
                    self.assertEqual([line for line in errors.splitlines() if "sandbox" in line],
                                     [NOTE + why], errors)
                    self.assertNotIn("page process ended", errors)
                    run.stop()
                finally:
                    subprocess.run(["umount", "/usr/bin/bwrap"], check=True)
