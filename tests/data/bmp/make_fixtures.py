#!/usr/bin/python3
"""Writes the small BMP fixtures of this folder and the expected PNG beside each file in good/ (needs
Pillow). Run it from this folder; the files are committed,
so this only documents how they were made."""
import struct


def bmp(width, height, bits, compression=0, palette=(), pixels=b"", header_size=40,
        masks=None, image_size=None, file_size=None, offset=None, colors_used=None):
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression,
                       len(pixels) if image_size is None else image_size, 2835, 2835,
                       len(palette) if colors_used is None else colors_used, 0)
    info += b"\0" * (header_size - len(info))
    extra = b"".join(struct.pack("<I", m) for m in (masks or ()))
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    data_offset = 14 + len(info) + len(extra) + len(pal) if offset is None else offset
    total = data_offset + len(pixels) if file_size is None else file_size
    return b"BM" + struct.pack("<IHHI", total, 0, 0, data_offset) + info + extra + pal + pixels


GREY4 = [(i * 85, i * 85, i * 85) for i in range(4)]

# RLE8, 6 x 4, bottom-up: a run, a literal of 3 (padded), a jump, end of line, end of bitmap.
rle8 = bytes([
    3, 1, 0, 3, 2, 3, 1, 0,   # row 0: 1 1 1 2 3 1 (literal padded to even)
    0, 0,                     # end of line
    0, 2, 2, 1,               # jump 2 right, 1 up: row 2, column 2
    2, 3,                     # row 2: columns 2, 3 = 3
    0, 0,                     # end of line: row 3
    8, 2,                     # 8 pixels of 2 in a 6-pixel row: the last column takes the rest
    0, 1,                     # end of bitmap
])
open("good/rle8-jumps.bmp", "wb").write(bmp(6, 4, 8, 1, GREY4, rle8))

# RLE4, 5 x 2: literal of 5 nibbles (3 bytes, padded to 4), end of line, run of alternating
# nibbles, end of bitmap.
rle4 = bytes([0, 5, 0x12, 0x30, 0x10, 0, 0, 0, 5, 0x21, 0, 0, 0, 1])
open("good/rle4-literals.bmp", "wb").write(bmp(5, 2, 4, 2, GREY4, rle4))

# A DIB without file header (as stored in icons): 2 x 2, 8 bits, 2 palette entries.
dib = bmp(2, 2, 8, 0, [(10, 20, 30), (200, 100, 50)], bytes([0, 1, 0, 0, 1, 0, 0, 0]))[14:]
open("dib-no-file-header.dib", "wb").write(dib)

# Bad: index 200 beyond a 2-entry palette (reads black), masks whose widths add up to less than 8
# (the old shift formula went negative), an RLE whose data offset lies past the claimed file size
# (negative data length), and a 100000 x 100000 image in 60 bytes.
open("good/index-beyond-palette.bmp", "wb").write(
    bmp(2, 1, 8, 0, [(255, 0, 0), (0, 255, 0)], bytes([1, 200, 0, 0])))
open("good/narrow-masks.bmp", "wb").write(
    bmp(2, 1, 16, 3, (), struct.pack("<HH", 0x7, 0x2), masks=(0x4, 0x2, 0x1)))
open("bad/rle-negative-length.bmp", "wb").write(
    bmp(4, 1, 8, 1, GREY4, bytes([4, 1, 0, 1]), file_size=20))
open("bad/huge-claim.bmp", "wb").write(bmp(100000, 100000, 24, 0, (), b"\0" * 6))


# The expected picture of every file in good/. These files are made by hand to show edge cases, on
# which decoders differ (Pillow turns an index beyond the palette grey, drops an overlong RLE run
# and reads an odd RLE4 literal short), so each picture is written from the values the rules give.
def expected_pngs():
    from PIL import Image
    grey = [g for g, _, _ in GREY4]

    def indexed(name, rows, palette):
        height, width = len(rows), len(rows[0])
        data = bytes(c for row in rows for i in row for c in palette[i])
        Image.frombytes("RGB", (width, height), data).save(name)

    greys = [(g, g, g) for g in grey]
    # rle8-jumps, top row first: the overlong run fills the first row it is in; skipped pixels
    # are index 0.
    indexed("good/rle8-jumps.png", [[2] * 6, [0, 0, 3, 3, 0, 0], [0] * 6, [1, 1, 1, 2, 3, 1]], greys)
    indexed("good/rle4-literals.png", [[2, 1, 2, 1, 2], [1, 2, 3, 0, 1]], greys)
    # index-beyond-palette: index 1 is green; index 200 of a two-entry palette reads black.
    indexed("good/index-beyond-palette.png", [[0, 1]], [(0, 255, 0), (0, 0, 0)])
    # narrow-masks: each 1-bit channel that is set reads 255.
    Image.frombytes("RGB", (2, 1), bytes([255, 255, 255, 0, 255, 0])).save("good/narrow-masks.png")


expected_pngs()
