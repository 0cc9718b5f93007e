#!/bin/sh
# Writes the BMP files of this folder and the expected PNG beside each with Pillow (an
# independent decoder). Run it from this folder; the files are committed, so this only documents
# how they were made.
set -e
# RLE8 by ImageMagick, odd widths: it pads every RLE row to the stored row length (with index 0),
# so the runs of a row reach past its last pixel.
convert -size 17x9 gradient:red-blue -colors 200 -type palette -compress RLE BMP3:rle8-odd-width.bmp
convert -size 15x7 plasma:fractal -seed 7 -colors 16 -type palette -compress RLE BMP3:rle8-plasma-odd-width.bmp
# ImageMagick writes no RLE4; this one is encoded the same way from the plasma's 4-bit indices:
# each row's runs cover the stored row length (16 pixels for 15), padding with index 0.
/usr/bin/python3 - <<'PY'
import struct
from PIL import Image

src = Image.open("rle8-plasma-odd-width.bmp")
w, h = src.size
pal = src.getpalette()[:48]
idx = list(src.getdata())
stored = ((w * 4 + 31) // 32) * 8  # pixels in a stored row
data = bytearray()
for y in range(h - 1, -1, -1):
    row = idx[y * w:(y + 1) * w] + [0] * (stored - w)
    x = 0
    while x < len(row):
        n = 1
        while x + n < len(row) and row[x + n] == row[x] and n < 255:
            n += 1
        data += bytes([n, row[x] << 4 | row[x]])
        x += n
    data += b"\0\0"
data += b"\0\1"
palette = b"".join(bytes([pal[3 * i + 2], pal[3 * i + 1], pal[3 * i], 0]) for i in range(16))
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 2, len(data), 2835, 2835, 16, 0)
offset = 14 + 40 + len(palette)
with open("rle4-plasma-odd-width.bmp", "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data)

for name in ("rle8-odd-width", "rle8-plasma-odd-width", "rle4-plasma-odd-width"):
    Image.open(name + ".bmp").convert("RGB").save(name + ".png")
PY
