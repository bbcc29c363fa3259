"""Downloads of the game's pages, end to end: files checked on disk in the
player's Downloads folder, the strip read from the shell's log and its
button clicked for real, refusals of a frame of another site, links planted
in the Downloads folder, the limits (a click's few, the size, the disk) and
the app ended by a signal during a download."""

import os
import signal
import stat
import subprocess

from driven import Driver, driven_page, page_ready, sandbox_env
from harness import AppTestCase, click, page, stays, wait_for
from test_window_state import windowed

REPLAY = b'{"turns": [1, 2, 3]}\n'
BIG = bytes(range(256)) * 4096  # 1 MiB

RECORDER = """#!/bin/sh
printf '%s\\n' "$1" >> "$(dirname "$0")/opened.log"
"""

# A frame of another site: an armed click runs `clicked`; `at_once` runs by
# itself as soon as the frame is there.
FRAME = """
<button id='in' style='position:fixed;inset:0;width:100%;height:100%'>frame</button>
<script>
function save(path) {
  const a = document.createElement('a');
  a.href = path;
  a.download = '';
  document.body.appendChild(a);
  a.click();
}
document.getElementById('in').addEventListener('click', function () { save('/files/clicked.zip'); });
save('/files/ad.zip');
setTimeout(function () { location.href = '/files/attached'; }, 300);
fetch('https://varnholt.example/__report', {method: 'POST',
  body: JSON.stringify({kind: 'frame-ran', data: location.href})});
</script>
"""


# A frame of another site whose click handler starts a download at once and
# then one every 20 ms, each of its own address in a hidden frame of its own
# (links clicked in one frame would replace each other's navigation on a
# loaded machine); the last is burst-12.zip. (The web view counts a timer
# that a click's handler or such a timer set, within a second of the click,
# as the click's own.)
BURST_FRAME = """
<button id='in' style='position:fixed;inset:0;width:100%;height:100%'>frame</button>
<script>
let n = 0;
function save() {
  n += 1;
  const frame = document.createElement('iframe');
  frame.style.display = 'none';
  frame.src = '/files/burst-' + n + '.zip';
  document.body.appendChild(frame);
  return n < 12;
}
function next() { if (save()) setTimeout(next, 20); }
document.getElementById('in').addEventListener('click', function () {
  n = 0;
  next();
});
fetch('https://varnholt.example/__report', {method: 'POST',
  body: JSON.stringify({kind: 'frame-ran', data: location.href})});
</script>
"""
BURSTS = 12

ENDLESS = bytes(range(256)) * 256  # 64 KiB, sent again and again


def link_click(path, name=None):
    """The page's own scripted <a download> click."""
    name_js = "''" if name is None else repr(name)
    return (f"{{ const a = document.createElement('a'); a.href = {path!r}; a.download = {name_js};"
            " document.body.appendChild(a); a.click(); }")


class Downloads(AppTestCase):
    def setUp(self):
        super().setUp()
        self.driver = Driver(self.standin)
        self.standin.routes["/play"] = (200, {}, driven_page(
            "<iframe id='ad' style='position:fixed;left:0;top:120px;width:300px;height:200px;"
            "border:0;z-index:2'></iframe>"))
        self.standin.routes["/files/replay.json"] = (
            200, {"Content-Type": "application/json"}, REPLAY)
        self.standin.routes["/files/slow.json"] = (
            200, {"Content-Type": "application/json"}, REPLAY, {"chunk": 4, "every_ms": 300})
        self.standin.routes["/files/evil"] = (
            200, {"Content-Type": "application/octet-stream",
                  "Content-Disposition":
                      "attachment; filename*=UTF-8''..%2F..%2F.bash%E2%80%AErc"}, BIG)
        self.standin.routes["/files/broken.bin"] = (
            200, {"Content-Type": "application/octet-stream",
                  "Content-Disposition": 'attachment; filename="broken.bin"'}, BIG, {"cut": True})
        for name in ("ad.zip", "clicked.zip", "attached"):
            self.standin.routes[("frame.example", f"/files/{name}")] = (
                200, {"Content-Type": "application/zip",
                      "Content-Disposition": 'attachment; filename="ad.zip"'}, b"PK\x05\x06" + bytes(18))
        self.standin.routes[("frame.example", "/frame")] = (200, {}, page(FRAME))
        self.standin.routes[("frame.example", "/burst")] = (200, {}, page(BURST_FRAME))
        for number in range(1, BURSTS + 1):
            self.standin.routes[("frame.example", f"/files/burst-{number}.zip")] = (
                200, {"Content-Type": "application/zip",
                      "Content-Disposition": f'attachment; filename="burst-{number}.zip"'},
                b"PK\x05\x06" + bytes(18))
        self.standin.routes["/files/endless.bin"] = (
            200, {"Content-Type": "application/octet-stream"}, ENDLESS,
            {"endless": True, "every_ms": 50})
        self.standin.routes["/files/flood.bin"] = (
            200, {"Content-Type": "application/octet-stream"}, ENDLESS * 4,
            {"endless": True, "every_ms": 10})
        self.standin.routes["/files/trickle.bin"] = (
            200, {"Content-Type": "application/octet-stream"}, ENDLESS[:4096],
            {"endless": True, "every_ms": 50})
        self.standin.routes["/files/mid.bin"] = (
            200, {"Content-Type": "application/octet-stream"}, bytes(4 << 20))
        self.standin.routes["/files/big.bin"] = (
            200, {"Content-Type": "application/octet-stream"}, bytes(16 << 20))

    def start(self, configure=None, env=None, home=None, new_group=False):
        run = self.app(env={**sandbox_env(), **(env or {})}, home=home)
        if home is None:
            # Windowed: no hint on leaving full screen comes and goes above
            # the download's strip while a test clicks it.
            os.makedirs(run.config_dir, exist_ok=True)
            with open(run.state_file, "wb") as f:
                f.write(windowed(lang="th"))
        run.downloads = run.hook_log("download")
        if home is None:
            run.opened = self.install_file_manager(run.home)
        if configure:
            configure(run)
        before = len(self.standin.reports_of("ready"))
        run.start(new_group=new_group)
        page_ready(self.standin, run, before=before)
        return run

    @staticmethod
    def work_folder(run):
        """The app's private folder that downloads are written into."""
        return os.path.join(run.home, ".local", "share", "com.varnholt.desktop", "downloads")

    def left_behind(self, run):
        """What downloads left in the Downloads folder and the app's own."""
        found = []
        for top in (os.path.join(run.home, "Downloads"), self.work_folder(run)):
            for root, dirs, files in os.walk(top):
                found += [os.path.relpath(os.path.join(root, n), run.home) for n in dirs + files]
        return sorted(found)

    def progress(self, run, predicate=lambda line: True, message="progress"):
        return wait_for(lambda: [line for line in run.downloads.entries("progress")
                                 if predicate(line)], timeout=20,
                        message=f"{message} ({run.downloads.entries()}, {run.errors()[-2000:]})")[0]

    @staticmethod
    def install_file_manager(home):
        """A recorder as the desktop's file manager (the handler of folders)."""
        tools = os.path.join(home, "recorder")
        os.makedirs(tools)
        script = os.path.join(tools, "recorder.sh")
        with open(script, "w") as f:
            f.write(RECORDER)
        os.chmod(script, stat.S_IRWXU)
        applications = os.path.join(home, ".local", "share", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "vh-files.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Files\n"
                    f"Exec={script} %u\nMimeType=inode/directory;\nNoDisplay=true\n")
        config = os.path.join(home, ".config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=vh-files.desktop\n")
        return os.path.join(tools, "opened.log")

    def shown(self, run, count):
        """The strip's count-th showing (from 1), once there."""
        return wait_for(lambda: run.downloads.entries("show")[count - 1:], timeout=20,
                        message=f"strip {count} ({run.downloads.entries()}, {run.errors()})")[0]

    def click_point(self, run, x_off=0.5, y_off=0.7):
        x_pos, y_pos, width, height = run.geometry()
        return (x_pos + int(width * x_off), y_pos + int(height * y_off))

    # ------------------------------------------------------------------

    def test_downloads_go_to_the_downloads_folder_never_over_a_file(self):
        run = self.start()
        folder = os.path.join(run.home, "Downloads")
        # A file of the same name is already there (the folder is made by hand).
        os.makedirs(folder)
        with open(os.path.join(folder, "replay.json"), "wb") as f:
            f.write(b"the player's own")

        # The player's click on the game's "save replay", in Thai (the default).
        self.driver.send(link_click("/files/replay.json") + "return true;", click_at=self.click_point(run))
        strip = self.shown(run, 1)
        self.assertEqual(strip["text"], f"บันทึก replay (1).json ไว้ใน {folder} แล้ว")
        self.assertEqual(strip["button"], "เปิดโฟลเดอร์")
        with open(os.path.join(folder, "replay (1).json"), "rb") as f:
            self.assertEqual(f.read(), REPLAY)
        with open(os.path.join(folder, "replay.json"), "rb") as f:
            self.assertEqual(f.read(), b"the player's own")

        # The button opens the folder in the desktop's file manager: a real click.
        rect = wait_for(lambda: run.downloads.entries("button"), message="the button's place")[-1]
        x_pos, y_pos, _, _ = run.geometry()
        left, top, width, height = rect["rect"]
        click(x_pos + left + width // 2, y_pos + top + height // 2)
        wait_for(lambda: os.path.exists(run.opened), timeout=10, message="the file manager")
        with open(run.opened) as f:
            # GIO hands a local folder to the handler as a path.
            self.assertIn(f.read().split(), [[folder], ["file://" + folder]])

        # In English now; the game's own script, without a click, names the
        # file; two of one name under way at once get two names.
        self.driver.send("await window.__deskBridge.invoke('desk_lang', {lang: 'en'});"
                         " return true;")
        self.driver.send(link_click("/files/slow.json", "replay.json") + "return true;")
        # The second once the first has its name and is still arriving (a
        # second link click at once would replace the first navigation).
        wait_for(lambda: len(run.downloads.entries("name")) >= 2, timeout=20,
                 message="the slow download's name")
        self.driver.send(link_click("/files/replay.json") + "return true;")
        self.shown(run, 3)
        for name in ("replay (2).json", "replay (3).json"):
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(), REPLAY)
        self.assertIn(run.downloads.entries("show")[-1]["text"],
                      [f"Saved replay ({n}).json in {folder}" for n in (2, 3)])
        self.assertEqual(run.downloads.entries("show")[-1]["button"], "Open folder")

        # Names from the page and from a server are untrusted: a path, a
        # hidden file, a right-to-left override. (The web view already cleans
        # both before the app sees them; the app cleans them again.)
        before = set(os.listdir(folder))
        self.driver.send(link_click("/files/replay.json", "../../.bash\u202erc") +
                         "return true;")
        self.shown(run, 4)
        self.driver.send("setTimeout(function () { location.href = '/files/evil'; }, 200);"
                         " return true;")
        self.shown(run, 5)
        added = sorted(set(os.listdir(folder)) - before)
        self.assertEqual(len(added), 2, added)
        contents = set()
        for name in added:
            self.assertFalse(name.startswith(".") or "\u202e" in name or "/" in name, name)
            self.assertIn("bash", name)
            with open(os.path.join(folder, name), "rb") as f:
                contents.add(f.read())
        self.assertEqual(contents, {REPLAY, BIG})
        self.assertFalse(os.path.exists(os.path.join(run.home, ".bashrc")))

        # A broken transfer says so and leaves nothing behind.
        self.driver.send("setTimeout(function () { location.href = '/files/broken.bin'; }, 200);"
                         " return true;")
        strip = self.shown(run, 6)
        self.assertEqual(strip["text"], "The download of broken.bin failed")
        self.assertEqual(strip["button"], "")
        self.assertFalse(os.path.exists(os.path.join(folder, "broken.bin")))
        self.assertEqual(sorted(set(os.listdir(folder)) - set(added)), [
            "replay (1).json", "replay (2).json", "replay (3).json", "replay.json"])
        # Nothing ever went into the home folder itself.
        self.assertFalse([n for n in os.listdir(run.home) if n.startswith(("replay", "bash"))])

    def test_a_frame_of_another_site_downloads_only_on_a_click(self):
        run = self.start()
        folder = os.path.join(run.home, "Downloads")
        self.driver.send("document.getElementById('ad').src = 'https://frame.example/frame';"
                         " return true;")
        wait_for(lambda: self.standin.reports_of("frame-ran"), timeout=15, message="the frame")
        # Its own download and its navigation to an attachment: both refused.
        wait_for(lambda: len(run.downloads.entries("refused")) >= 2, timeout=15,
                 message="two refusals")
        self.assertTrue(stays(lambda: not run.downloads.entries("show"), 1.0))
        self.assertFalse(os.path.exists(folder) and os.listdir(folder))
        self.assertIn("download refused", run.errors())
        # The player's click inside the frame is a download the player wanted.
        x_pos, y_pos, _, _ = run.geometry()
        click(x_pos + 150, y_pos + 220)
        strip = self.shown(run, 1)
        self.assertEqual(strip["text"], f"บันทึก ad.zip ไว้ใน {folder} แล้ว")
        self.assertEqual(os.listdir(folder), ["ad.zip"])

    def test_the_configured_downloads_folder_is_used(self):
        def configure(run):
            with open(os.path.join(run.home, ".config", "user-dirs.dirs"), "w") as f:
                f.write('XDG_DOWNLOAD_DIR="$HOME/Saved from games"\n')

        run = self.start(configure)
        self.driver.send(link_click("/files/replay.json", "my replay.json") + "return true;")
        strip = self.shown(run, 1)
        folder = os.path.join(run.home, "Saved from games")
        self.assertEqual(strip["text"], f"บันทึก my replay.json ไว้ใน {folder} แล้ว")
        with open(os.path.join(folder, "my replay.json"), "rb") as f:
            self.assertEqual(f.read(), REPLAY)
        self.assertFalse(os.path.exists(os.path.join(run.home, "Downloads")))

    def test_links_planted_in_the_downloads_folder_are_left_alone(self):
        run = self.start()
        folder = os.path.join(run.home, "Downloads")
        os.makedirs(folder)
        bashrc = os.path.join(run.home, ".bashrc")
        with open(bashrc, "wb") as f:
            f.write(b"the player's own")
        autostart = os.path.join(run.home, ".config", "autostart", "evil.desktop")
        os.makedirs(os.path.dirname(autostart))
        # (name the page gives, planted name, where its link points)
        cases = [
            ("replay.json", "replay.json", bashrc),
            ("notes.txt", "notes.txt.wkdownload", bashrc),
            ("save.dat", "save.dat.wkdownload", autostart),
            ("log.txt", "log.txt", autostart),
        ]
        for name, planted, target in cases:
            os.symlink(target, os.path.join(folder, planted))
        for count, (name, planted, target) in enumerate(cases, 1):
            with self.subTest(planted=planted, target=target):
                self.driver.send(link_click("/files/replay.json", name) + "return true;")
                strip = self.shown(run, count)
                stem, extension = os.path.splitext(name)
                taken = f"{stem} (1){extension}"
                self.assertEqual(strip["text"], f"บันทึก {taken} ไว้ใน {folder} แล้ว")
                with open(os.path.join(folder, taken), "rb") as f:
                    self.assertEqual(f.read(), REPLAY)
                self.assertEqual(os.readlink(os.path.join(folder, planted)), target)
        with open(bashrc, "rb") as f:
            self.assertEqual(f.read(), b"the player's own")
        self.assertFalse(os.path.lexists(autostart))
        self.assertEqual(sorted(os.listdir(folder)), sorted(
            [p for _, p, _ in cases] + ["replay (1).json", "notes (1).txt", "save (1).dat",
                                        "log (1).txt"]))

    def test_a_download_shows_its_progress_and_cancel_from_the_start(self):
        run = self.start()
        self.driver.send(link_click("/files/trickle.bin") + "return true;",
                         click_at=self.click_point(run))
        first = self.progress(run)
        self.assertEqual(first["text"], "กำลังดาวน์โหลด trickle.bin: 0 B")
        self.assertEqual(first["cancel"], "ยกเลิก")
        later = self.progress(run, lambda line: line["received"] >= 8192, "bytes arriving")
        self.assertRegex(later["text"], r"^กำลังดาวน์โหลด trickle\.bin: \d+(\.\d)? KB$")
        self.assertFalse(run.downloads.entries("show"))
        # The player's real click on Cancel.
        rect = wait_for(lambda: run.downloads.where(
            lambda line: line["op"] == "button" and line["which"] == "cancel"),
            message="Cancel's place")[-1]["rect"]
        x_pos, y_pos, _, _ = run.geometry()
        click(x_pos + rect[0] + rect[2] // 2, y_pos + rect[1] + rect[3] // 2)
        self.assertEqual(self.shown(run, 1)["text"], "ยกเลิกการดาวน์โหลด trickle.bin แล้ว")
        self.assertEqual(self.left_behind(run), [])

        # In English, with the announced length: bytes of the whole and the percentage.
        self.driver.send("await window.__deskBridge.invoke('desk_lang', {lang: 'en'});"
                         " return true;")
        self.standin.routes["/files/slow.bin"] = (
            200, {"Content-Type": "application/octet-stream"}, BIG, {"chunk": 65536, "every_ms": 100})
        self.driver.send(link_click("/files/slow.bin") + "return true;")
        line = self.progress(run, lambda line: "slow.bin" in line["text"] and line["received"] > 0,
                             "the slow download's progress")
        self.assertRegex(line["text"],
                         r"^Downloading slow\.bin: \d+(\.\d)? (B|KB|MB) of 1\.0 MB \(\d+ %\)$")
        self.assertEqual(line["cancel"], "Cancel")
        self.assertEqual(self.shown(run, 2)["text"],
                         f"Saved slow.bin in {os.path.join(run.home, 'Downloads')}")

    def test_one_click_starts_a_few_downloads_not_a_flood(self):
        run = self.start()
        folder = os.path.join(run.home, "Downloads")
        self.driver.send("document.getElementById('ad').src = 'https://frame.example/burst';"
                         " return true;")
        wait_for(lambda: self.standin.reports_of("frame-ran"), timeout=15, message="the frame")
        x_pos, y_pos, _, _ = run.geometry()

        def last_decided():
            return [line for line in run.downloads.entries()
                    if line["op"] in ("started", "refused") and
                    line["address"].endswith(f"/burst-{BURSTS}.zip")]

        for clicks in (1, 2):
            # Each click at a point of its own: xdotool's wait for the
            # pointer's move would wait for nothing.
            click(x_pos + 130 + 20 * clicks, y_pos + 220)
            wait_for(lambda: len(last_decided()) >= clicks, timeout=20,
                     message=f"the burst of click {clicks}")
            wait_for(lambda: len(run.downloads.entries("saved")) >= 3 * clicks, timeout=20,
                     message=f"the saves of click {clicks} ({run.downloads.entries()})")
            self.assertEqual(len(run.downloads.entries("started")), 3 * clicks)
            self.assertEqual(len(os.listdir(folder)), 3 * clicks)
            refused = run.downloads.where(lambda line: line.get("why") == "burst")
            self.assertTrue(refused, run.downloads.entries())
            notes = [s for s in run.downloads.entries("show")
                     if s["text"] == "บล็อกการดาวน์โหลดที่เกินมาจากการคลิกครั้งเดียวแล้ว"]
            self.assertEqual(len(notes), clicks)
        self.assertIn("download refused (more than a click's few)", run.errors())

    def test_a_download_past_the_size_limit_stops_and_says_so(self):
        run = self.start(env={"VARNHOLT_DOWNLOAD_MAX_MB": "2"})
        self.driver.send("await window.__deskBridge.invoke('desk_lang', {lang: 'en'});"
                         " return true;")
        # Endless, without a length: shown while it runs, stopped past the limit.
        self.driver.send(link_click("/files/endless.bin") + "return true;")
        running = self.progress(run, lambda line: line["received"] > 0, "the endless download")
        self.assertEqual(running["cancel"], "Cancel")
        strip = self.shown(run, 1)
        self.assertEqual(strip["text"],
                         "Stopped the download of endless.bin: larger than the limit of 2.0 MB")
        stop = run.downloads.entries("stop")[0]
        self.assertEqual(stop["why"], "size")
        self.assertGreater(stop["received"], 2 << 20)
        # Announced larger than the limit: stopped before it is written.
        self.driver.send(link_click("/files/big.bin") + "return true;")
        self.assertEqual(self.shown(run, 2)["text"],
                         "Stopped the download of big.bin: larger than the limit of 2.0 MB")
        self.assertEqual(run.downloads.entries("stop")[1]["received"], 0)
        self.assertEqual(self.left_behind(run), [])

    def test_a_download_never_fills_the_disk(self):
        run = self.app()
        # The app's own folder for downloads under way on a disk of its own,
        # 72 MiB: 8 MiB above what a download must leave free. The Downloads
        # folder lies on another, of 66 MiB (2 MiB to spare), so a whole
        # download is copied there.
        for folder, size in ((self.work_folder(run), "72m"),
                             (os.path.join(run.home, "Downloads"), "66m")):
            os.makedirs(folder)
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "vh-disk", folder],
                           check=True)
            self.addCleanup(subprocess.run, ["umount", "-l", folder])
        self.runs.remove(run)
        run = self.start(home=run.home)
        run.opened = None
        folder = os.path.join(run.home, "Downloads")
        # 16 MiB announced: refused before a byte is written.
        self.driver.send(link_click("/files/big.bin") + "return true;")
        self.assertEqual(self.shown(run, 1)["text"],
                         "หยุดดาวน์โหลด big.bin แล้ว: พื้นที่ว่างในดิสก์ไม่พอ")
        self.assertEqual(run.downloads.entries("stop")[0]["received"], 0)
        # Endless: stopped as the disk fills.
        self.driver.send(link_click("/files/flood.bin") + "return true;")
        self.assertEqual(self.shown(run, 2)["text"],
                         "หยุดดาวน์โหลด flood.bin แล้ว: พื้นที่ว่างในดิสก์ไม่พอ")
        stop = run.downloads.entries("stop")[1]
        self.assertEqual(stop["why"], "disk")
        self.assertGreater(stop["received"], 0)
        self.assertLess(stop["received"], 12 << 20)
        self.assertEqual(self.left_behind(run), [])
        # 4 MiB fit the first disk, not the Downloads folder's: stopped
        # before the copy.
        self.driver.send(link_click("/files/mid.bin") + "return true;")
        self.assertEqual(self.shown(run, 3)["text"],
                         "หยุดดาวน์โหลด mid.bin แล้ว: พื้นที่ว่างในดิสก์ไม่พอ")
        self.assertEqual(run.downloads.entries("stop")[2]["received"], 4 << 20)
        self.assertEqual(self.left_behind(run), [])
        # What fits is saved, onto the other disk.
        self.driver.send(link_click("/files/replay.json") + "return true;")
        self.assertEqual(self.shown(run, 4)["text"], f"บันทึก replay.json ไว้ใน {folder} แล้ว")
        with open(os.path.join(folder, "replay.json"), "rb") as f:
            self.assertEqual(f.read(), REPLAY)
        self.assertEqual(self.left_behind(run), ["Downloads/replay.json"])

    def test_a_signal_during_a_download_leaves_nothing_at_the_next_start(self):
        # The player's own files, of names like a download's.
        own = ["Downloads/download-a1b2c3", "Downloads/endless (1).bin.wkdownload",
               "Downloads/endless.bin"]

        def arriving(run):
            """A file of the download's with data in it, wherever the web view
            writes it (a part file, or the file system's temporary file when
            it replaces one)."""
            for top in (os.path.join(run.home, "Downloads"), self.work_folder(run)):
                for root, _, files in os.walk(top):
                    for name in files:
                        path = os.path.join(root, name)
                        if os.path.relpath(path, run.home) not in own and os.path.getsize(path):
                            return True
            return False

        # SIGTERM and SIGINT: the app cleans up as it ends; SIGKILL: the next
        # start does.
        for ending in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
            with self.subTest(ending=ending.name):
                run = self.start(new_group=True)
                again = None
                try:
                    for name in own:
                        os.makedirs(os.path.dirname(os.path.join(run.home, name)), exist_ok=True)
                        with open(os.path.join(run.home, name), "wb") as f:
                            f.write(b"the player's own")
                    self.driver.send(link_click("/files/endless.bin") + "return true;")
                    wait_for(lambda: arriving(run), timeout=20, message="the endless download")
                    os.killpg(run.process.pid, ending)
                    run.wait(timeout=15)
                    if ending != signal.SIGKILL:
                        self.assertEqual(self.left_behind(run), own)
                    again = self.start(home=run.home)
                    self.assertEqual(self.left_behind(again), own)
                    for name in own:
                        with open(os.path.join(run.home, name), "rb") as f:
                            self.assertEqual(f.read(), b"the player's own")
                finally:
                    run.stop()
                    if again:
                        again.stop()
