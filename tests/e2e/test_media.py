"""What a game can use in this window, end to end in one app start: each
audio and video format played (its time advances, video frames are drawn,
and its sound reaches a real PulseAudio server's null sink, recorded with
parec), Web Audio, WebGL 2, WebAssembly, shared wasm memory on a
cross-origin-isolated page, clipboard write, pointer lock, and IndexedDB
across a restart. The fixtures are made here with ffmpeg.

VH_E2E_SANDBOX=1 runs the same with the web view's sandbox forced on
(WEBKIT_FORCE_SANDBOX=1)."""

import os
import subprocess
import tempfile
import time

from driven import Driver, driven_page, page_ready, sandbox_env
from harness import SYSTEM_PYTHON, WORK, AppTestCase, SoundServer, close_window, descendants

TONE = "sine=frequency=440:duration=3:sample_rate=48000"
PICTURE = "testsrc=size=160x120:rate=25:duration=3"
# (row, file, element, type for canPlayType, ffmpeg arguments after the inputs)
FORMATS = [
    ("MP3", "tone.mp3", "audio", "audio/mpeg", ["-c:a", "libmp3lame"]),
    ("AAC (M4A)", "tone.m4a", "audio", 'audio/mp4; codecs="mp4a.40.2"', ["-c:a", "aac"]),
    ("Ogg Vorbis", "tone.ogg", "audio", 'audio/ogg; codecs="vorbis"', ["-c:a", "libvorbis"]),
    ("Opus", "tone.opus", "audio", 'audio/ogg; codecs="opus"', ["-c:a", "libopus"]),
    ("WAV", "tone.wav", "audio", "audio/wav", ["-c:a", "pcm_s16le"]),
    ("H.264/AAC MP4", "clip.mp4", "video", 'video/mp4; codecs="avc1.42E01E, mp4a.40.2"',
     ["-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-c:a", "aac"]),
    ("VP8/Vorbis WebM", "clip-vp8.webm", "video", 'video/webm; codecs="vp8, vorbis"',
     ["-c:v", "libvpx", "-b:v", "200k", "-deadline", "realtime", "-cpu-used", "8",
      "-c:a", "libvorbis"]),
    ("VP9/Opus WebM", "clip-vp9.webm", "video", 'video/webm; codecs="vp9, opus"',
     ["-c:v", "libvpx-vp9", "-b:v", "200k", "-deadline", "realtime", "-cpu-used", "8",
      "-c:a", "libopus"]),
]
CONTENT_TYPES = {".mp3": "audio/mpeg", ".m4a": "audio/mp4", ".ogg": "audio/ogg",
                 ".opus": "audio/ogg", ".wav": "audio/wav", ".mp4": "video/mp4",
                 ".webm": "video/webm"}
# A cross-origin-isolated page: what shared wasm memory needs.
ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin",
            "Cross-Origin-Embedder-Policy": "require-corp"}
# Silence records as 0; the fixtures' tone (ffmpeg's sine, amplitude 1/8)
# gives an RMS of about 2,900 out of 32,767.
HEARD_RMS = 500

PLAY_JS = """
const media = document.createElement(%(element)r);
media.src = %(src)r;
document.body.appendChild(media);
const can = media.canPlayType(%(type)r);
try {
  await media.play();
} catch (e) {
  return {can: can, error: String(e), code: media.error && media.error.code};
}
const start = performance.now();
while (media.currentTime < 2 && performance.now() - start < 10000 && !media.error)
  await new Promise(function (r) { setTimeout(r, 50); });
const out = {can: can, time: media.currentTime, error: media.error && media.error.code};
if (media.getVideoPlaybackQuality) {
  out.frames = media.getVideoPlaybackQuality().totalVideoFrames;
  out.width = media.videoWidth;
}
media.pause();
media.remove();
return out;
"""

# As game engines unlock sound: a context made and resumed on the player's
# click. Its sound output starts asynchronously, slower on a loaded machine,
# so the tone plays for 1.5 s from the moment the context runs.
WEB_AUDIO_JS = """
window.audio = new AudioContext();
const tone = audio.createOscillator();
const gain = audio.createGain();
gain.gain.value = 0.25;
tone.frequency.value = 440;
tone.connect(gain).connect(audio.destination);
tone.start();
const asked = performance.now();
await Promise.race([audio.resume(), new Promise(function (r) { setTimeout(r, 10000); })]);
const state = audio.state;
const waited = Math.round(performance.now() - asked);
await new Promise(function (r) { setTimeout(r, 1500); });
tone.stop();
await audio.close();
return {state: state, waited: waited};
"""

# Without a click or key of the player, as in a browser.
NO_CLICK_JS = """
const media = document.createElement('audio');
media.src = '/media/tone.ogg';
let play = 'played';
try { await media.play(); media.pause(); } catch (e) { play = e.name; }
const audio = new AudioContext();
await new Promise(function (r) { setTimeout(r, 300); });
const state = audio.state;
await audio.close();
return {play: play, audio: state};
"""

WEBGL2_JS = """
const canvas = document.createElement('canvas');
canvas.width = canvas.height = 4;
const gl = canvas.getContext('webgl2');
if (!gl) return {context: false};
gl.clearColor(1, 0.5, 0, 1);
gl.clear(gl.COLOR_BUFFER_BIT);
const pixel = new Uint8Array(4);
gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
return {context: true, version: gl.getParameter(gl.VERSION), pixel: Array.from(pixel)};
"""

# (module (func (export "add") (param i32 i32) (result i32) local.get 0 local.get 1 i32.add))
WASM_JS = """
const bytes = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 7, 1, 96, 2, 127, 127, 1, 127,
  3, 2, 1, 0, 7, 7, 1, 3, 97, 100, 100, 0, 0, 10, 9, 1, 7, 0, 32, 0, 32, 1, 106, 11]);
const {instance} = await WebAssembly.instantiate(bytes);
return instance.exports.add(40, 2);
"""

# The memory goes to a worker, which writes into it; the page reads it.
SHARED_JS = """
const memory = new WebAssembly.Memory({initial: 1, maximum: 2, shared: true});
const cells = new Int32Array(memory.buffer);
Atomics.store(cells, 0, 41);
Atomics.add(cells, 0, 1);
const out = {isolated: crossOriginIsolated, kind: Object.prototype.toString.call(memory.buffer),
             seen: Atomics.load(cells, 0)};
const worker = new Worker('/worker.js');
const answer = new Promise(function (r) { worker.onmessage = function (e) { r(e.data); }; });
try {
  worker.postMessage(memory);
  out.worker = await answer;
  out.workerSeen = Atomics.load(cells, 1);
} catch (e) {
  out.worker = e.name;
}
try { worker.postMessage(memory.buffer); out.buffer = 'sent'; } catch (e) { out.buffer = e.name; }
worker.terminate();
return out;
"""
WORKER_JS = """
onmessage = function (e) {
  const cells = new Int32Array(e.data.buffer);
  Atomics.store(cells, 1, 7);
  postMessage('stored');
};
"""

# WebCodecs by codec (decoding and encoding), and what this web view lacks.
ENGINE_JS = """
const out = {};
const codecs = {vp8: 'vp8', vp9: 'vp09.00.10.08', av1: 'av01.0.04M.08', h264: 'avc1.42001f'};
for (const [name, codec] of Object.entries(codecs)) {
  const decode = await VideoDecoder.isConfigSupported({codec: codec, codedWidth: 320,
                                                       codedHeight: 240});
  const encode = await VideoEncoder.isConfigSupported({codec: codec, width: 320, height: 240,
                                                       bitrate: 500000});
  out[name] = [decode.supported, encode.supported];
}
out.opus = (await AudioEncoder.isConfigSupported({codec: 'opus', sampleRate: 48000,
                                                   numberOfChannels: 1})).supported;
out.webgpu = typeof navigator.gpu;
out.peer = typeof RTCPeerConnection;
try {
  const root = await navigator.storage.getDirectory();
  const file = await root.getFileHandle('probe', {create: true});
  const writable = await file.createWritable();
  await writable.write('saved');
  await writable.close();
  out.opfs = await (await file.getFile()).text();
} catch (e) {
  out.opfs = e.name + ': ' + e.message;
}
const worker = new Worker('/gl-worker.js');
out.workerGl = await new Promise(function (r) { worker.onmessage = function (e) { r(e.data); }; });
worker.terminate();
return out;
"""
GL_WORKER_JS = """
const canvas = new OffscreenCanvas(8, 8);
postMessage({'2d': !!canvas.getContext('2d'),
             webgl: !!new OffscreenCanvas(8, 8).getContext('webgl')});
"""

CLIPBOARD_JS = """
await navigator.clipboard.writeText('Varnholt replay code 7Q4-X');
return true;
"""

POINTER_LOCK_JS = """
const cover = document.getElementById('cover');
const changed = new Promise(function (r) {
  document.addEventListener('pointerlockchange', r, {once: true});
  document.addEventListener('pointerlockerror', r, {once: true});
});
cover.requestPointerLock();
await changed;
const locked = document.pointerLockElement === cover;
document.exitPointerLock();
return locked;
"""

SAVE_JS = """
const db = await new Promise(function (ok, no) {
  const open = indexedDB.open('varnholt', 1);
  open.onupgradeneeded = function () { open.result.createObjectStore('saves'); };
  open.onsuccess = function () { ok(open.result); };
  open.onerror = function () { no(open.error); };
});
%s
"""
PUT = """
await new Promise(function (ok, no) {
  const tx = db.transaction('saves', 'readwrite');
  tx.objectStore('saves').put({level: 7, name: 'ผู้เล่น'}, 'slot1');
  tx.oncomplete = ok;
  tx.onerror = function () { no(tx.error); };
});
db.close();
return true;
"""
GET = """
const value = await new Promise(function (ok, no) {
  const get = db.transaction('saves').objectStore('saves').get('slot1');
  get.onsuccess = function () { ok(get.result); };
  get.onerror = function () { no(get.error); };
});
db.close();
return value || null;
"""

READ_CLIPBOARD = (
    "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk;"
    "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')")


class WebPlatform(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.media = tempfile.mkdtemp(prefix="media.", dir=WORK)
        began = time.monotonic()
        makers = []
        for _, name, element, _, codec in FORMATS:
            inputs = ["-f", "lavfi", "-i", TONE]
            if element == "video":
                inputs = ["-f", "lavfi", "-i", PICTURE] + inputs
            makers.append(subprocess.Popen(
                ["ffmpeg", "-v", "error", "-y", "-threads", "1", *inputs, *codec, "-shortest",
                 os.path.join(cls.media, name)]))
        for maker in makers:
            if maker.wait(timeout=120) != 0:
                raise AssertionError(f"ffmpeg failed: {maker.args}")
        print(f"\n   fixtures made in {time.monotonic() - began:.1f} s")
        cls.sound = SoundServer()

    @classmethod
    def tearDownClass(cls):
        cls.sound.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.driver = Driver(self.standin)
        self.standin.routes["/play"] = (200, ISOLATED, driven_page())
        self.standin.routes["/worker.js"] = (
            200, dict(ISOLATED, **{"Content-Type": "text/javascript"}), WORKER_JS)
        self.standin.routes["/gl-worker.js"] = (
            200, dict(ISOLATED, **{"Content-Type": "text/javascript"}), GL_WORKER_JS)
        for _, name, _, _, _ in FORMATS:
            with open(os.path.join(self.media, name), "rb") as f:
                body = f.read()
            self.standin.routes[f"/media/{name}"] = (
                200, {"Content-Type": CONTENT_TYPES[os.path.splitext(name)[1]],
                      "Cross-Origin-Resource-Policy": "same-origin"}, body)

    def start(self, home=None):
        env = dict(sandbox_env(), PULSE_SERVER=self.sound.address)
        run = self.app(home=home, env=env)
        before = len(self.standin.reports_of("ready"))
        run.start()
        page_ready(self.standin, run, before)
        return run

    def click_point(self, run):
        x_pos, y_pos, width, height = run.geometry()
        return (x_pos + width // 2, y_pos + height * 2 // 3)

    def heard(self, run, js):
        """Runs js on a click (sound needs the player's gesture, as in a
        browser) while the sink is recorded; its value and the loudness."""
        recorder = self.sound.record()
        value = self.driver.send(js, click_at=self.click_point(run), timeout=40)
        return value, self.sound.loudest(recorder)

    def test_what_a_game_uses(self):
        run = self.start()
        with self.subTest("sound waits for the player's click"):
            out = self.driver.send(NO_CLICK_JS)
            self.assertEqual(out, {"play": "NotAllowedError", "audio": "suspended"})
        for row, name, element, kind, _ in FORMATS:
            with self.subTest(format=row):
                out, loudness = self.heard(run, PLAY_JS % {
                    "element": element, "src": f"/media/{name}", "type": kind})
                self.assertIn(out.get("can"), ("probably", "maybe"), out)
                self.assertIsNone(out.get("error"), out)
                self.assertGreaterEqual(out["time"], 2, out)
                if element == "video":
                    self.assertGreater(out["frames"], 0, out)
                    self.assertEqual(out["width"], 160, out)
                self.assertGreater(loudness, HEARD_RMS, f"{row}: silent at the sink")
        with self.subTest("Web Audio"):
            out, loudness = self.heard(run, WEB_AUDIO_JS)
            self.assertEqual(out["state"], "running", out)
            self.assertGreater(loudness, HEARD_RMS, "Web Audio: silent at the sink")
        with self.subTest("WebGL 2"):
            out = self.driver.send(WEBGL2_JS)
            self.assertTrue(out["context"], out)
            self.assertIn("WebGL 2.0", out["version"])
            self.assertEqual(out["pixel"], [255, 128, 0, 255])
        with self.subTest("WebAssembly"):
            self.assertEqual(self.driver.send(WASM_JS), 42)
        with self.subTest("shared wasm memory"):
            out = self.driver.send(SHARED_JS)
            # The memory works in the page's own thread, but this build of the
            # web view will not hand it to a worker: no wasm threads.
            self.assertEqual(out, {"isolated": True, "kind": "[object SharedArrayBuffer]",
                                   "seen": 42, "worker": "DataCloneError",
                                   "buffer": "DataCloneError"})
        with self.subTest("WebCodecs and what the web view lacks"):
            # Decoding and encoding: VP8 and VP9 from the good plugins, AV1 and
            # H.264 encoding from the bad ones (aom, openh264), H.264 decoding
            # from libav. Without a GPU, in this build: no WebGPU, no peer
            # connections, no private file system, no WebGL in a worker.
            out = self.driver.send(ENGINE_JS)
            self.assertEqual(out, {"vp8": [True, True], "vp9": [True, True], "av1": [True, True],
                                   "h264": [True, True], "opus": True, "webgpu": "undefined",
                                   "peer": "undefined", "opfs": out["opfs"],
                                   "workerGl": {"2d": True, "webgl": False}})
            self.assertTrue(out["opfs"].startswith("TypeError"), out["opfs"])
        with self.subTest("clipboard write"):
            self.assertTrue(self.driver.send(CLIPBOARD_JS, click_at=self.click_point(run)))
            env = {name: os.environ[name] for name in ("DISPLAY", "PATH") if name in os.environ}
            text = subprocess.run([SYSTEM_PYTHON, "-c", READ_CLIPBOARD], env=env, timeout=10,
                                  capture_output=True, text=True).stdout
            self.assertEqual(text, "Varnholt replay code 7Q4-X")
        with self.subTest("pointer lock"):
            self.assertTrue(self.driver.send(POINTER_LOCK_JS, click_at=self.click_point(run)))
        with self.subTest("IndexedDB across a restart"):
            self.assertTrue(self.driver.send(SAVE_JS % PUT))
            self.assertEqual(close_window(run), 0)
            again = self.start(home=run.home)
            self.assertEqual(self.driver.send(SAVE_JS % GET), {"level": 7, "name": "ผู้เล่น"})
            if os.environ.get("VH_E2E_SANDBOX") == "1":
                # The web process really ran in its own mount namespace.
                self.assertTrue(sandboxed(again), "no sandboxed web process")



def sandboxed(run):
    """Whether a web process of the run has a mount namespace of its own."""
    own = os.readlink(f"/proc/{run.process.pid}/ns/mnt")
    for pid in descendants(run.process.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read()
            if b"WebKitWebProcess" in command and os.readlink(f"/proc/{pid}/ns/mnt") != own:
                return True
        except OSError:
            continue
    return False
