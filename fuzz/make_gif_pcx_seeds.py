#!/usr/bin/env python3
"""Writes the seeds of fuzz_gif_lzw and fuzz_dcx (run from the fuzz folder) from the GIF and PCX
fixtures; the seeds of fuzz_gif and fuzz_pcx are small fixtures of tests/data copied as they are."""
import os
import struct

GOOD = os.path.join("..", "tests", "data")


def lzw_data(gif):
    """(width, height, interlaced, LZW data with its sub-blocks) of the first frame of a GIF."""
    pos = 13
    if gif[10] & 0x80:
        pos += 3 << ((gif[10] & 7) + 1)
    while True:
        kind = gif[pos]
        pos += 1
        if kind == 0x21:
            pos += 1
            while gif[pos]:
                pos += gif[pos] + 1
            pos += 1
        elif kind == 0x2C:
            w, h, packed = struct.unpack("<HHB", gif[pos + 4:pos + 9])
            pos += 9
            if packed & 0x80:
                pos += 3 << ((packed & 7) + 1)
            start = pos
            pos += 1
            while gif[pos]:
                pos += gif[pos] + 1
            return w, h, packed & 0x40, gif[start:pos + 1]


def write(folder, name, data):
    with open(os.path.join("corpus", folder, name), "wb") as f:
        f.write(data)


for name in ["im-bw.gif", "pillow-2colors.gif", "pillow-256-interlaced-transparent.gif"]:
    with open(os.path.join(GOOD, "gif", "good", name), "rb") as f:
        w, h, interlaced, data = lzw_data(f.read())
    write("fuzz_gif_lzw", name.replace(".gif", ".lzw"),
          bytes([(w - 1) % 64, (h - 1) % 64, 1 if interlaced else 0]) + data)

pages = []
for name in ["netpbm-1bit.pcx", "im-24bit.pcx"]:
    with open(os.path.join(GOOD, "pcx", "good", name), "rb") as f:
        pages.append(f.read())
offsets, at = [], 4 + 4 * (len(pages) + 1)
for p in pages:
    offsets.append(at)
    at += len(p)
dcx = struct.pack("<I", 987654321) + b"".join(struct.pack("<I", o) for o in offsets + [0])
write("fuzz_dcx", "2pages.dcx", dcx + b"".join(pages))
write("fuzz_dcx", "empty-directory.dcx", struct.pack("<II", 987654321, 0))
