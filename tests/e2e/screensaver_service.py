"""A stand-in for a desktop's way of holding off its screen saver, on a
private session bus, offering one of the three a desktop may have:
  screensaver   org.freedesktop.ScreenSaver (many X11 desktops, no portal)
  gnome         org.gnome.SessionManager
  portal        org.freedesktop.portal.Desktop's Inhibit
Each inhibition and its end is appended to a file as a line of JSON, with
the cookie (or the portal's request handle) that ties the two.
    screensaver_service.py LOG_FILE [screensaver|gnome|portal]
    (with DBUS_SESSION_BUS_ADDRESS set)
"""

import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SERVICES = {
    "screensaver": ("org.freedesktop.ScreenSaver", ["/org/freedesktop/ScreenSaver", "/ScreenSaver"],
                    """<node><interface name="org.freedesktop.ScreenSaver">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="u" direction="out"/></method>
  <method name="UnInhibit"><arg type="u" direction="in"/></method>
</interface></node>"""),
    "gnome": ("org.gnome.SessionManager", ["/org/gnome/SessionManager"],
              """<node><interface name="org.gnome.SessionManager">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="u" direction="out"/></method>
  <method name="Uninhibit"><arg type="u" direction="in"/></method>
</interface></node>"""),
    "portal": ("org.freedesktop.portal.Desktop", ["/org/freedesktop/portal/desktop"],
               """<node><interface name="org.freedesktop.portal.Inhibit">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
</interface></node>"""),
}
REQUEST = Gio.DBusNodeInfo.new_for_xml("""<node><interface name="org.freedesktop.portal.Request">
  <method name="Close"/></interface></node>""").interfaces[0]

log_path = sys.argv[1]
kind = sys.argv[2] if len(sys.argv) > 2 else "screensaver"
NAME, PATHS, XML = SERVICES[kind]
state = {"last": 0, "requests": {}}


def record(line):
    with open(log_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(line) + "\n")


def on_request(connection, sender, path, interface, method, parameters, invocation):
    connection.unregister_object(state["requests"].pop(path))
    record({"op": "uninhibit", "cookie": path, "sender": sender})
    invocation.return_value(None)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    args = parameters.unpack()
    if method != "Inhibit":
        record({"op": "uninhibit", "cookie": args[0], "sender": sender})
        invocation.return_value(None)
        return
    state["last"] += 1
    if kind == "portal":
        window, flags, options = args
        cookie = f"/org/freedesktop/portal/desktop/request/standin/{state['last']}"
        state["requests"][cookie] = connection.register_object(cookie, REQUEST, on_request)
        record({"op": "inhibit", "cookie": cookie, "app": "", "flags": flags,
                "reason": options.get("reason", ""), "sender": sender})
        invocation.return_value(GLib.Variant("(o)", (cookie,)))
        return
    if kind == "gnome":
        app, window, reason, flags = args
    else:
        (app, reason), flags = args, None
    record({"op": "inhibit", "cookie": state["last"], "app": app, "flags": flags,
            "reason": reason, "sender": sender})
    invocation.return_value(GLib.Variant("(u)", (state["last"],)))


def on_bus(connection, name):
    interface = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    for path in PATHS:
        connection.register_object(path, interface, on_call)


loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit())
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda connection, name: record({"op": "ready"}), None)
loop.run()
