#!/bin/sh
# Writes the GIF fixtures of tests/data/gif/good with other programs (Pillow, ImageMagick,
# gifsicle) and, beside each, the PNG ImageMagick decodes from it (one PNG per frame of an
# animation, frames composed with -coalesce). Needs: python3-pil, imagemagick, gifsicle.
# Run from this folder: sh make_fixtures.sh
set -e
cd "$(dirname "$0")/good"
rm -f ./*.gif ./*.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

/usr/bin/python3 - "$tmp" <<'PY'
import sys
from PIL import Image
tmp = sys.argv[1]
# Two colours that are not black and white, a 1-bit table.
im = Image.new("P", (13, 9))
im.putpalette([200, 30, 40, 20, 60, 220])
for y in range(9):
    for x in range(13):
        im.putpixel((x, y), (x * 3 + y) % 7 < 3)
im.save("pillow-2colors.gif")
# 256 colours in an interlaced file with a transparent index.
p = Image.new("P", (21, 19))
p.putpalette([(i * 37) % 256 if c == 0 else (i * 91) % 256 if c == 1 else i for i in range(256) for c in range(3)])
for y in range(19):
    for x in range(21):
        p.putpixel((x, y), (x * 19 + y * 7) % 256)
p.save("pillow-256-interlaced-transparent.gif", interlace=True, transparency=5)
# Frames for the animation made by gifsicle.
for i, (w, h, col) in enumerate([(16, 12, (250, 0, 0)), (6, 5, (0, 200, 0)), (7, 4, (0, 0, 240)), (5, 6, (240, 240, 0))]):
    f = Image.new("RGB", (w, h), col)
    for x in range(w):
        f.putpixel((x, 0), (x * 15, 255 - x * 15, 128))
    f.save(f"{tmp}/f{i}.gif")
# Many colours, for ImageMagick to reduce to 256.
rgb = Image.new("RGB", (32, 24))
for y in range(24):
    for x in range(32):
        rgb.putpixel((x, y), (x * 8, y * 10, (x * y * 5) % 256))
rgb.save(f"{tmp}/many.png")

# An LZW stream that fills the table to 4096 codes and never clears: after the table is full the
# decoder keeps the table as it is. 128 x 128 pixels of 16 colours, written by a coder of our own.
def lzw_no_clear(pixels, min_size):
    clear = 1 << min_size
    table = {(i,): i for i in range(clear)}
    nxt, width = clear + 2, min_size + 1
    out, acc, nacc = bytearray(), 0, 0
    def put(code):
        nonlocal acc, nacc
        acc |= code << nacc
        nacc += width
        while nacc >= 8:
            out.append(acc & 255); acc >>= 8; nacc -= 8
    put(clear)
    w = (pixels[0],)
    for p in pixels[1:]:
        wc = w + (p,)
        if wc in table:
            w = wc
            continue
        put(table[w])
        if nxt < 4096:
            table[wc] = nxt
            nxt += 1
            if nxt > (1 << width) and width < 12:
                width += 1
        w = (p,)
    put(table[w])
    put(clear + 1)
    if nacc:
        out.append(acc & 255)
    return bytes(out)

import random
rnd = random.Random(7)
W = H = 128
pix = [rnd.randrange(16) for _ in range(W * H)]
data = lzw_no_clear(pix, 4)
blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
pal = b"".join(bytes([i * 16, 255 - i * 16, (i * 97) % 256]) for i in range(16))
gif = (b"GIF89a" + W.to_bytes(2, "little") + H.to_bytes(2, "little") + bytes([0xF3, 0, 0]) + pal +
       b"," + bytes(4) + W.to_bytes(2, "little") + H.to_bytes(2, "little") + b"\0" + bytes([4]) +
       blocks + b"\0;")
open("full-table-no-clear.gif", "wb").write(gif)
PY

# The width-growth rule above (grow when the next code passes 2^width) matches every decoder only
# if the independent decoder agrees; ImageMagick reads it below.

# ImageMagick: 256 colours, local colour tables in an animation with offsets.
convert "$tmp/many.png" -colors 256 im-256colors.gif
convert -size 17x5 pattern:gray50 -monochrome im-bw.gif
convert -size 13x9 xc:'#c81e28' -fill '#143cdc' -draw 'rectangle 3,2 8,6' im-2colors.gif
convert -size 20x14 xc:white -fill '#3060c0' -draw 'rectangle 2,2 9,9' \
  \( -size 20x14 xc:none -fill '#e04010' -draw 'circle 12,7 12,3' \) \
  -dispose Background -delay 10 -loop 0 im-anim-background.gif

# gifsicle: four frames with each disposal, frame offsets, local tables, transparency, interlace.
gifsicle --no-warnings -i --disposal none "$tmp/f0.gif" \
  --disposal background --position 3,2 "$tmp/f1.gif" \
  --disposal previous --position 8,5 "$tmp/f2.gif" \
  --disposal none --transparent '#F0F000' --position 1,6 "$tmp/f3.gif" \
  > gifsicle-anim-disposals.gif

for f in *.gif; do
  n=$(identify "$f" | wc -l)
  if [ "$n" -eq 1 ]; then
    convert "$f" "PNG32:${f%.gif}.png"
  else
    convert "$f" -coalesce "PNG32:${f%.gif}-%d.png"
  fi
done
ls -l
