"""The page's keys under the keyboard layouts players have: the layout set
with setxkbmap and real key events (XTEST, by key code, as a keyboard sends
them), never events made up in the page. X11 only: setxkbmap and XTEST."""

import ctypes
import json
import os
import time

from harness import AppTestCase, stays, wait_for, x
from test_window_state import Writes

_x11 = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XKeysymToString.restype = ctypes.c_char_p
_x11.XkbKeycodeToKeysym.restype = ctypes.c_ulong
_x11.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
for _name, _args in (("XFlush", []), ("XSync", [ctypes.c_int]), ("XCloseDisplay", []),
                     ("XkbLockGroup", [ctypes.c_uint, ctypes.c_uint]),
                     ("XkbGetState", [ctypes.c_uint, ctypes.c_void_p])):
    getattr(_x11, _name).argtypes = [ctypes.c_void_p] + _args
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_ulong]
XKB_USE_CORE_KBD = 0x100

# Key codes of a PC keyboard (evdev): the physical keys, whatever the layout.
KEY = {"Escape": 9, "Q": 24, "R": 27, "Return": 36, "Control_L": 37, "Alt_L": 64, "F5": 71,
       "F11": 95, "Alt_R": 108}


class Keyboard:
    """Real key and pointer events through XTEST, by key code."""

    def __init__(self):
        self.display = _x11.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("cannot open the display")

    def close(self):
        _x11.XCloseDisplay(self.display)

    def sync(self):
        _x11.XSync(self.display, 0)

    def tap(self, *names):
        """Presses the keys in order and releases them in reverse."""
        for name in names:
            _xtst.XTestFakeKeyEvent(self.display, KEY[name], 1, 0)
            self.sync()
            time.sleep(0.03)
        for name in reversed(names):
            _xtst.XTestFakeKeyEvent(self.display, KEY[name], 0, 0)
            self.sync()
            time.sleep(0.03)

    def alt_drag(self, from_x, from_y, distance):
        """Alt held, the left button dragged, both released: the window
        managers' way of moving a window."""
        _xtst.XTestFakeMotionEvent(self.display, -1, from_x, from_y, 0)
        _xtst.XTestFakeKeyEvent(self.display, KEY["Alt_L"], 1, 0)
        self.sync()
        time.sleep(0.1)
        _xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.sync()
        for step in range(1, 11):
            time.sleep(0.03)
            _xtst.XTestFakeMotionEvent(self.display, -1, from_x + distance * step // 10,
                                       from_y + distance * step // 20, 0)
            self.sync()
        time.sleep(0.1)
        _xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.sync()
        time.sleep(0.1)
        _xtst.XTestFakeKeyEvent(self.display, KEY["Alt_L"], 0, 0)
        self.sync()

    def lock_group(self, group):
        """Switches the layout group, as the player's group toggle does."""
        _x11.XkbLockGroup(self.display, XKB_USE_CORE_KBD, group)
        self.sync()

    def group(self):
        state = (ctypes.c_ubyte * 32)()  # XkbStateRec; its first member is the group
        _x11.XkbGetState(self.display, XKB_USE_CORE_KBD, state)
        return state[0]

    def keysym(self, name):
        """What the key gives in the current group, unshifted."""
        sym = _x11.XkbKeycodeToKeysym(self.display, KEY[name], self.group(), 0)
        text = _x11.XKeysymToString(sym)
        return text.decode() if text else None


# name, setxkbmap layout, group to lock, what the R key gives there.
LAYOUTS = [
    ("us", "us", 0, "r"),
    ("th", "th", 0, "Thai_phophan"),
    ("us,th switched to Thai", "us,th", 1, "Thai_phophan"),
    ("de", "de", 0, "r"),
    ("fr", "fr", 0, "r"),
    ("ru", "ru", 0, "Cyrillic_ka"),
]

STATE = json.dumps({"x": 300.0, "y": 150.0, "width": 1000.0, "height": 650.0, "maximized": False,
                    "fullscreen": False, "startFull": False, "lang": "en"},
                   separators=(",", ":")).encode()


class Layouts(AppTestCase):
    def setUp(self):
        super().setUp()
        # The game never answers: the launcher page stays up with its keys.
        self.standin.routes["/play"] = lambda request: time.sleep(40) or (200, {}, "")
        self.keyboard = Keyboard()
        self.addCleanup(self.keyboard.close)
        self.addCleanup(lambda: x("setxkbmap", "-layout", "us"))

    def launches(self):
        return len(self.standin.requests_for(path="/play"))

    def full(self, run):
        return "FULLSCREEN" in run.wm_state()

    def shown(self, run):
        line = run.menu.last()
        return bool(line and line["visible"])

    def once(self, run, what, keys, effect):
        """The keys act once: effect() holds afterwards and keeps holding."""
        run.focus()
        self.keyboard.tap(*keys)
        wait_for(effect, timeout=15, message=f"{what} acting")
        self.assertTrue(stays(effect, 1.5), f"{what} acted more than once")

    def test_every_shortcut_acts_once_under_every_layout(self):
        for name, layout, group, r_key in LAYOUTS:
            with self.subTest(layout=name):
                self.check_layout(layout, group, r_key)

    def check_layout(self, layout, group, r_key):
        x("setxkbmap", "-layout", layout, check=True)
        self.keyboard.lock_group(group)
        wait_for(lambda: self.keyboard.group() == group, message=f"group {group}")
        self.assertEqual(self.keyboard.keysym("R"), r_key, "the layout in force")

        run = self.app()
        run.menu = run.hook_log("menu")
        os.makedirs(run.config_dir)
        with open(run.state_file, "wb") as f:
            f.write(STATE)
        writes = Writes(run.config_dir)
        self.addCleanup(writes.close)
        run.start()
        try:
            self.shortcuts(run, writes, group)
        finally:
            # One app at a time: a failed layout leaves none behind for the next.
            run.stop()

    def shortcuts(self, run, writes, group):
        run.window()
        start = self.launches()
        wait_for(lambda: self.launches() > start, timeout=30, message="the launcher's request")
        wait_for(lambda: run.menu.last() is not None, message="the menu bar installed")
        # The launcher's first request is in: the page script listens.
        time.sleep(0.5)
        self.assertEqual(self.keyboard.group(), group, "the app kept the player's layout")

        for what, keys in (("F5", ["F5"]), ("Ctrl+R", ["Control_L", "R"])):
            before = self.launches()
            self.once(run, what, keys, lambda: self.launches() == before + 1)

        for what, keys, full in (("F11", ["F11"], True), ("F11", ["F11"], False),
                                 ("Alt+Enter", ["Alt_L", "Return"], True),
                                 ("Escape", ["Escape"], False)):
            before = writes.count()
            self.once(run, what, keys,
                      lambda: self.full(run) == full and writes.count() == before + 1)
        self.assertFalse(self.shown(run), "no menu bar from the combinations with Alt")

        for shown in (True, False):
            self.once(run, "a lone Alt", ["Alt_L"], lambda: self.shown(run) == shown)

        if self.keyboard.keysym("Alt_R") == "ISO_Level3_Shift":
            # AltGr alone and AltGr with a key (@ on de, æ on fr): typing,
            # not the menu.
            run.focus()
            self.keyboard.tap("Alt_R")
            self.keyboard.tap("Alt_R", "Q")
            self.assertTrue(stays(lambda: not self.shown(run), 1.5), "AltGr showed the menu bar")

        run.focus()
        inner_x, inner_y, width, height = run.geometry()
        self.keyboard.alt_drag(inner_x + width // 2, inner_y + height // 2, 120)
        wait_for(lambda: run.geometry()[0] != inner_x, message="the window moved by Alt+drag")
        self.assertTrue(stays(lambda: not self.shown(run), 1.5), "Alt+drag showed the menu bar")
