#!/usr/bin/env bash
# Draws the Varnholt logo tile once, at 512 pixels, and every icon of the app
# from that drawing (ImageMagick): the launcher's logo, the icon set and the
# desktop's hicolor icons. The outputs are committed; run this only to change
# the artwork.
set -euo pipefail
cd "$(dirname "$0")/.."
master="$(mktemp --suffix=.png)"
trap 'rm -f "$master"' EXIT
convert -size 512x512 xc:none \
  -fill '#f3e7d3' -draw 'roundrectangle 16,16 495,495 96,96' \
  -fill '#f39a2b' -draw 'circle 256,300 256,428' \
  -fill '#1b1712' -draw 'polygon 112,112 192,112 256,300 320,112 400,112 280,412 232,412' \
  -fill '#ffd79a' -draw 'circle 256,168 256,200' \
  -define png:color-type=6 PNG32:"$master"
# shrink SIZE OUT: the drawing at SIZE pixels square, without metadata that
# would change the file on every run.
shrink() {
    convert "$master" -resize "$1x$1" -strip -define png:color-type=6 PNG32:"$2"
}
shrink 256 web/icon.png
cp web/icon.png icons/128x128@2x.png
# The desktop's hicolor theme takes these and 128x128@2x.png as 256x256.
for size in 16 24 32 48 64 128 512; do
    shrink "$size" "icons/${size}x${size}.png"
done
convert web/icon.png -define icon:auto-resize=256,128,64,48,32,24,16 icons/icon.ico
python3 - <<'PY'
import struct
def entry(kind, path):
    data = open(path, "rb").read()
    return kind + struct.pack(">I", len(data) + 8) + data
body = entry(b"ic07", "icons/128x128.png") + entry(b"ic08", "web/icon.png")
open("icons/icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
