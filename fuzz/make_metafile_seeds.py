#!/usr/bin/env python3
"""Writes the small seed corpora of fuzz_wmf and fuzz_emf (run from the fuzz folder): pictures using
objects, mapping, shapes, arcs, paths, clipping, saved states, text and a bitmap. The seeds are
committed; this script documents them and makes them again when a layout changes."""
import os
import struct


def write(folder, name, data):
    os.makedirs(os.path.join("corpus", folder), exist_ok=True)
    with open(os.path.join("corpus", folder, name), "wb") as f:
        f.write(data)


def dib2x2():
    info = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, 0, 0, 0, 0, 0)
    bits = bytes([255, 0, 0, 0, 0, 255, 0, 0, 0, 128, 0, 255, 255, 255, 0, 0])
    return info + bits


# --- WMF ---
def wrec(function, *words, raw=b""):
    body = struct.pack("<%dh" % len(words), *words) + raw
    if len(body) % 2:
        body += b"\0"
    return struct.pack("<IH", 3 + len(body) // 2, function) + body


def wmf(records, box=(0, 0, 64, 48), inch=96, objects=8):
    body = b"".join(records) + struct.pack("<IH", 3, 0)
    std = struct.pack("<HHHIHIH", 1, 9, 0x0300, 9 + len(body) // 2, objects, 64, 0) + body
    head = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, *box, inch, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack_from("<H", head, i)[0]
    return head + struct.pack("<H", checksum) + std


def colour(r, g, b):
    v = r | (g << 8) | (b << 16)
    return (v & 0xFFFF) - (0x10000 if v & 0x8000 else 0), v >> 16


font = struct.pack("<hhhhhBBBBBBBB", -12, 0, 0, 0, 700, 0, 1, 0, 0, 0, 0, 0, 0) + b"DejaVu Sans".ljust(32, b"\0")
shapes = [
    wrec(0x02FA, 0, 2, 0, *colour(0, 0, 255)),      # pen
    wrec(0x02FC, 0, *colour(255, 0, 0), 0),         # brush
    wrec(0x02FC, 2, *colour(0, 128, 0), 3),         # hatched brush
    wrec(0x02FB, raw=font),
    wrec(0x012D, 0), wrec(0x012D, 1),
    wrec(0x020B, 0, 0), wrec(0x020C, 48, 64),
    wrec(0x041B, 40, 30, 4, 4),
    wrec(0x0418, 44, 60, 20, 34),
    wrec(0x001E),
    wrec(0x012D, 2),
    wrec(0x061C, 8, 8, 46, 30, 30, 2),
    wrec(0x0817, 10, 60, 30, 40, 40, 62, 2, 34),
    wrec(0x081A, 10, 60, 30, 40, 40, 62, 2, 34),
    wrec(0x0830, 10, 60, 30, 40, 40, 62, 2, 34),
    wrec(0x0127, -1),
    wrec(0x0324, 3, 2, 46, 20, 30, 38, 46),
    wrec(0x0538, 2, 3, 3, 40, 40, 50, 40, 45, 47, 52, 42, 62, 42, 57, 47),
    wrec(0x0214, 0, 0), wrec(0x0213, 47, 63),
    wrec(0x0416, 40, 60, 2, 2),
    wrec(0x012D, 3), wrec(0x0209, *colour(0, 0, 0)), wrec(0x012E, 24),
    wrec(0x0521, 2, raw=b"Hi" + struct.pack("<hh", 20, 10)),
    wrec(0x0A32, 30, 5, 3, 0, raw=b"abc\0" + struct.pack("<hhh", 6, 6, 6)),
    wrec(0x01F0, 2),
]
write("fuzz_wmf", "shapes.wmf", wmf(shapes))
blit = struct.pack("<Ihhhhhhhhh", 0x00CC0020, 0, 2, 2, 0, 0, 20, 20, 4, 4) + dib2x2()
write("fuzz_wmf", "stretchdib.wmf", wmf([wrec(0x0F43, raw=blit)], box=(0, 0, 32, 32)))
plain = wmf([wrec(0x020C, 20, 30), wrec(0x041B, 10, 10, 2, 2)])[22:]
write("fuzz_wmf", "plain.wmf", plain)


# --- EMF ---
def erec(kind, *values, raw=b""):
    values = [v - (1 << 32) if v >= (1 << 31) else v for v in values]
    body = struct.pack("<%di" % len(values), *values) + raw
    while len(body) % 4:
        body += b"\0"
    return struct.pack("<II", kind, 8 + len(body)) + body


def emf(records, w=64, h=48, handles=8):
    body = b"".join(records) + erec(14, 0, 0, 20)
    head = struct.pack("<II4i4iIIIIHHIII4i", 1, 88, 0, 0, w - 1, h - 1, 0, 0, w * 2540 // 96,
                       h * 2540 // 96, 0x464D4520, 0x10000, 88 + len(body), 0, handles, 0, 0, 0, 0,
                       960, 960, 254, 254)
    return head + body


def xform(*m):
    return struct.pack("<6f", *m)


logfont = struct.pack("<iiiiiBBBBBBBB", -14, 0, 300, 0, 400, 1, 0, 0, 0, 0, 0, 0, 0) + \
    "Sans".encode("utf-16-le").ljust(64, b"\0")
text = "Hello".encode("utf-16-le")
# EXTTEXTOUTW: bounds, mode, scales, reference, count, string offset, options, rectangle, dx offset
ext = struct.pack("<4iIff2iIIi4iI", 0, 0, 0, 0, 1, 1.0, 1.0, 4, 30, 5, 76, 0, 0, 0, 0, 0, 0) + text
records = [
    erec(38, 1, 0, 2, 0, 0xFF0000),
    erec(39, 2, 0, 0x0000FF, 0),
    erec(82, 3, raw=logfont),
    erec(37, 1), erec(37, 2), erec(37, 0x80000000 + 7),
    erec(17, 8), erec(9, 64, 48), erec(11, 64, 48),
    erec(43, 2, 2, 30, 20),
    erec(33),
    erec(35, raw=xform(0.8, 0.3, -0.3, 0.8, 20, 4)),
    erec(42, 0, 0, 20, 12),
    erec(44, 2, 14, 22, 26, 6, 6),
    erec(45, 30, 2, 60, 30, 60, 16, 30, 16),
    erec(46, 30, 2, 60, 30, 60, 16, 30, 16),
    erec(47, 30, 2, 60, 30, 60, 16, 30, 16),
    erec(34, -1),
    erec(59), erec(27, 4, 40), erec(5, 0, 0, 0, 0, 3, 20, 30, 30, 46, 40, 40), erec(54, 10, 46),
    erec(61), erec(60), erec(63),
    erec(59), erec(43, 40, 30, 60, 46), erec(60), erec(67, 5),
    erec(86, 0, 0, 0, 0, 3, 40 | (30 << 16), 63 | (47 << 16), 40 | (47 << 16)),
    erec(75, 0, 5),
    erec(30, 0, 0, 62, 46),
    erec(37, 3), erec(24, 0), erec(22, 24),
    erec(84, raw=ext),
    erec(40, 2),
]
write("fuzz_emf", "shapes.emf", emf(records))
dib = dib2x2()
stretch = struct.pack("<4i4i4i4i", 0, 0, 3, 3, 4, 4, 0, 0, 2, 2, 80, 40, 120, 16, 0, 0x00CC0020) + \
    struct.pack("<ii", 20, 20) + dib
write("fuzz_emf", "stretchdibits.emf", emf([erec(81, raw=stretch)], 32, 32))
