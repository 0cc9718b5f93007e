#!/usr/bin/env python3
"""Writes the icon and cursor fixtures of good/: icons written by ImageMagick (im-*) and Pillow
(pil-*), two icons shipped with other programs (other-*: Python's IDLE icon with 4-, 8- and 32-bit
images, and clang's scan-view icon, whose directory leaves planes and bit count 0), and a cursor
made from an ImageMagick icon by setting the directory type to 2 and a hot spot of (3, 4). Beside
each file, for every directory entry i, x-i.png is what Pillow decodes from that entry. Run it from
this folder with Debian's python3 (python3-pil, imagemagick); the files are committed, so CI needs
neither."""
import io
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from PIL import Image, ImageDraw, IcoImagePlugin  # noqa: E402

from fixture_source import convert, save_expected  # noqa: E402

os.makedirs("good", exist_ok=True)
big = Image.new("RGBA", (256, 256), (0, 0, 0, 0))
draw = ImageDraw.Draw(big)
draw.ellipse((20, 20, 200, 200), fill=(220, 30, 30, 255))
draw.rectangle((120, 120, 250, 240), fill=(30, 60, 200, 255))
draw.rectangle((0, 100, 255, 130), fill=(40, 200, 60, 128))
big.save("/tmp/qv-ico-big.png")

convert("/tmp/qv-ico-big.png", "-define", "icon:auto-resize=16,32,256", "good/im-16-32-png256.ico")
big.save("good/pil-png-entries.ico", sizes=[(16, 16), (24, 24)])
big.save("good/pil-bmp-entries.ico", sizes=[(16, 16), (32, 32)], bitmap_format="bmp")
shutil.copy("/root/.pyenv/versions/3.7.16/lib/python3.7/idlelib/Icons/idle.ico",
            "good/other-idle.ico")
shutil.copy("/usr/share/clang/scan-view-14/share/bugcatcher.ico", "good/other-bugcatcher.ico")

convert("/tmp/qv-ico-big.png", "-define", "icon:auto-resize=16,24", "/tmp/qv-ico-cursor.ico")
data = bytearray(open("/tmp/qv-ico-cursor.ico", "rb").read())
data[2:4] = struct.pack("<H", 2)
for i in range(struct.unpack("<H", data[4:6])[0]):
    data[6 + 16 * i + 4:6 + 16 * i + 8] = struct.pack("<HH", 3, 4)
open("good/im-hotspot-3-4.cur", "wb").write(data)

for name in sorted(os.listdir("good")):
    if name.endswith((".ico", ".cur")):
        # Pillow reads cursors as icons and takes the hot spot for planes and bit count: the
        # cursor's expected pictures come from the icon it was made from.
        source = "/tmp/qv-ico-cursor.ico" if name.endswith(".cur") else "good/" + name
        raw = open(source, "rb").read()
        ico = IcoImagePlugin.IcoFile(io.BytesIO(raw))
        # Pillow sorts its entries by size; x-i.png follows the order of the directory.
        for i in range(struct.unpack("<H", raw[4:6])[0]):
            offset = struct.unpack("<I", raw[6 + 16 * i + 12:6 + 16 * i + 16])[0]
            frame = [k for k, e in enumerate(ico.entry) if e["offset"] == offset][0]
            save_expected(ico.frame(frame), "good/%s-%d.png" % (name[:-4], i))
