"""Start-up notification. Under X11 (openbox): the start-up id a desktop
launcher gives the app ends its busy feedback ("remove" on the root window)
when the window appears, and so does a second start's id, handed over to the
running window, which comes forward. Under mutter and kwin: the window uses
the activation token a launcher got from the compositor when it appears.
Neither reaches the processes the app starts. (A second start's token under
Wayland: test_desktops.)"""

import os
import time

from desktop_launcher import DesktopLauncher
from harness import (DESKTOP, WAYLAND, AppTestCase, descendants, other_window, wait_for,
                     window_state)

VARIABLES = (b"DESKTOP_STARTUP_ID=", b"XDG_ACTIVATION_TOKEN=")



def inherited(pid):
    """The activation variables in a process's environment."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            entries = f.read().split(b"\0")
    except OSError:
        return []
    return [entry.decode() for entry in entries if entry.startswith(VARIABLES)]


class StartupNotification(AppTestCase):
    def setUp(self):
        super().setUp()
        self.standin.routes["/play"] = lambda request: time.sleep(40) or (200, {}, "")
        self.messages = None
        if not WAYLAND:
            from screen import StartupMessages
            self.messages = StartupMessages()

    def tearDown(self):
        if self.messages:
            self.messages.stop()
        super().tearDown()

    def assert_nothing_inherited(self, run):
        # The web view's processes have started by now: nothing of this start's
        # ids in theirs (nor would a restart or the browser get them).
        children = descendants(run.process.pid)
        self.assertTrue(children, "the web view's processes")
        self.assertEqual({pid: inherited(pid) for pid in children if inherited(pid)}, {})

    def removed(self, startup_id):
        # Values may be quoted: remove: ID="..."
        return any(message.startswith("remove:") and
                   (f"ID={startup_id}" in message.split() or f'ID="{startup_id}"' in message)
                   for message in self.messages.seen())

    def test_the_start_up_ids_end_the_feedback_and_go_no_further(self):
        if DESKTOP in ("mutter", "kwin"):
            self.wayland_token_is_used()
            return
        self.assertFalse(WAYLAND, f"no start-up notification to see under {DESKTOP}")
        stamp = int(time.time()) & 0x7FFFFFFF
        first_id = f"vh-launcher/varnholt/1-0-e2e_TIME{stamp}"
        run = self.app(env={"DESKTOP_STARTUP_ID": first_id,
                            "XDG_ACTIVATION_TOKEN": "a-token-for-this-start-only"}).start()
        wait_for(lambda: self.standin.requests_for(path="/play"), timeout=30,
                 message="the launcher's request")
        wait_for(lambda: self.removed(first_id), timeout=10,
                 message=f"the remove message for the first start ({self.messages.seen()})")
        self.assert_nothing_inherited(run)

        # A second start from the launcher: its id ends with the hand-over,
        # and the window comes forward.
        other = other_window()
        try:
            wait_for(lambda: "focused" not in window_state(run), timeout=20,
                     message="another window focused")
            second_id = f"vh-launcher/varnholt/2-0-e2e_TIME{stamp + 1}"
            status, seconds = run.run_again(timeout=20, env={"DESKTOP_STARTUP_ID": second_id})
            self.assertEqual(status, 0)
            wait_for(lambda: self.removed(second_id), timeout=10,
                     message=f"the remove message for the second start ({self.messages.seen()})")
            wait_for(lambda: "focused" in window_state(run), timeout=10,
                     message="the window raised and focused")
        finally:
            other.terminate()
            other.wait(timeout=10)
        self.assertIsNone(run.process.poll(), "the first instance runs on")

    def wayland_token_is_used(self):
        launcher = DesktopLauncher()
        try:
            token = launcher.token(None)
            # The client's side of the protocol shows the token going back.
            run = self.app(env={"XDG_ACTIVATION_TOKEN": token, "DESKTOP_STARTUP_ID": "x11-id",
                                "WAYLAND_DEBUG": "client"}).start()
            wait_for(lambda: self.standin.requests_for(path="/play"), timeout=30,
                     message="the launcher's request")
            wait_for(lambda: f'.activate("{token}", wl_surface@' in run.errors(), timeout=10,
                     message="the token used for the window")
            wait_for(lambda: "focused" in window_state(run), timeout=10,
                     message="the window focused")
            self.assert_nothing_inherited(run)
        finally:
            launcher.terminate()
            launcher.wait(timeout=10)
