"""The web view's renderer, chosen from the machine, end to end: what the
web process is started with."""

import os
import subprocess

from harness import AppTestCase, descendants, wait_for

VARIABLES = ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE",
             "WEBKIT_SKIA_ENABLE_CPU_RENDERING")



def web_process_environment(pid):
    """The renderer variables of the app's web process (the one that drew the game)."""
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().strip() != "WebKitWebProces":  # comm keeps 15 characters
                    continue
            with open(f"/proc/{child}/environ", "rb") as f:
                pairs = [item.decode().split("=", 1) for item in f.read().split(b"\0") if b"=" in item]
        except OSError:
            continue
        return {name: value for name, value in pairs if name in VARIABLES}
    return None


class RendererChoice(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A machine without a GPU, whatever this one has: its render nodes
        # are hidden inside the test's private mount namespace.
        cls.hidden = os.path.isdir("/dev/dri")
        if cls.hidden:
            subprocess.run(["mount", "-t", "tmpfs", "none", "/dev/dri"], check=True)

    @classmethod
    def tearDownClass(cls):
        if cls.hidden:
            subprocess.run(["umount", "/dev/dri"], check=True)
        super().tearDownClass()

    def test_the_cpu_path_without_a_gpu_and_the_users_own_setting_always_wins(self):
        cases = [
            ({}, {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}),
            ({"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}, {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}),
            ({"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}, {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
        ]
        for user, expected in cases:
            with self.subTest(user=user):
                run = self.app(env=user).start()
                found = wait_for(lambda: [web_process_environment(run.process.pid)]
                                 if web_process_environment(run.process.pid) is not None else None,
                                 timeout=20, message="the app's web process")
                self.assertEqual(found[0], expected)
                run.stop()
