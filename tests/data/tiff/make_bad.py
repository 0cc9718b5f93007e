#!/usr/bin/env python3
"""Writes the files of bad/: small TIFF files that must fail to load with a clear reason, and files
of good/ (written by libtiff's tools) cut off in the middle of a strip or tile, their directory
moved to the front as some scanners and cameras write it, so that what comes before the cut can
be read leniently. Run from this folder."""
import struct

import tiffbuild as t


def tiff(entries, tail=b"", next_ifd=0):
    entries = sorted(entries)
    out = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        out += struct.pack("<HHII", tag, typ, count, value)
    return out + struct.pack("<I", next_ifd) + tail


# A 4 x 2 grey page; data after 9 entries start at 8 + 2 + 108 + 4 = 122.
base = {256: (3, 1, 4), 257: (3, 1, 2), 258: (3, 1, 8), 259: (3, 1, 1), 262: (3, 1, 1),
        273: (4, 1, 122), 277: (3, 1, 1), 278: (3, 1, 2), 279: (4, 1, 8)}


def page(changes, tail=bytes(range(0, 200, 25)), next_ifd=0):
    e = dict(base)
    e.update(changes)
    return tiff([(t,) + v for t, v in e.items()], tail, next_ifd)


files = {
    # One row per strip needs two strips; the offsets hold one.
    "strip-missing.tif": page({278: (3, 1, 1)}),
    # The strip runs past the end of the file.
    "strip-cut-off.tif": page({}, bytes(5)),
    # 60000 x 2 pixels claimed by 130 bytes.
    "huge-claim.tif": page({256: (3, 1, 60000)}),
    # LZW data that break off: clear code, then a code beyond the table.
    "lzw-broken.tif": page({259: (3, 1, 5), 279: (4, 1, 4)}, bytes([0x80, 0x10, 0x7F, 0xE0])),
    # A palette page without its colour map.
    "palette-without-colour-map.tif": page({262: (3, 1, 3)}),
}
for name, data in files.items():
    with open("bad/" + name, "wb") as f:
        f.write(data)

# Cut off in the middle of strip (or tile) `k`: (source, k).
cut = {
    "cut-none.tif": ("rgb-none.tif", 2),  # 7 rows a strip
    "cut-lzw.tif": ("rgb-lzw-predictor.tif", 2),  # 7 rows a strip
    "cut-zip.tif": ("rgb-zip.tif", 1),  # 8 rows a strip
    "cut-packbits.tif": ("rgba-packbits.tif", 0),  # one strip, with alpha
    "cut-jpeg-tiled.tif": ("grey-jpeg-tiled.tif", 2),  # 32 x 16 tiles, two across
}
for name, (source, k) in cut.items():
    tags, strips = t.read("good/" + source)
    tiled = 322 in tags
    offsets = t.write("bad/" + name, tags, strips, (324, 325) if tiled else (273, 279),
                      ifd_first=True)
    data = open("bad/" + name, "rb").read()
    with open("bad/" + name, "wb") as f:
        f.write(data[:offsets[k] + len(strips[k]) // 2])
