"""Stand-ins of the desktop session's end on a private bus: the session
manager (org.gnome.SessionManager, its client protocol) and logind
(org.freedesktop.login1, its delay inhibitors and the signals before a
shutdown or a sleep).

Run with the bus in DBUS_SESSION_BUS_ADDRESS. Commands on standard input,
one a line: "logout" (the end-of-session query, then the end), "shutdown",
"sleep", "wake". Events on standard output as lines of JSON: ready,
registered, inhibited, released (an inhibitor's descriptor closed), response
(an EndSessionResponse: phase "query" or "end"), gone (a client left the
bus), ended (the session manager's wait for its clients is over: all
answered or left, or the time it gives ran out)."""

import json
import os
import sys
import threading

from gi.repository import Gio, GLib

# What gnome-session gives a client to answer the end.
END_LIMIT_MS = 10000

MANAGER_XML = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
  </interface>
</node>"""

CLIENT_XML = """
<node>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg type="b" direction="in"/><arg type="s" direction="in"/>
    </method>
    <signal name="QueryEndSession"><arg type="u"/></signal>
    <signal name="EndSession"><arg type="u"/></signal>
    <signal name="CancelEndSession"/>
    <signal name="Stop"/>
  </interface>
</node>"""

LOGIN_XML = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
    <signal name="PrepareForShutdown"><arg type="b"/></signal>
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface>
</node>"""

CLIENT_INFO = Gio.DBusNodeInfo.new_for_xml(CLIENT_XML).interfaces[0]


def event(op, **fields):
    sys.stdout.write(json.dumps(dict(op=op, **fields)) + "\n")
    sys.stdout.flush()


class Services:
    def __init__(self, bus):
        self.bus = bus
        self.clients = {}  # object path: {"sender", "app", "waiting"}
        self.phase = None
        self.limit = 0
        self.inhibitors = 0

    def on_manager(self, connection, sender, path, interface, method, params, invocation):
        app = params.unpack()[0]
        path = f"/org/gnome/SessionManager/Client{len(self.clients) + 1}"
        self.clients[path] = {"sender": sender, "app": app, "waiting": False}
        connection.register_object(path, CLIENT_INFO, self.on_client, None, None)
        event("registered", app=app)
        invocation.return_value(GLib.Variant("(o)", (path,)))

    def on_client(self, connection, sender, path, interface, method, params, invocation):
        client = self.clients[path]
        event("response", phase=self.phase, app=client["app"], ok=params.unpack()[0],
              sender=sender == client["sender"])
        invocation.return_value(None)
        client["waiting"] = False
        self.step()

    def step(self):
        """The next phase once no client is waited for."""
        if any(client["waiting"] for client in self.clients.values()):
            return
        if self.phase == "query":
            self.ask("end", "EndSession")
        elif self.phase == "end":
            self.end("answered")

    def ask(self, phase, signal):
        self.phase = phase
        for path, client in self.clients.items():
            if client["sender"]:
                client["waiting"] = True
                self.emit(path, "org.gnome.SessionManager.ClientPrivate", signal,
                          GLib.Variant("(u)", (0,)))
        self.step()

    def on_login(self, connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        read_end, write_end = os.pipe()
        self.inhibitors += 1
        number = self.inhibitors
        event("inhibited", id=number, what=args[0], mode=args[3])
        fds = Gio.UnixFDList.new_from_array([write_end])
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)

        def watch():
            # EOF once every copy of the write end is closed.
            while os.read(read_end, 1):
                pass
            os.close(read_end)
            GLib.idle_add(lambda: event("released", id=number) and False)

        threading.Thread(target=watch, daemon=True).start()

    def on_name_owner(self, connection, sender, path, interface, signal, params):
        name, old, new = params.unpack()
        for client in self.clients.values():
            if client["sender"] == name and not new:
                event("gone", app=client["app"])
                client["sender"] = None
                client["waiting"] = False
                self.step()

    def end(self, why):
        if self.limit:
            GLib.source_remove(self.limit)
            self.limit = 0
        self.phase = None
        event("ended", why=why)

    def emit(self, path, interface, name, args):
        self.bus.emit_signal(None, path, interface, name, args)

    def command(self, line):
        line = line.strip()
        if line == "logout":
            self.limit = GLib.timeout_add(END_LIMIT_MS, lambda: self.end("time") and False)
            self.ask("query", "QueryEndSession")
        elif line in ("shutdown", "sleep", "wake"):
            name = "PrepareForShutdown" if line == "shutdown" else "PrepareForSleep"
            self.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", name,
                      GLib.Variant("(b)", (line != "wake",)))


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    services = Services(bus)
    for path, xml, handler in (("/org/gnome/SessionManager", MANAGER_XML, services.on_manager),
                               ("/org/freedesktop/login1", LOGIN_XML, services.on_login)):
        bus.register_object(path, Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0], handler,
                            None, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE,
                         services.on_name_owner)
    for name in ("org.gnome.SessionManager", "org.freedesktop.login1"):
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", GLib.Variant("(su)", (name, 4)), None,
                      Gio.DBusCallFlags.NONE, -1)

    def read(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        services.command(line)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, read)
    event("ready")
    loop.run()


if __name__ == "__main__":
    main()
