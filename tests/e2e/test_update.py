"""The self-update on Linux, end to end: a stand-in release server offers
1.2.0 (a second build of the app, signed here with the tooling's script), the
player answers the prompt, and the app replaces and restarts itself."""

import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

from harness import (BUILD, REPORT_JS, SOURCE, WORK, AppTestCase, answer_box, armed_strip,
                     click_in_window, page, stays, strip_borders, wait_for, x)
from test_endings import DELAY_MS, GAME, ROUNDS, Marks, StorageTestCase, moment
from test_window_state import outer_rect, windowed
from zips import zip_bomb, zip_entries

FEED = "/desktop/latest.json"
OLD = "varnholt-update-1.1.2"
NEW = "varnholt-update-1.2.0"
ZIP_PAYLOAD = "/desktop/varnholt-1.2.0-linux-x86_64.zip"
KEY = os.path.join(BUILD, "e2e-update-key", "test.key")

# The game page reports what the player's storage holds, then adds a mark of
# this load to local storage. The "lang" page also stores the game language
# "en" and loads itself again, so that the app takes the language.
def game_page(sets_lang, opens=None, saves=False):
    return page(
        REPORT_JS
        # A click saves a file, as a game's "export" button does.
        + ("<script>addEventListener('click', function () { var a = document.createElement('a');"
           " a.href = '/files/replay.json'; a.download = ''; document.body.appendChild(a);"
           " a.click(); });</script>" if saves else "")
        + "<script>addEventListener('load', function () {"
        " var lang = localStorage.getItem('mmo.lang'), marks = localStorage.getItem('marks') || '';"
        " report('load', {ua: navigator.userAgent, cookie: document.cookie, lang: lang, marks: marks});"
        " marks += Math.random().toString(36).slice(2) + ';';"
        " localStorage.setItem('marks', marks);"
        " report('marked', marks);"
        + (" if (lang !== 'en') { localStorage.setItem('mmo.lang', 'en'); location.reload(); }"
           if sets_lang else "")
        # Another site, which the app hands to the browser.
        + (f" if (navigator.userAgent.endsWith(' VarnholtDesktop/1.1.2')) location.href = '{opens}';"
           if opens else "")
        + "});</script><h1>The game</h1>",
        title="Varnholt",
    )


def cookie_header(request):
    """The cookies a request carried, in sorted order."""
    return sorted(filter(None, request.headers.get("Cookie", "").split("; ")))


def zombies(pid):
    """Children of pid that ended and were never reaped."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == pid and fields[0] == "Z":
            found.append(int(name))
    return found


def stripped(binary):
    """The build's variant as a release ships it: stripped, its symbols beside
    it (the release tool refuses it otherwise)."""
    folder = os.path.join(WORK, "stripped")
    if not os.path.exists(os.path.join(folder, binary)):
        subprocess.run([os.path.join(SOURCE, "tools", "split_debug.sh"), os.path.join(BUILD, binary),
                        folder], check=True, capture_output=True)
    return os.path.join(folder, binary)


def make_release(out, key, version="1.2.0", zip=False, executable=None):
    """The tooling's release of the 1.2.0 build (or of that executable): payload and feed."""
    subprocess.run(
        [os.path.join(SOURCE, "tools", "make_release.sh")] + (["--zip"] if zip else [])
        + [executable or stripped(NEW), version, key, out, "https://dl.varnholt.example/desktop",
           "Faster loading"],
        check=True, capture_output=True)
    with open(os.path.join(out, "latest.json"), encoding="utf-8") as f:
        feed = json.load(f)
    name = f"varnholt-{version}-linux-x86_64" + (".zip" if zip else "")
    with open(os.path.join(out, name), "rb") as f:
        payload = f.read()
    return feed, payload


PAYLOAD = "/desktop/varnholt-1.2.0-linux-x86_64"
PAYLOAD_URL = "https://dl.varnholt.example" + PAYLOAD
THAI_DOWNLOADING = re.compile(r"^กำลังดาวน์โหลดแอปเวอร์ชัน 1\.2\.0: (\d+)% \((\d+\.\d) จาก (\d+\.\d) MB\)$")
ENGLISH_DOWNLOADING = re.compile(
    r"^Downloading version 1\.2\.0 of the app: (\d+)% \((\d+\.\d) of (\d+\.\d) MB\)$")


def megabytes(size):
    """As the strip writes them: one decimal, rounded down."""
    tenths = size // 100000
    return f"{tenths // 10}.{tenths % 10}"


def updated_notices(run):
    """The texts of the notices that the app was updated, once one is there."""
    def notices():
        return [line["text"] for line in run.strips.entries("add")
                if line["kind"] == "notice" and "1.2.0" in line["text"]]
    return wait_for(notices, timeout=20, message="the notice of the update")


def percents(lines, pattern):
    """The percentages of the strip's download lines, in order."""
    return [int(m.group(1)) for m in (pattern.match(line["text"]) for line in lines) if m]


class SessionBus:
    """A session bus of its own (dbus-run-session) with dbus-monitor writing
    the launcher-entry signals sent on it to a file."""

    def __init__(self, folder):
        address_file = os.path.join(folder, "bus-address")
        with open(os.path.join(folder, "bus.log"), "wb") as log:
            self.session = subprocess.Popen(
                ["dbus-run-session", "--", "sh", "-c",
                 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$0.tmp" && mv "$0.tmp" "$0"'
                 " && exec sleep 600", address_file],
                stdout=log, stderr=log, start_new_session=True)

        def address():
            try:
                with open(address_file, encoding="utf-8") as f:
                    return f.read()
            except FileNotFoundError:
                return None

        self.address = wait_for(address, timeout=10, message="the session bus")
        self.out = os.path.join(folder, "monitor.txt")
        with open(self.out, "wb") as out:
            self.monitor = subprocess.Popen(
                ["dbus-monitor", "--address", self.address,
                 "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
                stdout=out, stderr=subprocess.DEVNULL)
        # Listening once its own name is announced.
        wait_for(lambda: "NameAcquired" in self.text() or "NameLost" in self.text(), timeout=10,
                 message="dbus-monitor listening")

    def text(self):
        with open(self.out, encoding="utf-8", errors="replace") as f:
            return f.read()

    def updates(self):
        """The Update signals seen: entry, progress and progress-visible."""
        found = []
        for block in re.split(r"\n(?=\S)", self.text()):
            if "interface=com.canonical.Unity.LauncherEntry; member=Update" not in block:
                continue
            entry = re.search(r'string "([^"]*)"', block)
            progress = re.search(r'string "progress"\s+variant\s+double (\S+)', block)
            visible = re.search(r'string "progress-visible"\s+variant\s+boolean (\w+)', block)
            found.append({"entry": entry and entry.group(1),
                          "progress": progress and float(progress.group(1)),
                          "visible": visible and visible.group(1) == "true"})
        return found

    def stop(self):
        for process in (self.monitor, self.session):
            if process.poll() is None:
                if process is self.session:
                    os.killpg(process.pid, signal.SIGTERM)
                else:
                    process.terminate()
                process.wait(timeout=10)



def signed_release(out, payload, name, key=KEY, version="1.2.0"):
    """A feed offering payload (bytes) as <out>/<name>, signed as the tooling
    signs: for payloads the tooling would never make."""
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, name)
    with open(path, "wb") as f:
        f.write(payload)
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig",
                    "-t", f"version:{version}"], check=True, capture_output=True)
    with open(path + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    return {"version": version, "notes": None,
            "platforms": {"linux-x86_64": {
                "url": f"https://dl.varnholt.example/desktop/{name}", "signature": signature}}}


class Update(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.release_dir = tempfile.mkdtemp(prefix="release.", dir=WORK)
        cls.feed, cls.payload = make_release(cls.release_dir, KEY)
        # A release signed by someone else's key.
        other = tempfile.mkdtemp(prefix="other-key.", dir=WORK)
        subprocess.run(["minisign", "-G", "-W", "-p", f"{other}/k.pub", "-s", f"{other}/k.key"],
                       check=True, capture_output=True)
        cls.foreign_feed, _ = make_release(os.path.join(other, "out"), f"{other}/k.key")
        # The zip form: the executable inside under the installed program's name.
        cls.zip_feed, cls.zip_payload = make_release(
            tempfile.mkdtemp(prefix="release-zip.", dir=WORK), KEY, zip=True)

    def serve(self, feed, sets_lang=False, shape=None, opens=None, saves=False):
        cookies = iter(range(1, 100))
        body = game_page(sets_lang, opens, saves)
        self.standin.routes["/files/replay.json"] = (
            200, {"Content-Type": "application/json"}, b'{"turns": [1, 2, 3]}\n')

        self.page_cookies = []  # set on the pages the window opened, in order

        def game(request):
            # A lasting cookie set by the game site on every visit.
            n = next(cookies)
            if request.headers.get("Sec-Fetch-Mode") == "navigate":
                self.page_cookies.append(f"visit{n}=yes")
            return 200, {"Set-Cookie": f"visit{n}=yes; Max-Age=3600; Secure; Path=/"}, body

        self.standin.routes["/play"] = game
        self.standin.routes[("dl.varnholt.example", FEED)] = (
            200, {"Content-Type": "application/json"}, json.dumps(feed))
        self.standin.routes[("dl.varnholt.example", "/desktop/varnholt-1.2.0-linux-x86_64")] = (
            200, {"Content-Type": "application/octet-stream"}, self.payload, shape or {})
        self.standin.routes[("dl.varnholt.example", ZIP_PAYLOAD)] = (
            200, {"Content-Type": "application/zip"}, self.zip_payload)

    def installed_app(self, home=None, update=True):
        """The 1.1.2 build copied into a folder of the run, so the update can replace it."""
        run = self.app(home=home, env={"VARNHOLT_UPDATE": "1" if update else "0"})
        folder = os.path.join(run.home, "bin")
        os.makedirs(folder, exist_ok=True)
        run.binary = os.path.join(folder, "varnholt")
        if not os.path.exists(run.binary):
            shutil.copy2(os.path.join(BUILD, OLD), run.binary)
        run.strip = run.hook_log("progress")
        return run

    @staticmethod
    def install_browser(home):
        """Registers a browser of the test's as the default for https: it
        writes the address it got, stays until the file it returns appears,
        then writes "closed" and ends. Returns (that file, its log)."""
        folder = os.path.join(home, "browser")
        os.makedirs(folder)
        log, close = os.path.join(folder, "opened.log"), os.path.join(folder, "close")
        script = os.path.join(folder, "browser.sh")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\necho $$ > {folder}/pid\necho "$1" >> {log}\n'
                    f"while [ ! -e {close} ]; do sleep 0.05; done\necho closed >> {log}\n")
        os.chmod(script, 0o755)
        applications = os.path.join(home, ".local", "share", "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "vh-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Browser\n"
                    f"Exec={script} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n")
        os.makedirs(os.path.join(home, ".config"), exist_ok=True)
        with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=vh-browser.desktop\n")
        return close, log

    @staticmethod
    def dialogs(run, op):
        return run.hook_log("dialog").entries(op)

    @staticmethod
    def update_lines(run):
        return [l for l in run.errors().splitlines() if l.startswith("update check: ")]

    def answer(self, run, how):
        """Answers the update prompt once it takes answers: "yes" clicks
        "Install now", a key name is pressed in it."""
        title = wait_for(lambda: self.dialogs(run, "show"), timeout=20, message="the prompt")[0]
        answer_box(run.hook_log("dialog"), title["title"], how)

    def navigations(self):
        """The window's requests for the game page (not the launcher's checks)."""
        return [r for r in self.standin.requests_for("varnholt.example", "/play")
                if r.headers.get("Sec-Fetch-Mode") == "navigate"]

    def game_loads(self, count, timeout=20):
        return wait_for(lambda: len(self.standin.reports_of("load")) >= count
                        and self.standin.reports_of("load"), timeout, message=f"{count} game loads")

    def test_each_restart_keeps_every_write_of_the_game(self):
        # Rounds of: the old version loads the game, which stores a mark in
        # local storage, IndexedDB, a cookie and the Cache API; the player
        # accepts the update at once or DELAY_MS after the page's report;
        # the new image must load every mark. Then it is closed, and the old
        # version put back for the next round.
        self.serve(self.feed)
        self.standin.routes["/play"] = (200, {}, GAME)
        marks, home = Marks(), None
        self.ticks = []
        mark, stored = "", True
        load = StorageTestCase.load
        for round_ in range(ROUNDS):
            run = self.installed_app(home=home)
            home = run.home
            shutil.copy2(os.path.join(BUILD, OLD), run.binary)
            # The new version would not be offered again.
            if os.path.exists(os.path.join(run.config_dir, "update.json")):
                os.remove(os.path.join(run.config_dir, "update.json"))
            shown = len(self.dialogs(run, "show"))
            run.seen = {kind: len(self.standin.reports_of(kind))
                        for kind in ("load", "writing", "stored")}
            run.start()
            got, next_mark, next_stored = load(self, run)
            marks.check(got, mark, stored, (round_, "close"))
            mark, stored = next_mark, next_stored
            prompt = wait_for(lambda: self.dialogs(run, "show")[shown:], timeout=20,
                              message="the prompt")[0]
            delay = 0 if round_ % 2 == 0 else DELAY_MS
            moment(delay)
            # This round's prompt (the home's log holds the earlier rounds'),
            # "Install now" clicked as soon as it takes answers.
            same = [l for l in self.dialogs(run, "show") if l["title"] == prompt["title"]]
            answer_box(run.hook_log("dialog"), prompt["title"], "yes", count=len(same))
            wait_for(lambda: "update check: installed, restarting" in self.update_lines(run),
                     timeout=30, message="the installation")
            got, next_mark, next_stored = load(self, run)
            marks.check(got, mark, stored, (round_, delay))
            mark, stored = next_mark, next_stored
            self.assertNotIn("not written back", run.errors())
            self.assertEqual(run.close(timeout=30), 0)
            run.stop()
        lost = StorageTestCase.ticks_lost(self)
        sys.stderr.write(f"\n  update restart: kept {marks.summary()}, the last tick"
                         f" {len(self.ticks) - len(lost)}/{len(self.ticks)}\n")
        self.assertEqual(marks.lost, [], marks.summary())
        self.assertEqual(lost, [])
        self.assertGreater(marks.tried, 0)

    def test_escape_keeps_the_running_version(self):
        self.serve(self.feed)
        run = self.installed_app().start()
        shown = wait_for(lambda: self.dialogs(run, "show"), timeout=20, message="the prompt")[0]
        self.assertEqual(shown["title"], "อัปเดตแอป Varnholt")
        self.assertEqual(shown["kind"], "information")
        self.assertEqual(shown["yes"], "ติดตั้งเลย")
        self.assertEqual(shown["no"], "ไว้ทีหลัง")
        self.assertEqual(shown["default"], "ไว้ทีหลัง")
        self.assertEqual(shown["heading"],
                         f"เวอร์ชัน 1.2.0 พร้อมแล้ว ดาวน์โหลด {megabytes(len(self.payload))} MB")
        self.assertTrue(shown["owned"])
        self.assertEqual(shown["text"],
                         "แอปเวอร์ชันใหม่ 1.2.0 พร้อมแล้ว (เครื่องนี้ใช้ 1.1.2)\n"
                         "ติดตั้งตอนนี้ไหม? แอปจะปิดแล้วเปิดใหม่เอง "
                         "ตัวละครและข้อมูลเกมอยู่บนเซิร์ฟเวอร์ ไม่หายไป\n\nมีอะไรใหม่:\nFaster loading")
        self.game_loads(1)
        self.answer(run, "Escape")
        wait_for(lambda: "update check: later" in self.update_lines(run), message="later")
        self.assertEqual(self.update_lines(run),
                         ["update check: 1.1.2 -> 1.2.0", "update check: later"])
        self.assertEqual(self.standin.requests_for("dl.varnholt.example",
                                                   "/desktop/varnholt-1.2.0-linux-x86_64"), [])
        with open(run.binary, "rb") as f, open(os.path.join(BUILD, OLD), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertIsNone(run.process.poll())
        self.assertTrue(self.standin.reports_of("load")[0]["ua"].endswith(" VarnholtDesktop/1.1.2"))

    def test_install_now_installs_restarts_and_keeps_the_players_storage(self):
        self.serve(self.feed, sets_lang=True)
        # A first run without the check: the game stores its language "en",
        # which the app takes on the next load.
        first = self.installed_app(update=False).start()
        wait_for(lambda: os.path.exists(first.state_file) and b'"lang":"en"' in first.state()
                 .replace(b" ", b""), timeout=30, message="the language saved")
        self.assertEqual(first.close(), 0)
        self.standin.reports = []

        second = self.installed_app(home=first.home).start()
        shown = wait_for(lambda: self.dialogs(second, "show"), timeout=20, message="the prompt")[0]
        self.assertEqual(shown["title"], "Varnholt app update")
        self.assertEqual(shown["yes"], "Install now")
        self.assertEqual(shown["no"], "Later")
        self.assertEqual(shown["default"], "Later")
        self.assertEqual(shown["heading"],
                         f"Version 1.2.0 is ready: a {megabytes(len(self.payload))} MB download")
        self.assertEqual(shown["text"],
                         "A new version of the app, 1.2.0, is ready (this computer has 1.1.2).\n"
                         "Install it now? The app will close and open again. Your characters and "
                         "game data are on the server and stay safe.\n\nWhat's new:\nFaster loading")
        # This run stores a mark of its own just before the player accepts.
        marks = wait_for(lambda: self.standin.reports_of("marked"), timeout=20,
                         message="the mark of this run")[0]
        # The cookies the site set on the first run's two pages came back
        # with this run's page, which set one more. (The page itself may read
        # its own page's cookie only a moment after its load.)
        cookies = list(self.page_cookies)
        self.assertEqual(len(cookies), 3, cookies)
        self.assertEqual(cookie_header(self.navigations()[-1]), sorted(cookies[:2]))
        self.assertEqual(marks.count(";"), 3)
        self.answer(second, "yes")
        wait_for(lambda: "update check: installed, restarting" in self.update_lines(second),
                 timeout=30, message="the installation")
        after = wait_for(lambda: [r for r in self.standin.reports_of("load")
                                  if r["ua"].endswith(" VarnholtDesktop/1.2.0")],
                         timeout=30, message="the game loaded by 1.2.0")[0]
        # The same process, now 1.2.0, finds itself up to date.
        wait_for(lambda: "update check: up to date" in self.update_lines(second), timeout=20,
                 message="the new version's check")
        self.assertEqual(self.update_lines(second), [
            "update check: 1.1.2 -> 1.2.0", "update check: installed, restarting",
            "update check: up to date"])
        self.assertIsNone(second.process.poll())
        # 1.2.0 says it is there, in the game's language, once.
        self.assertEqual(updated_notices(second), ["Varnholt is now at version 1.2.0"])
        with open(os.path.join(second.config_dir, "update.json")) as f:
            self.assertEqual(json.load(f), {"installed": "1.2.0"})
        with open(second.binary, "rb") as f:
            self.assertEqual(f.read(), self.payload)
        self.assertEqual(os.stat(second.binary).st_mode & 0o7777,
                         os.stat(os.path.join(BUILD, OLD)).st_mode & 0o7777)
        self.assertEqual(os.listdir(os.path.dirname(second.binary)), ["varnholt"])
        # What the player had before the update is still there.
        last = self.navigations()[-1]
        self.assertTrue(last.headers["User-Agent"].endswith(" VarnholtDesktop/1.2.0"))
        self.assertEqual(cookie_header(last), sorted(cookies))
        for cookie in cookies:
            self.assertIn(cookie, after["cookie"].split("; "))
        self.assertEqual(after["lang"], "en")
        self.assertEqual(after["marks"], marks)
        self.assertEqual(second.close(), 0)
        # The next start of 1.2.0 says nothing of it any more.
        loads = len(self.standin.reports_of("load"))
        third = self.installed_app(home=first.home, update=False).start()
        self.game_loads(loads + 1)
        self.assertEqual(updated_notices(third), ["Varnholt is now at version 1.2.0"])
        self.assertEqual(third.close(), 0)

    def test_a_payload_signed_by_another_key_is_refused(self):
        self.serve(self.foreign_feed)
        run = self.installed_app().start()
        wait_for(lambda: self.dialogs(run, "show"), timeout=20, message="the prompt")
        self.game_loads(1)
        self.answer(run, "yes")
        box = wait_for(lambda: self.dialogs(run, "show")[1:], timeout=30,
                       message="the failure box")[0]
        self.assertEqual(box["kind"], "warning")
        self.assertEqual(box["title"], "อัปเดตแอป Varnholt")
        self.assertEqual(box["text"], "ติดตั้งอัปเดตไม่สำเร็จ แอปจะลองใหม่ครั้งหน้าที่เปิด "
                                      "หรือดาวน์โหลดแอปใหม่ได้ที่ varnholt.example")
        self.assertEqual(box["yes"], "")
        self.assertEqual(self.update_lines(run), [
            "update check: 1.1.2 -> 1.2.0",
            "update check: install failed: The signature was created with a different key than "
            "the one provided"])
        with open(run.binary, "rb") as f, open(os.path.join(BUILD, OLD), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(os.listdir(os.path.dirname(run.binary)), ["varnholt"])
        self.assertIsNone(run.process.poll())

    def test_a_zip_payload_installs_too(self):
        self.assertTrue(self.zip_payload.startswith(b"PK\x03\x04"))
        self.assertTrue(self.zip_feed["platforms"]["linux-x86_64"]["url"].endswith(ZIP_PAYLOAD))
        # The game page of 1.1.2 opens another site in the player's browser,
        # which is still open when the app restarts and closes after it.
        self.serve(self.zip_feed, opens="https://other.example/forum")
        run = self.installed_app()
        close_browser, browser_log = self.install_browser(run.home)
        run.start()
        wait_for(lambda: self.dialogs(run, "show"), timeout=20, message="the prompt")
        wait_for(lambda: os.path.exists(browser_log), timeout=20, message="the browser opened")
        # Not a child of the app's, which would not know it after the exec.
        with open(os.path.join(os.path.dirname(browser_log), "pid")) as f:
            with open(f"/proc/{f.read().strip()}/stat") as g:
                self.assertNotEqual(int(g.read().rsplit(")", 1)[1].split()[1]), run.process.pid)
        self.answer(run, "yes")
        wait_for(lambda: [r for r in self.standin.reports_of("load")
                          if r["ua"].endswith(" VarnholtDesktop/1.2.0")],
                 timeout=30, message="the game loaded by 1.2.0")
        wait_for(lambda: "update check: up to date" in self.update_lines(run), timeout=20,
                 message="the new version's check")
        self.assertEqual(self.update_lines(run), [
            "update check: 1.1.2 -> 1.2.0", "update check: installed, restarting",
            "update check: up to date"])
        self.assertEqual(len(self.standin.requests_for("dl.varnholt.example", ZIP_PAYLOAD)), 1)
        with open(close_browser, "w"):
            pass

        def browser():
            with open(browser_log) as f:
                return f.read().split()

        wait_for(lambda: "closed" in browser(), timeout=10, message="the browser closed")
        self.assertEqual(browser(), ["https://other.example/forum", "closed"])
        # The new image carries nothing of the old run: no web process of
        # the old image and no browser it opened left unreaped, the
        # environment the player started the app with (not the app's own
        # renderer choice), no descriptor but the standard three.
        pid = run.process.pid
        with open(f"/proc/{pid}/environ", "rb") as f:
            environ = dict(v.decode().split("=", 1) for v in f.read().split(b"\0") if v)
        given = run.environment()
        starts = run.hook_log("start").entries("start")
        leftovers = {
            "environment": {k: environ.get(k) for k in set(environ) | set(given)
                            if environ.get(k) != given.get(k)},
            "zombies": zombies(pid),
            "descriptors": [s["fds"] for s in starts if s["pid"] == pid],
        }
        self.assertEqual(leftovers, {"environment": {}, "zombies": [], "descriptors": [{}, {}]})
        self.assertTrue(stays(lambda: zombies(pid) == [], 1.0), zombies(pid))
        # The executable taken out of the zip, in place of the old one.
        with open(run.binary, "rb") as f, open(stripped(NEW), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(os.listdir(os.path.dirname(run.binary)), ["varnholt"])
        self.assertTrue(self.navigations()[-1].headers["User-Agent"]
                        .endswith(" VarnholtDesktop/1.2.0"))
        self.assertEqual(run.close(), 0)

    def test_a_release_that_brings_back_the_old_version_is_not_offered_again(self):
        # A release made without the tool's checks: the 1.1.2 executable,
        # signed as 1.2.0.
        out = tempfile.mkdtemp(prefix="wrong-version.", dir=WORK)
        payload = os.path.join(out, "varnholt-1.2.0-linux-x86_64")
        shutil.copy2(os.path.join(BUILD, OLD), payload)
        subprocess.run(["minisign", "-S", "-s", KEY, "-m", payload, "-x", payload + ".minisig",
                        "-t", "version:1.2.0"], check=True, capture_output=True)
        with open(payload + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        feed = json.loads(json.dumps(self.feed))
        feed["platforms"]["linux-x86_64"]["signature"] = signature
        self.serve(feed)
        with open(payload, "rb") as f:
            self.standin.routes[("dl.varnholt.example", "/desktop/varnholt-1.2.0-linux-x86_64")] = (
                200, {"Content-Type": "application/octet-stream"}, f.read())

        run = self.installed_app().start()
        wait_for(lambda: self.dialogs(run, "show"), timeout=20, message="the prompt")
        self.game_loads(1)
        self.answer(run, "yes")
        refused = ("update check: installing 1.2.0 left 1.1.2 running: "
                   "1.2.0 is not offered again")
        wait_for(lambda: refused in self.update_lines(run), timeout=40,
                 message="the restarted app's check")
        self.assertEqual(self.update_lines(run), [
            "update check: 1.1.2 -> 1.2.0", "update check: installed, restarting", refused])
        self.assertEqual(len(self.dialogs(run, "show")), 1, "the same release offered again")
        self.assertTrue(stays(lambda: len(self.dialogs(run, "show")) == 1, 2.0))
        with open(os.path.join(run.config_dir, "update.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"installed": "1.2.0"})
        run._window = None  # the restarted image's window
        self.assertEqual(run.close(), 0)
        # window.json is written as always, in its own format.
        self.assertEqual(set(json.loads(run.state())),
                         {"x", "y", "width", "height", "maximized", "fullscreen", "startFull",
                          "lang"})

        # The next start: the same release is still not offered (the
        # dialog log of the home goes on).
        self.standin.reports = []
        again = self.installed_app(home=run.home).start()
        wait_for(lambda: self.update_lines(again), timeout=20, message="the check")
        self.assertEqual(self.update_lines(again), [refused])
        self.assertEqual(len(self.dialogs(again, "show")), 1)
        self.assertEqual(again.close(), 0)

    def test_the_release_tool_takes_only_the_executables_own_version_in_the_apps_form(self):
        cases = [
            (OLD, "1.2.0", "is version 1.1.2, not 1.2.0"),
            (NEW, "1.2.1", "is version 1.2.0, not 1.2.1"),
            (NEW, "1.2.0-", "not a version the app accepts"),
            (NEW, "1.2.0+", "not a version the app accepts"),
            (NEW, "1.2.0-01", "not a version the app accepts"),
            (NEW, "01.2.0", "not a version the app accepts"),
            (NEW, "v1.2.0", "not a version the app accepts"),
        ]
        for binary, version, message in cases:
            with self.subTest(binary=binary, version=version):
                out = tempfile.mkdtemp(prefix="refused.", dir=WORK)
                result = subprocess.run(
                    [os.path.join(SOURCE, "tools", "make_release.sh"), stripped(binary),
                     version, KEY, out, "https://dl.varnholt.example/desktop"],
                    capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertEqual(os.listdir(out), [])

    def test_the_release_tool_takes_only_a_stripped_executable_its_symbols_kept_beside(self):
        """Every player downloads the payload: the tool refuses one that
        carries symbols, and the split keeps them where gdb finds them."""
        work = tempfile.mkdtemp(prefix="unstripped.", dir=WORK)
        self.addCleanup(shutil.rmtree, work, True)
        symbols_only = os.path.join(work, "symbols-only")
        subprocess.run(["objcopy", "--strip-debug", os.path.join(BUILD, NEW), symbols_only],
                       check=True)
        for name, binary in [("as built", os.path.join(BUILD, NEW)),
                             ("debug sections gone, symbol table kept", symbols_only)]:
            with self.subTest(name):
                out = os.path.join(work, "out-" + name.split()[0])
                result = subprocess.run(
                    [os.path.join(SOURCE, "tools", "make_release.sh"), binary, "1.2.0", KEY, out,
                     "https://dl.varnholt.example/desktop"], capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("is not stripped", result.stderr)
                self.assertFalse(os.path.exists(out))

        def sections(path):
            listing = subprocess.run(["readelf", "-S", "--wide", path], capture_output=True,
                                     text=True, check=True).stdout
            return set(re.findall(r"\] (\.\S+)", listing))

        payload = stripped(NEW)
        self.assertFalse({".symtab", ".debug_info"} & sections(payload))
        self.assertTrue({".symtab", ".debug_info"} <= sections(payload + ".debug"))
        subprocess.run(["objcopy", "--dump-section", f".gnu_debuglink={work}/link", payload,
                               os.path.join(work, "scratch")], check=True)
        with open(os.path.join(work, "link"), "rb") as f:
            self.assertEqual(f.read().split(b"\0")[0].decode(), NEW + ".debug")
        self.assertLess(os.path.getsize(payload), os.path.getsize(os.path.join(BUILD, NEW)) / 4)
        self.assertEqual(len(self.payload), os.path.getsize(payload))

    def test_the_release_tool_refuses_what_every_app_would_refuse(self):
        """Oversize payloads are refused by the tool, and nothing is written;
        the tool asks the app's own check, which refuses odd zips too."""
        work = tempfile.mkdtemp(prefix="oversize.", dir=WORK)
        self.addCleanup(shutil.rmtree, work, True)

        def executable(size):
            # The 1.2.0 build, padded (sparse) to size: it still runs.
            path = os.path.join(work, f"varnholt-{size}")
            shutil.copy2(stripped(NEW), path)
            os.truncate(path, size)
            return path

        mib = 1 << 20
        for zip_it, size, message in [
            (False, 256 * mib + 1, "larger than 256 MiB"),
            (True, (1 << 30) + mib, "unpacks to more than 1 GiB"),
        ]:
            with self.subTest(zip=zip_it, size=size):
                out = os.path.join(work, f"out-{zip_it}-{size}")
                stage = tempfile.mkdtemp(prefix="tmp.", dir=work)
                result = subprocess.run(
                    [os.path.join(SOURCE, "tools", "make_release.sh")]
                    + (["--zip"] if zip_it else [])
                    + [executable(size), "1.2.0", KEY, out, "https://dl.varnholt.example/desktop"],
                    capture_output=True, text=True, env=dict(os.environ, TMPDIR=stage))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("every app would refuse this payload", result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out), os.listdir(out) if os.path.exists(out) else "")
                self.assertEqual(os.listdir(stage), [])

        # Zips no tool here makes, each refused by the check the tool asks
        # (the start of the executable is enough to pass for one).
        with open(os.path.join(BUILD, NEW), "rb") as f:
            program = (f.read(64 << 10), 0o100755)
        for name, payload, message in [
            ("more than 1000 entries",
             zip_entries([("varnholt", *program)] + [(f"f{i}", b"", 0o100644) for i in range(1000)]),
             "more than 1000 entries"),
            ("one name twice", zip_entries([("varnholt", *program), ("varnholt", *program)]),
             "appears more than once"),
            ("a symbolic link", zip_entries([("varnholt", b"/bin/sh", 0o120777)]),
             "symbolic link"),
            ("unpacks to more than 1 GiB", zip_bomb("varnholt", (1 << 30) + mib),
             "unpacks to more than 1 GiB"),
            ("no executable", zip_entries([("readme", b"hello", 0o100644)]), "not found"),
            ("not for this machine", b"\x7fELF" + bytes(60), "invalid updater binary format"),
        ]:
            with self.subTest(name=name):
                path = os.path.join(work, "payload")
                with open(path, "wb") as f:
                    f.write(payload)
                result = subprocess.run([os.path.join(BUILD, NEW), "--check-payload", path,
                                         "varnholt"], capture_output=True, text=True,
                                        env={"PATH": os.environ["PATH"]})
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
        # What the tool makes passes it.
        for payload in (self.payload, self.zip_payload):
            with open(path, "wb") as f:
                f.write(payload)
            self.assertEqual(subprocess.run([os.path.join(BUILD, NEW), "--check-payload", path,
                                             "varnholt"], capture_output=True).returncode, 0)

    # -- What the player sees while the update works

    def windowed_app(self, lang):
        """The installed 1.1.2, windowed at a known place, in the given language."""
        run = self.installed_app()
        os.makedirs(run.config_dir, exist_ok=True)
        with open(run.state_file, "wb") as f:
            f.write(windowed(200.0, 150.0, 1000.0, 700.0, lang=lang))
        return run

    def strip_latency(self, run):
        """For the record: milliseconds from the player's answer to the strip,
        and the most changes of the strip within one second."""
        answer = self.dialogs(run, "answer")[0]["ms"]
        times = [line["ms"] for line in run.strip.entries("show")]
        busiest = max(sum(1 for t in times if start <= t < start + 1000) for start in times)
        print(f"\n  strip shown {times[0] - answer} ms after the answer, at most {busiest} "
              "changes a second", end=" ", flush=True)

    def test_the_strip_rises_in_thai_the_icon_follows_and_the_window_comes_back(self):
        # The payload in 40 pieces, 75 ms apart: about 3 s.
        self.serve(self.feed, shape={"chunk": len(self.payload) // 40 + 1, "every_ms": 75})
        bus = SessionBus(tempfile.mkdtemp(prefix="bus.", dir=WORK))
        self.addCleanup(bus.stop)
        run = self.windowed_app("th")
        run.extra_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        run.start()
        wait_for(lambda: self.dialogs(run, "show"), timeout=20, message="the prompt")
        # The player moves and resizes the window before accepting.
        window = str(run.window())
        x("xdotool", "windowsize", window, "1100", "760", check=True)
        x("xdotool", "windowmove", window, "330", "190", check=True)
        wait_for(lambda: outer_rect(run)[2:] == (1100, 760) and outer_rect(run)[:2] != (200, 150),
                 message=f"moved and resized (now {outer_rect(run)})")
        rect = outer_rect(run)
        self.assertTrue(stays(lambda: outer_rect(run) == rect, 0.5))
        self.answer(run, "yes")

        wait_for(lambda: "update check: installed, restarting" in self.update_lines(run),
                 timeout=60, message="the installation")
        wait_for(lambda: run.strip.last()["op"] == "hide", message="the strip gone")
        self.strip_latency(run)
        lines = run.strip.entries()
        shows = [line for line in lines if line["op"] == "show"]
        # First at once, before the length is known: a pulsing bar.
        self.assertEqual(shows[0]["text"], "กำลังดาวน์โหลดแอปเวอร์ชัน 1.2.0: 0.0 MB")
        self.assertIsNone(shows[0]["fraction"])
        self.assertTrue(all(line["shown"] for line in shows))
        # Then rising percentages of the whole, with the megabytes.
        downloading = [line for line in shows if THAI_DOWNLOADING.match(line["text"])]
        rising = percents(downloading, THAI_DOWNLOADING)
        self.assertEqual(rising, sorted(rising))
        self.assertGreaterEqual(len(set(rising)), 4, rising)
        for line in downloading:
            percent, got, total = THAI_DOWNLOADING.match(line["text"]).groups()
            self.assertEqual(total, megabytes(len(self.payload)))
            self.assertLessEqual(float(got), float(total))
            self.assertAlmostEqual(line["fraction"] * 100, int(percent), delta=1)
            self.assertEqual(line["cancel"], "ยกเลิก")
        # Then the signature, the installation, and away before the restart.
        later = [line["text"] for line in shows
                 if line not in downloading and not line["text"].endswith(" MB")]
        self.assertEqual(later, ["กำลังตรวจสอบลายเซ็นของเวอร์ชัน 1.2.0",
                                 "กำลังติดตั้งเวอร์ชัน 1.2.0 แอปจะปิดแล้วเปิดใหม่เอง"])
        self.assertEqual(shows[-1]["cancel"], "")
        self.assertEqual(lines[-1]["op"], "hide")
        # The bar kept its place while the numbers beside it grew.
        bars = {tuple(l["bar"]) for l in run.strips.entries("progress")
                if l["kind"] == "update" and "bar" in l}
        self.assertEqual(len(bars), 1, bars)
        self.assertFalse(lines[-1]["shown"])

        # The icon on the desktop's dock followed, then was cleared.
        def cleared():
            updates = bus.updates()
            seen = any(u["visible"] for u in updates)
            return seen and not updates[-1]["visible"] and updates

        updates = wait_for(cleared, message="the icon's progress shown, then cleared")
        self.assertEqual({u["entry"] for u in updates}, {"application://com.varnholt.desktop.desktop"})
        shown = [u["progress"] for u in updates if u["visible"]]
        self.assertGreaterEqual(len(set(shown)), 4, updates)
        self.assertEqual(shown, sorted(shown))
        self.assertEqual(shown[-1], 1.0)
        self.assertEqual(updates[-1], {"entry": "application://com.varnholt.desktop.desktop",
                                       "progress": 0.0, "visible": False})

        # 1.2.0 opens where the player left 1.1.2.
        wait_for(lambda: "update check: up to date" in self.update_lines(run), timeout=30,
                 message="the new version's check")
        self.assertEqual(updated_notices(run), ["แอป Varnholt อัปเดตเป็นเวอร์ชัน 1.2.0 แล้ว"])
        run._window = None
        wait_for(lambda: outer_rect(run) == rect, timeout=15,
                 message=f"the rectangle {rect} (now {outer_rect(run)})")
        state = json.loads(run.state())
        self.assertEqual((state["width"], state["height"]), (1100.0, 760.0))
        self.assertEqual((state["fullscreen"], state["startFull"]), (False, False))
        self.assertEqual(run.close(), 0)

    def test_a_download_meanwhile_stacks_below_and_closing_the_strip_only_hides_it(self):
        # About 10 s for the payload: time for the player to save a file.
        self.serve(self.feed, shape={"chunk": len(self.payload) // 100 + 1, "every_ms": 100},
                   saves=True)
        run = self.windowed_app("en").start()
        self.answer(run, "yes")
        update = armed_strip(run, "update")
        click_in_window(run, (400, 450, 10, 10))  # on the game: it saves a file
        # The download's progress strip gives way to its result.
        download = wait_for(lambda: [l for l in run.strips.entries()
                                     if l["op"] == "armed" and l["kind"] == "download"
                                     and l["text"].startswith("Saved ")][-1:],
                            message="the download's result armed")[0]
        self.assertTrue(download["text"].startswith("Saved replay.json in "), download)
        update = [l for l in run.strips.entries() if l["id"] == update["id"] and "rect" in l][-1]
        # One below the other, read from the screen: each strip's own edge.
        top, height = update["rect"][1], update["rect"][3]
        self.assertEqual(download["rect"][1], top + height)
        shot = os.path.join(run.home, "two-strips.png")
        x("import", "-window", str(run.window()), shot, check=True)
        self.assertEqual(strip_borders(shot), [top + height - 1,
                                               download["rect"][1] + download["rect"][3] - 1])
        self.assertEqual(run.strip.last()["op"], "show")  # still downloading

        # Closing the update's strip hides it; the update goes on.
        click_in_window(run, update["close"])
        wait_for(lambda: run.strip.entries("close"), message="the strip closed")
        wait_for(lambda: "update check: installed, restarting" in self.update_lines(run),
                 timeout=60, message="the installation")
        closed = run.strip.entries().index(run.strip.entries("close")[0])
        later = [l for l in run.strip.entries()[closed:] if l["op"] == "show"]
        self.assertTrue(later, "no progress after the close")
        self.assertFalse(any(l["shown"] for l in later))
        self.assertEqual(self.update_lines(run)[:2],
                         ["update check: 1.1.2 -> 1.2.0", "update check: installed, restarting"])
        self.assertEqual(updated_notices(run), ["Varnholt is now at version 1.2.0"])
        self.assertEqual(run.close(), 0)

    def test_keys_typed_into_the_game_as_the_prompt_appears_install_nothing(self):
        for how in ("typing", "holding"):
            with self.subTest(how=how):
                self.serve(self.feed)
                # The feed answers when the player is at the keyboard.
                gate = threading.Event()
                feed = self.standin.routes[("dl.varnholt.example", FEED)]
                self.standin.routes[("dl.varnholt.example", FEED)] = lambda _: gate.wait(60) and feed
                run = self.windowed_app("en").start()
                self.game_loads(1)
                run.focus()
                dialogs = run.hook_log("dialog")
                if how == "typing":
                    # Chat lines typed into the game until the prompt has
                    # come and taken some of them.
                    x("xdotool", "type", "--delay", "20", "hello", check=True)
                    gate.set()
                    while not dialogs.entries("ignored") and not dialogs.entries("answer"):
                        x("xdotool", "key", "--delay", "20", "Return", "space", "KP_Enter",
                          check=True)
                else:
                    # Return held down in the game as the prompt comes: its
                    # repeats reach the prompt also once it takes answers.
                    x("xdotool", "keydown", "Return", check=True)
                    gate.set()
                    armed = wait_for(lambda: dialogs.entries("armed"), timeout=20,
                                     message="the prompt taking answers")[-1]
                    wait_for(lambda: [l for l in dialogs.entries("ignored")
                                      if l["held"] and l["ms"] > armed["ms"]],
                             message="a repeat of the held key after the guard")
                    x("xdotool", "keyup", "Return", check=True)
                self.assertTrue(dialogs.entries("ignored"), dialogs.entries())
                self.assertEqual(dialogs.entries("answer"), [], dialogs.entries())
                self.assertEqual(self.update_lines(run), ["update check: 1.1.2 -> 1.2.0"])
                # A key pressed once it takes answers chooses the default,
                # which changes nothing.
                answer_box(dialogs, dialogs.entries("show")[0]["title"], "Return")
                wait_for(lambda: "update check: later" in self.update_lines(run), message="later")
                self.assertEqual(dialogs.entries("answer")[0]["yes"], False)
                self.assertEqual(self.standin.requests_for("dl.varnholt.example", PAYLOAD), [])
                self.assertEqual(run.close(), 0)
                self.standin.reset()

    def test_cancel_in_english_stops_the_download_and_writes_nothing(self):
        # About 10 s for the whole payload: time to see it rise and cancel.
        self.serve(self.feed, shape={"chunk": len(self.payload) // 100 + 1, "every_ms": 100})
        run = self.windowed_app("en").start()
        wait_for(lambda: self.dialogs(run, "show"), timeout=20, message="the prompt")
        self.answer(run, "yes")
        wait_for(lambda: len(set(percents(run.strip.entries("show"), ENGLISH_DOWNLOADING))) >= 3,
                 timeout=30, message="the download rising")
        self.strip_latency(run)
        line = wait_for(lambda: [l for l in run.strip.entries("show") if "button" in l][-1:],
                        message="the Cancel button placed")[0]
        self.assertEqual(line["cancel"], "Cancel")
        left, top, width, height = line["button"]
        # The pointer comes in from outside the window, and clicks once GTK
        # has placed it on the button: on a loaded machine GTK may not yet
        # know which of its widgets lies under a pointer that stayed in the
        # window while the prompt closed, and gives a click to the window.
        strips = run.hook_log("strip")
        entered = len(strips.entries("pointer on"))
        x("xdotool", "mousemove", "0", "0", check=True)
        x("xdotool", "mousemove", "--window", str(run.window()), str(left + width // 2),
          str(top + height // 2), check=True)
        wait_for(lambda: len(strips.entries("pointer on")) > entered,
                 message="the pointer on the Cancel button")
        x("xdotool", "click", "1", check=True)

        wait_for(lambda: "update check: cancelled" in self.update_lines(run), timeout=15,
                 message=f"the cancel (clicked {line})")
        wait_for(lambda: run.strip.last()["op"] == "hide", message="the strip gone")
        self.assertEqual(self.update_lines(run),
                         ["update check: 1.1.2 -> 1.2.0", "update check: cancelled"])
        shows = run.strip.entries("show")
        rising = percents(shows, ENGLISH_DOWNLOADING)
        self.assertEqual(rising, sorted(rising))
        self.assertLess(rising[-1], 100)
        for show in shows[1:]:
            self.assertRegex(show["text"], ENGLISH_DOWNLOADING)
        ops = [l["op"] for l in run.strip.entries()]
        self.assertEqual(ops[ops.index("cancel"):], ["cancel", "hide"])
        self.assertFalse(run.strip.last()["shown"])
        # Nothing written, no failure box, no second offer; the game runs on.
        self.assertTrue(stays(lambda: len(self.dialogs(run, "show")) == 1, 2))
        with open(run.binary, "rb") as f, open(os.path.join(BUILD, OLD), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(os.listdir(os.path.dirname(run.binary)), ["varnholt"])
        self.assertEqual(len(self.standin.requests_for("dl.varnholt.example", PAYLOAD)), 1)
        self.assertIsNone(run.process.poll())
        # No session bus here: the icon's progress is left out without a word.
        self.assertNotRegex(run.errors(), r"(?i)d-?bus")
        self.assertEqual(run.close(), 0)

    def test_a_transfer_that_stops_sending_ends_with_the_stall_text(self):
        # No length (a pulsing bar), and nothing more after the first half.
        self.serve(self.feed, shape={"no_length": True, "stall_ms": 60000})
        run = self.installed_app().start()
        wait_for(lambda: self.dialogs(run, "show"), timeout=20, message="the prompt")
        self.answer(run, "yes")
        box = wait_for(lambda: self.dialogs(run, "show")[1:], timeout=60,
                       message="the failure box")[0]
        self.assertEqual(box["kind"], "warning")
        self.assertEqual(box["text"], "ติดตั้งอัปเดตไม่สำเร็จ แอปจะลองใหม่ครั้งหน้าที่เปิด "
                                      "หรือดาวน์โหลดแอปใหม่ได้ที่ varnholt.example")
        # The test build gives up after 5 s without data (the app after 60 s).
        self.assertEqual(self.update_lines(run), [
            "update check: 1.1.2 -> 1.2.0",
            f"update check: install failed: error sending request for url ({PAYLOAD_URL}): "
            "no data received for 5 seconds"])
        shows = run.strip.entries("show")
        for show in shows:
            self.assertRegex(show["text"], r"^กำลังดาวน์โหลดแอปเวอร์ชัน 1\.2\.0: \d+\.\d MB$")
            self.assertIsNone(show["fraction"])
        self.assertEqual(shows[-1]["text"], "กำลังดาวน์โหลดแอปเวอร์ชัน 1.2.0: "
                         f"{megabytes(len(self.payload) // 2)} MB")
        self.assertEqual(run.strip.last()["op"], "hide")
        with open(run.binary, "rb") as f, open(os.path.join(BUILD, OLD), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertIsNone(run.process.poll())

    def serve_payload(self, feed, payload):
        """Serves feed and its one payload."""
        self.serve(feed)
        path = feed["platforms"]["linux-x86_64"]["url"].split("dl.varnholt.example", 1)[1]
        self.standin.routes[("dl.varnholt.example", path)] = (
            200, {"Content-Type": "application/zip"}, payload)

    def test_hostile_zip_payloads_are_refused_and_nothing_is_written(self):
        with open(os.path.join(BUILD, NEW), "rb") as f:
            new = f.read()
        cases = [
            # About 1 MB that unpacks to more than the 1 GiB an archive may.
            ("a bomb", zip_bomb("varnholt", (1 << 30) + (1 << 20)),
             "the archive unpacks to more than 1 GiB"),
            # Which one runs depends on the tool: neither does.
            ("one name twice", zip_entries([("varnholt", new, 0o100755),
                                            ("varnholt", b"#!/bin/sh\n", 0o100755)]),
             'the archive entry "varnholt" appears more than once'),
            ("a link", zip_entries([("varnholt", b"/bin/sh", 0o120777)]),
             'the archive entry "varnholt" is a symbolic link'),
        ]
        for what, payload, error in cases:
            with self.subTest(what):
                feed = signed_release(tempfile.mkdtemp(prefix="hostile.", dir=WORK), payload,
                                      "varnholt-1.2.0-linux-x86_64.zip")
                self.serve_payload(feed, payload)
                run = self.installed_app().start()
                try:
                    wait_for(lambda: self.dialogs(run, "show"), timeout=20, message="the prompt")
                    self.answer(run, "yes")
                    box = wait_for(lambda: self.dialogs(run, "show")[1:], timeout=60,
                                   message="the failure box")[0]
                    self.assertEqual(box["kind"], "warning")
                    self.assertEqual(self.update_lines(run), [
                        "update check: 1.1.2 -> 1.2.0", "update check: install failed: " + error])
                    with open(run.binary, "rb") as f, open(os.path.join(BUILD, OLD), "rb") as g:
                        self.assertEqual(f.read(), g.read())
                    self.assertEqual(os.listdir(os.path.dirname(run.binary)), ["varnholt"])
                    self.assertIsNone(run.process.poll())
                finally:
                    run.stop()  # the next case has the screen to itself

    def test_a_close_while_the_new_executable_is_written_leaves_nothing_behind(self):
        # The release payload is small: one padded (sparse) to 8 MiB, which
        # still runs, takes long enough to write.
        work = tempfile.mkdtemp(prefix="large.", dir=WORK)
        self.addCleanup(shutil.rmtree, work, True)
        large = os.path.join(work, "varnholt")
        shutil.copy2(stripped(NEW), large)
        os.truncate(large, 8 << 20)
        feed, payload = make_release(os.path.join(work, "out"), KEY, executable=large)
        self.serve(feed)
        self.standin.routes[("dl.varnholt.example", "/desktop/varnholt-1.2.0-linux-x86_64")] = (
            200, {"Content-Type": "application/octet-stream"}, payload)
        self.assertGreater(len(payload), 4 << 20)

        def sigterm(run):
            run.process.send_signal(signal.SIGTERM)
            return run.wait(30)

        # A log-out ends the app with SIGTERM or SIGHUP, or through the close box.
        for how, close, line in [("SIGTERM", sigterm, "closing on SIGTERM"),
                                 ("the close box", lambda run: run.close(30), "")]:
            with self.subTest(how):
                run = self.installed_app()
                # A pause after each MiB written: the write takes seconds, and
                # the close comes in the middle of it.
                run.extra_env["VH_E2E_INSTALL_PAUSE_MS"] = "250"
                run.start()
                wait_for(lambda: self.dialogs(run, "show"), timeout=20, message="the prompt")
                self.answer(run, "yes")
                folder = os.path.dirname(run.binary)
                wait_for(lambda: [n for n in os.listdir(folder)
                                  if n.startswith(".varnholt.update-")],
                         timeout=60, interval=0.01, message="the new executable being written")
                self.assertEqual(close(run), 0)
                self.assertIn(line, run.errors())
                self.assertEqual(os.listdir(folder), ["varnholt"])
                with open(run.binary, "rb") as f, open(os.path.join(BUILD, OLD), "rb") as g:
                    self.assertEqual(f.read(), g.read())

    def test_leftovers_of_an_installation_cut_short_go_at_the_next_start(self):
        run = self.installed_app(update=False)
        folder = os.path.dirname(run.binary)

        def plant(name, owner=None):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(b"\x7fELF partial")
            os.chmod(path, 0o755)
            if owner is not None:
                os.chown(path, owner, owner)

        plant(".varnholt.update-AbC123")  # this user's, as a kill leaves it: goes
        plant(".varnholt.update-Other1", owner=65534)  # another user's: stays
        os.symlink("varnholt", os.path.join(folder, ".varnholt.update-Link01"))  # stays
        run.start()
        run.window()
        self.assertEqual(sorted(os.listdir(folder)),
                         [".varnholt.update-Link01", ".varnholt.update-Other1", "varnholt"])
        self.assertEqual(run.close(), 0)
