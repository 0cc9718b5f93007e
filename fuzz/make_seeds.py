#!/usr/bin/env python3
"""Writes the small seed corpora of fuzz_bmp, fuzz_png and fuzz_detect (run from the fuzz folder). The seeds
are committed; this script documents them and makes them again when a layout changes."""
import os
import struct
import zlib


def bmp(width, height, bits, compression=0, palette=(), pixels=b"", header_size=40, masks=()):
    if header_size == 12:
        info = struct.pack("<IhhHH", 12, width, height, 1, bits)
        pal = b"".join(struct.pack("<BBB", b, g, r) for (r, g, b) in palette)
    else:
        info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression,
                           len(pixels), 2835, 2835, len(palette), 0)
        info += b"\0" * (header_size - len(info))
        if header_size >= 108 and masks:
            info = info[:40] + b"".join(struct.pack("<I", m) for m in masks) + info[40 + 4 * len(masks):]
            masks = ()
        pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    extra = b"".join(struct.pack("<I", m) for m in masks)
    offset = 14 + len(info) + len(extra) + len(pal)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + extra + pal + pixels


def write(folder, name, data):
    with open(os.path.join("corpus", folder, name), "wb") as f:
        f.write(data)


GREY = [(i * 17, i * 17, i * 17) for i in range(16)]
seeds = {
    "1bit.bmp": bmp(5, 2, 1, 0, [(0, 0, 0), (255, 255, 255)], bytes([0xA8, 0, 0, 0, 0x50, 0, 0, 0])),
    "2bit.bmp": bmp(3, 1, 2, 0, GREY[:4], bytes([0x1B, 0, 0, 0])),
    "4bit-rle.bmp": bmp(6, 2, 4, 2, GREY, bytes([4, 0x12, 0, 3, 0x45, 0x60, 0, 0, 0, 2, 1, 1, 6, 0x77, 0, 1])),
    "8bit-rle.bmp": bmp(4, 3, 8, 1, GREY, bytes([2, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 3, 9, 0, 1])),
    "8bit-core.bmp": bmp(2, 2, 8, 0, GREY[:2], bytes([0, 1, 0, 0, 1, 0, 0, 0]), header_size=12),
    "16bit-565.bmp": bmp(2, 1, 16, 3, (), struct.pack("<HH", 0xF800, 0x07E0), masks=(0xF800, 0x07E0, 0x001F)),
    "24bit-topdown.bmp": bmp(1, -2, 24, 0, (), bytes([1, 2, 3, 0, 4, 5, 6, 0])),
    "32bit-v5-alpha.bmp": bmp(2, 1, 32, 3, (), bytes([1, 2, 3, 128, 4, 5, 6, 255]), header_size=124,
                              masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
    "os2v2.bmp": bmp(2, 1, 24, 0, (), bytes([1, 2, 3, 4, 5, 6, 0, 0]), header_size=64),
}
for name, data in seeds.items():
    write("fuzz_bmp", name, data)
write("fuzz_bmp", "dib-no-file-header.bin", bmp(2, 1, 8, 0, GREY[:2], bytes([1, 0, 0, 0]))[14:] + b"\1")

detect = {
    "jfif-header": b"JFIF" + b"\0" * 8,
    "gif": b"GIF89a" + b"\0" * 7,
    "pcx": bytes([10, 5]) + b"\0" * 126,
    "bmp": seeds["24bit-topdown.bmp"],
    "tiff": b"II*\0\x08\0\0\0\x02\0" + struct.pack("<HHII", 256, 3, 1, 4) + struct.pack("<HHII", 257, 3, 1, 4) + b"\0" * 4,
    "cr2": b"II*\0\x10\0\0\0CR\x02\0\0\0\0\0\x02\0" + struct.pack("<HHII", 256, 3, 1, 4) + struct.pack("<HHII", 257, 3, 1, 4) + b"\0" * 4,
    "hdphoto": b"II\xbc\x01\x08\0\0\0\x05\0" + b"".join(struct.pack("<HHII", t, 3, 1, 1) for t in (48256, 48257, 48129, 48320, 48321)) + b"\0" * 4,
    "png": b"\x89PNG\r\n\x1a\n" + b"\0" * 8,
    "dicom": b"\0" * 128 + b"DICM",
    "ico": bytes([0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0]) + b"\0" * 40,
    "tga": bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3]),
    "ppm": b"P6\n# c\n2 3\n255\n" + b"\0" * 18,
    "jp2": bytes([0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A]),
    "j2k": bytes([0xFF, 0x4F, 0xFF, 0x51, 0, 0]),
    "dcx": bytes([0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0, 0, 0, 0, 0, 10, 5, 1, 8]),
    "wmf": bytes([1, 0, 9, 0, 0, 3]) + b"\0" * 12,
    "emf": bytes([1, 0, 0, 0]) + b"\0" * 36 + b" EMF",
    "psd": b"8BPS\0\1" + b"\0" * 20,
    "all": bytes([40, 0, 0, 0]) + b"LAYEREDCANVAS",
    "jpeg-late": b"x" * 100 + bytes([0xFF, 0xD8, 0xFF, 0xE0]),
    "pdf": b"%PDF-1.4\n1 0 obj << /Type /Pages /Kids [2 0 R] << /Font << >> >> /Count 12 >> endobj\n",
}
for name, data in detect.items():
    write("fuzz_detect", name, data)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(width, height, depth, color_type, samples, interlace=0, extra=b"", after=b""):
    """samples: rows of per-pixel sample tuples; packed and filtered with filter 0."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color_type]

    def pack(row):
        bits = "".join(format(v, "0%db" % depth) for px in row for v in px)
        bits += "0" * (-len(bits) % 8)
        return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

    raw = b""
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for (x0, y0, dx, dy) in passes:
        for y in range(y0, height, dy):
            row = [samples[y][x] for x in range(x0, width, dx)]
            if row:
                raw += b"\0" + pack(row)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + after + chunk(b"IEND", b""))


def grid(width, height, channels, maximum):
    return [[tuple((x * 7 + y * 5 + c * 3) % (maximum + 1) for c in range(channels))
             for x in range(width)] for y in range(height)]


PLTE = chunk(b"PLTE", bytes(range(48)))
png_seeds = {
    "grey1.png": png(9, 2, 1, 0, grid(9, 2, 1, 1)),
    "grey2-trns.png": png(3, 2, 2, 0, grid(3, 2, 1, 3), extra=chunk(b"tRNS", b"\0\2")),
    "grey4-bkgd.png": png(3, 2, 4, 0, grid(3, 2, 1, 15), extra=chunk(b"bKGD", b"\0\7")),
    "grey16-phys.png": png(2, 2, 16, 0, grid(2, 2, 1, 65535),
                           extra=chunk(b"pHYs", struct.pack(">IIB", 11811, 11811, 1))),
    "rgb8-text.png": png(2, 2, 8, 2, grid(2, 2, 3, 255),
                         extra=chunk(b"tEXt", b"Title\0seed") + chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b"z")),
                         after=chunk(b"iTXt", b"Author\0\0\0\0\0\xc3\xa9")),
    "rgb16-trns.png": png(2, 1, 16, 2, grid(2, 1, 3, 65535), extra=chunk(b"tRNS", b"\0\0\0\3\0\6")),
    "palette1.png": png(9, 1, 1, 3, grid(9, 1, 1, 1), extra=PLTE),
    "palette4-trns.png": png(3, 2, 4, 3, grid(3, 2, 1, 15), extra=PLTE + chunk(b"tRNS", b"\0\x80")),
    "palette8-bkgd.png": png(3, 2, 8, 3, grid(3, 2, 1, 15), extra=PLTE + chunk(b"bKGD", b"\2")),
    "grey-alpha8.png": png(2, 2, 8, 4, grid(2, 2, 2, 255)),
    "rgba16.png": png(2, 2, 16, 6, grid(2, 2, 4, 65535)),
    "rgba8-interlaced.png": png(9, 9, 8, 6, grid(9, 9, 4, 255), interlace=1),
    "grey1-interlaced.png": png(5, 5, 1, 0, grid(5, 5, 1, 1), interlace=1),
    # Metadata as exiftool writes it: EXIF in eXIf, XMP in iTXt, IPTC as a raw profile text.
    "rgb8-metadata.png": png(2, 2, 8, 2, grid(2, 2, 3, 255),
                             extra=chunk(b"eXIf", b"MM\0*\0\0\0\x08\0\x01\x01\x0f\0\x02\0\0\0\x04Cam\0"
                                         b"\0\0\0\0") +
                             chunk(b"iTXt", b"XML:com.adobe.xmp\0\0\0\0\0<x:xmpmeta tiff:Orientation='6'/>") +
                             chunk(b"zTXt", b"Raw profile type iptc\0\0" + zlib.compress(
                                 b"\nIPTC profile\n      20\n3842494d0404000000000008"
                                 b"1c02190003636174\n"))),
}
for name, data in png_seeds.items():
    write("fuzz_png", name, data)
