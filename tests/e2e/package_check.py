"""The Debian package: its files and fields, its desktop metadata, and its
program unpacked into a private root and run in a real window.

Runs through the end-to-end harness:
  tests/e2e/run.sh BUILD_DIR --script tests/e2e/package_check.py PACKAGE.deb
"""

import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from harness import REPORT_JS, WORK, AppRun, AppTestCase, page, stays, wait_for, x

PACKAGE = ""
ROOT = ""
APP_ID = "com.varnholt.desktop"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)

MULTIARCH = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                           text=True, check=True).stdout.strip()

# Every file the package installs, with its mode; every folder is 0755.
EXPECTED_FILES = {
    "usr/games/varnholt": 0o755,
    f"usr/lib/{MULTIARCH}/varnholt/web-process/varnholt-page-guard.so": 0o644,
    f"usr/share/applications/{APP_ID}.desktop": 0o644,
    f"usr/share/metainfo/{APP_ID}.metainfo.xml": 0o644,
    "usr/share/man/man6/varnholt.6.gz": 0o644,
    "usr/share/doc/varnholt/copyright": 0o644,
    "usr/share/doc/varnholt/changelog.gz": 0o644,
    **{f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png": 0o644 for n in ICON_SIZES},
}

GAME_PAGE = page(
    REPORT_JS
    + "<script>addEventListener('load', function () {"
    " report('load', {ua: navigator.userAgent}); });</script><h1>The game</h1>",
    title="Varnholt game",
)


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


def desktop_entry():
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(os.path.join(ROOT, f"usr/share/applications/{APP_ID}.desktop"), encoding="utf-8")
    return entry["Desktop Entry"]


class Contents(unittest.TestCase):
    def test_holds_exactly_the_expected_files_with_their_modes(self):
        files, folders = {}, {}
        for top, dirs, names in os.walk(ROOT):
            for name in dirs:
                path = os.path.join(top, name)
                folders[os.path.relpath(path, ROOT)] = os.lstat(path).st_mode & 0o7777
            for name in names:
                path = os.path.join(top, name)
                files[os.path.relpath(path, ROOT)] = os.lstat(path).st_mode & 0o7777
        self.assertEqual(files, EXPECTED_FILES)
        self.assertEqual({path: mode for path, mode in folders.items() if mode != 0o755}, {})
        # Owned by root in the archive, whoever built it.
        listing = run("dpkg-deb", "-c", PACKAGE).stdout.splitlines()
        self.assertEqual([line for line in listing if line.split()[1] != "root/root"], [])

    def test_control_fields(self):
        fields = ("Package", "Version", "Section", "Priority", "Maintainer", "Homepage")
        values = dict(zip(fields, (run("dpkg-deb", "-f", PACKAGE, f).stdout.strip() for f in fields)))
        self.assertEqual(values["Package"], "varnholt")
        self.assertEqual(values["Version"], "1.1.2")
        self.assertEqual(values["Section"], "games")
        self.assertEqual(values["Priority"], "optional")
        self.assertRegex(values["Maintainer"], r"^\S.* <[^@\s]+@[^@\s]+>$")
        self.assertEqual(values["Homepage"], "https://varnholt.example/")
        # Computed from the linked libraries: every one with a lowest version.
        depends = run("dpkg-deb", "-f", PACKAGE, "Depends").stdout.strip()
        for library in ("libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4",
                        "libsodium23"):
            self.assertRegex(depends, rf"(^|, ){re.escape(library)} \(>= [^)]+\)", depends)
        # Loaded by the web view, so no library link names them.
        for media in ("gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good",
                      "gstreamer1.0-plugins-bad", "gstreamer1.0-libav", "gstreamer1.0-gl",
                      "gstreamer1.0-pulseaudio"):
            self.assertRegex(depends, rf"(^|, ){re.escape(media)}(,|$)", depends)

    def test_program_is_stripped_and_hardened(self):
        program = os.path.join(ROOT, "usr/games/varnholt")
        self.assertNotIn(".debug_info", run("readelf", "-S", "-W", program).stdout)
        dynamic = run("readelf", "-d", "-W", program).stdout
        self.assertIn("BIND_NOW", dynamic)
        self.assertIn("DYN (Position-Independent Executable", run("readelf", "-h", program).stdout)
        # -D_FORTIFY_SOURCE=2 reached the compiler: checked variants are linked.
        self.assertRegex(run("readelf", "--dyn-syms", "-W", program).stdout, r"__\w+_chk@")


class Metadata(unittest.TestCase):
    def test_desktop_entry_and_appstream_metadata_validate_without_warnings(self):
        entry = os.path.join(ROOT, f"usr/share/applications/{APP_ID}.desktop")
        result = run("desktop-file-validate", entry)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        metainfo = os.path.join(ROOT, f"usr/share/metainfo/{APP_ID}.metainfo.xml")
        result = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertNotRegex(result.stdout, r"(?m)^[EWI]: ", result.stdout)

    def test_the_entry_names_the_installed_program_and_icon(self):
        entry = desktop_entry()
        self.assertEqual(entry["Exec"], "/usr/games/varnholt")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["Categories"], "Game;")
        # One main window: the key Debian 12's desktop-file-validate accepts
        # (it predates SingleMainWindow of the entry format 1.5).
        self.assertEqual(entry["X-GNOME-SingleWindow"], "true")
        self.assertTrue(entry["Comment"] and entry["Comment[th]"])
        with open(os.path.join(ROOT, f"usr/share/metainfo/{APP_ID}.metainfo.xml")) as f:
            metainfo = f.read()
        self.assertIn(f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>', metainfo)
        self.assertIn('<release version="1.1.2"', metainfo)
        # Each icon is the size its folder says.
        for size in ICON_SIZES:
            icon = os.path.join(ROOT, f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
            self.assertEqual(x("identify", "-format", "%wx%h", icon), f"{size}x{size}")

    def test_man_page_formats_without_warnings(self):
        page_file = os.path.join(ROOT, "usr/share/man/man6/varnholt.6.gz")
        result = subprocess.run(["man", "--warnings", "-l", page_file], capture_output=True,
                                text=True, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual(result.stderr, "")
        # As read: words broken at the line's end joined, lines joined.
        text = " ".join(re.sub(r"[\u2010-]\n\s*", "", result.stdout).split())
        for switch in ("VARNHOLT_PROBE", "VARNHOLT_PROBE_MS", "VARNHOLT_PROBE_QUIT",
                       "permissions.json", ".cache/com.varnholt.desktop", "Downloads",
                       "stops answering"):
            self.assertIn(switch, text)
        # The package never updates itself: neither its page nor its --help
        # names the update's switches or the file it would write.
        help_text = run(os.path.join(ROOT, "usr/games/varnholt"), "--help").stdout
        for absent in ("VARNHOLT_UPDATE", "update.json"):
            self.assertNotIn(absent, result.stdout)
            self.assertNotIn(absent, help_text)
        self.assertIn("VARNHOLT_PROBE", help_text)

    def test_lintian_reports_no_errors(self):
        result = run("lintian", "--no-tag-display-limit", PACKAGE)
        self.assertEqual([line for line in result.stdout.splitlines() if line.startswith("E:")], [],
                         result.stdout + result.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class UpdateUnset(AppRun):
    """A run with VARNHOLT_UPDATE not set at all."""

    def environment(self):
        env = super().environment()
        env.pop("VARNHOLT_UPDATE", None)
        return env


class PackagedProgram(AppTestCase):
    def test_reaches_the_game_groups_with_its_entry_and_never_asks_the_feed(self):
        self.standin.routes["/play"] = (200, {}, GAME_PAGE)
        app = UpdateUnset(os.path.join(ROOT, "usr/games/varnholt"), env={"VARNHOLT_PROBE": "1"})
        self.runs.append(app)
        started = time.monotonic()
        app.start()

        loaded = self.standin.wait_report("load", timeout=20)
        self.assertTrue(loaded["ua"].endswith(" VarnholtDesktop/1.1.2"), loaded)
        probe = wait_for(lambda: re.search(r"^probe url=(\S+) .* ua=(.*)$", app.output(), re.M),
                         timeout=15, message="the probe line")
        self.assertEqual(probe.group(1), "https://varnholt.example/play")
        self.assertTrue(probe.group(2).endswith(" VarnholtDesktop/1.1.2"), probe.group(0))

        # The window reports the class the desktop entry names, and the
        # program name (the Wayland app id) is the entry's own name.
        wm_class = x("xprop", "-id", str(app.window()), "WM_CLASS")
        instance, window_class = re.findall(r'"([^"]*)"', wm_class)
        self.assertEqual(window_class, desktop_entry()["StartupWMClass"])
        self.assertEqual(instance, APP_ID)

        # The portable build asks the release feed 3 s after start; this one
        # never does (watched until 6 s after start).
        left = max(0.5, started + 6.0 - time.monotonic())
        self.assertTrue(stays(lambda: not self.standin.requests_for("dl.varnholt.example"), left),
                        self.standin.requests_for("dl.varnholt.example"))
        self.assertNotIn("update check", app.errors())


def main():
    global PACKAGE, ROOT
    if len(sys.argv) < 2:
        sys.exit("usage: package_check.py PACKAGE.deb [unittest args]")
    PACKAGE = os.path.abspath(sys.argv.pop(1))
    ROOT = tempfile.mkdtemp(prefix="package.", dir=WORK)
    subprocess.run(["dpkg-deb", "-x", PACKAGE, ROOT], check=True)
    try:
        unittest.main(module=__name__, verbosity=2)
    finally:
        shutil.rmtree(ROOT, ignore_errors=True)


if __name__ == "__main__":
    main()
