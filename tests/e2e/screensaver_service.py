"""A stand-in for a desktop's screen saver on a private session bus: owns
org.freedesktop.ScreenSaver (as many X11 desktops offer it, with no desktop
portal) and appends each Inhibit and UnInhibit call to a file as a line of
JSON.
    screensaver_service.py LOG_FILE   (with DBUS_SESSION_BUS_ADDRESS set)
"""

import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node><interface name="org.freedesktop.ScreenSaver">
  <method name="Inhibit">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="UnInhibit"><arg type="u" direction="in"/></method>
</interface></node>
"""
NAME = "org.freedesktop.ScreenSaver"

log_path = sys.argv[1]
state = {"last": 0}


def record(line):
    with open(log_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(line) + "\n")


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "Inhibit":
        app, reason = parameters.unpack()
        state["last"] += 1
        record({"op": "inhibit", "cookie": state["last"], "app": app, "reason": reason,
                "sender": sender})
        invocation.return_value(GLib.Variant("(u)", (state["last"],)))
    else:
        record({"op": "uninhibit", "cookie": parameters.unpack()[0], "sender": sender})
        invocation.return_value(None)


def on_bus(connection, name):
    interface = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    for path in ("/org/freedesktop/ScreenSaver", "/ScreenSaver"):
        connection.register_object(path, interface, on_call)


loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit())
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda connection, name: record({"op": "ready"}), None)
loop.run()
