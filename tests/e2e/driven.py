"""A stand-in game page that the test drives: it asks its own host for the
next piece of script every 100 ms and runs it (at once, or inside the
handler of a real click on the button that covers the page or of a real
Enter key, where the player's gesture counts), reporting what the script's
promise gave."""

import json
import os
import subprocess
import threading

from harness import REPORT_JS, page, wait_for

DRIVE_JS = """
<script>
let pending = null;
async function perform(command) {
  let out;
  try {
    out = {ok: true, value: await (new Function('return (async function () {' + command.js +
                                                 '})();'))()};
  } catch (e) {
    out = {ok: false, error: String(e)};
  }
  await report('done', {id: command.id, out: out});
}
function press() {
  if (!pending) return;
  const command = pending;
  pending = null;
  perform(command);
}
async function poll() {
  try {
    const answer = await fetch('/__next', {cache: 'no-store'});
    const command = await answer.json();
    if (command.id !== undefined) {
      if (command.click) {
        pending = command;
        await report('armed', {id: command.id});
      } else {
        perform(command);
      }
    }
  } catch (e) {}
  setTimeout(poll, 100);
}
addEventListener('keydown', function (e) { if (e.key === 'Enter' && !e.altKey) press(); });
addEventListener('DOMContentLoaded', function () {
  document.getElementById('cover').addEventListener('click', press);
  report('ready', {url: location.href});
  poll();
});
</script>
"""

# Covers the page below the top 120 pixels (where the strips slide in).
COVER = ("<button id='cover' style='position:fixed;left:0;top:120px;width:100%;"
         "height:calc(100% - 120px);font-size:40px;background:#1b1712;color:#f3e7d3'>"
         "play</button>")


def page_ready(standin, run, before=0, timeout=30):
    """Waits for the game page's first report; a failure shows the app's errors."""
    try:
        wait_for(lambda: standin.reports_of("ready")[before:], timeout=timeout,
                 message="the game page")
    except AssertionError as e:
        raise AssertionError(f"{e}; the app said: {run.errors()[-3000:]}") from None


def sandbox_env():
    """With VH_E2E_SANDBOX=1, the app runs its web processes in the web
    view's sandbox (bubblewrap)."""
    return {"WEBKIT_FORCE_SANDBOX": "1"} if os.environ.get("VH_E2E_SANDBOX") == "1" else {}


def driven_page(body="", head="", title="Varnholt"):
    return page(REPORT_JS + DRIVE_JS + COVER + body, title=title, head=head)


class Driver:
    """Hands the page its commands through the stand-in's /__next route."""

    def __init__(self, standin, host=None):
        self.standin = standin
        self.host = host
        self.queue = []
        self.lock = threading.Lock()
        self.next_id = 0
        route = "/__next" if host is None else (host, "/__next")
        standin.routes[route] = self.hand_out

    def hand_out(self, request):
        with self.lock:
            command = self.queue.pop(0) if self.queue else {}
        return 200, {"Content-Type": "application/json"}, json.dumps(command)

    def send(self, js, click_at=None, gesture=None, timeout=30):
        """Runs js in the page (an async function's body); with click_at, a
        real click at that point of the screen runs it, with gesture (a
        function that presses Enter, say) that. Returns its value, or raises
        with the page's error."""
        with self.lock:
            self.next_id += 1
            ident = self.next_id
            armed = click_at is not None or gesture is not None
            self.queue.append({"id": ident, "js": js, "click": armed})
        if armed:
            wait_for(lambda: [d for d in self.standin.reports_of("armed", self.host)
                              if d["id"] == ident], timeout=10, message=f"command {ident} armed")
        if click_at is not None:
            # No --sync: it waits for a move, and the pointer may be there already.
            subprocess.run(["xdotool", "mousemove", str(click_at[0]), str(click_at[1]),
                            "sleep", "0.05", "click", "1"], check=True)
        elif gesture is not None:
            gesture()
        done = wait_for(lambda: [d for d in self.standin.reports_of("done", self.host)
                                 if d["id"] == ident], timeout=timeout,
                        message=f"command {ident}: {js[:60]}")[0]["out"]
        if not done["ok"]:
            raise AssertionError(f"the page failed: {done['error']} ({js[:80]})")
        return done["value"]
