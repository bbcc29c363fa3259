"""The launcher page in the real web view: its language, the address it
tries, what it shows, and what it leaves in the history. What the page shows
is read through the shell's page reports to its observer; the site is the stand-in."""

import json
import os
import time

from harness import REPORT_JS, SOURCE, AppTestCase, page, wait_for

THAI = {
    "lang": "th",
    "h": "เชื่อมต่อเกมไม่ได้",
    "t": "ตรวจการเชื่อมต่ออินเทอร์เน็ต แล้วกดลองอีกครั้ง เกมจะเปิดเองเมื่อกลับมาออนไลน์",
    "b": "ลองอีกครั้ง",
}
ENGLISH = {
    "lang": "en",
    "h": "Cannot reach the game",
    "t": "Check your internet connection, then press Try again. "
    "The game opens by itself when you are back online.",
    "b": "Try again",
}
PLAY = "https://varnholt.example/play"


def mode(request):
    return request.headers.get("Sec-Fetch-Mode", "")


def header(request, name):
    for key, value in request.headers.items():
        if key.lower() == name.lower():
            return value
    return None


def state_file(lang):
    return json.dumps({"x": 100.0, "y": 100.0, "width": 1000.0, "height": 700.0,
                       "maximized": False, "fullscreen": False, "startFull": False,
                       "lang": lang}).encode()


def on_launcher(state):
    return state["h"] is not None and not state["url"].startswith("https:")


def texts(state):
    return {key: state[key] for key in ("lang", "h", "t", "b")}


class LauncherTestCase(AppTestCase):
    def start(self, binary="varnholt", lang=None):
        run = self.app(binary)
        run.pages = run.hook_log("page")
        if lang is not None:
            os.makedirs(run.config_dir, exist_ok=True)
            with open(run.state_file, "wb") as f:
                f.write(state_file(lang))
        return run.start()


class OwnLauncher(LauncherTestCase):
    def test_english_only_when_the_app_reports_en(self):
        # The site is down, so the offline view shows the texts.
        self.standin.down = True
        try:
            # (No stored language at all: see the first-success test.)
            for stored, expected in (("en", ENGLISH), ("th", THAI)):
                with self.subTest(stored=stored):
                    run = self.start(lang=stored)
                    shown = wait_for(
                        lambda: run.pages.where(lambda s: on_launcher(s) and s["shown"]),
                        timeout=20, message="the offline view")
                    self.assertEqual(texts(shown[-1]), expected)
                    run.stop()
        finally:
            self.standin.down = False

    def test_first_success_shows_no_texts_and_leaves_no_way_back(self):
        first_navigation = []

        def play(request):
            if mode(request) == "navigate" and not first_navigation:
                first_navigation.append(request)
                time.sleep(1.5)  # the launcher stays up meanwhile
            return 200, {}, page(REPORT_JS + """<script>
addEventListener("load", function () {
  report("load", history.length).then(function () {
    history.back();
    setTimeout(function () { report("stayed", history.length); }, 1500);
  });
});
</script>""")

        self.standin.routes["/play"] = play
        run = self.start()
        self.assertEqual(self.standin.wait_report("load", timeout=30), 1)
        self.assertEqual(self.standin.wait_report("stayed", timeout=10), 1)
        # Going back found no launcher: it sent no second request.
        self.assertEqual([mode(r) for r in self.standin.requests_for(path="/play")],
                         ["no-cors", "navigate"])
        launcher = run.pages.where(on_launcher)
        self.assertTrue(launcher, run.pages.entries())
        self.assertFalse(any(s["shown"] for s in launcher), launcher)
        self.assertEqual(texts(launcher[-1]), THAI)

    def test_a_start_address_that_is_not_https_is_ignored(self):
        # This build's start is http://varnholt.example/from-config.
        self.standin.routes["/play"] = (200, {}, page(
            REPORT_JS + "<script>report('load', location.href);</script>"))
        self.start("varnholt-httpstart")
        self.assertEqual(self.standin.wait_report("load", timeout=30), PLAY)
        self.assertEqual(self.standin.requests_for(path="/from-config"), [])


# The launcher's own files, served by the stand-in: on a game host the bridge
# refuses desk_boot, and inside a frame there is no bridge at all.
def launcher_file(name):
    with open(os.path.join(SOURCE, "web", name), "rb") as f:
        return f.read()


# Frames of the launcher, each with what its bridge does; the frame reports
# what it shows before its request to the site comes back.
FRAME_BRIDGE = """<script>
(function () {
  var c = location.search.replace("?case=", "");
  var answers = {number: {start: 5, lang: "en"},
                 http: {start: "http://varnholt.example/wrong", lang: "EN"}};
  if (c === "none") return;
  window.__deskBridge = {invoke: function () {
    if (c === "throws") throw new Error("gone");
    if (c === "rejects") return Promise.reject("Command desk_boot not allowed by ACL");
    return Promise.resolve(answers[c]);
  }};
})();
</script>"""
FRAME_REPORT = """<script>
setTimeout(function () {
  fetch("/__report", {method: "POST", body: JSON.stringify({kind: "frame", data: {
    "case": location.search.replace("?case=", ""),
    lang: document.documentElement.getAttribute("lang"),
    h: document.getElementById("h").textContent,
    t: document.getElementById("t").textContent,
    b: document.getElementById("b").textContent}})});
}, 0);
</script>"""
FRAME_CASES = {"none": THAI, "throws": THAI, "rejects": THAI, "number": ENGLISH, "http": THAI}


class LauncherWithoutItsBoot(LauncherTestCase):
    def test_refused_or_missing_boot_keeps_thai_and_the_default_address(self):
        run = None
        index = launcher_file("index.html").decode()
        script = (200, {"Content-Type": "text/javascript"}, launcher_file("launcher.js"))
        framed = index.replace('<script src="launcher.js">',
                               FRAME_BRIDGE + '<script src="launcher.js">')
        framed = framed.replace("</body>", FRAME_REPORT + "</body>")
        frames = "".join(f"<iframe src='/launcher/index.html?case={c}'></iframe>"
                         for c in FRAME_CASES)

        def seen(referer):
            """Whether the page that asked was seen: a frame by its report,
            the window's page in the page log."""
            if "?case=" in referer:
                case = referer.split("?case=")[1]
                return any(r["case"] == case for r in self.standin.reports_of("frame"))
            return any(s["url"] == referer and s["h"] for s in run.pages.entries())

        def play(request):
            if mode(request) == "no-cors":
                # The answer waits until the page that asked was seen.
                referer = header(request, "Referer") or ""
                wait_for(lambda: seen(referer), timeout=15, message=f"the page {referer}")
                time.sleep(0.3)  # a later change would be logged meanwhile
                return 200, {}, ""
            if header(request, "Sec-Fetch-Dest") == "iframe":
                return 200, {}, page("arrived")
            return 200, {}, page(frames)

        self.standin.routes.update({
            # This build's start: the app's launcher opens it, and finds a
            # copy of the launcher there, on a game host.
            "/from-config": (200, {}, index),
            "/launcher.js": script,
            "/launcher/index.html": (200, {}, framed),
            "/launcher/launcher.js": script,
            "/play": play,
        })
        run = self.start("varnholt-otherstart", lang="en")

        # The copy in the window: desk_boot refused, Thai, the default address.
        copy = wait_for(lambda: run.pages.where(
            lambda s: s["url"].startswith("https://varnholt.example/from-config") and s["h"]),
            timeout=30, message="the copy of the launcher in the window")
        self.assertEqual(texts(copy[-1]), THAI)
        wait_for(lambda: [r for r in self.standin.requests_for(path="/play")
                          if header(r, "Sec-Fetch-Dest") == "document"],
                 timeout=15, message="the window sent to the default address")

        # The frames: no bridge, or a bridge whose answer is of no use.
        reports = wait_for(lambda: len(self.standin.reports_of("frame")) == len(FRAME_CASES)
                           and self.standin.reports_of("frame"),
                           timeout=20, message="every frame's report")
        self.assertEqual({r["case"]: {k: v for k, v in r.items() if k != "case"}
                          for r in reports}, FRAME_CASES)

        def from_frame(case, dest):
            return [r for r in self.standin.requests_for(path="/play")
                    if (header(r, "Referer") or "").endswith(f"?case={case}")
                    and header(r, "Sec-Fetch-Dest") == dest]

        for case in FRAME_CASES:
            with self.subTest(case=case):
                wait_for(lambda: from_frame(case, "iframe"), timeout=15,
                         message=f"frame {case} opening the default address")
                self.assertEqual([mode(r) for r in from_frame(case, "empty")], ["no-cors"])
        paths = {r.path.split("?")[0] for r in self.standin.requests}
        self.assertLessEqual(paths, {"/from-config", "/launcher.js", "/launcher/index.html",
                                     "/launcher/launcher.js", "/launcher/icon.png", "/icon.png",
                                     "/play", "/__report", "/favicon.ico"})
