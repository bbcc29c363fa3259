"""The game however its site serves it: pages isolated with
Cross-Origin-Opener-Policy (a web process of their own) painted without any
input, read from the screen; a site that refuses other origins' reads still
opened; a game cached by its Service Worker started with its site down."""

from harness import REPORT_JS, AppTestCase, close_window, page, stays, wait_for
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
                    # The last case's window gone from the screen (a nested
                    # compositor redraws its output when it gets to it).
                    wait_for(lambda: not shows(screen, GAME_BLUE), timeout=20,
                             message="the screen without the last case's page")
                    run = self.app().start()
                    wait_for(lambda: shows(screen, GAME_BLUE), timeout=20,
                             message="the isolated page on screen")
                    if first:
                        self.assertTrue(self.standin.requests_for(path="/isolated"))
                finally:
                    screen.close()
                self.assertIsNone(run.process.poll(), run.errors())
                run.stop()


# A game that caches itself: its worker answers from the network, and from
# its cache when the network fails.
WORKER = """
self.addEventListener('install', e => e.waitUntil(
  caches.open('game').then(c => c.addAll(['/play'])).then(() => self.skipWaiting())));
self.addEventListener('activate', e => e.waitUntil(self.clients.claim()));
self.addEventListener('fetch', e => e.respondWith(
  fetch(e.request).catch(() => caches.match(e.request, {ignoreSearch: true}))));
"""
CACHED_GAME = coloured(GAME_BLUE, REPORT_JS + """<script>
navigator.serviceWorker.register('/worker.js').then(() => navigator.serviceWorker.ready)
  .then(() => caches.open('game')).then(c => c.match('/play'))
  .then(found => report('cached', !!found), e => report('cached', String(e)));
</script>""")
PLAIN_GAME = page(REPORT_JS + "<script>addEventListener('load', () => "
                  "report('load', location.href))</script>", title="Varnholt")


def page_log(run):
    run.pages = run.hook_log("page")
    return run


def offline_view(state):
    return state["url"].startswith("app:") and state["shown"]


class Reachability(AppTestCase):
    def test_a_site_that_refuses_other_origins_reads_still_opens(self):
        for policy in ("same-origin", "same-site"):
            with self.subTest(policy):
                self.standin.reset()
                self.standin.routes["/play"] = (
                    200, {"Cross-Origin-Resource-Policy": policy}, PLAIN_GAME)
                run = self.app().start()
                self.assertEqual(self.standin.wait_report("load", timeout=20),
                                 "https://varnholt.example/play")
                run.stop()

    def test_a_game_cached_by_its_worker_starts_with_its_site_down(self):
        self.standin.routes["/play"] = (200, {}, CACHED_GAME)
        self.standin.routes["/worker.js"] = (200, {"Content-Type": "text/javascript"}, WORKER)
        first = self.app().start()
        self.assertIs(self.standin.wait_report("cached", timeout=20), True)
        self.assertEqual(close_window(first), 0)
        self.standin.down = True
        try:
            screen = Screen()
            try:
                wait_for(lambda: not shows(screen, GAME_BLUE), timeout=20,
                         message="the screen without the first start's game")
                again = page_log(self.app(home=first.home)).start()
                wait_for(lambda: shows(screen, GAME_BLUE), timeout=20,
                         message="the cached game on screen")
            finally:
                screen.close()
            wait_for(lambda: again.pages.where(
                lambda state: state["url"] == "https://varnholt.example/play"), timeout=10,
                message="the game's address")
        finally:
            self.standin.down = False

    def test_without_a_cache_the_site_down_shows_the_offline_view_and_stays(self):
        self.standin.down = True
        try:
            run = page_log(self.app()).start()
            wait_for(lambda: run.pages.where(offline_view), timeout=20,
                     message="the offline view")
            # The failed load of the game leaves the launcher as it was.
            self.assertTrue(stays(lambda: not run.pages.where(
                lambda state: state["url"].startswith("https:")), 3.0),
                            run.pages.entries())
        finally:
            self.standin.down = False
        self.assertIsNone(run.process.poll(), run.errors())
