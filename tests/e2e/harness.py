"""End-to-end test harness: HTTPS stand-ins for the game's hosts, the app
in a real window, and the X tools to look at and drive that window; also the
release-server stand-ins that the updater's network tests drive through files
(run.sh --exec).

Runs inside the namespaces made by run.sh (it sets VH_E2E_BUILD, VH_E2E_WORK
and DISPLAY). Standard library only.
"""

import array
import http.server
import json
import math
import os
import re
import select
import shutil
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# Every host name the stand-ins answer for: all resolve to 127.0.0.1 inside
# the test namespace (the list is in the file "hosts", which inside.sh reads).
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "hosts"), encoding="utf-8") as f:
    HOSTS = [line.split("#")[0].split()[0] for line in f if line.split("#")[0].strip()]

BUILD = os.environ.get("VH_E2E_BUILD", "")
MENU_GROUND = "2A231C"  # the menu bar's own dark ground, as the launcher's look has it
WORK = os.environ.get("VH_E2E_WORK", "")
SOURCE = os.environ.get("VH_E2E_SOURCE", "")

# The desktop inside.sh started (VH_E2E_DESKTOP): its display server, window
# manager or compositor, and what the tests must do differently there.
DESKTOP = os.environ.get("VH_E2E_DESKTOP", "openbox")
DESKTOPS = {
    "openbox": "Xvfb 1920x1080 + openbox",
    "xfwm4": "Xvfb 1920x1080 + Xfce's xfwm4",
    "weston": "weston 1600x1000 (Wayland; its X11 backend nested in Xvfb)",
    "mutter": "mutter --headless, virtual monitor 1600x1000 (Wayland, no X)",
    "kwin": "kwin_wayland --virtual 1600x1000 (Wayland, no X)",
    "dual": "Xvnc, monitors 1920x1080 and 1280x1024 side by side (RandR) + openbox",
    "hidpi": "Xvfb 3840x2160 + openbox, GDK_SCALE=2 (1920x1080 logical)",
}
WAYLAND = DESKTOP in ("weston", "mutter", "kwin")
SCALE = int(os.environ.get("GDK_SCALE") or 1)
# What the app gets from the desktop's environment.
DESKTOP_ENV = ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND", "GDK_SCALE")


def stop_process(process):
    """Ends a helper process started by a test, and its output pipe."""
    process.terminate()
    process.wait(timeout=10)
    if process.stdout:
        process.stdout.close()


def stand_in_on_private_bus(test, script, *args):
    """A session bus of the test's own with the stand-in service `script`
    (beside this file) on it, both ended at the test's clean-up: the bus's
    address and the service's process."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    test.addCleanup(stop_process, bus)
    address = bus.stdout.readline().strip()
    service = subprocess.Popen(
        [SYSTEM_PYTHON, os.path.join(os.path.dirname(os.path.abspath(__file__)), script), *args],
        env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address))
    test.addCleanup(stop_process, service)
    return address, service


def wait_for(predicate, timeout=10.0, interval=0.05, message="condition"):
    """Polls until predicate() is truthy; returns its value or raises."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {message}")
        time.sleep(interval)


def stays(predicate, duration=1.0, interval=0.05):
    """True when predicate() stays truthy for the whole duration."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if not predicate():
            return False
        time.sleep(interval)
    return True


# --------------------------------------------------------------------------
# HTTPS stand-ins


class Request:
    def __init__(self, host, method, path, headers, body, header_list=None):
        self.host = host
        self.method = method
        self.path = path
        self.headers = headers
        self.header_list = header_list or list(headers.items())  # repeats kept
        self.body = body
        self.time = time.monotonic()

    def __repr__(self):
        return f"<{self.method} https://{self.host}{self.path}>"


def descendants(pid):
    """The pids of the process tree below pid (the web view's processes,
    however deep bwrap puts them, whichever thread started them)."""
    parents = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    found, frontier = [], {pid}
    while frontier:
        frontier = {child for child, parent in parents.items() if parent in frontier}
        found.extend(sorted(frontier))
    return found


class SoundServer:
    """A real PulseAudio server of the test's own, its socket in a folder of
    its own (not the app's runtime folder): a null sink "vh" whose monitor
    records what the app plays, and any further modules given."""

    def __init__(self, modules=()):
        self.folder = tempfile.mkdtemp(prefix="pulse.", dir=WORK)
        self.socket = os.path.join(self.folder, "native")
        env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.folder,
                   XDG_CONFIG_HOME=self.folder)
        self.log = open(os.path.join(self.folder, "log"), "wb")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "-L", "module-null-sink sink_name=vh",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={self.socket}",
             "-L", "module-always-sink"] + [arg for module in modules for arg in ("-L", module)],
            env=env, stdout=subprocess.DEVNULL, stderr=self.log)
        self.address = f"unix:{self.socket}"
        self.env = dict(env, PULSE_SERVER=self.address)
        wait_for(lambda: subprocess.run(["pactl", "info"], env=self.env,
                                        capture_output=True).returncode == 0,
                 timeout=15, message="the sound server")

    def record(self):
        """Starts recording the sink; returns once the first samples came
        (the monitor sends silence as zeros)."""
        recorder = subprocess.Popen(
            ["parec", "-d", "vh.monitor", "--raw", "--format=s16le", "--channels=1",
             "--rate=16000", "--latency-msec=20"],
            env=self.env, stdout=subprocess.PIPE)
        recorder.chunks = []

        def read():
            while chunk := recorder.stdout.read1(65536):
                recorder.chunks.append(chunk)

        recorder.reader = threading.Thread(target=read, daemon=True)
        recorder.reader.start()
        wait_for(lambda: recorder.chunks, timeout=10, message="the first recorded samples")
        return recorder

    @staticmethod
    def loudest(recorder):
        """Stops the recorder; the RMS of its loudest tenth of a second."""
        # What the sound server still holds reaches the sink.
        time.sleep(0.5)
        recorder.terminate()
        recorder.wait(timeout=10)
        recorder.reader.join(timeout=10)
        recorder.stdout.close()
        data = b"".join(recorder.chunks)
        samples = array.array("h")
        samples.frombytes(data[:len(data) // 2 * 2])
        best = 0.0
        for at in range(0, len(samples) - 1600, 800):
            window = samples[at:at + 1600]
            best = max(best, math.sqrt(sum(v * v for v in window) / len(window)))
        return best

    def loudness(self, seconds=1.5):
        """RMS of what the null sink played over the next seconds (of 32,767)."""
        recorder = subprocess.Popen(
            ["parec", "-d", "vh.monitor", "--raw", "--format=s16le", "--channels=1",
             "--rate=16000"], env=self.env, stdout=subprocess.PIPE)
        time.sleep(seconds)
        recorder.terminate()
        data = recorder.communicate()[0]
        samples = array.array("h", data[:len(data) // 2 * 2])
        return math.sqrt(sum(s * s for s in samples) / len(samples)) if samples else 0.0

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def store_language(run, lang):
    """A first run's window.json with the game's language already chosen."""
    os.makedirs(run.config_dir, exist_ok=True)
    with open(run.state_file, "w") as f:
        json.dump({"x": None, "y": None, "width": None, "height": None, "maximized": False,
                   "fullscreen": True, "startFull": True, "lang": lang}, f)


def page(body, title="Varnholt test page", head=""):
    """A small HTML page."""
    return (
        "<!DOCTYPE html><html><head><meta charset='utf-8'>"
        f"<title>{title}</title>{head}</head><body>{body}</body></html>"
    )


# A close while the launcher's check still waits on the game page: on a
# loaded machine the web process may report that request, which it could no
# longer finish, as an internal error of its own.
UNFINISHED_AT_CLOSE = re.compile(
    r"ERROR: WebKit encountered an internal error\. This is a WebKit bug\.\n"
    r"Source/WebKit/WebProcess/Network/WebLoaderStrategy\.cpp\(\d+\) : "
    r"void WebKit::WebLoaderStrategy::internallyFailedLoadTimerFired\(\)\n")


# A script for stand-in pages: report(kind, data) posts to the page's own host.
REPORT_JS = """
<script>
function report(kind, data) {
  return fetch('/__report', {method: 'POST', body: JSON.stringify({kind: kind, data: data})});
}
</script>
"""


class StandIn:
    """One HTTPS server on 127.0.0.1:443 that answers for every test host.

    routes maps (host, path) or path alone to a handler(request) that returns
    (status, headers dict, body str|bytes), or to such a tuple directly; a
    fourth item, a dict, shapes the delivery: "stall_ms" sends the status,
    headers and first half of the body, then waits that long before the rest;
    "cut" closes the connection after the first half; "chunk" and "every_ms"
    send the body in pieces of that many bytes with that pause between them
    (a slow connection); "no_length" sends no Content-Length and ends the body
    by closing the connection; "length" announces that Content-Length instead
    of the body's own and, when it is longer, closes the connection after the
    body; "endless" sends the body again and again, "every_ms" apart, without
    a length, until the client goes. fallback(request)
    answers what no route matches (404 without it).
    A POST to /__report on any host is recorded in reports.
    With tls=False it serves plain HTTP; with log set, every request is also
    appended to that file as a line of JSON (see log_request).
    """

    def __init__(self, certfile=None, keyfile=None, port=443, tls=True, log=None, fallback=None):
        self.certfile = certfile or os.path.join(WORK, "server.crt")
        self.keyfile = keyfile or os.path.join(WORK, "server.key")
        self.port = port
        self.tls = tls
        self.log = log
        self.fallback = fallback
        self.routes = {}
        self.requests = []
        self.reports = []
        self.lock = threading.Lock()
        self.server = None
        self.thread = None
        self.down = False  # while set, every connection is dropped at once

    # -- control
    def start(self):
        standin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                host = (self.headers.get("Host") or "").split(":")[0].lower()
                request = Request(host, self.command, self.path, dict(self.headers), body,
                                  list(self.headers.items()))
                with standin.lock:
                    standin.requests.append(request)
                if standin.log:
                    log_request(standin.log, standin.port, "https" if standin.tls else "http",
                                request.method, request.path, request.header_list)
                status, headers, content, *shape = standin.answer(request)
                shape = shape[0] if shape else {}
                if isinstance(content, str):
                    content = content.encode()
                self.send_response(status)
                headers = dict(headers)
                headers.setdefault("Content-Type", "text/html; charset=utf-8")
                headers.setdefault("Cache-Control", "no-store")
                if status == 204:
                    headers.pop("Content-Length", None)
                    content = b""
                elif shape.get("no_length") or shape.get("endless"):
                    headers.pop("Content-Length", None)
                    headers["Connection"] = "close"
                    self.close_connection = True
                else:
                    headers["Content-Length"] = str(shape.get("length", len(content)))
                for name, value in headers.items():
                    self.send_header(name, value)
                self.end_headers()
                if self.command == "HEAD" or not content:
                    return
                whole = len(content)
                if shape.get("cut") or shape.get("stall_ms"):
                    half = len(content) // 2
                    self.wfile.write(content[:half])
                    self.wfile.flush()
                    if shape.get("cut"):
                        self.close_connection = True
                        self.connection.shutdown(socket.SHUT_RDWR)
                        return
                    time.sleep(shape["stall_ms"] / 1000)
                    content = content[half:]
                if shape.get("endless"):
                    while True:
                        self.wfile.write(content)
                        self.wfile.flush()
                        time.sleep(shape.get("every_ms", 0) / 1000)
                if shape.get("chunk"):
                    step = int(shape["chunk"])
                    for at in range(0, len(content), step):
                        if at:
                            time.sleep(shape.get("every_ms", 0) / 1000)
                        self.wfile.write(content[at:at + step])
                        self.wfile.flush()
                    return
                self.wfile.write(content)
                if shape.get("length", 0) > whole:
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)

            do_GET = do_POST = do_HEAD = do_OPTIONS = handle_any

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def verify_request(self, request, client_address):
                return not standin.down

            def handle_error(self, request, client_address):
                # Clients that refuse the certificate or hang up are part of
                # the tests.
                if not isinstance(sys.exc_info()[1], OSError):
                    super().handle_error(request, client_address)

        self.server = Server(("127.0.0.1", self.port), Handler)
        if self.tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.certfile, self.keyfile)
            # Handshakes happen in the handler threads, so a slow or aborted
            # client never holds up the others.
            self.server.socket = context.wrap_socket(
                self.server.socket, server_side=True, do_handshake_on_connect=False
            )
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        """Stops the server for good (use down for a site that is unreachable)."""
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def reset(self):
        with self.lock:
            self.routes = {}
            self.requests = []
            self.reports = []

    # -- answers
    def answer(self, request):
        path = request.path.split("?")[0]
        if request.method == "POST" and path == "/__report":
            try:
                data = json.loads(request.body or b"null")
            except ValueError:
                data = {"raw": request.body.decode(errors="replace")}
            with self.lock:
                self.reports.append((request.host, data))
            return 204, {"Access-Control-Allow-Origin": "*"}, b""
        route = self.routes.get((request.host, path), self.routes.get(path))
        if route is None and self.fallback:
            route = self.fallback
        if route is None:
            return 404, {}, page("not found", title="Not found")
        if callable(route):
            return route(request)
        return route

    # -- queries
    def requests_for(self, host=None, path=None, method=None):
        with self.lock:
            found = list(self.requests)
        return [
            r
            for r in found
            if (host is None or r.host == host)
            and (path is None or r.path.split("?")[0] == path)
            and (method is None or r.method == method)
        ]

    def reports_of(self, kind, host=None):
        with self.lock:
            found = list(self.reports)
        return [
            data.get("data")
            for (h, data) in found
            if isinstance(data, dict) and data.get("kind") == kind and (host is None or h == host)
        ]

    def wait_report(self, kind, host=None, timeout=15.0):
        return wait_for(lambda: self.reports_of(kind, host), timeout, message=f"report {kind}")[0]


# --------------------------------------------------------------------------
# The release server of the updater's network tests (run.sh --exec): the
# tests write what it answers into a file and read what it received from
# another, so a test in any language can drive it.

LOG_LOCK = threading.Lock()


def log_request(path, port, scheme, method, target, headers):
    """Appends one request to a log of JSON lines: port, scheme, method,
    path (the request target) and headers (name/value pairs as sent)."""
    line = json.dumps({"port": port, "scheme": scheme, "method": method, "path": target,
                       "headers": [[k, v] for k, v in headers]}) + "\n"
    with LOG_LOCK, open(path, "a", encoding="utf-8") as f:
        f.write(line)


def file_routes(directory):
    """A fallback that answers from <directory>/routes.json, read again on
    every request: {"/path": {"status": 200, "body": "...", "headers": {...},
    "stall_ms": N, "cut": true, "chunk": N, "every_ms": N, "no_length": true,
    "length": N, "repeat": N}} (the query is ignored; the body is sent `repeat`
    times over; the others as StandIn describes)."""

    def answer(request):
        try:
            with open(os.path.join(directory, "routes.json"), encoding="utf-8") as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(request.path.split("?", 1)[0])
        if route is None:
            return 404, {}, "not found"
        body = route.get("body", "").encode() * int(route.get("repeat", 1))
        shape = {k: route[k] for k in ("stall_ms", "cut", "chunk", "every_ms", "no_length",
                                       "length") if route.get(k)}
        return int(route.get("status", 200)), route.get("headers", {}), body, shape

    return answer


def serve_silent(port):
    """Accepts connections on port and never reads or answers."""
    listener = socket.create_server(("127.0.0.1", port))
    held = []

    def run():
        while True:
            held.append(listener.accept()[0])

    threading.Thread(target=run, daemon=True).start()


def serve_proxy(port, log):
    """An HTTP proxy that tunnels CONNECT to the same port on 127.0.0.1."""
    listener = socket.create_server(("127.0.0.1", port))

    def relay(client):
        with client:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = client.recv(4096)
                if not chunk:
                    return
                data += chunk
            request_line = data.split(b"\r\n", 1)[0].decode("latin-1")
            parts = request_line.split(" ")
            log_request(log, port, "proxy", parts[0], request_line, [])
            if parts[0] != "CONNECT" or len(parts) < 2:
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            with socket.create_connection(("127.0.0.1", int(parts[1].rsplit(":", 1)[1]))) as upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                peers = {client: upstream, upstream: client}
                while True:
                    ready, _, _ = select.select(list(peers), [], [], 30)
                    if not ready:
                        return
                    for sock in ready:
                        chunk = sock.recv(65536)
                        if not chunk:
                            return
                        peers[sock].sendall(chunk)

    def run():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=relay, args=(conn,), daemon=True).start()

    threading.Thread(target=run, daemon=True).start()


def release_servers(directory):
    """Every listener of the release server, driven by files in directory:
    443 with the trusted certificate, 8443 with the untrusted CA's, 8444
    silent, 80 plain HTTP, 3128 a CONNECT proxy. Every request is logged to
    requests.jsonl; "ready" is written once all listen."""
    log = os.path.join(directory, "requests.jsonl")
    answer = file_routes(directory)
    StandIn(port=443, log=log, fallback=answer).start()
    StandIn(os.path.join(WORK, "untrusted-server.crt"), os.path.join(WORK, "untrusted-server.key"),
            port=8443, log=log, fallback=answer).start()
    StandIn(port=80, tls=False, log=log, fallback=answer).start()
    serve_silent(8444)
    serve_proxy(3128, log)
    with open(os.path.join(directory, "ready"), "w", encoding="utf-8") as f:
        f.write(str(os.getpid()))


def run_with_release_servers(command):
    """Runs command with the release servers listening; its exit status."""
    directory = os.path.join(WORK, "standin")
    os.mkdir(directory)
    release_servers(directory)
    env = dict(os.environ, VH_UPDATE_STANDIN=directory)
    try:
        status = subprocess.call(command, env=env)
        return 128 - status if status < 0 else status  # killed: as a shell reports it
    except OSError as e:
        print(f"e2e: cannot run {command[0]}: {e}", file=sys.stderr)
        return 127


# --------------------------------------------------------------------------
# The app in a window


def x(*args, check=False):
    result = subprocess.run(args, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed: {result.stderr}")
    return result.stdout


def armed_strip(run, kind, count=1, timeout=20):
    """The count-th strip of `kind` (from 1, counted over every run of the
    home) once its buttons take clicks."""
    def armed():
        lines = run.strips.entries()
        added = [i for i, l in enumerate(lines) if l["op"] == "add" and l["kind"] == kind]
        if len(added) < count:
            return None
        start = added[count - 1]
        ident = lines[start]["id"]
        found = None
        for line in lines[start:]:
            if line["id"] != ident:
                continue
            if line["op"] == "remove":
                break
            if line["op"] == "armed":
                found = line
        return found
    return wait_for(armed, timeout, message=f"strip {count} of {kind} armed")


def click_in_window(run, rect):
    """A real click in the middle of rect (x, y, width, height, in the window).
    The pointer comes in from outside: GTK places a pointer that enters anew
    at once, while one that stayed in the window as a widget appeared may not
    yet be known to be over it."""
    left, top, width, height = rect
    x("xdotool", "mousemove", "0", "0", "sleep", "0.2", "mousemove", "--window",
      str(run.window()), str(left + width // 2), str(top + height // 2), "sleep", "0.2",
      "click", "1", check=True)


def click_strip_button(run, kind, label, count=1):
    """Clicks the button `label` of the count-th strip of `kind` once armed."""
    strip = armed_strip(run, kind, count)
    button = [b for b in strip["buttons"] if b["label"] == label]
    if not button:
        raise AssertionError(f"no button {label} on {strip}")
    click_in_window(run, button[0]["rect"])
    return strip


def strip_borders(shot, column=8, height=300):
    """The rows of a window's screenshot where a strip's orange lower edge
    crosses the given column, within the top `height` rows."""
    out = x("convert", shot, "-crop", f"1x{height}+{column}+0", "+repage", "txt:-")
    rows = []
    for line in out.splitlines()[1:]:
        place, _, rest = line.partition(":")
        match = re.search(r"#([0-9A-Fa-f]{6})", rest)
        if match and match.group(1).upper() == "F39A2B":
            rows.append(int(place.split(",")[1]))
    return rows


def answer_box(dialogs, title, how, count=1):
    """Answers the count-th message box titled `title` (from 1) once it takes
    answers: how is "yes", "no" or "ok" (a real click on that button) or a
    key name (pressed in the box). The box is made the active window first:
    a box takes nothing for a moment each time it takes the keyboard."""
    def box_lines():
        lines = dialogs.entries()
        shows = [i for i, l in enumerate(lines) if l["op"] == "show" and l["title"] == title]
        return lines[shows[count - 1]:] if len(shows) >= count else None

    wait_for(box_lines, timeout=20, message=f"box {title}")
    window = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name", title).split(),
                      message="the box's window")[0]
    x("xdotool", "windowactivate", "--sync", window)
    wait_for(lambda: x("xdotool", "getactivewindow").strip() == window, message="the box active")

    def armed():
        lines = [l for l in box_lines() if l["title"] == title and l["op"] in ("focus", "armed")]
        return lines and lines[-1]["op"] == "armed" and lines[-1]

    line = wait_for(armed, timeout=20, message=f"box {title} armed")
    if how in ("yes", "no", "ok"):
        left, top, width, height = line[how + "_rect"]
        x("xdotool", "mousemove", "0", "0", "sleep", "0.2", "mousemove", str(left + width // 2),
          str(top + height // 2), "sleep", "0.2", "click", "1", check=True)
        return
    x("xdotool", "key", "--clearmodifiers", how, check=True)


class HookLog:
    """The JSON lines of a file: those of one kind in the shell's observer
    log (VH_E2E_LOG; each line names its kind under "seen", which is left
    out here), or every line of a file without kinds."""

    def __init__(self, path, seen=None):
        self.path = path
        self.seen = seen
        self.skipped = 0  # lines of this kind from before forget()

    def _lines(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                lines = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        if self.seen is None:
            return lines
        return [{k: v for k, v in line.items() if k != "seen"}
                for line in lines if line.get("seen") == self.seen]

    def forget(self):
        """From now on the lines so far are not seen."""
        self.skipped = len(self._lines())

    def entries(self, op=None):
        """Every line so far, or those whose "op" is op."""
        lines = self._lines()[self.skipped:]
        return [line for line in lines if op is None or line["op"] == op]

    def where(self, predicate):
        return [line for line in self.entries() if predicate(line)]

    def last(self):
        lines = self.entries()
        return lines[-1] if lines else None


class AppRun:
    """One run of the app with its own home folder (configuration, data,
    cache, runtime), so runs never see each other's state or instance lock.
    observe=False runs it as released, without the observer log (benchmarks)."""

    def __init__(self, binary="varnholt", home=None, env=None, user=None, observe=True):
        self.binary = os.path.join(BUILD, binary)
        self.observe = observe
        self.user = user  # run as this uid instead of the tester's own
        self.home = home or tempfile.mkdtemp(prefix="home.", dir=WORK)
        if user is not None:
            os.chmod(WORK, 0o755)
            os.chown(self.home, user, user)
        self.extra_env = env or {}
        self.process = None
        self.stdout_path = os.path.join(self.home, "stdout.log")
        self.stderr_path = os.path.join(self.home, "stderr.log")
        # What the shell reports to its observer, one kind per reader.
        self.observer_log = os.path.join(self.home, "e2e.log")
        # The window as GTK sees it (the only view of it on Wayland).
        self.window_log = self.hook_log("window")
        # The strips over the top of the game.
        self.strips = self.hook_log("strip")

    @property
    def config_dir(self):
        return os.path.join(self.home, ".config", "com.varnholt.desktop")

    @property
    def state_file(self):
        return os.path.join(self.config_dir, "window.json")

    def environment(self):
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        if self.user is not None:
            os.chown(runtime, self.user, self.user)
        env = {name: os.environ[name] for name in DESKTOP_ENV if name in os.environ}
        env.update({
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "VARNHOLT_UPDATE": "0",
            "LANG": "C.UTF-8",
        })
        if self.observe:
            env["VH_E2E_LOG"] = self.observer_log
        for name, value in self.extra_env.items():
            if value is None:
                env.pop(name, None)  # unset for this run
            else:
                env[name] = value
        return env

    def start(self, new_group=False):
        """new_group: the app leads a process group of its own (as in a
        desktop session's scope), which a test can signal whole."""
        self.stdout = open(self.stdout_path, "wb")
        self.stderr = open(self.stderr_path, "wb")
        command = [self.binary]
        if self.user is not None:
            command = ["setpriv", f"--reuid={self.user}", f"--regid={self.user}", "--clear-groups"] + command
        self.process = subprocess.Popen(
            command, env=self.environment(), stdout=self.stdout, stderr=self.stderr,
            process_group=0 if new_group else None
        )
        return self

    def run_again(self, timeout=10, env=None):
        """Starts a second process with the same home; returns (status, seconds).
        env: variables to change, a value of None removes one."""
        environment = self.environment()
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        begin = time.monotonic()
        result = subprocess.run([self.binary], env=environment, capture_output=True, timeout=timeout)
        return result.returncode, time.monotonic() - begin

    def hook_log(self, seen):
        """The reader of the reports of kind `seen` ("dialog", "progress",
        "menu", "permission", "download", "window", "start", "page") in this
        run's observer log."""
        return HookLog(self.observer_log, seen)

    def output(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode(errors="replace")

    def errors(self):
        with open(self.stderr_path, "rb") as f:
            text = f.read().decode(errors="replace")
        # The sandboxed web process says so when the session has no
        # accessibility bus (the tests' sessions have none), and on Wayland
        # that it has no settings portal (its toolkit takes the sandbox for
        # a Flatpak one and asks the session bus, which it has not).
        return re.sub(r"\n?(\*\* )?\(WebKitWebProcess:\d+\): (Gdk-)?WARNING \*\*: [\d:.]+: "
                      r"(Can't connect to a11y bus|Settings portal not found): [^\n]*\n", "", text)

    def windows(self):
        """Visible top-level windows of this process."""
        if not self.process:
            return []
        # setpriv execs the app in place, so the pid is the app's in any case.
        out = x("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name", ".")
        # Not the web view's own helper windows (5x5 off screen on some window managers).
        return [int(w) for w in out.split() if self._sized(int(w))]

    @staticmethod
    def _sized(window):
        out = x("xwininfo", "-id", str(window))
        size = [int(line.split(":")[1]) for line in out.splitlines()
                if line.strip().startswith(("Width:", "Height:"))]
        return len(size) == 2 and min(size) > 20

    def window(self, timeout=15):
        """The main window (remembered once seen, so it is found while minimized too)."""
        def main():
            windows = self.windows()
            # The main window by its role, where a window manager shows others.
            for window in windows:
                if '"main"' in x("xprop", "-id", str(window), "WM_WINDOW_ROLE"):
                    return window
            return None

        if getattr(self, "_window", None) is None:
            self._window = wait_for(main, timeout, message="the app's window")
        return self._window

    def wm_state(self):
        out = x("xprop", "-id", str(self.window()), "_NET_WM_STATE")
        return {
            name
            for name in ("FULLSCREEN", "MAXIMIZED_VERT", "MAXIMIZED_HORZ", "HIDDEN")
            if f"_NET_WM_STATE_{name}" in out
        }

    def title(self):
        return x("xdotool", "getwindowname", str(self.window())).strip()

    def geometry(self):
        """Inner (client) geometry: x, y, width, height."""
        out = x("xwininfo", "-id", str(self.window()))
        values = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return (
            values["Absolute upper-left X"],
            values["Absolute upper-left Y"],
            values["Width"],
            values["Height"],
        )

    def focus(self):
        window = self.window()
        x("xdotool", "windowactivate", "--sync", str(window))
        x("xdotool", "windowfocus", "--sync", str(window))
        return window

    def key(self, *keys):
        """Presses keys (xdotool names, e.g. F11, alt+Return) in the focused window."""
        self.focus()
        x("xdotool", "key", "--clearmodifiers", *keys, check=True)

    def close(self, timeout=10):
        """Closes the window as the user does (the window manager's close)."""
        x("wmctrl", "-i", "-c", hex(self.window()), check=True)
        return self.wait(timeout)

    def wait(self, timeout=10):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in ("stdout", "stderr"):
            if hasattr(self, stream):
                getattr(self, stream).close()

    def state(self):
        with open(self.state_file, "rb") as f:
            return f.read()


# --------------------------------------------------------------------------
# What differs between desktops: pressing keys, the window's modes and
# rectangle, the monitors, maximizing and closing as the desktop does.


def monitors():
    """The monitors as logical rectangles (x, y, width, height)."""
    if WAYLAND:
        return [(0, 0, 1600, 1000)]
    rects = []
    for line in x("xrandr", "--listmonitors").splitlines()[1:]:
        # " 0: +*VNC-0 1920/508x1080/286+0+0  VNC-0"
        size, left, top = line.split()[2].split("+")
        width, height = (int(part.split("/")[0]) for part in size.split("x"))
        rects.append(tuple(v // SCALE for v in (int(left), int(top), width, height)))
    return rects


def set_monitors(*screens):
    """Makes Xvnc's outputs these screens ("WxH+X+Y"), as a VNC client that
    resizes its desktop does; each becomes a RandR monitor."""
    layout = []
    for screen in screens:
        size, left, top = screen.split("+")
        width, height = (int(v) for v in size.split("x"))
        layout.append((int(left), int(top), width, height))
    conn = socket.socket(socket.AF_UNIX)
    conn.connect(os.environ["VH_E2E_VNC"])

    def read(count):
        data = b""
        while len(data) < count:
            chunk = conn.recv(count - len(data))
            if not chunk:
                raise AssertionError("Xvnc hung up")
            data += chunk
        return data

    with conn:
        read(12)
        conn.sendall(b"RFB 003.008\n")
        read(read(1)[0])  # security types: the server offers None only
        conn.sendall(b"\x01")
        if read(4) != b"\0\0\0\0":
            raise AssertionError("Xvnc refused the connection")
        conn.sendall(b"\x01")  # shared
        read(4 + 16)
        read(struct.unpack(">I", read(4))[0])
        # SetEncodings: raw and the extended desktop size, then SetDesktopSize.
        conn.sendall(struct.pack(">BBHii", 2, 0, 2, 0, -308))
        right = max(left + width for left, _, width, _ in layout)
        bottom = max(top + height for _, top, _, height in layout)
        message = struct.pack(">BBHHBB", 251, 0, right, bottom, len(layout), 0)
        for number, (left, top, width, height) in enumerate(layout, 1):
            message += struct.pack(">IHHHHI", number, left, top, width, height, 0)
        conn.sendall(message)
        wanted = sorted((left, top, width, height) for left, top, width, height in layout)
        wait_for(lambda: sorted(monitors()) == wanted, message=f"monitors {wanted}")


def window_state(run):
    """The window's modes as the desktop shows them: a set of "fullscreen",
    "maximized", "hidden" and "focused"."""
    if WAYLAND:
        line = run.window_log.last() or {}
        names = {"iconified": "hidden"}
        return {names.get(name, name) for name in line.get("state", [])}
    names = {"FULLSCREEN": "fullscreen", "HIDDEN": "hidden"}
    wm = run.wm_state()
    state = {names[name] for name in wm if name in names}
    if {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= wm:
        state.add("maximized")
    active = x("xprop", "-root", "_NET_ACTIVE_WINDOW").split()[-1]
    if (active.startswith("0x") and int(active, 16) == run.window()) or \
            "_NET_WM_STATE_FOCUSED" in x("xprop", "-id", str(run.window()), "_NET_WM_STATE"):
        state.add("focused")
    return state


def frame_extents(run):
    out = x("xprop", "-id", str(run.window()), "_NET_FRAME_EXTENTS")
    if "=" not in out:
        return (0, 0, 0, 0)
    return tuple(int(v) for v in out.split("=")[1].split(","))


def window_rect(run):
    """The outer top-left corner and the inner size in logical pixels, as the
    app records them; on Wayland the corner is None (no client learns it)."""
    if WAYLAND:
        line = run.window_log.last() or {}
        return (None, None, line.get("width"), line.get("height"))
    left, _, top, _ = frame_extents(run)
    inner_x, inner_y, width, height = run.geometry()
    return tuple(v // SCALE for v in (inner_x - left, inner_y - top, width, height))


def window_shown(run):
    """Whether the main window is on the screen yet."""
    if WAYLAND:
        return run.window_log.last() is not None
    return bool(run.windows())


# xdotool key names and their keysyms, for the compositors that take keysyms.
KEYSYMS = {
    "alt": 0xFFE9, "ctrl": 0xFFE3, "shift": 0xFFE1, "super": 0xFFEB, "Return": 0xFF0D,
    "Escape": 0xFF1B, "F4": 0xFFC1, "F5": 0xFFC2, "F11": 0xFFC8, "Up": 0xFF52, "Down": 0xFF54,
}
# python3-gi lives in Debian's own Python, whichever python3 runs the tests.
SYSTEM_PYTHON = "/usr/bin/python3"

# Holds one session of mutter's remote-desktop service (it ends with its
# caller's bus connection) and presses the keysyms of each line it reads, on
# the compositor's own virtual keyboard.
MUTTER_KEYS = """
import sys, time
from gi.repository import Gio, GLib
bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
def call(path, interface, method, args=None):
    return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args, None,
                         Gio.DBusCallFlags.NONE, 5000, None)
session = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
               "CreateSession").unpack()[0]
iface = "org.gnome.Mutter.RemoteDesktop.Session"
call(session, iface, "Start")
# The first key of a new virtual keyboard only introduces it to the clients
# (they get its keymap): let that be a Shift, which no shortcut uses alone.
for pressed in (True, False):
    call(session, iface, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (0xFFE1, pressed)))
    time.sleep(0.03)
for line in sys.stdin:
    syms = [int(v) for v in line.split()]
    for sym in syms:
        call(session, iface, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (sym, True)))
        time.sleep(0.03)
    for sym in reversed(syms):
        call(session, iface, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (sym, False)))
        time.sleep(0.03)
    print("ok", flush=True)
"""
# The input helpers of the compositors, made at the first key.
_input = {}


def _mutter_keys(combo):
    if "helper" not in _input:
        _input["helper"] = subprocess.Popen(
            [SYSTEM_PYTHON, "-c", MUTTER_KEYS, os.environ["DBUS_SESSION_BUS_ADDRESS"]],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    helper = _input["helper"]
    syms = [KEYSYMS.get(name) or ord(name) for name in combo.split("+")]
    helper.stdin.write(" ".join(str(sym) for sym in syms) + "\n")
    helper.stdin.flush()
    if helper.stdout.readline().strip() != "ok":
        raise AssertionError(f"mutter took no keys ({combo})")


class KWinFakeInput:
    """KWin's fake-input protocol (org_kde_kwin_fake_input), spoken over the
    Wayland socket by hand: KWin offers no virtual keyboard to other clients,
    and this is how its own tools inject keys. Key codes are evdev's."""

    KEYBOARD_KEY = 10  # request opcodes: authenticate 0 ... keyboard_key 10

    def __init__(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.environ["WAYLAND_DISPLAY"])
        self.buffer = b""
        self.send(1, 1, struct.pack("<I", 2))  # wl_display.get_registry -> 2
        self.send(1, 0, struct.pack("<I", 3))  # wl_display.sync -> 3
        offered = None
        while True:
            sender, opcode, body = self.event()
            if sender == 2 and opcode == 0:  # wl_registry.global
                name = struct.unpack_from("<I", body)[0]
                interface = self.string(body, 4)
                if interface == "org_kde_kwin_fake_input":
                    offered = name
            elif sender == 3:
                break
        if offered is None:
            raise AssertionError("KWin offers no fake input")
        # wl_registry.bind(name, interface, version 4, new id 4)
        self.send(2, 0, struct.pack("<I", offered) + self.pack_string("org_kde_kwin_fake_input")
                  + struct.pack("<II", 4, 4))
        self.send(4, 0, self.pack_string("Varnholt e2e") + self.pack_string("test keys"))
        self.next_id = 5

    def round_trip(self):
        """Returns once KWin has read everything sent so far."""
        callback, self.next_id = self.next_id, self.next_id + 1
        self.send(1, 0, struct.pack("<I", callback))
        while self.event()[0] != callback:
            pass

    @staticmethod
    def pack_string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    @staticmethod
    def string(body, offset):
        length = struct.unpack_from("<I", body, offset)[0]
        return body[offset + 4:offset + 4 + length - 1].decode()

    def send(self, target, opcode, body):
        self.sock.sendall(struct.pack("<II", target, (8 + len(body)) << 16 | opcode) + body)

    def event(self):
        while True:
            if len(self.buffer) >= 8:
                sender, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) >= size:
                    body, self.buffer = self.buffer[8:size], self.buffer[size:]
                    return sender, word & 0xFFFF, body
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("KWin hung up")
            self.buffer += chunk

    def key(self, code, pressed):
        self.send(4, self.KEYBOARD_KEY, struct.pack("<II", code, 1 if pressed else 0))


# evdev key codes for KWin (X key codes less 8).
EVDEV = {
    "alt": 56, "ctrl": 29, "shift": 42, "super": 125, "Return": 28, "Escape": 1, "F4": 62,
    "F5": 63, "F11": 87, "Up": 103, "Down": 108, "Prior": 104, "Next": 109, "r": 19, "m": 50,
}


def _kwin_keys(combo):
    if "kwin" not in _input:
        _input["kwin"] = KWinFakeInput()
    device = _input["kwin"]
    codes = [EVDEV[name] for name in combo.split("+")]
    for code in codes:
        device.key(code, True)
        time.sleep(0.02)
    for code in reversed(codes):
        device.key(code, False)
        time.sleep(0.02)
    device.round_trip()


def _weston_window():
    def find():
        for line in x("xwininfo", "-root", "-children").splitlines():
            if '"Weston Compositor' in line:
                return int(line.split()[0], 16)
        return None

    return wait_for(find, message="weston's window")


def press(run, *combos):
    """Presses keys (xdotool names: F11, alt+Return, ctrl+r) as real key
    events in the app's window."""
    if DESKTOP == "mutter":
        for combo in combos:
            _mutter_keys(combo)
    elif DESKTOP == "kwin":
        for combo in combos:
            _kwin_keys(combo)
    elif DESKTOP == "weston":
        # Weston forwards what its X11 window gets to the focused client. A
        # focus change reaches the page as a blur, so only when needed.
        weston = _weston_window()
        if x("xdotool", "getwindowfocus").strip() != str(weston):
            x("xdotool", "windowfocus", "--sync", str(weston), check=True)
            wait_for(lambda: "focused" in window_state(run), message="the window focused")
        x("xdotool", "key", "--clearmodifiers", *combos, check=True)
    else:
        run.key(*combos)


def _double_click_title(run):
    left, _, top, _ = frame_extents(run)
    inner_x, inner_y, width, _ = run.geometry()
    x("xdotool", "mousemove", "--sync", str(inner_x + width // 2), str(inner_y - max(top // 2, 1)),
      "click", "--repeat", "2", "--delay", "100", "1", check=True)


# The compositors' own keys; X11 window managers take a double-click on the
# title bar.
MAXIMIZE_KEYS = {"mutter": "super+Up", "kwin": "super+Prior", "weston": "super+shift+m"}
UNMAXIMIZE_KEYS = {"mutter": "super+Down", "kwin": "super+Prior", "weston": "super+shift+m"}


def maximize(run):
    """Maximizes the window as a user does on this desktop: a double-click on
    the title bar, or the compositor's key."""
    if DESKTOP in MAXIMIZE_KEYS:
        press(run, MAXIMIZE_KEYS[DESKTOP])
    else:
        _double_click_title(run)


def unmaximize(run):
    if DESKTOP in UNMAXIMIZE_KEYS:
        press(run, UNMAXIMIZE_KEYS[DESKTOP])
    else:
        _double_click_title(run)


def close_window(run, timeout=10):
    """Closes the window as the desktop does; the app's exit status."""
    if DESKTOP in ("mutter", "kwin"):
        # The compositor's close key acts on the focused window.
        wait_for(lambda: "focused" in window_state(run), message="the window focused")
        press(run, "alt+F4")
    elif DESKTOP == "weston":
        # Weston has no close key nor any other outside close; SIGTERM closes
        # the window as its close box does.
        run.process.send_signal(signal.SIGTERM)
    else:
        x("wmctrl", "-i", "-c", hex(run.window()), check=True)
    return run.wait(timeout)


def move_pointer(x_pos, y_pos):
    if not WAYLAND:
        x("xdotool", "mousemove", "--sync", str(x_pos * SCALE), str(y_pos * SCALE), check=True)


def other_window(title="Other"):
    """Another program's window, which takes the focus; stop it with terminate()."""
    script = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk;"
              f"w = Gtk.Window(title={title!r}); w.set_default_size(400, 300);"
              "w.connect('destroy', Gtk.main_quit); w.show_all(); w.present(); Gtk.main()")
    env = {name: os.environ[name] for name in DESKTOP_ENV if name in os.environ}
    env.update(PATH=os.environ.get("PATH", "/usr/bin:/bin"), HOME=WORK,
               XDG_RUNTIME_DIR=os.path.join(WORK, "xdg"))
    other = subprocess.Popen([SYSTEM_PYTHON, "-c", script], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not WAYLAND:
        # As a player who clicks it: some window managers (xfwm4) keep the
        # focus where the user last was when a window opens.
        found = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--pid", str(other.pid),
                                   "--name", f"^{title}$").split(), timeout=20,
                         message="the other window")
        x("xdotool", "windowactivate", "--sync", found[0], check=True)
    return other


def screenshot(path):
    x("import", "-window", "root", path, check=True)
    return path


def colour_pixels(path, rgb_hex):
    """How many pixels of the screenshot have exactly this colour."""
    out = x("convert", path, "-format", "%c", "histogram:info:-")
    wanted = "#" + rgb_hex.upper().lstrip("#")
    for line in out.splitlines():
        if wanted in line.upper():
            return int(line.strip().split(":")[0])
    return 0


def colour_box(path, rgb_hex):
    """Bounding box (x, y, width, height) of the pixels of this colour, or None."""
    out = x("convert", path, "-fill", "black", "+opaque", "#" + rgb_hex.lstrip("#"),
            "-format", "%@", "info:").strip()
    try:
        size, left, top = out.split("+")[0], int(out.split("+")[1]), int(out.split("+")[2])
        width, height = (int(v) for v in size.split("x"))
    except (ValueError, IndexError):
        return None
    return (left, top, width, height) if width > 1 and height > 1 else None


def click(x_pos, y_pos):
    x("xdotool", "mousemove", "--sync", str(x_pos), str(y_pos), "click", "1", check=True)


class AppTestCase(unittest.TestCase):
    """Base for end-to-end tests: one stand-in for the class, fresh routes
    and a fresh app home for each test."""

    standin = None

    @classmethod
    def setUpClass(cls):
        if not BUILD or not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
            raise RuntimeError("run the end-to-end tests through tests/e2e/run.sh")
        cls.standin = StandIn().start()

    @classmethod
    def tearDownClass(cls):
        if cls.standin:
            cls.standin.stop()

    def setUp(self):
        self.standin.reset()
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.stop()
        # No window of a run may outlive its test.
        time.sleep(0.2)

    def app(self, binary="varnholt", **kwargs):
        run = AppRun(binary, **kwargs)
        self.runs.append(run)
        return run


DEMO_GAME = page(
    "<style>a{color:#f39a2b}</style>"
    "<div style='font:20px system-ui;padding:40px;color:#f3e7d3;background:#1b1712;height:100vh'>"
    "<h1>Varnholt (stand-in game site)</h1>"
    "<p>This page is served by the local stand-in. Try F11, Alt+Enter, Escape, F5 and a lone Alt.</p>"
    "<p>User agent: <code id='ua'></code></p>"
    "<p><a href='https://other.example/'>A link to another site</a> opens in your browser.</p>"
    "<script>document.getElementById('ua').textContent = navigator.userAgent;</script></div>",
    title="Varnholt",
)


def demo():
    """Serves a stand-in game site and runs the app on the caller's display,
    with a scratch home of its own (removed afterwards with the rest of the
    namespace's folder), so that nothing of the caller's changes."""
    standin = StandIn().start()
    standin.routes["/play"] = (200, {}, DEMO_GAME)
    home = tempfile.mkdtemp(prefix="demo-home.", dir=WORK)
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    env.setdefault("VARNHOLT_UPDATE", "0")
    # The display, sound and bus of the caller's session, found where they
    # were before the home and runtime folders moved.
    caller_runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    caller_home = os.environ.get("HOME", "")
    if "XAUTHORITY" not in env and caller_home and os.path.exists(caller_home + "/.Xauthority"):
        env["XAUTHORITY"] = caller_home + "/.Xauthority"
    wayland = env.get("WAYLAND_DISPLAY", "")
    if wayland and not wayland.startswith("/") and caller_runtime:
        env["WAYLAND_DISPLAY"] = os.path.join(caller_runtime, wayland)
    pulse = os.path.join(caller_runtime, "pulse", "native") if caller_runtime else ""
    if "PULSE_SERVER" not in env and pulse and os.path.exists(pulse):
        env["PULSE_SERVER"] = "unix:" + pulse
    bus = os.path.join(caller_runtime, "bus") if caller_runtime else ""
    if "DBUS_SESSION_BUS_ADDRESS" not in env and bus and os.path.exists(bus):
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_RUNTIME_DIR": runtime})
    print("stand-in game site at https://varnholt.example/play; close the window to end")
    print("(the app runs as root here: a link to another site cannot open your browser, "
          "which refuses to start as root)")
    status = subprocess.call([os.path.join(BUILD, "varnholt")], env=env)
    standin.stop()
    return status


if __name__ == "__main__":
    if sys.argv[1:] == ["--demo"]:
        sys.exit(demo())
    elif sys.argv[1:2] == ["--monitors"] and sys.argv[2:]:
        set_monitors(*sys.argv[2:])
    elif sys.argv[1:2] == ["--exec"] and sys.argv[2:]:
        sys.exit(run_with_release_servers(sys.argv[2:]))
    else:
        sys.exit("usage: harness.py --demo | --exec COMMAND [ARGS] | --monitors WxH+X+Y... "
                 "(through run.sh)")
