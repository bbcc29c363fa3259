"""The navigation policy, end to end: a stand-in game page follows links,
opens windows and sets location to each class of address, and a recorder
registered as the desktop's default handler for http and https shows what
reached the browser."""

import http.server
import json
import os
import stat
import subprocess
import threading
import time

from harness import REPORT_JS, AppTestCase, page, stays, wait_for

# Every page of every stand-in host is this control page. It reports itself
# ("ready"), then asks its own host for the next command every 100 ms. A
# command's steps run at once, or on the next click of the button that
# covers the whole page when the command needs a user's click (pop-ups).
CONTROL_JS = """
<script>
let pending = null;
report('ready', {url: location.href, title: document.title});
// Survives the navigation that the command may start.
function beacon(kind, data) {
  navigator.sendBeacon('/__report', JSON.stringify({kind: kind, data: data}));
}
function run(command) {
  for (const step of command.steps) {
    if (step.do === 'location') {
      location.href = step.url;
    } else if (step.do === 'blob') {
      // A document of the page's own making.
      location.href = URL.createObjectURL(new Blob([step.url], {type: 'text/html'}));
    } else if (step.do === 'open') {
      window.open(step.url);
    } else if (step.do === 'fetch') {
      // A load of the page's own that is still on its way.
      fetch(step.url, {cache: 'no-store'}).then(function (answer) { return answer.text(); })
        .then(function (text) { report('fetched', {ok: true, text: text}); },
              function (error) { report('fetched', {ok: false, error: String(error)}); });
    } else if (step.do === 'form') {
      const form = document.createElement('form');
      form.method = 'post';
      form.action = step.url;
      const field = document.createElement('input');
      field.name = 'amount';
      field.value = '5';
      form.appendChild(field);
      document.body.appendChild(form);
      form.requestSubmit();
    } else {
      const link = document.createElement('a');
      link.href = step.url;
      if (step.do === 'blank') link.target = '_blank';
      if (step.target) link.target = step.target;
      document.body.appendChild(link);
      link.click();
    }
  }
}
function press() {
  if (!pending) return;
  const command = pending;
  pending = null;
  beacon('clicked', {id: command.id});
  run(command);
}
async function poll() {
  try {
    const answer = await fetch('/__next', {cache: 'no-store'});
    const command = await answer.json();
    if (command.id !== undefined) {
      if (command.click) {
        pending = command;
        report('armed', {id: command.id, url: location.href});
      } else {
        await report('done', {id: command.id, url: location.href});
        run(command);
      }
    }
  } catch (e) {}
  setTimeout(poll, 100);
}
addEventListener('DOMContentLoaded', function () {
  document.getElementById('cover').addEventListener('click', press);
  poll();
});
</script>
"""

COVER = (
    "<button id='cover' style='position:fixed;left:0;top:0;width:100%;height:100%;"
    "font-size:48px'>go</button>"
)

# Every path that the tests load in the window.
PATHS = ["/play", "/next", "/popup", "/login", "/link", "/blank", "/framed", "/inline"]

# A game page with the frames that pages make without any site of their own:
# an empty frame it writes into, a srcdoc frame, a data: frame and a blob:
# frame. It reports what each frame shows once the page has loaded.
INLINE_FRAMES = """
<iframe id='blank' src='about:blank'></iframe>
<iframe id='srcdoc' srcdoc="<p id='inside'>srcdoc</p>"></iframe>
<iframe id='data' src="data:text/html,<script>parent.postMessage('data', '*')</script>"></iframe>
<iframe id='blob'></iframe>
<script>
const heard = {};
addEventListener('message', function (e) { heard[e.data] = true; });
document.getElementById('blob').src = URL.createObjectURL(new Blob(
  ["<script>parent.postMessage('blob', '*')<\/script>"], {type: 'text/html'}));
addEventListener('load', function () {
  const blank = document.getElementById('blank').contentDocument;
  blank.body.innerHTML = "<p id='inside'>written</p>";
  setTimeout(function () {
    const srcdoc = document.getElementById('srcdoc').contentDocument;
    report('frames', {
      blank: !!blank.getElementById('inside'),
      srcdoc: !!(srcdoc && srcdoc.getElementById('inside')),
      data: !!heard.data,
      blob: !!heard.blob,
    });
  }, 500);
});
</script>
"""


# A frame of another site: reports to the game host that it runs, then runs
# `script` once.
def foreign_frame(script):
    return page(
        "<script>fetch('https://varnholt.example/__report', {method: 'POST',"
        " body: JSON.stringify({kind: 'frame-ran', data: location.href})})"
        ".then(function () {" + script + "});</script>",
        title="Foreign frame",
    )


RECORDER = """#!/bin/sh
printf '%s\\n' "$1" >> "$(dirname "$0")/opened.log"
"""


class Navigation(AppTestCase):
    def setUp(self):
        super().setUp()
        self.commands = []
        self.next_id = 0
        self.lock = threading.Lock()
        self.standin.routes["/__next"] = self.hand_out
        for path in PATHS:
            self.standin.routes[path] = self.control_page

        self.run_ = self.app()
        self.recorder_log = self.install_recorder(self.run_.home)
        self.run_.start()
        self.window = self.run_.window()
        first = wait_for(lambda: self.ready_pages(), timeout=20, message="the game page")[0]
        self.assertEqual(first["url"], "https://varnholt.example/play")
        self.assertEqual(self.run_.title(), "Varnholt")

    # -- the stand-in side
    def control_page(self, request):
        if request.path.startswith("/framed"):
            # A game page that embeds a page of another site.
            site = "other.example" if "other" in request.path else "frame.example"
            frame = (f"<iframe name='inner' src='https://{site}/inner' width='300' "
                     "height='200'></iframe>")
            return 200, {}, page(REPORT_JS + CONTROL_JS + COVER + frame, title="Framed")
        if request.path.startswith("/inline"):
            return 200, {}, page(REPORT_JS + CONTROL_JS + COVER + INLINE_FRAMES, title="Inline")
        title = "Sign in" if "discord" in request.host else "Game page " + request.path
        return 200, {}, page(COVER + REPORT_JS + CONTROL_JS, title=title)

    def hand_out(self, request):
        with self.lock:
            command = self.commands.pop(0) if self.commands else {}
        return 200, {"Content-Type": "application/json"}, json.dumps(command)

    def command(self, *steps, click=False):
        """Queues a command for the page and waits until the page took it."""
        with self.lock:
            self.next_id += 1
            ident = self.next_id
            self.commands.append({"id": ident, "click": click, "steps": [dict(s) for s in steps]})
        kind = "armed" if click else "done"
        wait_for(
            lambda: [d for d in self.standin.reports_of(kind) if d["id"] == ident],
            timeout=10,
            message=f"the page to take command {ident}",
        )
        if click:
            subprocess.run(
                ["xdotool", "mousemove", "--window", str(self.window), "300", "300", "click", "1"],
                check=True,
            )
            wait_for(
                lambda: [d for d in self.standin.reports_of("clicked") if d["id"] == ident],
                timeout=10,
                message=f"the click of command {ident}",
            )
        return ident

    # -- the desktop side
    @staticmethod
    def install_recorder(home):
        """Registers a recorder as the default handler for http and https in
        the app's own XDG folders; returns the file it writes to."""
        tools = os.path.join(home, "recorder")
        os.makedirs(tools)
        script = os.path.join(tools, "recorder.sh")
        with open(script, "w") as f:
            f.write(RECORDER)
        os.chmod(script, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        applications = os.path.join(home, ".local", "share", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "vh-recorder.desktop"), "w") as f:
            f.write(
                "[Desktop Entry]\nType=Application\nName=Recorder\n"
                f"Exec={script} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
                "NoDisplay=true\n"
            )
        config = os.path.join(home, ".config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write(
                "[Default Applications]\n"
                "x-scheme-handler/http=vh-recorder.desktop\n"
                "x-scheme-handler/https=vh-recorder.desktop\n"
            )
        return os.path.join(tools, "opened.log")

    def opened(self):
        try:
            with open(self.recorder_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def ready_pages(self):
        return self.standin.reports_of("ready")

    # -- expectations
    def expect_loaded(self, url, before):
        """The main window loaded url as a new page."""
        pages = wait_for(
            lambda: self.ready_pages()[before:], timeout=15, message=f"{url} in the window"
        )
        self.assertEqual(pages[0]["url"], url)
        self.assertEqual(len(self.run_.windows()), 1)

    def expect_stays(self, url, opened):
        """Nothing loaded and the browser got exactly `opened` in total."""
        before = len(self.ready_pages())
        wait_for(lambda: len(self.opened()) >= len(opened), timeout=10,
                 message=f"the browser to get {opened}")
        self.assertTrue(stays(lambda: len(self.ready_pages()) == before, 1.0),
                        self.ready_pages()[before:])
        # Each opening is its own process: entries of one click may come in either order.
        self.assertEqual(sorted(self.opened()), sorted(opened))
        # The page is still there and answers.
        ident = self.command()
        self.assertEqual(
            [d for d in self.standin.reports_of("done") if d["id"] == ident][0]["url"], url
        )
        self.assertEqual(len(self.run_.windows()), 1)

    # -- the tests
    def test_in_window_addresses_load_in_the_window(self):
        steps = [
            ("location", "https://www.varnholt.example/next"),
            ("link", "https://proto.varnholt.example:443/link?x=1"),
            ("location", "https://auth.discord.com/login"),
            ("link", "https://a.b.discord.com/login"),
            ("location", "https://discord.com/login"),
            ("location", "https://VARNHOLT.example/play"),
        ]
        expected = [
            "https://www.varnholt.example/next",
            "https://proto.varnholt.example/link?x=1",
            "https://auth.discord.com/login",
            "https://a.b.discord.com/login",
            "https://discord.com/login",
            "https://varnholt.example/play",
        ]
        for (kind, url), landed in zip(steps, expected):
            with self.subTest(url=url):
                before = len(self.ready_pages())
                self.command({"do": kind, "url": url})
                self.expect_loaded(landed, before)
                # Game pages and sign-in pages alike leave the title at the app's name.
                self.assertEqual(self.run_.title(), "Varnholt")
        self.assertEqual(self.opened(), [])

    def test_external_addresses_go_to_the_browser_once(self):
        here = "https://varnholt.example/play"
        cases = [
            ("location", "https://other.example/page?q=1#top", "https://other.example/page?q=1#top"),
            ("link", "https://sub.varnholt.example/", "https://sub.varnholt.example/"),
            ("location", "https://evildiscord.com/login", "https://evildiscord.com/login"),
            # Nothing answers on port 80 here: decided when its load fails,
            # with no error page in the window.
            ("location", "http://varnholt.example/play", "http://varnholt.example/play"),
            ("link", "http://discord.com/login", "http://discord.com/login"),
            ("location", "https://bücher.example/x", "https://xn--bcher-kva.example/x"),
        ]
        opened = []
        for kind, url, normalised in cases:
            with self.subTest(url=url):
                # Past the 800 ms of any earlier opening.
                time.sleep(0.9)
                self.command({"do": kind, "url": url})
                opened.append(normalised)
                self.expect_stays(here, opened)
        # Links and script navigations alike are stopped before their
        # request leaves the app: no site heard of any of them.
        for host in ("sub.varnholt.example", "other.example", "evildiscord.com",
                     "xn--bcher-kva.example"):
            self.assertEqual(self.standin.requests_for(host=host), [], host)

    def test_links_and_forms_of_the_page_are_cancelled_before_their_request(self):
        here = "https://varnholt.example/play"
        self.standin.routes["/__slow"] = lambda request: (time.sleep(2), (200, {}, "slow"))[1]
        # A click of the player's, with a load of the page's still on its way.
        self.command({"do": "fetch", "url": "/__slow"},
                     {"do": "link", "url": "https://other.example/forum"}, click=True)
        self.expect_stays(here, ["https://other.example/forum"])
        fetched = self.standin.wait_report("fetched")
        self.assertEqual(fetched, {"ok": True, "text": "slow"})
        # A form posted to another site: its action goes to the browser,
        # and the site gets nothing from the app.
        self.command({"do": "form", "url": "https://other.example/pay?x=1"})
        self.expect_stays(here, ["https://other.example/forum", "https://other.example/pay?x=1"])
        self.assertEqual(self.standin.requests_for(host="other.example"), [])

    def test_redirect_to_another_site_goes_to_the_browser(self):
        here = "https://varnholt.example/play"
        self.standin.routes["/away"] = (302, {"Location": "https://other.example/landed?x=1"}, "")
        for kind in ("location", "link"):
            with self.subTest(kind=kind):
                time.sleep(0.9)
                self.command({"do": kind, "url": "https://varnholt.example/away"})
                self.expect_stays(here, ["https://other.example/landed?x=1"] *
                                  (1 if kind == "location" else 2))

    def test_blocked_addresses_do_nothing(self):
        here = "https://varnholt.example/play"
        for kind, url in [
            ("location", "mailto:support@varnholt.example"),
            ("link", "file:///etc/hostname"),
            ("location", "data:text/html,<h1>data</h1>"),
            ("location", "ftp://varnholt.example/file"),
            ("link", "about:blank"),
            ("location", "about:blank#top"),
            ("location", "about:settings"),
            ("blob", "<title>blob</title>blob"),
        ]:
            with self.subTest(url=url):
                self.command({"do": kind, "url": url})
                self.expect_stays(here, [])

    def test_new_windows(self):
        here = "https://varnholt.example/play"
        # An external pop-up goes to the browser; no window opens.
        self.command({"do": "open", "url": "https://other.example/a"}, click=True)
        self.expect_stays(here, ["https://other.example/a"])
        time.sleep(0.9)
        self.command({"do": "blank", "url": "https://other.example/b"}, click=True)
        self.expect_stays(here, ["https://other.example/a", "https://other.example/b"])

        # Local and blocked pop-ups: nothing.
        for url in ("http://app.localhost/index.html", "mailto:a@varnholt.example",
                    "data:text/html,x"):
            with self.subTest(url=url):
                self.command({"do": "open", "url": url}, click=True)
                self.expect_stays(here, ["https://other.example/a", "https://other.example/b"])

        # A game page in a pop-up loads in the main window instead.
        before = len(self.ready_pages())
        self.command({"do": "open", "url": "https://www.varnholt.example/popup"}, click=True)
        self.expect_loaded("https://www.varnholt.example/popup", before)
        before = len(self.ready_pages())
        self.command({"do": "blank", "url": "https://auth.discord.com/blank"}, click=True)
        self.expect_loaded("https://auth.discord.com/blank", before)
        self.assertTrue(stays(lambda: len(self.run_.windows()) == 1, 1.0))

    def test_the_gate_opens_one_tab_per_click(self):
        here = "https://varnholt.example/play"
        # One click asking for a pop-up and a navigation to the same address.
        both = ({"do": "open", "url": "https://other.example/same"},
                {"do": "location", "url": "https://other.example/same"})
        self.command(*both, click=True)
        self.expect_stays(here, ["https://other.example/same"])
        # Again, 800 ms or more after the last opening: a second tab.
        time.sleep(0.9)
        self.command(*both, click=True)
        self.expect_stays(here, ["https://other.example/same"] * 2)
        # Two different addresses at once: both open.
        self.command({"do": "open", "url": "https://other.example/one"},
                     {"do": "location", "url": "https://other.example/two"}, click=True)
        self.expect_stays(
            here,
            ["https://other.example/same"] * 2
            + ["https://other.example/one", "https://other.example/two"],
        )

    def test_a_slow_outside_site_hears_nothing_and_one_click_opens_one_tab(self):
        here = "https://varnholt.example/play"
        slow = "https://other.example/slow?x=1"
        # A site that takes its time and would sign the player in there.
        self.standin.routes[("other.example", "/slow")] = lambda request: (
            time.sleep(3), (200, {"Set-Cookie": "outside=1; Path=/; Secure; SameSite=None"},
                            page("slow")))[1]
        # One click: a pop-up and the page sent to the same address.
        self.command({"do": "open", "url": slow}, {"do": "location", "url": slow}, click=True)
        self.expect_stays(here, [slow])
        # Decided before the request: the site got none, so it set no cookie.
        self.assertEqual(self.standin.requests_for(host="other.example"), [])
        # A frame of that site, which the page may hold, comes without one.
        self.standin.routes[("other.example", "/inner")] = (200, {}, page("inner"))
        self.command({"do": "location", "url": "https://varnholt.example/framed?other"})
        framed = wait_for(lambda: self.standin.requests_for(host="other.example", path="/inner"),
                          timeout=15, message="the frame of the outside site")
        self.assertNotIn("Cookie", framed[0].headers)
        self.assertEqual(self.opened(), [slow])

    def test_frames_are_not_governed(self):
        # Only the page itself is governed: a frame of another site loads
        # inside the game page and nothing reaches the browser.
        self.standin.routes[("frame.example", "/inner")] = (200, {}, page("inner", title="Inner"))
        before = len(self.ready_pages())
        self.command({"do": "location", "url": "https://varnholt.example/framed"})
        self.expect_loaded("https://varnholt.example/framed", before)
        try:
            wait_for(lambda: self.standin.requests_for(host="frame.example", path="/inner"),
                     timeout=10, message="the frame's request")
        except AssertionError:
            self.fail(f"the frame did not load; the browser got {self.opened()}")
        self.assertTrue(stays(lambda: self.opened() == [], 1.0), self.opened())
        # A link of the page that targets the frame navigates the frame.
        self.standin.routes[("frame.example", "/second")] = (200, {}, page("second"))
        self.command({"do": "link", "url": "https://frame.example/second", "target": "inner"})
        wait_for(lambda: self.standin.requests_for(host="frame.example", path="/second"),
                 timeout=10, message="the frame's second page")
        self.expect_stays("https://varnholt.example/framed", [])

    def test_frames_without_a_site_load_inside_the_page(self):
        before = len(self.ready_pages())
        self.command({"do": "location", "url": "https://varnholt.example/inline"})
        self.expect_loaded("https://varnholt.example/inline", before)
        shown = self.standin.wait_report("frames")
        self.assertEqual(shown, {"blank": True, "srcdoc": True, "data": True, "blob": True})
        self.assertEqual(self.opened(), [])
        # The page is still the one that loaded.
        ident = self.command()
        self.assertEqual(
            [d for d in self.standin.reports_of("done") if d["id"] == ident][0]["url"],
            "https://varnholt.example/inline",
        )

    def test_local_address_loads_the_launcher_in_the_window(self):
        before_probes = len([r for r in self.standin.requests_for(path="/play")
                             if r.headers.get("Sec-Fetch-Mode") == "no-cors"])
        before = len(self.ready_pages())
        self.command({"do": "location", "url": "http://app.localhost/index.html"})
        # The launcher is back: it checks the site again and opens the game.
        wait_for(
            lambda: len([r for r in self.standin.requests_for(path="/play")
                         if r.headers.get("Sec-Fetch-Mode") == "no-cors"]) > before_probes,
            timeout=15,
            message="the launcher's check",
        )
        self.expect_loaded("https://varnholt.example/play", before)
        self.assertEqual(self.opened(), [])

    # -- what a frame of another site inside a game page, or a script without
    # the player's click, cannot do
    def framed(self, script):
        """Loads a game page holding a frame of another site that reports
        itself, then runs script once."""
        self.standin.routes[("frame.example", "/inner")] = (200, {}, foreign_frame(script))
        ran = len(self.standin.reports_of("frame-ran"))
        before = len(self.ready_pages())
        self.command({"do": "location", "url": "https://varnholt.example/framed"})
        self.expect_loaded("https://varnholt.example/framed", before)
        wait_for(lambda: len(self.standin.reports_of("frame-ran")) > ran, timeout=10,
                 message="the frame's script")

    def launcher_checks(self):
        return [r for r in self.standin.requests_for(path="/play")
                if r.headers.get("Sec-Fetch-Mode") == "no-cors"]

    def test_pop_ups_without_a_click_open_nothing(self):
        # Six addresses of other sites and one of the game from a frame.
        addresses = [f"https://other.example/ad{i}" for i in range(6)]
        self.framed("for (const u of %s) window.open(u);"
                    " window.open('https://www.varnholt.example/popup');" % json.dumps(addresses))
        self.expect_stays("https://varnholt.example/framed", [])
        # The same from the game page itself.
        self.command({"do": "open", "url": "https://other.example/page"},
                     {"do": "open", "url": "https://www.varnholt.example/popup"},
                     {"do": "blank", "url": "https://other.example/blank"})
        self.expect_stays("https://varnholt.example/framed", [])
        # The player's click on a link with target=_blank opens the browser once.
        self.command({"do": "blank", "url": "https://other.example/clicked"}, click=True)
        self.expect_stays("https://varnholt.example/framed", ["https://other.example/clicked"])

    def test_a_frame_going_to_the_launchers_host_form_stays_in_its_frame(self):
        for target in ("http://app.localhost/index.html", "http://app.localhost/elsewhere"):
            with self.subTest(target=target):
                checks = len(self.launcher_checks())
                self.framed("location.href = %s;" % json.dumps(target))
                # No launcher, no reload: the game page stays and answers.
                self.expect_stays("https://varnholt.example/framed", [])
                self.assertTrue(stays(lambda: len(self.launcher_checks()) == checks, 1.0))

    def test_app_localhost_on_another_port_is_not_kept(self):
        # A local program answering plain HTTP on app.localhost:8080.
        served = []

        class Local(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                served.append(self.path)
                body = page(REPORT_JS.replace("'/__report'", "'https://varnholt.example/__report'")
                            + "<script>report('ready', {url: location.href});</script>").encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 8080), Local)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        here = "https://varnholt.example/play"
        opened = []
        for kind, url in (("location", "http://app.localhost:8080/index.html"),
                          ("link", "http://app.localhost:8080/other")):
            with self.subTest(kind=kind):
                time.sleep(0.9)
                self.command({"do": kind, "url": url})
                opened.append(url)
                # Another site: the browser gets it, the window keeps the game.
                self.expect_stays(here, opened)
        # Neither reached the program.
        self.assertEqual(served, [])

