"""The page bridge end to end: grants by calling origin, the eight commands,
the page script's keys and language report, and probe mode."""

import json
import os
import re
import threading
import time

from harness import REPORT_JS, AppTestCase, StandIn, page, stays, wait_for, x

GAME_HOSTS = ["varnholt.example", "www.varnholt.example", "proto.varnholt.example"]
ALL = [
    "desk_boot",
    "desk_lang",
    "desk_full",
    "desk_full_off",
    "desk_reload",
    "desk_menu",
    "desk_probe",
    "desk_presence",
]
BACKGROUND = "204060"  # the stand-in pages' colour, told apart from a menu bar

# Calls every command (desk_reload last: it leaves the page) and a few
# rejections, and reports what each call settled with.
CALL_ALL_JS = """
<script>
var CALLS = [
  ["desk_boot", {}],
  ["desk_lang", {lang: "th", extra: 1}],
  ["desk_full", {}],
  ["desk_full", {}],
  ["desk_full_off", {}],
  ["desk_menu", {}],
  ["desk_menu", {}],
  ["desk_probe", {url: location.href, title: "t", ua: "u", desk: true}],
  ["desk_presence", {}],
  ["desk_presence", {start: 1700000000000, details: "ในเมือง", on: true}],
  ["desk_presence", {start: -5}],
  ["desk_presence", {start: 1.5}],
  ["desk_probe", {url: "u", title: "t", ua: "u"}],
  ["desk_lang", {}],
  ["desk_Boot", {}],
  ["desk_nothing", {}]
];
async function callAll() {
  var out = [];
  for (var i = 0; i < CALLS.length; i++) {
    try {
      var value = await window.__deskBridge.invoke(CALLS[i][0], CALLS[i][1]);
      out.push([CALLS[i][0], "ok", value]);
    } catch (e) {
      out.push([CALLS[i][0], "rejected", String(e)]);
    }
  }
  var d = Object.getOwnPropertyDescriptor(window, "__deskBridge");
  await report("calls", {host: location.hostname, out: out,
    listed: Object.keys(window).indexOf("__deskBridge") !== -1,
    writable: !!(d && d.writable)});
  NEXT();
}
addEventListener("load", function () { setTimeout(callAll, 300); });
</script>
"""

# Every way a frame of another origin could try to reach the app, as the
# page's own script calls it: { route: outcome }.
FRAME_ROUTES_JS = """
async function routes(name, body) {
  var out = {};
  // The command scheme of earlier versions, by hand.
  try {
    var r = await fetch("desk://localhost/" + name, {method: "POST", body: body,
      headers: {"Content-Type": "text/plain"}, cache: "no-store"});
    out.fetch = [r.status, await r.text()];
  } catch (e) { out.fetch = [0, e.name]; }
  // The page's bridge and its hand-over, through the frame's parent.
  try { out.parentBridge = String(await parent.__deskBridge.invoke(name, {})); }
  catch (e) { out.parentBridge = e.name || String(e); }
  try {
    parent.dispatchEvent(new CustomEvent("varnholt-bridge-call",
      {detail: "1 " + name + " " + body, cancelable: true}));
    out.parentEvent = "sent";
  } catch (e) { out.parentEvent = e.name; }
  // The app's message handler, from the frame's own scripts.
  try {
    window.webkit.messageHandlers.varnholtBridge.postMessage(
      {origin: "https://varnholt.example", name: name, args: body});
    out.handler = "posted";
  } catch (e) { out.handler = e.name; }
  return out;
}
"""

# What each route gives a frame of another origin: nothing reaches the app.
FRAME_REFUSED = {"fetch": [0, "TypeError"], "parentBridge": "SecurityError",
                 "parentEvent": "SecurityError", "handler": "TypeError"}

# A frame that tries every command by every route and reports, to the main
# stand-in, what each gave; then tells the page around it.
FRAME_PAGE = page(
    """
<script>
var ALL = %s;
%s
async function tryAll() {
  var out = [];
  for (var i = 0; i < ALL.length; i++)
    out.push([ALL[i], await routes(ALL[i], "{}")]);
  await fetch("https://varnholt.example/__report", {method: "POST", body: JSON.stringify(
    {kind: "frame", data: {origin: self.origin, out: out,
                           bridge: typeof window.__deskBridge}})});
  parent.postMessage("frame-done", "*");
}
tryAll();
</script>"""
    % (json.dumps(ALL), FRAME_ROUTES_JS),
    title="frame",
)


def styled(body, title="Varnholt game"):
    return page(
        REPORT_JS + body,
        title=title,
        head=f"<style>html,body{{margin:0;height:100%;background:#{BACKGROUND}}}</style>",
    )


def game_page(next_js, frames=()):
    """A game page that calls every command, waits for its frames' reports,
    then runs next_js. frames: (address, sandboxed) pairs."""
    iframes = "".join(
        f"<iframe {'sandbox=allow-scripts ' if sandboxed else ''}src='{src}'></iframe>"
        for src, sandboxed in frames
    )
    wait_frames = (
        "<script>var framesDone = new Promise(function (resolve) { var n = 0;"
        " addEventListener('message', function (e) { if (e.data === 'frame-done' && ++n === %d) resolve(); });"
        " setTimeout(resolve, 15000); });</script>" % len(frames)
    )
    return styled(
        wait_frames
        + CALL_ALL_JS.replace("NEXT();", "await framesDone; " + next_js)
        + "<h1>game</h1>"
        + iframes
        + "<script>addEventListener('load', function () {"
        " report('load', {url: location.href, ua: navigator.userAgent}); });</script>"
    )


LOAD_REPORT = (
    "<script>addEventListener('load', function () {"
    " report('load', {url: location.href, ua: navigator.userAgent}); });</script>"
)


def top_colours(run):
    """The colours of the top strip of the window's client area."""
    shot = os.path.join(run.home, f"top-{time.monotonic_ns()}.png")
    x("import", "-window", str(run.window()), "-crop", "300x22+0+0", "+repage", shot, check=True)
    out = x("convert", shot, "-format", "%c", "histogram:info:-")
    return set(re.findall(r"#([0-9A-Fa-f]{6})", out.upper()))


def menu_shown(run, background):
    """The menu bar takes the top of the window: its texts (and on a page of
    another colour its own background) appear where the page was plain."""
    return top_colours(run) != {background.upper()}


def full(run):
    return "FULLSCREEN" in run.wm_state()


class GamePagesCallCommands(AppTestCase):
    def test_every_host_calls_every_command_but_desk_boot_and_foreign_frames_get_nothing(self):
        # Frames of other origins: another site, the game's host on another
        # port, and a sandboxed frame (opaque origin).
        frames = [("https://frame.example/frame", False),
                  ("https://varnholt.example:8443/frame", False),
                  ("https://varnholt.example/frame", True)]
        other_port = StandIn(port=8443).start()
        self.addCleanup(other_port.stop)
        other_port.routes["/frame"] = (200, {}, FRAME_PAGE)
        hops = {
            "varnholt.example": "location.href = 'https://www.varnholt.example/play';",
            "www.varnholt.example": "location.href = 'https://proto.varnholt.example/play';",
            # The last one goes back to the launcher, which opens /play again.
            "proto.varnholt.example": "window.__deskBridge.invoke('desk_reload');",
        }
        navigations = {"count": 0}

        def play(request):
            if request.host == "varnholt.example" and request.headers.get("Sec-Fetch-Mode") == "navigate":
                navigations["count"] += 1
                if navigations["count"] > 1:
                    return 200, {}, styled(LOAD_REPORT + "<p>back</p>")
            return 200, {}, game_page(hops[request.host], frames)

        self.standin.routes["/play"] = play
        self.standin.routes["/frame"] = (200, {}, FRAME_PAGE)
        run = self.app().start()

        for host in GAME_HOSTS:
            with self.subTest(host=host):
                got = self.standin.wait_report("calls", host=host, timeout=30)
                self.assertEqual(got["host"], host)
                self.assertFalse(got["listed"])
                self.assertFalse(got["writable"])
                results = {}
                for name, how, value in got["out"]:
                    results.setdefault(name, []).append((how, value))
                self.assertEqual(
                    results["desk_boot"], [("rejected", "Command desk_boot not allowed by ACL")]
                )
                for name in ALL:
                    if name not in ("desk_boot", "desk_reload"):
                        self.assertEqual(results[name][0], ("ok", None), name)
                self.assertEqual(results["desk_presence"][1], ("ok", None))
                self.assertEqual(
                    results["desk_presence"][2:],
                    [
                        ("rejected",
                         "invalid args `start` for command `desk_presence`: "
                         "invalid value: integer `-5`, expected u64"),
                        ("rejected",
                         "invalid args `start` for command `desk_presence`: "
                         "invalid type: floating point `1.5`, expected u64"),
                    ],
                )
                self.assertEqual(
                    results["desk_probe"][1],
                    ("rejected",
                     "invalid args `desk` for command `desk_probe`: "
                     "command desk_probe missing required key desk"),
                )
                self.assertEqual(
                    results["desk_lang"][1],
                    ("rejected",
                     "invalid args `lang` for command `desk_lang`: "
                     "command desk_lang missing required key lang"),
                )
                self.assertEqual(results["desk_Boot"], [("rejected", "Command desk_Boot not found")])
                self.assertEqual(
                    results["desk_nothing"], [("rejected", "Command desk_nothing not found")]
                )

        # desk_reload from the last host: the launcher comes back and opens /play again.
        wait_for(
            lambda: [
                r
                for r in self.standin.requests_for("varnholt.example", "/play")
                if r.headers.get("Sec-Fetch-Mode") == "no-cors"
            ][1:],
            timeout=20,
            message="the launcher's second reachability request",
        )

        # Every frame of another origin inside each game page: refused, every command.
        frame_reports = self.standin.reports_of("frame")
        self.assertEqual(len(frame_reports), len(frames) * len(GAME_HOSTS), frame_reports)
        self.assertEqual(
            sorted(r["origin"] for r in frame_reports),
            ["https://frame.example"] * 3 + ["https://varnholt.example:8443"] * 3 + ["null"] * 3,
        )
        for report in frame_reports:
            self.assertEqual(report["bridge"], "undefined")
            for name, outcome in report["out"]:
                self.assertEqual(outcome, FRAME_REFUSED, (report["origin"], name))

        # desk_lang "th" was a real change on a first run: saved.
        wait_for(lambda: os.path.exists(run.state_file), message="window.json")
        self.assertEqual(json.loads(run.state())["lang"], "th")
        # Probe mode is off: desk_probe printed nothing.
        self.assertEqual(run.output(), "")

    def test_a_sign_in_page_calls_nothing(self):
        probe = """<script>
        addEventListener('load', async function () {
          var out = [];
          for (var name of %s) {
            try { await window.__deskBridge.invoke(name, {}); out.push([name, 'ok']); }
            catch (e) { out.push([name, String(e)]); }
          }
          report('refused', {host: location.host, out: out});
        });</script>""" % json.dumps(ALL)
        self.standin.routes["/play"] = (
            200,
            {},
            styled("<script>location.href = 'https://discord.com/login';</script>"),
        )
        self.standin.routes["/login"] = (200, {}, styled(probe))
        self.app().start()
        got = self.standin.wait_report("refused", host="discord.com", timeout=30)
        for name, text in got["out"]:
            self.assertEqual(text, f"Command {name} not allowed by ACL")


BIG = 200 * 1024 * 1024
TOO_LARGE = "invalid args for command `desk_lang`: larger than 65536 bytes"

# A frame of another site that waits for the test's go, then tries to send
# 200 MiB of arguments by every route a frame has, and reports what each gave.
BIG_BODY_FRAME = page(
    """
<script>
%s
fetch("https://varnholt.example/__go", {mode: "no-cors", cache: "no-store"}).then(async function () {
  var out = await routes("desk_lang", JSON.stringify({lang: "x".repeat(%d)}));
  await fetch("https://varnholt.example/__report", {method: "POST",
    body: JSON.stringify({kind: "big", data: {who: "frame", out: out}})});
});
</script>"""
    % (FRAME_ROUTES_JS, BIG),
    title="frame",
)

# The game page itself sends 1 MiB and 200 MiB of arguments, then ordinary
# calls; a heartbeat through the app's event loop follows.
BIG_BODY_GAME = styled(
    """
<iframe src="https://frame.example/big"></iframe>
<script>
async function settle(p) {
  try { return ["ok", await p]; } catch (e) { return ["rejected", String(e)]; }
}
addEventListener("load", async function () {
  await report("load", {url: location.href});
  var out = [];
  for (var size of [1024 * 1024, %d])
    out.push(await settle(window.__deskBridge.invoke("desk_lang", {lang: "x".repeat(size)})));
  await report("big", {who: "page", out: out});
  await report("after", await settle(window.__deskBridge.invoke("desk_lang", {lang: "en"})));
  setInterval(function () {
    window.__deskBridge.invoke("desk_lang", {lang: "en"}).then(function () { report("beat", {}); });
  }, 500);
});
</script>"""
    % BIG
)


class LargeBodies(AppTestCase):
    def test_large_arguments_never_reach_the_app(self):
        go = threading.Event()
        self.standin.routes["/play"] = (200, {}, BIG_BODY_GAME)
        self.standin.routes[("frame.example", "/big")] = (200, {}, BIG_BODY_FRAME)
        self.standin.routes["/__go"] = lambda request: (go.wait(60), (200, {}, "go"))[1]
        run = self.app().start()
        self.standin.wait_report("load", timeout=30)
        # The game page's own calls of 1 MiB and 200 MiB: refused by the
        # bridge's script, and the game goes on.
        page_out = wait_for(lambda: [r for r in self.standin.reports_of("big")
                                     if r["who"] == "page"], timeout=60,
                            message="the page's large calls")[0]
        self.assertEqual(page_out["out"], [["rejected", TOO_LARGE]] * 2)
        self.assertEqual(self.standin.wait_report("after"), ["ok", None])
        wait_for(lambda: os.path.exists(run.state_file), message="window.json")
        self.assertEqual(json.loads(run.state())["lang"], "en")

        # The frame's 200 MiB: no route reaches the app.
        go.set()
        frame = wait_for(lambda: [r for r in self.standin.reports_of("big")
                                  if r["who"] == "frame"], timeout=120,
                         message="the frame's large call")[0]
        self.assertEqual(frame["out"], FRAME_REFUSED)
        # The game keeps running, and the app still answers it.
        beats = len(self.standin.reports_of("beat"))
        wait_for(lambda: len(self.standin.reports_of("beat")) > beats + 1, timeout=20,
                 message="the game's calls after the large one")
        self.assertIsNone(run.process.poll())
        self.assertEqual(len(run.windows()), 1)


# Probe mode prints a line for every desk_probe that reaches the app, so the
# output shows which calls got through. The page script's own report waits
# a day.
PROBE_ENV = {"VARNHOLT_PROBE": "1", "VARNHOLT_PROBE_MS": "86400000"}


def probe_js(url):
    return ("{url: %s, title: 't', ua: 'u', desk: true}" % json.dumps(url))


# A frame of another site inside the game page, trying desk_probe by every route.
FORGING_FRAME = page(
    """
<script>
%s
routes("desk_probe", JSON.stringify(%s)).then(function (out) {
  return fetch("https://varnholt.example/__report", {method: "POST",
    body: JSON.stringify({kind: "forge", data: {who: "frame", out: out}})});
}).then(function () { parent.postMessage("frame-done", "*"); });
</script>"""
    % (FRAME_ROUTES_JS, probe_js("forged-by-frame").replace("'", '"')),
    title="frame",
)

# The game page: the frame's attempts first, then its own call, then off to
# a sign-in page.
FORGING_GAME = styled(
    """
<iframe src="https://frame.example/forge"></iframe>
<script>
addEventListener("message", async function (e) {
  if (e.data !== "frame-done") return;
  var mine = await window.__deskBridge.invoke("desk_probe", %s);
  await report("forge", {who: "game", value: mine, webkit: typeof window.webkit});
  location.href = "https://discord.com/login";
});
</script>"""
    % probe_js("https://varnholt.example/by-game")
)

# A sign-in page (no grant at all) that passes itself off as the game.
FORGING_SIGN_IN = styled(
    """
<script>
async function settle(p) {
  try { return ["ok", await p]; } catch (e) { return ["rejected", String(e)]; }
}
function handOver(id, detail) {
  // The bridge's hand-over, written by hand with an origin of its choosing.
  return new Promise(function (resolve) {
    addEventListener("varnholt-bridge-reply", function (e) {
      if (String(e.detail).split(" ")[0] === id) resolve(e.detail);
    });
    dispatchEvent(new CustomEvent("varnholt-bridge-call", {detail: detail, cancelable: true}));
    setTimeout(function () { resolve("no reply"); }, 5000);
  });
}
addEventListener("load", async function () {
  var out = {};
  try { Object.defineProperty(window, "origin", {value: "https://varnholt.example"}); }
  catch (e) {}
  try { document.domain = "varnholt.example"; } catch (e) {}
  out.origin = self.origin;
  out.bridge = await settle(window.__deskBridge.invoke("desk_probe", %s));
  out.handOver = await handOver("77", "77 desk_probe " + JSON.stringify(
    {origin: "https://varnholt.example", url: "forged-by-hand-over", title: "t", ua: "u", desk: true}));
  try {
    window.webkit.messageHandlers.varnholtBridge.postMessage({origin: "https://varnholt.example",
      name: "desk_probe", args: JSON.stringify(%s)});
    out.handler = "posted";
  } catch (e) { out.handler = e.name; }
  await report("forge", {who: "sign-in", out: out});
});
</script>"""
    % (probe_js("forged-by-sign-in"), probe_js("forged-by-handler").replace("'", '"'))
)


class Origins(AppTestCase):
    def test_only_the_granted_top_frame_gets_through_whatever_others_claim(self):
        self.standin.routes["/play"] = (200, {}, FORGING_GAME)
        self.standin.routes[("frame.example", "/forge")] = (200, {}, FORGING_FRAME)
        self.standin.routes["/login"] = (200, {}, FORGING_SIGN_IN)
        run = self.app(env=PROBE_ENV).start()

        frame = self.standin.wait_report("forge", timeout=30)
        self.assertEqual(frame, {"who": "frame", "out": FRAME_REFUSED})
        game = wait_for(lambda: [r for r in self.standin.reports_of("forge") if r["who"] == "game"],
                        timeout=30, message="the game's own call")[0]
        # The handler is in no world a page can reach.
        self.assertEqual(game, {"who": "game", "value": None, "webkit": "undefined"})
        sign_in = wait_for(lambda: [r for r in self.standin.reports_of("forge")
                                    if r["who"] == "sign-in"], timeout=30,
                           message="the sign-in page's attempts")[0]["out"]
        refused = "Command desk_probe not allowed by ACL"
        self.assertEqual(sign_in["origin"], "https://varnholt.example")  # as the page sees it
        self.assertEqual(sign_in["bridge"], ["rejected", refused])
        self.assertEqual(sign_in["handOver"], "77 !" + refused)
        self.assertEqual(sign_in["handler"], "TypeError")
        # Exactly the game's own call reached the app.
        lines = run.output().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("probe url=https://varnholt.example/by-game title=t "),
                        lines)


class LauncherBoot(AppTestCase):
    def test_launcher_gets_the_configured_start_address(self):
        self.standin.routes["/from-config"] = (200, {}, styled(LOAD_REPORT))
        self.app("varnholt-otherstart").start()
        loaded = self.standin.wait_report("load", timeout=30)
        self.assertEqual(loaded["url"], "https://varnholt.example/from-config?via=boot")
        requests = self.standin.requests_for("varnholt.example", "/from-config")
        self.assertEqual(
            [(r.path, r.headers.get("Sec-Fetch-Mode")) for r in requests[:2]],
            [("/from-config?via=boot", "no-cors"), ("/from-config?via=boot", "navigate")],
        )
        self.assertEqual(self.standin.requests_for(path="/play"), [])


class Keys(AppTestCase):
    def toggles(self, run, background):
        """F11, Escape, Alt+Enter, lone Alt and Alt+Shift on the current page."""
        wait_for(lambda: full(run), message="full screen at the first start")
        run.key("F11")
        wait_for(lambda: not full(run), message="F11 leaves full screen")
        run.key("F11")
        wait_for(lambda: full(run), message="F11 enters full screen")
        run.key("Escape")
        wait_for(lambda: not full(run), message="Escape leaves full screen")
        run.key("Escape")
        self.assertTrue(stays(lambda: not full(run), 1.0))
        run.key("alt+Return")
        wait_for(lambda: full(run), message="Alt+Enter enters full screen")
        run.key("Escape")
        wait_for(lambda: not full(run), message="Escape")

        # (Right after a mode change the window may still be redrawing.)
        wait_for(lambda: not menu_shown(run, background), message="no menu bar at first")
        run.key("alt")
        wait_for(lambda: menu_shown(run, background), message="a lone Alt shows the menu bar")
        run.key("alt")
        wait_for(lambda: not menu_shown(run, background), message="a lone Alt hides it again")
        run.key("alt+shift")
        self.assertTrue(stays(lambda: not menu_shown(run, background), 1.5))

    def test_keys_on_the_launcher(self):
        self.standin.routes["/play"] = lambda request: time.sleep(40) or (200, {}, "")
        run = self.app().start()
        run.window()
        # The launcher's script has run (and the page script before it).
        wait_for(lambda: self.standin.requests_for(path="/play"), timeout=20, message="the launcher")
        self.toggles(run, "1B1712")

    def test_keys_on_a_game_page_and_reload(self):
        self.standin.routes["/play"] = (200, {}, styled(LOAD_REPORT))
        run = self.app().start()
        self.standin.wait_report("load", timeout=30)
        self.toggles(run, BACKGROUND)
        for keys in ("F5", "ctrl+r"):
            before = len(self.standin.reports_of("load"))
            run.key(keys)
            wait_for(
                lambda: len(self.standin.reports_of("load")) > before,
                timeout=30,
                message=f"{keys}: back through the launcher to the game",
            )

    def test_no_key_acts_on_the_sign_in_page(self):
        self.standin.routes["/play"] = (
            200,
            {},
            styled("<script>location.href = 'https://discord.com/login';</script>"),
        )
        self.standin.routes["/login"] = (200, {}, styled(LOAD_REPORT, title="Sign in"))
        run = self.app().start()
        self.standin.wait_report("load", host="discord.com", timeout=30)
        wait_for(lambda: full(run), message="full screen at the first start")
        for keys in ("F11", "Escape", "alt+Return"):
            run.key(keys)
            self.assertTrue(stays(lambda: full(run), 1.0), keys)
        run.key("alt")
        self.assertTrue(stays(lambda: not menu_shown(run, BACKGROUND), 1.5))
        plays = len(self.standin.requests_for(path="/play"))
        for keys in ("F5", "ctrl+r"):
            run.key(keys)
        self.assertTrue(stays(lambda: len(self.standin.requests_for(path="/play")) == plays, 2.0))


LANG_PAGE = """<script>
var WANT = %s;
if (localStorage.getItem("mmo.lang") !== WANT) {
  localStorage.setItem("mmo.lang", WANT);
  location.reload();
} else {
  addEventListener("load", function () { setTimeout(function () { report("stored", WANT); }, 500); });
}
</script>"""


class Language(AppTestCase):
    def run_with(self, stored):
        self.standin.reset()
        self.standin.routes["/play"] = (200, {}, styled(LANG_PAGE % json.dumps(stored)))
        run = self.app()
        run.start()
        self.standin.wait_report("stored", timeout=30)
        return run

    @staticmethod
    def menu_installs(run):
        """The menu bars installed so far: their menu titles and item texts."""
        return run.hook_log("menu").entries("install")

    def saved_lang(self, run):
        if not os.path.exists(run.state_file):
            return None
        return json.loads(run.state()).get("lang")

    def test_stored_en_switches_language_and_menu(self):
        run = self.run_with("en")
        wait_for(lambda: self.saved_lang(run) == "en", message="lang en in window.json")
        installs = wait_for(lambda: len(self.menu_installs(run)) >= 2 and self.menu_installs(run),
                            message="the rebuilt menu bar")
        self.assertEqual(installs[0]["menus"], ["มุมมอง", "ช่วยเหลือ"])
        self.assertEqual(installs[-1]["menus"], ["View", "Help"])
        self.assertEqual(installs[-1]["items"]["full"]["text"], "Full screen")
        # One change, one rebuild: reloads of the page with "en" stored add none.
        self.assertEqual(len(installs), 2)
        self.assertEqual(run.close(), 0)
        self.assertEqual(self.saved_lang(run), "en")

    def test_other_forms_of_english_change_nothing(self):
        for stored in ("EN", "en-US"):
            with self.subTest(stored=stored):
                run = self.run_with(stored)
                self.assertTrue(stays(lambda: self.saved_lang(run) is None, 1.5))
                installs = self.menu_installs(run)
                self.assertEqual(len(installs), 1)  # the one of the start
                self.assertEqual(installs[0]["menus"], ["มุมมอง", "ช่วยเหลือ"])
                self.assertEqual(run.close(), 0)
                self.assertEqual(self.saved_lang(run), "")


class Probe(AppTestCase):
    def test_probe_line_then_exit_zero(self):
        self.standin.routes["/play"] = (200, {}, styled(LOAD_REPORT, title="Varnholt = game page"))
        run = self.app(
            env={"VARNHOLT_PROBE": "1", "VARNHOLT_PROBE_MS": "+500", "VARNHOLT_PROBE_QUIT": "1"}
        ).start()
        self.assertEqual(run.wait(timeout=40), 0)
        out = run.output()
        self.assertEqual(out.count("\n"), 1, out)
        match = re.fullmatch(
            r"probe url=https://varnholt\.example/play title=Varnholt = game page "
            r"desktopUa=true ua=(.+ VarnholtDesktop/1\.1\.2)\n",
            out,
        )
        self.assertIsNotNone(match, out)
        loaded = self.standin.wait_report("load")
        self.assertEqual(match.group(1), loaded["ua"])

    def test_probe_without_quit_reports_and_keeps_running(self):
        self.standin.routes["/play"] = (200, {}, styled(LOAD_REPORT))
        run = self.app(env={"VARNHOLT_PROBE": "1", "VARNHOLT_PROBE_MS": "0"}).start()
        wait_for(lambda: run.output(), timeout=30, message="the probe line")
        self.assertTrue(run.output().startswith("probe url=https://varnholt.example/play title="))
        self.assertIsNone(run.process.poll())

    def test_probe_switch_must_be_exactly_one(self):
        self.standin.routes["/play"] = (200, {}, styled(LOAD_REPORT))
        run = self.app(
            env={"VARNHOLT_PROBE": "true", "VARNHOLT_PROBE_MS": "+500", "VARNHOLT_PROBE_QUIT": "1"}
        ).start()
        self.standin.wait_report("load", timeout=30)
        self.assertTrue(stays(lambda: run.process.poll() is None, 2.5))
        self.assertEqual(run.output(), "")
