#!/usr/bin/env bash
# Draws the Varnholt logo tile and the icon set from it (ImageMagick).
# The outputs are committed; run this only to change the artwork.
set -euo pipefail
cd "$(dirname "$0")/.."
convert -size 256x256 xc:none \
  -fill '#f3e7d3' -draw 'roundrectangle 8,8 247,247 48,48' \
  -fill '#f39a2b' -draw 'circle 128,150 128,214' \
  -fill '#1b1712' -draw 'polygon 56,56 96,56 128,150 160,56 200,56 140,206 116,206' \
  -fill '#ffd79a' -draw 'circle 128,84 128,100' \
  -define png:color-type=6 PNG32:web/icon.png
cp web/icon.png icons/icon-256.png
convert web/icon.png -resize 32x32 PNG32:icons/32x32.png
convert web/icon.png -resize 128x128 PNG32:icons/128x128.png
cp web/icon.png icons/128x128@2x.png
rm icons/icon-256.png
convert web/icon.png -define icon:auto-resize=256,128,64,48,32,24,16 icons/icon.ico
python3 - <<'PY'
import struct
def entry(kind, path):
    data = open(path, "rb").read()
    return kind + struct.pack(">I", len(data) + 8) + data
body = entry(b"ic07", "icons/128x128.png") + entry(b"ic08", "web/icon.png")
open("icons/icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
