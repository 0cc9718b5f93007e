#!/usr/bin/env python3
"""Writes the PSD and PSB fixtures of good/ with ImageMagick and, beside each, the composite image
an independent decoder gives: Pillow where it reads the variant (8-bit grey, indexed, RGB, RGBA,
CMYK), else the small composite decoder below (16-bit, grey with alpha, PSB; 16-bit samples keep
their high byte). ImageMagick's own reader is not used for those: it blends the layer it writes
into what it returns. Run it from this folder with Debian's python3 (python3-pil, imagemagick); the
files are committed, so CI needs neither."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from PIL import Image  # noqa: E402

from fixture_source import convert, rgba_source, save_expected  # noqa: E402



def unpack_bits(data, length):
    out, i = bytearray(), 0
    while len(out) < length and i < len(data):
        n = data[i]
        i += 1
        if n < 128:
            out += data[i:i + n + 1]
            i += n + 1
        elif n > 128:
            out += bytes([data[i]]) * (257 - n)
            i += 1
    return bytes(out[:length])


def decode_composite(path):
    """The merged image of a grey or RGB document, with its extra channel as alpha."""
    d = open(path, "rb").read()
    _, version, channels, height, width, depth, mode = struct.unpack(">4sH6xHIIHH", d[:26])
    p = 26
    for _ in range(2):  # colour-mode data, image resources
        p += 4 + struct.unpack(">I", d[p:p + 4])[0]
    if version == 2:
        p += 8 + struct.unpack(">Q", d[p:p + 8])[0]
    else:
        p += 4 + struct.unpack(">I", d[p:p + 4])[0]
    compression = struct.unpack(">H", d[p:p + 2])[0]
    p += 2
    row_bytes = width * depth // 8
    rows = []
    if compression == 1:
        size = 4 if version == 2 else 2
        counts = struct.unpack(">%d%s" % (channels * height, "I" if size == 4 else "H"),
                               d[p:p + size * channels * height])
        p += size * channels * height
        for c in counts:
            rows.append(unpack_bits(d[p:p + c], row_bytes))
            p += c
    else:
        for _ in range(channels * height):
            rows.append(d[p:p + row_bytes])
            p += row_bytes
    step = depth // 8
    colours = 3 if mode == 3 else 1
    planes = []
    for c in range(min(channels, colours + 1)):
        plane = bytearray()
        for y in range(height):
            plane += rows[c * height + y][::step]
        planes.append(Image.frombytes("L", (width, height), bytes(plane)))
    if colours == 1:
        planes = [planes[0]] * 3 + planes[1:]
    if len(planes) == 3:
        planes.append(Image.new("L", (width, height), 255))
    return Image.merge("RGBA", planes)


os.makedirs("good", exist_ok=True)
src = rgba_source().resize((9, 6))
src.save("/tmp/qv-psd-rgba.png")
src.convert("RGB").save("/tmp/qv-psd-rgb.png")
rgb, rgba = "/tmp/qv-psd-rgb.png", "/tmp/qv-psd-rgba.png"

variants = {
    "rgb8-rle.psd": [rgb, "-compress", "RLE"],
    "rgb8-raw.psd": [rgb, "-compress", "None"],
    "rgba8.psd": [rgba],
    "grey8.psd": [rgb, "-colorspace", "Gray"],
    "grey-alpha8.psd": [rgba, "-colorspace", "Gray"],
    "grey16.psd": [rgb, "-colorspace", "Gray", "-depth", "16"],
    "rgb16.psd": [rgb, "-depth", "16"],
    "rgba16.psd": [rgba, "-depth", "16"],
    "cmyk8.psd": [rgb, "-colorspace", "CMYK"],
    "indexed.psd": [rgb, "-type", "Palette"],
    "rgb8.psb": [rgb],
}
for name, args in variants.items():
    convert(*args, "good/im-" + name)

for name in sorted(os.listdir("good")):
    if not name.endswith((".psd", ".psb")):
        continue
    png = "good/" + name[:-4] + ".png"
    try:
        save_expected(Image.open("good/" + name), png)
    except Exception:  # a variant Pillow does not read
        save_expected(decode_composite("good/" + name), png)
