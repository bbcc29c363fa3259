#!/usr/bin/env python3
"""Release-server stand-in for the update tests.

Serves the routes the test wrote into <dir>/routes.json (read again on every
request) and appends every request it receives to <dir>/requests.jsonl.
Listens on several ports at once:
  --https PORT:CERT:KEY   HTTPS with that certificate (repeatable)
  --http PORT             plain HTTP
  --silent PORT           accepts connections and never answers
  --proxy PORT            HTTP proxy that tunnels CONNECT to 127.0.0.1
Writes <dir>/ready once every socket listens.

A route is {"status": 200, "body": "...", "headers": {"name": "value"},
"stall_ms": N, "cut": true, "repeat": N}; with stall_ms the status line,
headers and the first half of the body are sent, then the server waits N ms
before the rest; with cut the connection is closed after the first half; the
body is sent `repeat` times over (default once).
"""
import argparse
import http.server
import json
import os
import select
import socket
import ssl
import sys
import threading
import time

LOG_LOCK = threading.Lock()


def log(directory, entry):
    line = json.dumps(entry) + "\n"
    with LOG_LOCK:
        with open(os.path.join(directory, "requests.jsonl"), "a", encoding="utf-8") as f:
            f.write(line)


def make_handler(directory, port, scheme):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def setup(self):
            # The handshake runs here, on the request's own thread, so that a
            # client that gives up on the certificate cannot stall the others.
            if isinstance(self.request, ssl.SSLSocket):
                self.request.do_handshake()
            super().setup()

        def do_GET(self):
            log(directory, {
                "port": port,
                "scheme": scheme,
                "method": "GET",
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
            })
            try:
                with open(os.path.join(directory, "routes.json"), encoding="utf-8") as f:
                    routes = json.load(f)
            except FileNotFoundError:
                routes = {}
            route = routes.get(self.path.split("?", 1)[0])
            if route is None:
                route = {"status": 404, "body": "not found"}
            status = int(route.get("status", 200))
            body = route.get("body", "").encode("utf-8") * int(route.get("repeat", 1))
            self.send_response(status)
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if status != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status == 204:
                return
            if route.get("cut"):
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.request.close()
                return
            stall = int(route.get("stall_ms", 0))
            if stall:
                half = len(body) // 2
                self.wfile.write(body[:half])
                self.wfile.flush()
                time.sleep(stall / 1000)
                body = body[half:]
            self.wfile.write(body)

    return Handler


def serve_http(port, directory, context=None):
    scheme = "https" if context else "http"
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port),
                                             make_handler(directory, port, scheme))
    server.daemon_threads = True
    server.handle_error = lambda request, address: None
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def serve_silent(port):
    listener = socket.create_server(("127.0.0.1", port))
    held = []

    def run():
        while True:
            conn, _ = listener.accept()
            held.append(conn)  # kept open, never read or answered

    threading.Thread(target=run, daemon=True).start()


def serve_proxy(port, directory):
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
            log(directory, {"port": port, "scheme": "proxy", "method": request_line.split(" ")[0],
                            "path": request_line, "headers": []})
            parts = request_line.split(" ")
            if parts[0] != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            target_port = int(parts[1].rsplit(":", 1)[1])
            with socket.create_connection(("127.0.0.1", target_port)) as upstream:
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--https", action="append", default=[])
    parser.add_argument("--http", type=int, action="append", default=[])
    parser.add_argument("--silent", type=int, action="append", default=[])
    parser.add_argument("--proxy", type=int, action="append", default=[])
    args = parser.parse_args()
    for spec in args.https:
        port, cert, key = spec.split(":", 2)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        serve_http(int(port), args.dir, context)
    for port in args.http:
        serve_http(port, args.dir)
    for port in args.silent:
        serve_silent(port)
    for port in args.proxy:
        serve_proxy(port, args.dir)
    with open(os.path.join(args.dir, "ready"), "w", encoding="utf-8") as f:
        f.write(str(os.getpid()))
    sys.stdout.flush()
    threading.Event().wait()


if __name__ == "__main__":
    main()
