"""A stand-in for the desktop's notification service on a private session
bus: owns org.freedesktop.Notifications, says it reads body markup, appends
each Notify call to a file as a line of JSON and answers it with a new id;
on SIGUSR1 it sends ActionInvoked(id, "default") for the last one, as a
click on the notification does.
    notification_service.py LOG_FILE   (with DBUS_SESSION_BUS_ADDRESS set)
"""

import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"

log_path = sys.argv[1]
state = {"last": 0, "connection": None}


def record(line):
    with open(log_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(line) + "\n")


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup"],)))
    elif method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
        state["last"] += 1
        record({"op": "notify", "id": state["last"], "app_name": app, "app_icon": icon,
                "summary": summary, "body": body, "actions": actions,
                "hints": {key: str(value) for key, value in hints.items()}})
        invocation.return_value(GLib.Variant("(u)", (state["last"],)))
    elif method == "CloseNotification":
        record({"op": "close", "id": parameters.unpack()[0]})
        invocation.return_value(None)
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "test", "1", "1.2")))


def click():
    if state["connection"] and state["last"]:
        state["connection"].emit_signal(None, PATH, NAME, "ActionInvoked",
                                        GLib.Variant("(us)", (state["last"], "default")))
        record({"op": "clicked", "id": state["last"]})
    return GLib.SOURCE_CONTINUE


def on_bus(connection, name):
    state["connection"] = connection
    connection.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call)


def on_name(connection, name):
    record({"op": "ready"})


loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, click)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit())
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
loop.run()
