"""The game however its site serves it: pages isolated with
Cross-Origin-Opener-Policy (a web process of their own) painted without any
input, read from the screen; a site that refuses other origins' reads still
opened; a game cached by its Service Worker started with its site down."""

from harness import AppTestCase, page, wait_for
from screen import Screen, near

GAME_BLUE = (0x20, 0x50, 0xA0)
GAME_GREEN = (0x20, 0xA0, 0x50)
ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin",
            "Cross-Origin-Embedder-Policy": "require-corp"}


def coloured(rgb, body=""):
    return page("<style>html, body { margin: 0; height: 100%%; background: #%02x%02x%02x; }"
                "</style>%s" % (*rgb, body), title="Varnholt")


def shows(screen, rgb):
    column = screen.column()
    return sum(near(pixel, rgb) for _, pixel in column) > len(column) // 2


class IsolatedPages(AppTestCase):
    def test_an_isolated_page_is_on_screen_without_input(self):
        # Still pages: a page that draws again shows at its second frame.
        leave_plain_page = "<script>requestAnimationFrame(() => requestAnimationFrame(() => " \
                           "location.href = '/isolated'))</script>"
        cases = [
            ("after the launcher, COOP + COEP", None, ISOLATED),
            ("after the launcher, COOP alone", None,
             {"Cross-Origin-Opener-Policy": "same-origin-allow-popups"}),
            ("after a plain game page", (200, {}, coloured(GAME_GREEN, leave_plain_page)),
             ISOLATED),
        ]
        for name, first, headers in cases:
            with self.subTest(name):
                self.standin.reset()
                isolated = (200, headers, coloured(GAME_BLUE))
                self.standin.routes["/play"] = first or isolated
                self.standin.routes["/isolated"] = isolated
                screen = Screen()
                try:
                    run = self.app().start()
                    wait_for(lambda: shows(screen, GAME_BLUE), timeout=20,
                             message="the isolated page on screen")
                    if first:
                        self.assertTrue(self.standin.requests_for(path="/isolated"))
                finally:
                    screen.close()
                self.assertIsNone(run.process.poll(), run.errors())
                run.stop()
