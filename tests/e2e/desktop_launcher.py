"""A stand-in for a desktop's launcher (a dock, a menu): a window of its own
that, when the player presses a key in it, asks the compositor for an
activation token as launchers do (GTK's launch context:
xdg_activation_v1 under Wayland) and prints it, for the test to start the
app with."""

import os
import select
import subprocess

from harness import DESKTOP_ENV, SYSTEM_PYTHON, WORK, press, wait_for

SCRIPT = r"""
import sys
import gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gio, Gtk

APP = Gio.AppInfo.create_from_commandline(
    'varnholt', 'Varnholt', Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)

def on_key(window, event):
    if event.type != Gdk.EventType.KEY_PRESS:
        return False
    context = window.get_display().get_app_launch_context()
    context.set_timestamp(event.time)
    token = context.get_startup_notify_id(APP, [])
    print(token or "", flush=True)
    return True

window = Gtk.Window(title='Launcher')
window.set_default_size(400, 300)
window.connect('key-press-event', on_key)
window.connect('destroy', Gtk.main_quit)
window.show_all()
window.present()
print('shown', flush=True)
Gtk.main()
"""


class DesktopLauncher:
    def __init__(self):
        env = {name: os.environ[name] for name in DESKTOP_ENV if name in os.environ}
        env.update(PATH=os.environ.get("PATH", "/usr/bin:/bin"), HOME=WORK,
                   XDG_RUNTIME_DIR=os.path.join(WORK, "xdg"))
        self.process = subprocess.Popen([SYSTEM_PYTHON, "-c", SCRIPT], env=env, bufsize=0,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.buffer = b""
        if self.line(20) != "shown":
            raise AssertionError("the launcher's window did not show")

    def line(self, timeout):
        """The next line it printed, or None after timeout seconds."""
        while b"\n" not in self.buffer:
            ready, _, _ = select.select([self.process.stdout], [], [], timeout)
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode().strip()

    def token(self, run, key="shift"):
        """A token the compositor issued for a key press in the launcher. A
        new window takes the focus on these desktops, in a moment: the key
        goes again until the launcher has it."""
        for _ in range(5):
            press(run, key)
            token = self.line(3)
            if token:
                return token
        raise AssertionError("the compositor issued no activation token")

    def terminate(self):
        self.process.terminate()

    def wait(self, timeout=None):
        status = self.process.wait(timeout=timeout)
        self.process.stdout.close()
        return status
