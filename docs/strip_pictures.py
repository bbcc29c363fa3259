"""Draws the README's pictures of the strips over the game, in Thai and in
English: the hint on leaving full screen, a site's question and a saved
download, all at once. Run through the end-to-end setting:
    tests/e2e/run.sh build/release --script docs/strip_pictures.py docs
"""

import os
import sys

from harness import AppRun, StandIn, page, store_language, wait_for, x

GAME = page("""<style>body{margin:0;background:#2d4a3e;color:#f3e7d3;font:32px sans-serif}
h1{margin-top:260px;text-align:center}</style><h1>Varnholt</h1>
<script>
navigator.geolocation.getCurrentPosition(function () {}, function () {});
var a = document.createElement('a');
a.href = '/files/replay.json'; a.download = ''; document.body.appendChild(a); a.click();
</script>""", title="Varnholt")


def main(out):
    standin = StandIn().start()
    standin.routes["/play"] = (200, {}, GAME)
    standin.routes["/files/replay.json"] = (200, {"Content-Type": "application/json"}, b"{}\n")
    try:
        for lang in ("th", "en"):
            run = AppRun()
            store_language(run, lang)
            run.start()
            try:
                def armed():
                    kinds = {l["kind"] for l in run.strips.entries("armed")}
                    return {"notice", "permission", "download"} <= kinds
                wait_for(armed, timeout=30, message="three strips")
                lowest = max(l["rect"][1] + l["rect"][3] for l in run.strips.entries("armed"))
                x("import", "-window", "root", "-crop", f"1920x{lowest + 60}+0+0", "+repage",
                  os.path.join(out, f"strips-{lang}.png"), check=True)
            finally:
                run.stop()
    finally:
        standin.stop()


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
