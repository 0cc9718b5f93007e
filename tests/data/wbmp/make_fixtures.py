#!/usr/bin/env python3
"""Writes the WBMP fixtures of good/ with ImageMagick and, beside each, the PNG that ImageMagick
decodes from it (Pillow has no WBMP reader). Run it from this folder with Debian's python3
(python3-pil, imagemagick); the files are committed, so CI needs neither."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from PIL import Image  # noqa: E402

from fixture_source import convert, rgba_source, save_expected  # noqa: E402

os.makedirs("good", exist_ok=True)
rgba_source().convert("RGB").save("/tmp/qv-wbmp-rgb.png")
convert("/tmp/qv-wbmp-rgb.png", "-threshold", "50%", "good/im-7x5.wbmp")
# 130 pixels wide: the width takes two bytes.
convert("-size", "130x3", "pattern:checkerboard", "-threshold", "50%", "good/im-130x3.wbmp")
for name in sorted(os.listdir("good")):
    if name.endswith(".wbmp"):
        convert("good/" + name, "/tmp/qv-wbmp-decoded.png")
        save_expected(Image.open("/tmp/qv-wbmp-decoded.png"), "good/" + name[:-5] + ".png")
