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

# A game's start: its sound (which starts GStreamer in the web process) and
# one WebGL frame (which compiles shaders).
SOUND_AND_SHADERS_GAME = page(
    REPORT_JS
    + "<canvas id='c' width='64' height='64'></canvas><script>"
    "addEventListener('load', function () {"
    " var audio = new AudioContext();"
    " var gl = document.getElementById('c').getContext('webgl');"
    " function shader(kind, text) { var s = gl.createShader(kind); gl.shaderSource(s, text);"
    "  gl.compileShader(s); return s; }"
    " var p = gl.createProgram();"
    " gl.attachShader(p, shader(gl.VERTEX_SHADER, 'attribute vec2 a; void main() {"
    " gl_Position = vec4(a, 0.0, 1.0); }'));"
    " gl.attachShader(p, shader(gl.FRAGMENT_SHADER, 'precision mediump float; void main() {"
    " gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); }'));"
    " gl.linkProgram(p); gl.useProgram(p);"
    " gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());"
    " gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, 0, 1]), gl.STATIC_DRAW);"
    " gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);"
    " gl.drawArrays(gl.TRIANGLES, 0, 3);"
    " var pixel = new Uint8Array(4); gl.readPixels(32, 20, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);"
    " report('drawn', {pixel: Array.from(pixel), audio: audio.state}); });"
    "</script>", title="Varnholt")


def files_under(folder):
    return [os.path.join(d, f) for d, _, names in os.walk(folder) for f in names]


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

    def test_a_second_start_finds_the_sound_registry_and_shaders_the_first_kept(self):
        """Inside the sandbox the user's cache folder is out of sight: without
        a folder of the app's own, every start scans GStreamer's plugins and
        compiles the game's shaders again."""
        run = self.start_game(SOUND_AND_SHADERS_GAME)
        drawn = self.standin.wait_report("drawn", timeout=30)
        self.assertEqual(drawn["pixel"], [255, 0, 255, 255], drawn)
        self.assertNotEqual(mount_namespace(self.web_process(run)), mount_namespace(run.process.pid))
        cache = os.path.join(run.home, ".cache", "com.varnholt.desktop")
        registry = os.path.join(cache, "gstreamer-1.0", "registry.bin")
        wait_for(lambda: os.path.exists(registry), timeout=20, message="the plugin registry kept")
        wait_for(lambda: files_under(os.path.join(cache, "mesa")), timeout=20,
                 message="the shaders kept")
        # Not in the folders other programs of the player read.
        self.assertEqual(sorted(os.listdir(os.path.join(run.home, ".cache"))),
                         ["com.varnholt.desktop"])
        self.assertEqual(run.close(), 0)
        scanned = os.stat(registry).st_mtime_ns

        self.standin.reports.clear()
        again = self.app(home=run.home).start()
        self.standin.wait_report("drawn", timeout=30)
        # GStreamer is up once the page has its audio context: it read the
        # registry and found nothing to scan, so it wrote none.
        self.assertEqual(os.stat(registry).st_mtime_ns, scanned)
        self.assertNotIn(NOTE, again.errors())
        self.assertEqual(again.close(), 0)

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
