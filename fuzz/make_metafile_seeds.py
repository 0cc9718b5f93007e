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


# --- EMF+ (EMF+ records only: no EMF drawing) ---
VERSION = 0xDBC01002


def prec(kind, flags, data=b""):
    """One EMF+ record in an EMR_COMMENT of its own."""
    while len(data) % 4:
        data += b"\0"
    record = struct.pack("<HHII", kind, flags, 12 + len(data), len(data)) + data
    body = struct.pack("<I", 4 + len(record)) + b"EMF+" + record
    return struct.pack("<II", 70, 8 + len(body)) + body


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def u32(*values):
    return struct.pack("<%dI" % len(values), *values)


def plus_header(dual=False):
    return prec(0x4001, 1 if dual else 0, u32(VERSION, 1, 96, 96))


def plus_path(points, types, flags=0):
    return u32(VERSION, len(points), flags) + b"".join(f32(x, y) for x, y in points) + bytes(types)


solid = lambda argb: u32(VERSION, 0, argb)
pen_data = u32(VERSION, 0, 0x002E, 0, 0) + f32(2.0)  # caps, join, style: flags 0x2E
pen = u32(VERSION, 0, 0x0026, 0) + f32(3.0) + u32(2, 2, 1) + solid(0xFF2040C0)  # start, end, join
dashed = u32(VERSION, 0, 0x0120, 0) + f32(2.0) + u32(5, 2) + f32(2.0, 1.0) + solid(0xFF000000)
hatch = u32(VERSION, 1, 5, 0xFF008000, 0xFFFFF080)
gradient = u32(VERSION, 4, 0x0A, 0) + f32(0, 0, 40, 20) + u32(0xFFFF0000, 0xFF0000FF, 0, 0) + \
    f32(0.9, 0.4, -0.4, 0.9, 0, 0) + u32(2) + f32(0.0, 1.0) + f32(0.0, 1.0)
pathgrad = u32(VERSION, 3, 0, 0, 0xFFFFFFFF) + f32(20, 20) + u32(1, 0xFF0000FF) + u32(4) + \
    f32(0, 0, 40, 0, 40, 40, 0, 40)
path = plus_path([(0, 0), (30, 0), (40, 10), (30, 30), (20, 30), (0, 20)], [0, 1, 3, 3, 3, 0x81])
rle_path = u32(VERSION, 4, 0x1000 | 0x4000) + struct.pack("<8h", 0, 0, 20, 0, 20, 20, 0, 20) + \
    bytes([0, 1, 1, 3, 0x81, 1])
region = u32(VERSION, 2, 2, 0x10000000) + f32(0, 0, 30, 20) + u32(0x10000001, len(path)) + path
font = u32(VERSION) + f32(12.0) + u32(2, 1, 0, 4) + "Sans".encode("utf-16-le")
fmt = u32(VERSION, 0x1000, 0, 1, 1, 0, 0) + f32(0) + u32(0) + f32(0, 0, 0) + u32(0, 0, 0)
bitmap = u32(VERSION, 1, 2, 2, 8, 0x0026200A, 0) + bytes([0, 0, 255, 255, 255, 0, 0, 255,
                                                          0, 128, 0, 255, 0, 0, 255, 128])
indexed = u32(VERSION, 1, 3, 2, 4, 0x00030803, 0) + u32(0, 2, 0xFFFF0000, 0xFF00FF00) + \
    bytes([0, 1, 0, 0, 1, 0, 1, 0])
text = "Hi EMF+".encode("utf-16-le")
glyphs = "ab".encode("utf-16-le")
plus_records = [
    plus_header(),
    prec(0x4030, 2, f32(1.0)),                 # page: pixels
    prec(0x4008, 0x0100, solid(0xFFFF0000)),
    prec(0x4008, 0x0201, pen),
    prec(0x4008, 0x0202, dashed),
    prec(0x4008, 0x0103, hatch),
    prec(0x4008, 0x0104, gradient),
    prec(0x4008, 0x0105, pathgrad),
    prec(0x4008, 0x8306, u32(len(path)) + path[:16]),  # a path continued over two records
    prec(0x4008, 0x0306, path[16:]),
    prec(0x4008, 0x0307, rle_path),
    prec(0x4008, 0x0408, region),
    prec(0x4008, 0x0509, bitmap),
    prec(0x4008, 0x050A, indexed),
    prec(0x4008, 0x060B, font),
    prec(0x4008, 0x070C, fmt),
    prec(0x4008, 0x080D, u32(VERSION, 0, 0, 0, 0, 0)),
    prec(0x401E, 1),                             # antialiasing on
    prec(0x4009, 0, u32(0x20FFFFFF)),            # Clear
    prec(0x400A, 0x8000, u32(0xFF80C0FF, 2) + f32(2, 2, 20, 10, 30, 2, 10, 10)),
    prec(0x400B, 0x4001, u32(1) + struct.pack("<4h", 2, 2, 20, 10)),
    prec(0x400C, 0x0003, u32(3, 3) + f32(2, 20, 20, 20, 10, 40)),
    prec(0x400D, 0x2002, u32(4) + f32(30, 20, 40, 30, 50, 20, 60, 30)),
    prec(0x400D, 0x0801, u32(3) + bytes([10, 10, 0x81, 0x00, 5, 0x7F])),  # relative points
    prec(0x400E, 0x0004, u32(4) + f32(40, 2, 20, 12)),
    prec(0x400F, 0x0002, f32(40, 2, 20, 12)),
    prec(0x4010, 0x8000, u32(0xFF00A000) + f32(30, 200) + f32(2, 30, 16, 16)),
    prec(0x4011, 0x0001, f32(30, 200) + f32(2, 30, 16, 16)),
    prec(0x4012, 0x0002, f32(0, 120) + f32(20, 30, 16, 16)),
    prec(0x4025, 0, u32(1)),
    prec(0x402D, 0x2000, f32(10, 5)),
    prec(0x402F, 0, f32(15)),
    prec(0x402E, 0, f32(1.2, 0.8)),
    prec(0x4014, 0x0006, u32(5)),
    prec(0x4015, 0x0006, u32(1)),
    prec(0x4014, 0x0007, u32(3)),
    prec(0x4026, 0, u32(1)),
    prec(0x4027, 0, f32(0, 0, 32, 24, 0, 0, 64, 48) + u32(2)),
    prec(0x402C, 0, f32(1, 0.1, 0, 1, 2, 2)),
    prec(0x4013, 0x0008, u32(4)),
    prec(0x4029, 0, u32(2)),
    prec(0x4028, 0, u32(3)),
    prec(0x4032, 0x0100, f32(4, 4, 50, 36)),
    prec(0x4033, 0x0406, b""),
    prec(0x4034, 0x0208, b""),
    prec(0x4035, 0, f32(1, 1)),
    prec(0x4016, 0xA000, u32(0xFF8080FF) + f32(0.5) + u32(4) + f32(10, 30, 20, 40, 30, 30, 20, 44)),
    prec(0x4017, 0x0001, f32(0.5) + u32(3) + f32(40, 30, 50, 44, 60, 30)),
    prec(0x4018, 0x0002, f32(0.7) + u32(0, 3, 4) + f32(2, 46, 20, 40, 40, 46, 60, 40)),
    prec(0x4019, 0x0001, u32(4) + f32(2, 2, 20, 40, 40, 2, 60, 40)),
    prec(0x4031, 0),
    prec(0x4029, 0, u32(3)),
    prec(0x4021, 5),
    prec(0x401A, 0x0009, u32(13, 2) + f32(0, 0, 2, 2) + f32(44, 30, 16, 16)),
    prec(0x401B, 0x000A, u32(13, 2) + f32(0, 0, 3, 2) + u32(3) + f32(4, 30, 20, 34, 2, 46)),
    prec(0x4023, 1),
    prec(0x401C, 0x000B, u32(4, 12, len(text) // 2) + f32(2, 2, 60, 20) + text),
    prec(0x4023, 0),
    prec(0x401C, 0x800B, u32(0xFF000000, 99, len(text) // 2) + f32(30, 40, 0, 0) + text),
    prec(0x4036, 0x800B, u32(0xFF0000FF, 1, 1, 2) + glyphs + f32(4, 44, 12, 44) +
         f32(1, 0, 0, 1, 0, 0)),
    prec(0x4004, 0),                             # GetDC: EMF records follow
    erec(39, 1, 0, 0x00FF00, 0), erec(37, 1), erec(43, 50, 40, 62, 46),
    prec(0x4002, 0),
]
write("fuzz_emf", "emfplus.emf", emf(plus_records))
write("fuzz_emf", "emfplus-dual.emf",
      emf([plus_header(True), prec(0x400A, 0x8000, u32(0xFFFF0000, 1) + f32(0, 0, 10, 10))] +
          records[:12], 64, 48))
