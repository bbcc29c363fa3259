"""Downloads of the game's pages, end to end: files checked on disk in the
player's Downloads folder, the strip read from the shell's log and its
button clicked for real, refusals of a frame of another site."""

import os
import stat

from driven import Driver, driven_page, page_ready, sandbox_env
from harness import AppTestCase, click, page, stays, wait_for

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

    def start(self, configure=None):
        run = self.app(env=sandbox_env())
        run.downloads = run.hook_log("download")
        run.opened = self.install_file_manager(run.home)
        if configure:
            configure(run)
        run.start()
        page_ready(self.standin, run)
        return run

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
