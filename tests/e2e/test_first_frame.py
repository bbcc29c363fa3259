"""The window's first frames, read from the X server from exec on: the
launcher's look (its background and logo, full screen on a first run) from
the very first frame of the window until the game shows, with the logo
always at one place (no flash, no jump when the web view takes over).
Runs under openbox and under weston (nested in Xvfb, so it can be read)."""

import threading
import time

from harness import DESKTOP, AppTestCase, page
from screen import BACKGROUND, Screen, logo_rows, looks_like_launcher, near

GAME_BLUE = (0x20, 0x50, 0xA0)
GAME = page("<style>html, body { margin: 0; height: 100%; background: #2050a0; }</style>",
            title="Varnholt")


def shows_game(column):
    return sum(near(pixel, GAME_BLUE) for _, pixel in column) > len(column) // 2


def changed(before, column):
    """The part of the column that differs from before."""
    if len(before) != len(column):
        return 1.0
    return sum(a != b for a, b in zip(before, column)) / max(len(column), 1)


class Frames:
    """Columns of the screen, as fast as the server gives them, until stop()."""

    def __init__(self, screen):
        self.screen = screen
        self.taken = []
        self.running = True
        self.thread = threading.Thread(target=self._take, daemon=True)
        self.thread.start()

    def _take(self):
        while self.running:
            self.taken.append((time.monotonic(), self.screen.column()))

    def stop(self):
        self.running = False
        self.thread.join(timeout=10)
        return self.taken


class FirstFrame(AppTestCase):
    def test_the_first_frame_shows_the_launcher_and_nothing_else_comes_before_the_game(self):
        # The game answers late: the launcher stays up long enough for the web
        # view to have painted it and taken over.
        self.standin.routes["/play"] = lambda request: time.sleep(1.5) or (200, {}, GAME)
        screen = Screen()
        # The desktop at rest first (weston fades its desktop in when it starts).
        before = screen.column()
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            time.sleep(0.5)
            now, before = before, screen.column()
            if now == before:
                break
        self.assertFalse(any(near(pixel, BACKGROUND) for _, pixel in before),
                         f"the desktop ({DESKTOP}) shows the launcher's colour already")
        frames = Frames(screen)
        begin = time.monotonic()
        run = self.app().start()
        try:
            while time.monotonic() < begin + 30 and not (frames.taken and
                                                        shows_game(frames.taken[-1][1])):
                time.sleep(0.05)
        finally:
            taken = frames.stop()
            screen.close()
        self.assertIsNone(run.process.poll(), run.errors())
        self.assertTrue(taken and shows_game(taken[-1][1]), "the game never showed")
        # The window's frames: where most of the column changed (weston's
        # panel clock or a cursor change a few pixels of the desktop).
        window = [(at, column) for at, column in taken if changed(before, column) > 0.1]
        game_at = next(i for i, (_, column) in enumerate(window) if shows_game(column))
        launcher = window[:game_at]
        self.assertTrue(launcher, "the game came first")
        bad = [(round((at - begin) * 1000), n) for n, (at, column) in enumerate(launcher)
               if not looks_like_launcher(column)]
        self.assertEqual(bad, [], f"{len(bad)} of {len(launcher)} frames before the game are not "
                                  "the launcher's look (ms from exec, frame)")
        places = {logo_rows(column) for _, column in launcher}
        tops = sorted(top for top, _ in places)
        bottoms = sorted(bottom for _, bottom in places)
        self.assertLessEqual(tops[-1] - tops[0], 2, f"the logo moved: {sorted(places)}")
        self.assertLessEqual(bottoms[-1] - bottoms[0], 2, f"the logo moved: {sorted(places)}")
        # Long enough for the web view to have taken over from the first frame.
        self.assertGreater(launcher[-1][0] - launcher[0][0], 1.0)
        print(f"\n   first frame {round((launcher[0][0] - begin) * 1000)} ms after exec, "
              f"{len(launcher)} frames of the launcher, the game at "
              f"{round((window[game_at][0] - begin) * 1000)} ms", end=" ")
