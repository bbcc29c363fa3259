"""The screen saver held off while the game plays a video with sound, holds
a wake lock or shows itself in full screen, and let go when it stops, on a
desktop that offers only org.freedesktop.ScreenSaver, only GNOME's session
manager or only the desktop portal (stand-ins on a private session bus),
with the web content in its sandbox."""

import os
import subprocess
import tempfile

from driven import Driver, driven_page, page_ready
from harness import (WORK, AppTestCase, HookLog, SoundServer, stand_in_on_private_bus,
                     wait_for)

CLIP = "clip.webm"


def held(log):
    """The cookies inhibited and not yet let go."""
    cookies = {entry["cookie"] for entry in log.entries("inhibit")}
    return cookies - {entry["cookie"] for entry in log.entries("uninhibit")}


class IdleInhibition(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.media = tempfile.mkdtemp(prefix="media.", dir=WORK)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-threads", "1",
                        "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=30",
                        "-f", "lavfi", "-i", "sine=frequency=440:duration=30:sample_rate=48000",
                        "-c:v", "libvpx-vp9", "-b:v", "100k", "-deadline", "realtime",
                        "-cpu-used", "8", "-c:a", "libopus", "-shortest",
                        os.path.join(cls.media, CLIP)], check=True, timeout=120)
        cls.sound = SoundServer()

    @classmethod
    def tearDownClass(cls):
        cls.sound.stop()
        super().tearDownClass()

    def start(self, service="screensaver"):
        folder = tempfile.mkdtemp(prefix="screensaver.", dir=WORK)
        log = HookLog(os.path.join(folder, "screensaver.log"))
        address, _ = stand_in_on_private_bus(self, "screensaver_service.py", log.path, service)
        wait_for(lambda: log.entries("ready"), message="the screen saver stand-in")
        with open(os.path.join(self.media, CLIP), "rb") as f:
            self.standin.routes["/clip.webm"] = (200, {"Content-Type": "video/webm"}, f.read())
        driver = Driver(self.standin)
        self.standin.routes["/play"] = (200, {}, driven_page())
        run = self.app(env={"DBUS_SESSION_BUS_ADDRESS": address,
                            "PULSE_SERVER": self.sound.address})
        run.start()
        page_ready(self.standin, run)
        x_pos, y_pos, width, height = run.geometry()
        return run, driver, log, (x_pos + width // 2, y_pos + height * 2 // 3)

    def test_sound_a_wake_lock_and_full_screen_each_hold_the_screen_saver_off_until_they_stop(self):
        cases = [
            ("a video with sound",
             "window.clip = document.createElement('video'); clip.src = '/clip.webm';"
             "document.body.appendChild(clip); await clip.play(); return 1;",
             "clip.pause(); return 1;"),
            ("a wake lock",
             "window.lock = await navigator.wakeLock.request('screen'); return 1;",
             "await lock.release(); return 1;"),
            ("full screen",
             "await document.documentElement.requestFullscreen(); return 1;",
             "await document.exitFullscreen(); return 1;"),
        ]
        for name, begin, end in cases:
            with self.subTest(name):
                self.standin.reset()
                run, driver, log, point = self.start()
                self.assertEqual(held(log), set())
                # The click is the page's only when the window has the focus:
                # a loaded machine may activate it late.
                run.focus()
                self.assertEqual(driver.send(begin, click_at=point), 1)
                # The app's own (the web view holds it off for full screen too,
                # with a reason of its own).
                ours = wait_for(lambda: [entry for entry in log.entries("inhibit")
                                         if entry["reason"] == "Playing the game"],
                                timeout=15, message="an inhibition")
                self.assertEqual(len(ours), 1, log.entries())
                self.assertEqual(ours[0]["app"], "com.varnholt.desktop")
                self.assertEqual(driver.send(end), 1)
                wait_for(lambda: not held(log), timeout=15, message="the inhibition let go")
                self.assertNotIn("sandbox off", run.errors())
                self.assertIsNone(run.process.poll(), run.errors())
                run.stop()

    def test_the_portal_or_gnome_s_session_manager_where_the_desktop_offers_that_instead(self):
        for service, app, flags in (("portal", "", 8), ("gnome", "com.varnholt.desktop", 8)):
            with self.subTest(service):
                self.standin.reset()
                run, driver, log, point = self.start(service)
                self.assertEqual(driver.send(
                    "window.lock = await navigator.wakeLock.request('screen'); return 1;",
                    click_at=point), 1)
                # The app's own (the web view may ask the portal too).
                ours = wait_for(lambda: [entry for entry in log.entries("inhibit")
                                         if entry["reason"] == "Playing the game"],
                                timeout=15, message="an inhibition")
                self.assertEqual([(entry["app"], entry["flags"]) for entry in ours],
                                 [(app, flags)])
                self.assertEqual(driver.send("await lock.release(); return 1;"), 1)
                wait_for(lambda: not held(log), timeout=15, message="the inhibition let go")
                run.stop()
