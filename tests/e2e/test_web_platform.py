"""What a game page may use beyond what every page gets, end to end: the
permission question on its strip (real clicks, and real keys and clicks
meant for the game that never answer it), the answers file across restarts
and when damaged, a foreign frame that never gets a question, the microphone from a
real PulseAudio server, and desktop notifications through a stand-in of the
notification service on a private session bus."""

import json
import os
import signal
import subprocess
import tempfile

from harness import (REPORT_JS, WORK, AppTestCase, HookLog, SoundServer,
                     armed_strip, click_in_window, click_strip_button, other_window, page, stays,
                     stand_in_on_private_bus, stop_process, wait_for, x)
from test_recovery import web_processes
from test_window_state import windowed

SITE = "https://varnholt.example"
ALLOW = {"en": "Allow", "th": "อนุญาต"}
BLOCK = {"en": "Block", "th": "ไม่อนุญาต"}
LIBWEBKIT = "/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0"

# Captures the microphone, tells whether peer connections exist, and reports
# what it hears four times a second: loudness and the strongest frequency.
VOICE = REPORT_JS + """<script>
report('webrtc', typeof RTCPeerConnection);
navigator.mediaDevices.getUserMedia({audio: true}).then(function (stream) {
  report('capture', {ok: true, label: stream.getAudioTracks()[0].label});
  var ctx = new AudioContext(), analyser = ctx.createAnalyser();
  analyser.fftSize = 8192;
  ctx.createMediaStreamSource(stream).connect(analyser);
  addEventListener('click', function () { ctx.resume(); });
  var freq = new Float32Array(analyser.frequencyBinCount), wave = new Float32Array(analyser.fftSize);
  setInterval(function () {
    analyser.getFloatFrequencyData(freq);
    analyser.getFloatTimeDomainData(wave);
    var peak = 0, sum = 0;
    for (var i = 1; i < freq.length; i++) if (freq[i] > freq[peak]) peak = i;
    for (var j = 0; j < wave.length; j++) sum += wave[j] * wave[j];
    report('sound', {state: ctx.state, rms: Math.sqrt(sum / wave.length),
                     peak: peak * ctx.sampleRate / analyser.fftSize});
  }, 250);
}, function (e) { report('capture', {ok: false, error: e.name + ': ' + e.message}); });
</script><h1>Voice</h1>"""

# A click asks for notifications (the web view wants a click for that) and
# shows one; its click comes back as a report.
NOTIFY = REPORT_JS + """<script>
report('permission', Notification.permission);
addEventListener('click', function () {
  Notification.requestPermission().then(function (answer) {
    report('answer', answer);
    if (answer !== 'granted') return;
    var n = new Notification('Raid at dusk', {body: '<b>Boss</b> & co'});
    n.onclick = function () { report('clicked', true); };
    report('shown', true);
  });
});
</script><h1>Notify</h1>"""

# A frame of another site over the left half, the game page on the right; a
# click on the right asks for the location.
FOREIGN = REPORT_JS + """<script>
addEventListener('click', function () {
  navigator.geolocation.getCurrentPosition(function () { report('location', 'ok'); },
    function (e) { report('location', e.code); });
});
</script><iframe src='https://frame.example/frame'
  style='position:fixed;left:0;top:0;width:50%;height:100%;border:0'></iframe>"""
FRAME = REPORT_JS + """<script>
navigator.mediaDevices.getUserMedia({audio: true}).then(function () { report('capture', 'ok'); },
  function (e) { report('capture', e.name); });
navigator.geolocation.getCurrentPosition(function () { report('location', 'ok'); },
  function (e) { report('location', e.code); });
addEventListener('click', function () {
  Notification.requestPermission().then(function (a) { report('notifications', a); });
});
</script><body style='background:#357'>A frame of another site</body>"""


# A chat line: the first key typed into it asks for the microphone, as a
# script may while the player types; every key the page gets is reported.
CHAT = REPORT_JS + """<input id='chat' autofocus style='font-size:24px;margin-top:200px'>
<script>
var keys = 0, asked = false, chat = document.getElementById('chat');
chat.focus();
addEventListener('keyup', function (e) {
  keys++;
  report('key', {n: keys, key: e.key, value: chat.value});
});
addEventListener('keydown', function () {
  if (asked) return;
  asked = true;
  navigator.mediaDevices.getUserMedia({audio: true}).then(function () { report('capture', 'ok'); },
    function (e) { report('capture', e.name); });
});
report('ready', true);
</script>"""

# A click asks for notifications; the location is asked at once.
CLICK_ASKS = REPORT_JS + """<script>
navigator.geolocation.getCurrentPosition(function () { report('location', 'ok'); },
  function (e) { report('location', e.code); });
addEventListener('click', function () {
  report('click', true);
  Notification.requestPermission().then(function (a) { report('answer', a); });
});
</script><h1>Clicks</h1>"""


def permission_strips(run):
    """The permission strips shown so far, as first added."""
    return [line for line in run.strips.entries("add") if line["kind"] == "permission"]


class WebPlatformTest(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A real sound server: a null sink, and a source made of its monitor
        # as the microphone (the web view lists no monitor sources).
        cls.pulse = SoundServer(modules=("module-remap-source master=vh.monitor source_name=mic",
                                         "module-sine sink=vh frequency=440"))
        cls.pulse_server = cls.pulse.address

    @classmethod
    def tearDownClass(cls):
        cls.pulse.stop()
        super().tearDownClass()

    def start(self, path, lang=None, home=None, env=None):
        self.standin.routes[("varnholt.example", "/play")] = (200, {}, page(path))
        self.standin.routes[("frame.example", "/frame")] = (200, {}, page(FRAME))
        run = self.app(home=home, env=dict(env or {}, PULSE_SERVER=self.pulse_server))
        run.dialogs = run.hook_log("dialog")
        run.requests = run.hook_log("permission")
        # Windowed: no hint on leaving full screen comes and goes above the
        # question's strip while a test clicks it.
        if lang is not None or not os.path.exists(run.state_file):
            os.makedirs(run.config_dir, exist_ok=True)
            with open(run.state_file, "wb") as f:
                f.write(windowed(lang=lang or "th"))
        return run.start()

    def answers(self, run):
        """The answers file as JSON; None while it is missing or damaged."""
        try:
            with open(os.path.join(run.config_dir, "permissions.json"), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def click_page(self, run, fraction_x=0.75):
        left, top, width, height = run.geometry()
        # Not harness.click: its --sync waits out a timeout when the pointer
        # is there already. The server takes the move before the click.
        x("xdotool", "mousemove", str(left + int(width * fraction_x)), str(top + height // 2),
          "click", "1", check=True)

    def hears_the_tone(self, since):
        def heard():
            sounds = self.standin.reports_of("sound")[since:]
            return [s for s in sounds
                    if s["state"] == "running" and s["rms"] > 0.05 and abs(s["peak"] - 440) < 15]
        return wait_for(heard, timeout=15, message="the tone in the page")

    def test_microphone_asked_once_heard_by_the_page_and_remembered(self):
        run = self.start(VOICE)
        strip = armed_strip(run, "permission")
        self.assertTrue(strip["text"].startswith(SITE + " ต้องการใช้ไมโครโฟน"), strip["text"])
        self.assertEqual([b["label"] for b in strip["buttons"]], [ALLOW["th"], BLOCK["th"]])
        self.assertEqual(run.dialogs.entries(), [])  # no box takes the keyboard
        click_strip_button(run, "permission", ALLOW["th"])
        capture = self.standin.wait_report("capture")
        self.assertTrue(capture["ok"], capture)
        self.assertIn("Remapped", capture["label"])  # the sound server's source
        self.click_page(run)
        self.hears_the_tone(0)
        self.assertEqual(self.answers(run), {SITE: {"microphone": True}})
        # Debian's web view is built without WebRTC: no peer connections,
        # and the library does not link GStreamer's WebRTC parts.
        self.assertEqual(self.standin.reports_of("webrtc"), ["undefined"])
        self.assertNotIn("libgstwebrtc", x("ldd", LIBWEBKIT))
        self.assertEqual(run.close(), 0)

        # Remembered: no question after a restart, and the microphone still
        # heard from a sandboxed web process.
        self.standin.reset()
        again = self.start(VOICE, home=run.home, env={"WEBKIT_FORCE_SANDBOX": "1"})
        capture = self.standin.wait_report("capture", timeout=20)
        self.assertTrue(capture["ok"], capture)
        self.assertEqual(len(permission_strips(again)), 1)  # the first run's
        self.assertEqual(again.requests.entries("request")[-1]["verdict"], "allow")
        self.click_page(again)
        self.hears_the_tone(0)
        pages = web_processes(again.process.pid)
        self.assertTrue(pages)
        for pid in pages:  # a mount namespace of its own: the sandbox
            self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/mnt"),
                                os.readlink("/proc/self/ns/mnt"))

    def test_foreign_frame_never_asks_and_a_refusal_or_damaged_file(self):
        run = self.start(FOREIGN, lang="en")
        # The frame's own requests are refused by the web view, unasked.
        self.assertEqual(self.standin.wait_report("capture", "frame.example", timeout=20),
                         "NotAllowedError")
        self.assertEqual(self.standin.wait_report("location", "frame.example"), 1)
        self.click_page(run, 0.25)  # in the frame
        self.assertEqual(self.standin.wait_report("notifications", "frame.example"), "denied")
        self.assertTrue(stays(lambda: not run.requests.entries() and not permission_strips(run), 1))

        # The page's own request asks; Block refuses, and that is kept.
        self.click_page(run)
        strip = armed_strip(run, "permission")
        self.assertTrue(strip["text"].startswith(SITE + " wants to know your location."),
                        strip["text"])
        click_strip_button(run, "permission", BLOCK["en"])
        self.assertEqual(self.standin.wait_report("location", "varnholt.example"), 1)
        self.assertEqual(self.answers(run), {SITE: {"location": False}})
        self.assertEqual(run.close(), 0)

        # The refusal holds after a restart: no question.
        self.standin.reset()
        again = self.start(FOREIGN, home=run.home)
        self.standin.wait_report("location", "frame.example", timeout=20)
        self.click_page(again)
        self.assertEqual(self.standin.wait_report("location", "varnholt.example"), 1)
        self.assertEqual(again.requests.entries("request")[-1]["verdict"], "deny")
        self.assertEqual(len(permission_strips(again)), 1)
        self.assertEqual(again.close(), 0)

        # A damaged file is no answer: asked again, and the file mended.
        with open(os.path.join(run.config_dir, "permissions.json"), "w") as f:
            f.write('{"%s": {"location": fals' % SITE)
        self.standin.reset()
        last = self.start(FOREIGN, home=run.home)
        self.standin.wait_report("location", "frame.example", timeout=20)
        self.click_page(last)
        wait_for(lambda: len(permission_strips(last)) == 2, timeout=15,
                 message="the question again")
        click_strip_button(last, "permission", ALLOW["en"], count=2)
        wait_for(lambda: len(last.requests.entries("answer")) == 2, message="the answer")
        self.assertTrue(last.requests.entries("answer")[-1]["allowed"])
        wait_for(lambda: self.answers(last) == {SITE: {"location": True}}, message="mended")

    def test_notification_reaches_the_desktop_and_its_click_the_window(self):
        folder = tempfile.mkdtemp(prefix="notices.", dir=WORK)
        service_log = HookLog(os.path.join(folder, "notices.log"))
        address, service = stand_in_on_private_bus(self, "notification_service.py", service_log.path)
        wait_for(lambda: service_log.entries("ready"), message="the notification service")

        run = self.start(NOTIFY, env={"DBUS_SESSION_BUS_ADDRESS": address})
        self.assertEqual(self.standin.wait_report("permission", timeout=20), "default")
        self.click_page(run)
        strip = armed_strip(run, "permission")
        self.assertIn(SITE + " ต้องการแสดงการแจ้งเตือน", strip["text"])
        click_strip_button(run, "permission", ALLOW["th"])
        self.assertEqual(self.standin.wait_report("answer"), "granted")
        notice = wait_for(lambda: service_log.entries("notify"), message="Notify")[0]
        self.assertEqual(notice["app_name"], "Varnholt")
        self.assertEqual(notice["app_icon"], "com.varnholt.desktop")
        self.assertEqual(notice["summary"], "Raid at dusk")
        # The service reads markup: the page's text is shown as text.
        self.assertEqual(notice["body"], "&lt;b&gt;Boss&lt;/b&gt; &amp; co")
        self.assertEqual(notice["actions"], ["default", "เปิด"])
        self.assertEqual(notice["hints"].get("desktop-entry"), "com.varnholt.desktop")

        other = other_window()
        self.addCleanup(stop_process, other)
        window = run.window()
        wait_for(lambda: x("xdotool", "getactivewindow").strip() != str(window),
                 message="another window in front")
        service.send_signal(signal.SIGUSR1)  # the player clicks the notification
        self.assertTrue(self.standin.wait_report("clicked"))
        wait_for(lambda: x("xdotool", "getactivewindow").strip() == str(window),
                 message="the game's window in front")
        self.assertEqual(self.answers(run), {SITE: {"notifications": True}})
        self.assertEqual(run.close(), 0)

        # Remembered across a restart; without a session bus a notification
        # goes nowhere and nothing else changes.
        self.standin.reset()
        again = self.start(NOTIFY, home=run.home, env={"DBUS_SESSION_BUS_ADDRESS": None})
        self.assertEqual(self.standin.wait_report("permission", timeout=20), "granted")
        self.click_page(again)
        self.assertTrue(self.standin.wait_report("shown"))
        self.assertEqual(len(permission_strips(again)), 1)  # the first run's
        self.assertTrue(stays(lambda: again.process.poll() is None, 1))
        self.assertEqual(again.close(), 0)

    # -- Keys and clicks meant for the game never answer a question

    def test_keys_typed_into_the_game_as_the_question_appears_answer_nothing(self):
        run = self.start(CHAT, lang="en")
        self.standin.wait_report("ready", timeout=20)
        run.focus()
        # The player types a chat line; its first key makes the page ask.
        x("xdotool", "type", "--delay", "40", "hello", check=True)
        wait_for(lambda: permission_strips(run), timeout=15, message="the question")
        typed = ["Return", "space", "Return", "space", "KP_Enter"]
        x("xdotool", "key", "--delay", "40", *typed, check=True)
        # Also once the strip could be clicked: keys still go to the game.
        strip = armed_strip(run, "permission")
        x("xdotool", "key", "--delay", "40", "Return", "space", check=True)
        total = len("hello") + len(typed) + 2
        keys = wait_for(lambda: len(self.standin.reports_of("key")) >= total
                        and self.standin.reports_of("key"), message=f"{total} keys in the page")
        self.assertEqual(keys[-1]["value"], "hello   ")  # the spaces went into the chat line
        self.assertEqual(run.requests.entries("answer"), [])
        self.assertEqual(self.standin.reports_of("capture"), [])
        self.assertIsNone(self.answers(run))
        self.assertEqual(x("xdotool", "getactivewindow").strip(), str(run.window()))
        self.assertEqual(run.dialogs.entries(), [])
        # The strip itself still answers, and only the player's click on it.
        self.assertEqual([b["label"] for b in strip["buttons"]], [ALLOW["en"], BLOCK["en"]])
        click_strip_button(run, "permission", BLOCK["en"])
        self.assertEqual(self.standin.wait_report("capture"), "NotAllowedError")
        self.assertEqual(self.answers(run), {SITE: {"microphone": False}})
        self.assertEqual(run.close(), 0)

    def test_a_double_click_where_the_buttons_appear_answers_nothing_and_one_site_asks_once(self):
        run = self.start(CLICK_ASKS, lang="th")
        # The location's question shows where a question's Allow lies.
        allow = [b for b in armed_strip(run, "permission")["buttons"]
                 if b["label"] == ALLOW["th"]][0]["rect"]
        click_strip_button(run, "permission", BLOCK["th"])
        self.assertEqual(self.standin.wait_report("location"), 1)
        wait_for(lambda: run.strips.entries("gone"), message="its strip gone")

        # A double-click there: its first click makes the page ask for
        # notifications, and the strip comes up under the pointer.
        left, top, width, height = allow
        x("xdotool", "mousemove", "--window", str(run.window()), str(left + width // 2),
          str(top + height // 2), check=True)
        x("xdotool", "click", "--repeat", "2", "--delay", "80", "1", check=True)
        wait_for(lambda: len(permission_strips(run)) == 2, message="the second question")
        wait_for(lambda: run.strips.where(lambda l: l["op"] == "placed" and l["kind"] == "permission"
                                          and l["id"] == permission_strips(run)[1]["id"]),
                 message="the strip in place")
        # More clicks as it settles, and the page asking again and again.
        x("xdotool", "click", "--repeat", "2", "--delay", "80", "1", check=True)
        x("xdotool", "mousemove", "--window", str(run.window()), str(left), "400", "click", "1",
          "click", "1", check=True)
        armed_strip(run, "permission", count=2)
        self.assertEqual(run.requests.entries("answer"), [
            {"op": "answer", "site": SITE, "kinds": ["location"], "allowed": False}])
        self.assertEqual(self.standin.reports_of("answer"), [])
        self.assertEqual(len(permission_strips(run)), 2, "one question per site")
        self.assertEqual(self.answers(run), {SITE: {"location": False}})
        # Once armed, the player's click answers all the page's requests.
        click_strip_button(run, "permission", ALLOW["th"], count=2)
        answers = wait_for(lambda: len(self.standin.reports_of("answer")) >= 2
                           and self.standin.reports_of("answer"), message="the page's answers")
        self.assertEqual(set(answers), {"granted"})
        self.assertEqual(self.answers(run), {SITE: {"location": False, "notifications": True}})
        self.assertEqual(run.close(), 0)
