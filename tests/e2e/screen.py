"""What the X server shows and says, read straight from it (Xlib through
ctypes): a column of pixels through the middle of the screen, taken as fast
as the server answers, and the start-up notification messages on the root
window. Standard library only, so benchmarks use it too."""

import ctypes
import os
import threading

BACKGROUND = (0x1B, 0x17, 0x12)  # the launcher page's, and the window's
LOGO_ORANGE = (0xF3, 0x9A, 0x2B)  # the middle of the launcher's icon


def near(pixel, rgb, slack=6):
    return all(abs(a - b) <= slack for a, b in zip(pixel, rgb))


def _xlib():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


class Screen:
    """The middle column of the screen, every other pixel."""

    def __init__(self):
        self.x11 = _xlib()
        self.display = self.x11.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.display:
            raise RuntimeError("cannot open the X display")
        self.root = self.x11.XDefaultRootWindow(self.display)
        self.width = self.x11.XDisplayWidth(self.display, 0)
        self.height = self.x11.XDisplayHeight(self.display, 0)

    def column(self):
        """[(y, (r, g, b)), ...] down the middle of the screen."""
        image = self.x11.XGetImage(self.display, self.root, self.width // 2, 0, 1, self.height,
                                   0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
        if not image:
            return []
        try:
            found = []
            for y in range(0, self.height, 2):
                value = self.x11.XGetPixel(image, 0, y)
                found.append((y, ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)))
            return found
        finally:
            self.x11.XDestroyImage(image)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def logo_rows(column):
    """(first, last) row of the logo's orange in a column, or None."""
    rows = [y for y, pixel in column if near(pixel, LOGO_ORANGE, 12)]
    return (rows[0], rows[-1]) if rows else None


def looks_like_launcher(column, logo_slack=120):
    """The launcher's look: its background everywhere but the logo, which shows."""
    rows = logo_rows(column)
    if not rows:
        return False
    top, bottom = rows
    return all(near(pixel, BACKGROUND) or top - logo_slack <= y <= bottom + logo_slack
               for y, pixel in column)


class StartupMessages:
    """Collects the X11 start-up notification messages (_NET_STARTUP_INFO)
    sent to the root window, on a thread of its own, until stop()."""

    CLIENT_MESSAGE = 33
    PROPERTY_CHANGE_MASK = 1 << 22

    def __init__(self):
        self.x11 = _xlib()
        self.display = self.x11.XOpenDisplay(os.environ["DISPLAY"].encode())
        self.root = self.x11.XDefaultRootWindow(self.display)
        self.begin = self.x11.XInternAtom(self.display, b"_NET_STARTUP_INFO_BEGIN", 0)
        self.more = self.x11.XInternAtom(self.display, b"_NET_STARTUP_INFO", 0)
        self.x11.XSelectInput(self.display, self.root, self.PROPERTY_CHANGE_MASK)
        self.x11.XPending(self.display)  # the selection reaches the server
        self.messages = []
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        import select
        event = ctypes.create_string_buffer(192)
        partial = {}
        fd = self.x11.XConnectionNumber(self.display)
        while self.running:
            if not self.x11.XPending(self.display):
                select.select([fd], [], [], 0.05)
                continue
            self.x11.XNextEvent(self.display, event)
            raw = event.raw
            if int.from_bytes(raw[0:4], "little") != self.CLIENT_MESSAGE:
                continue
            window = int.from_bytes(raw[32:40], "little")
            kind = int.from_bytes(raw[40:48], "little")
            if kind not in (self.begin, self.more):
                continue
            text = partial.pop(window, b"") if kind == self.more else b""
            text += raw[56:76]
            if b"\0" in text:
                with self.lock:
                    self.messages.append(text.split(b"\0")[0].decode(errors="replace"))
            else:
                partial[window] = text

    def seen(self):
        with self.lock:
            return list(self.messages)

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)
        self.x11.XCloseDisplay(self.display)
