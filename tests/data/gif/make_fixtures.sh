#!/bin/sh
# Writes the GIF fixtures of tests/data/gif/good with other programs (Pillow, ImageMagick,
# gifsicle) and, beside each, the PNG ImageMagick decodes from it (one PNG per frame of an
# animation, frames composed with -coalesce), and the damaged GIF of tests/data/gif/bad with the
# picture a lenient read gives (see there). Needs: python3-pil, imagemagick, gifsicle.
# Run from this folder: sh make_fixtures.sh
set -e
cd "$(dirname "$0")/good"
rm -f ./*.gif ./*.png ../bad/pillow-invalid-code.*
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

from PIL import ImageDraw, ImageFile
# An animation with disposals 1, 2, 3 and 0, frames at offsets and transparent parts, each frame
# with its own palette.
frames = []
for i, (bg, fg) in enumerate([((250, 250, 250, 255), (200, 0, 0)), ((0, 0, 0, 0), (0, 160, 0)),
                              ((0, 0, 0, 0), (0, 0, 220)), ((30, 30, 120, 255), (250, 200, 0))]):
    f = Image.new("RGBA", (24, 16), bg)
    d = ImageDraw.Draw(f)
    d.rectangle([i * 4, i * 2, i * 4 + 9, i * 2 + 7], fill=fg + (255,))
    d.line([0, 15, 23, 15 - i * 3], fill=(i * 60, 255 - i * 60, 128, 255))
    frames.append(f)
frames[0].save("pillow-anim-transparent.gif", save_all=True, append_images=frames[1:],
               disposal=[1, 2, 3, 0], duration=50, loop=0, optimize=False)
# Interlaced frames with local palettes of 64, 16 and 64 colours.
frames = []
for k in range(3):
    f = Image.new("RGB", (20, 12))
    for y in range(12):
        for x in range(20):
            f.putpixel((x, y), ((x * 12 + k * 40) % 256, (y * 20 + k * 30) % 256, (x * y * 3 + k * 70) % 256))
    frames.append(f.convert("P", palette=Image.ADAPTIVE, colors=16 if k == 1 else 64))
frames[0].save("pillow-anim-interlaced-local.gif", save_all=True, append_images=frames[1:],
               interlace=True, duration=30, disposal=1)

# A damaged file for ../bad (it must fail by default): a Pillow GIF whose LZW data get an invalid
# code after 16 rows. Read leniently, the rows before the code are kept and the rest is blank:
# the expected picture is Pillow's decode (which reads on past the damage) with every pixel from
# the one the invalid code should have given on made transparent, counted by the LZW decoder below.
rgb = Image.new("RGB", (40, 30))
for y in range(30):
    for x in range(40):
        rgb.putpixel((x, y), (x * 6, y * 8, (x + y) * 3))
rgb.convert("P", palette=Image.ADAPTIVE, colors=128).save(f"{tmp}/plain.gif", interlace=False)
data = bytearray(open(f"{tmp}/plain.gif", "rb").read())
data[800] = data[801] = 0xFF
open("../bad/pillow-invalid-code.gif", "wb").write(data)

def pixels_before_invalid_code(gif):
    at = 13 + (3 << ((gif[10] & 7) + 1) if gif[10] & 0x80 else 0)
    while gif[at] == 0x21:
        at += 2
        while gif[at]:
            at += gif[at] + 1
        at += 1
    at += 10  # the image descriptor (no local table here)
    min_size = gif[at]
    at += 1
    stream = bytearray()
    while gif[at]:
        stream += gif[at + 1:at + 1 + gif[at]]
        at += gif[at] + 1
    clear, end = 1 << min_size, (1 << min_size) + 1
    lengths, nxt, width, prev, out, acc, nacc, pos = {}, clear + 2, min_size + 1, None, 0, 0, 0, 0
    while True:
        while nacc < width and pos < len(stream):
            acc |= stream[pos] << nacc
            nacc += 8
            pos += 1
        if nacc < width:
            return out
        code = acc & ((1 << width) - 1)
        acc >>= width
        nacc -= width
        if code == clear:
            lengths, nxt, width, prev = {}, clear + 2, min_size + 1, None
            continue
        if code == end:
            return out
        if prev is None:
            out += 1
            prev = code
            continue
        if code > nxt:
            return out
        n = lengths.get(code, 1) if code != nxt else lengths.get(prev, 1) + 1
        out += n
        if nxt < 4096:
            lengths[nxt] = lengths.get(prev, 1) + 1
            nxt += 1
            if nxt == (1 << width) and width < 12:
                width += 1
        prev = code

ImageFile.LOAD_TRUNCATED_IMAGES = True
damaged = Image.open("../bad/pillow-invalid-code.gif")
damaged.load()
expected = damaged.convert("RGBA")
kept = pixels_before_invalid_code(bytes(data))
for i in range(kept, 40 * 30):
    expected.putpixel((i % 40, i // 40), (0, 0, 0, 0))
expected.save("../bad/pillow-invalid-code.lenient.png")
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

# ImageMagick: interlaced frames at offsets with local tables and a transparent colour, the later
# ones with disposal 3 (the first frame covers the screen, which the decoders agree on).
convert -delay 10 -dispose None \( -size 20x14 xc:'#f0f0f0' -fill '#3060c0' -draw 'rectangle 2,2 9,9' \) \
  -dispose Previous \( -size 9x9 xc:none -fill '#e04010' -draw 'circle 4,4 4,0' -repage 20x14+8+3 \) \
  \( -size 20x4 xc:'#10c040' -repage 20x14+0+10 \) -interlace GIF -loop 0 im-anim-previous-interlaced.gif
# gifsicle: the same frames with disposal 2 and a transparent colour; an optimized animation of 32
# colours (frame differences, transparency for unchanged pixels).
gifsicle --no-warnings --disposal background --transparent '#3060C0' -i im-anim-previous-interlaced.gif \
  > gifsicle-bg-transparent.gif
convert -size 30x20 gradient:red-blue \( -size 30x20 gradient:yellow-green -fill none -stroke black \
  -draw 'line 0,0 29,19' \) -dispose None +map -delay 5 "$tmp/local.gif"
gifsicle --no-warnings -O2 --colors 32 "$tmp/local.gif" > gifsicle-optimized.gif

for f in *.gif; do
  n=$(identify "$f" | wc -l)
  if [ "$n" -eq 1 ]; then
    convert "$f" "PNG32:${f%.gif}.png"
  else
    convert "$f" -coalesce "PNG32:${f%.gif}-%d.png"
  fi
done
ls -l
