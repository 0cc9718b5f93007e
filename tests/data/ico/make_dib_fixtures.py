#!/usr/bin/env python3
"""Writes the icon and cursor fixtures whose DIB disagrees with its directory or carries a V5
header: a 32-bit cursor made by icotool (icoutils) whose directory entry claims only 40 and 20
bytes (what several cursor editors write), and icons holding ImageMagick's V5 DIB with an sRGB
profile, its alpha mask left 0, the profile after the pixels or between the header and the pixels.
The expected picture of every entry (x-0.png) is Pillow's decoding of the icon the file was made
from (Pillow reads cursors as icons and takes the hot spot for planes and bit count), written by
fixture_source.save_expected. Run it from this folder with Debian's python3 (python3-pil,
imagemagick, icoutils); the files are committed, so CI needs none of them."""
import io
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from PIL import Image, ImageDraw  # noqa: E402

from fixture_source import save_expected  # noqa: E402

tmp = tempfile.mkdtemp()
picture = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
draw = ImageDraw.Draw(picture)
draw.ellipse((4, 4, 28, 28), fill=(200, 30, 30, 180))
draw.rectangle((10, 14, 31, 20), fill=(20, 90, 220, 255))
draw.line((0, 31, 31, 0), fill=(250, 220, 40, 90), width=3)
source = os.path.join(tmp, "picture.png")
picture.save(source)


def expected(icon_bytes, name):
    save_expected(Image.open(io.BytesIO(icon_bytes)).convert("RGBA"), "good/%s-0.png" % name)


# icotool's cursor with its directory entry's size cut to 40 and to 20 bytes.
cursor = os.path.join(tmp, "picture.cur")
icon = os.path.join(tmp, "picture.ico")
subprocess.run(["icotool", "-c", "--cursor", "-X", "3", "-Y", "4", "-o", cursor, source], check=True)
subprocess.run(["icotool", "-c", "-o", icon, source], check=True)
for claimed in (40, 20):
    data = bytearray(open(cursor, "rb").read())
    data[14:18] = struct.pack("<I", claimed)
    name = "icotool-cursor-entry-%d" % claimed
    open("good/%s.cur" % name, "wb").write(data)
    expected(open(icon, "rb").read(), name)

# ImageMagick's V5 DIB (bit fields, sRGB profile) inside an icon.
bmp = os.path.join(tmp, "picture.bmp")
subprocess.run(["convert", source, "-profile", "/usr/share/color/icc/ghostscript/srgb.icc",
                "BMP:" + bmp], check=True)
raw = open(bmp, "rb").read()
pixels_at = struct.unpack("<I", raw[10:14])[0]
dib = bytearray(raw[14:])
size, width, height = struct.unpack("<IiI", dib[:12])
assert size == 124 and struct.unpack("<H", dib[14:16])[0] == 32
rows = dib[pixels_at - 14:pixels_at - 14 + width * height * 4]
profile_at, profile_size = struct.unpack("<II", dib[112:120])
profile = bytes(dib[profile_at:profile_at + profile_size])
and_mask = bytes(((width + 31) // 32) * 4 * height)
header = bytearray(dib[:124])
header[8:12] = struct.pack("<i", 2 * height)
header[52:56] = bytes(4)  # no alpha mask: icons take the fourth byte as alpha all the same


def icon_file(body):
    entry = struct.pack("<BBBBHHII", width, height, 0, 0, 1, 32, len(body), 22)
    return struct.pack("<HHH", 0, 1, 1) + entry + body


after = bytearray(header)
after[112:116] = struct.pack("<I", 124 + len(rows) + len(and_mask))
after_icon = icon_file(bytes(after) + rows + and_mask + profile)
open("good/im-v5-profile-after.ico", "wb").write(after_icon)
expected(after_icon, "im-v5-profile-after")
before = bytearray(header)
before[112:116] = struct.pack("<I", 124)
open("good/im-v5-profile-before.ico", "wb").write(icon_file(bytes(before) + profile + rows +
                                                             and_mask))
# Pillow takes the profile for pixels here; the same pixels without it give the picture.
expected(after_icon, "im-v5-profile-before")
