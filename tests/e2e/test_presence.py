"""Chat presence end to end: the release app in a real window, a stand-in
game page calling desk_presence, and a stand-in of the chat client on a
real Unix socket in the app's own runtime folder."""

import json
import os
import queue
import re
import socket
import struct
import subprocess
import tempfile
import threading
import time

from harness import REPORT_JS, SOURCE, WORK, AppTestCase, page, wait_for

# The flood's texts, details and state: 30 KB each (the bridge takes 64 KiB
# of arguments), with a three-byte character where the chat client's
# 128-character limit cuts the page's "NNNNNN-" + this text: its last byte
# would be the 130th.
FLOOD_TEXT = "x" * 120 + "ไ" + "y" * (30 * 1024)

NOBODY = 65534

# Another user's listener: a queue of 0, filled by a connection of its own,
# that it never accepts.
SQUATTER = """
import os, socket, sys
path = sys.argv[1]
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
os.chmod(path, 0o777)
listener.listen(0)
held = []
while True:
    knock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    knock.setblocking(False)
    try:
        knock.connect(path)
    except BlockingIOError:
        break
    held.append(knock)
print("ready", len(held), flush=True)
sys.stdin.read()
"""

THAI_DETAILS = "ในเมือง"
THAI_STATE = "กำลังเล่น"


class ChatStandIn:
    """The chat client's socket at one index: records every frame it reads
    on each connection and answers each with a frame of its own, as the
    client does. Its sending buffer is as small as the kernel allows, so an
    app that never reads the answers blocks it within a few frames."""

    def __init__(self, folder, index=3, reply_size=600):
        self.path = os.path.join(folder, f"discord-ipc-{index}")
        self.reply_size = reply_size
        self.cond = threading.Condition()
        self.connections = []
        self.reply_blocked = False
        self.listener = None

    def start(self):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.path)
        listener.listen(4)
        listener.settimeout(0.1)
        self.listener = listener
        threading.Thread(target=self._accept, args=(listener,), daemon=True).start()
        return self

    def stop(self):
        """The client quits: no more listening, every connection closed."""
        listener, self.listener = self.listener, None
        if listener is None:
            return
        listener.close()
        os.unlink(self.path)
        with self.cond:
            for record in self.connections:
                try:
                    record["sock"].shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def _accept(self, listener):
        while self.listener is listener:
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(None)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1)
            record = {"sock": conn, "frames": [], "closed": False}
            with self.cond:
                self.connections.append(record)
                self.cond.notify_all()
            threading.Thread(target=self._serve, args=(record,), daemon=True).start()

    @staticmethod
    def _read(conn, size):
        data = b""
        while len(data) < size:
            chunk = conn.recv(size - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def _serve(self, record):
        conn = record["sock"]
        replying = True
        try:
            while True:
                header = self._read(conn, 8)
                if header is None:
                    break
                opcode, length = struct.unpack("<II", header)
                payload = self._read(conn, length) if length else b""
                if payload is None:
                    break
                with self.cond:
                    record["frames"].append((time.monotonic(), header, payload))
                    self.cond.notify_all()
                if not replying:
                    continue
                answer = json.dumps({"cmd": "DISPATCH" if opcode == 0 else "SET_ACTIVITY",
                                     "data": {"pad": "x" * self.reply_size}, "evt": None}).encode()
                conn.settimeout(3)
                try:
                    conn.sendall(struct.pack("<II", 1, len(answer)) + answer)
                except socket.timeout:
                    with self.cond:
                        self.reply_blocked = True
                    replying = False
                except OSError:
                    # The app closed its end: what it wrote last is still
                    # there to be read.
                    replying = False
                conn.settimeout(None)
        except OSError as error:
            record["error"] = error
        conn.close()
        with self.cond:
            record["closed"] = True
            self.cond.notify_all()

    def wait(self, predicate, timeout, message):
        with self.cond:
            if not self.cond.wait_for(lambda: predicate(self.connections), timeout):
                raise AssertionError(f"timed out after {timeout}s waiting for {message}")


def activity_of(payload):
    return json.loads(payload)["args"]["activity"]


# Takes commands from the test (a long poll on its own host) and reports
# what the bridge answered and how long it took.
GAME = page(
    REPORT_JS
    + """
<script>
async function serve() {
  for (;;) {
    var cmd;
    try {
      cmd = await (await fetch('/__next', {cache: 'no-store'})).json();
    } catch (e) {
      await new Promise(function (r) { setTimeout(r, 200); });
      continue;
    }
    if (cmd.kind === 'none') continue;
    if (cmd.kind === 'flood') {
      // As fast as the bridge answers, each call with the given texts.
      var begin = performance.now(), calls = 0;
      while (performance.now() - begin < cmd.args.ms) {
        await window.__deskBridge.invoke('desk_presence', {
          details: String(calls).padStart(6, '0') + '-' + cmd.args.text, state: cmd.args.text});
        calls++;
      }
      await report('done', {id: cmd.id, out: ['ok', calls], ms: performance.now() - begin});
      continue;
    }
    var name = cmd.kind === 'ping' ? 'desk_lang' : 'desk_presence';
    var t0 = performance.now(), out;
    try {
      out = ['ok', await window.__deskBridge.invoke(name, cmd.args)];
    } catch (e) {
      out = ['rejected', String(e)];
    }
    await report('done', {id: cmd.id, out: out, ms: performance.now() - t0});
  }
}
addEventListener('load', serve);
</script>""",
    title="Varnholt",
)


class Presence(AppTestCase):
    def setUp(self):
        super().setUp()
        self.commands = queue.Queue()
        self.next_id = 0

        def next_command(request):
            try:
                command = self.commands.get(timeout=5)
            except queue.Empty:
                command = {"kind": "none"}
            return 200, {"Content-Type": "application/json"}, json.dumps(command)

        self.standin.routes["/play"] = (200, {}, GAME)
        self.standin.routes["/__next"] = next_command

    def page_call(self, kind, args=None, timeout=10):
        """Has the game page call the bridge; returns its report."""
        self.next_id += 1
        ident = self.next_id
        self.commands.put({"kind": kind, "id": ident, "args": args or {}})
        found = wait_for(
            lambda: [d for d in self.standin.reports_of("done") if d["id"] == ident],
            timeout,
            message=f"the page's call {kind} {args}",
        )
        return found[0]

    def test_activity_through_quit_return_and_off(self):
        with open(os.path.join(SOURCE, "src/presence/presence.json"), "rb") as f:
            client_id = json.load(f)["applicationId"]
        run = self.app()
        runtime = os.path.join(run.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        chat = ChatStandIn(runtime, index=3).start()
        self.addCleanup(chat.stop)
        run.start()

        # The page sets the activity: handshake, then the page's Thai texts.
        args = {"details": THAI_DETAILS, "state": THAI_STATE, "start": 1700000000000}
        try:
            first_call = self.page_call("presence", args, timeout=30)
        except AssertionError:
            raise AssertionError(f"requests: {self.standin.requests_for()} "
                                 f"reports: {self.standin.reports} errors: {run.errors()}")
        self.assertEqual(first_call["out"], ["ok", None])
        chat.wait(lambda c: c and len(c[0]["frames"]) >= 2, 10, "handshake and activity")
        first = chat.connections[0]["frames"]
        hello = json.dumps({"client_id": client_id, "v": 1}, separators=(",", ":")).encode()
        self.assertEqual(first[0][1] + first[0][2], struct.pack("<II", 0, len(hello)) + hello)
        _, header, payload = first[1]
        pattern = (
            '{"args":{"activity":{"assets":{"large_image":"logo","large_text":"%s"},'
            '"details":"%s","state":"%s","timestamps":{"start":1700000000000}},"pid":%d},'
            '"cmd":"SET_ACTIVITY","nonce":"([0-9]+)"}'
            % (THAI_DETAILS, THAI_DETAILS, THAI_STATE, run.process.pid)
        )
        match = re.fullmatch(pattern.encode(), payload)
        self.assertIsNotNone(match, payload.decode())
        self.assertEqual(header, struct.pack("<II", 1, len(payload)))
        self.assertLess(abs(int(match.group(1)) - time.time() * 1000), 60000)

        # A few resends, each answered: the answers must not pile up.
        chat.wait(lambda c: len(c[0]["frames"]) >= 5, 10, "resends")
        self.assertFalse(chat.reply_blocked, "the app left the client's answers unread")

        # The client quits; the page stays responsive meanwhile.
        quit_at = time.monotonic()
        chat.stop()
        chat.wait(lambda c: c[0]["closed"], 5, "the old connection to end")
        before = self.page_call("ping", {"lang": "zz"})
        self.assertEqual(before["out"], ["ok", None])
        self.assertLess(before["ms"], 2000)
        time.sleep(1.0)  # the app's next resend meets the closed connection
        chat.start()
        chat.wait(lambda c: len(c) >= 2 and len(c[1]["frames"]) >= 2, 20, "the reconnection")
        second = chat.connections[1]["frames"]
        self.assertEqual(second[0][2], hello)
        self.assertEqual(activity_of(second[1][2])["details"], THAI_DETAILS)
        back_after = second[1][0] - quit_at
        self.assertGreaterEqual(back_after, 15.0)
        self.assertLessEqual(back_after, 15.0 + 0.8 + 2.5)  # one resend, and a busy machine

        # Off: one clearing command, then the connection is closed.
        self.assertEqual(self.page_call("presence", {"on": False})["out"], ["ok", None])
        chat.wait(lambda c: c[1]["closed"], 5, "the connection to close")
        self.assertFalse(chat.reply_blocked, "the app left the client's answers unread")
        frames = [activity_of(p) for _, _, p in chat.connections[1]["frames"][1:]]
        self.assertIsNone(frames[-1], (chat.connections[1].get("error"), frames))
        self.assertEqual(frames.count(None), 1)
        self.assertTrue(all(f is None or f["details"] == THAI_DETAILS for f in frames))
        self.assertEqual(len(chat.connections), 2)
        self.assertIsNone(run.process.poll())

    def test_a_flooding_page_is_shown_at_its_newest_with_texts_cut_to_the_clients_limit(self):
        run = self.app()
        runtime = os.path.join(run.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        chat = ChatStandIn(runtime, index=0).start()
        self.addCleanup(chat.stop)
        run.start()
        self.assertEqual(self.page_call("presence", {"details": "start"}, timeout=30)["out"],
                         ["ok", None])
        chat.wait(lambda c: c and len(c[0]["frames"]) >= 2, 10, "the first activity")

        # Calls as fast as the page can make them, each with 60 KB of texts
        # whose 128th character is Thai (three bytes in UTF-8).
        flood = self.page_call("flood", {"ms": 6000, "text": FLOOD_TEXT}, timeout=60)
        self.assertEqual(flood["out"][0], "ok", flood)
        calls = flood["out"][1]
        self.assertGreater(calls, 20, "too few calls to make a backlog")
        issued = time.monotonic()
        self.assertEqual(self.page_call("presence", {"details": "final"})["out"], ["ok", None])

        # The newest activity is the next one written (at most the one being
        # written goes first), not the end of a backlog of every call.
        chat.wait(lambda c: any(activity_of(p)["details"] == "final"
                                for _, _, p in c[0]["frames"][1:]), 20, "the newest activity")
        after = [activity_of(p)["details"] for t, _, p in chat.connections[0]["frames"][1:]
                 if t >= issued]
        self.assertIn("final", after[:2], after[:5])

        # Every flood frame: details and state cut at 128 characters, the
        # Thai character whole, the calls in their order with most skipped.
        flooded = [activity_of(p) for _, _, p in chat.connections[0]["frames"][1:]]
        flooded = [a for a in flooded if a["details"] not in ("start", "final")]
        self.assertGreater(len(flooded), 0)
        numbers = []
        for activity in flooded:
            number, _, rest = activity["details"].partition("-")
            numbers.append(int(number))
            self.assertEqual(len(activity["details"]), 128)
            self.assertEqual(activity["details"], (number + "-" + FLOOD_TEXT)[:128])
            self.assertTrue(activity["details"].endswith("ไ"), activity["details"][-3:])
            self.assertEqual(activity["state"], FLOOD_TEXT[:128])
            self.assertEqual(activity["assets"]["large_text"], activity["details"])
        self.assertEqual(numbers, sorted(numbers))
        self.assertLess(len(set(numbers)), calls / 4)
        self.assertFalse(chat.reply_blocked, "the app left the client's answers unread")
        self.assertIsNone(run.process.poll())

    def test_a_full_socket_of_another_user_in_the_shared_folder_is_passed_over(self):
        # No runtime folder: the app looks in the temporary folder, shared by
        # every user, where another user listens under index 0 with a queue
        # of 0 that is already full. The player's client listens under 1.
        shared = tempfile.mkdtemp(prefix="shared-tmp.", dir=WORK)
        os.chmod(WORK, 0o755)
        os.chmod(shared, 0o1777)
        squatter = subprocess.Popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
             "python3", "-c", SQUATTER, os.path.join(shared, "discord-ipc-0")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(lambda: (squatter.kill(), squatter.wait(), squatter.stdin.close(),
                                 squatter.stdout.close()))
        self.assertTrue(squatter.stdout.readline().startswith(b"ready"))
        squat = os.path.join(shared, "discord-ipc-0")
        self.assertEqual(os.stat(squat).st_uid, NOBODY)
        # Full indeed: a connection that does not wait is turned away.
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        probe.setblocking(False)
        with self.assertRaises(BlockingIOError):
            probe.connect(squat)
        probe.close()

        chat = ChatStandIn(shared, index=1).start()
        self.addCleanup(chat.stop)
        run = self.app(env={"XDG_RUNTIME_DIR": None, "TMPDIR": shared})
        run.start()
        self.assertEqual(self.page_call("presence", {"details": "here"}, timeout=30)["out"],
                         ["ok", None])
        chat.wait(lambda c: c and len(c[0]["frames"]) >= 2, 20, "the player's own client")
        self.assertEqual(activity_of(chat.connections[0]["frames"][1][2])["details"], "here")
        self.assertIsNone(run.process.poll())
