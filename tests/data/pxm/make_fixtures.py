#!/usr/bin/env python3
"""Writes the PBM/PGM/PPM fixtures of good/ with ImageMagick (im-*), Pillow (pil-*) and by hand
(hand-*: a maximum ImageMagick and Pillow do not write), and beside each the PNG that Pillow
decodes from it. Run it from this folder with Debian's python3 (python3-pil, imagemagick); the
files are committed, so CI needs neither."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from PIL import Image  # noqa: E402

from fixture_source import convert, rgba_source, save_expected  # noqa: E402

os.makedirs("good", exist_ok=True)
src = rgba_source().convert("RGB")
src.save("/tmp/qv-pxm-rgb.png")
rgb = "/tmp/qv-pxm-rgb.png"

convert(rgb, "-compress", "none", "-threshold", "50%", "good/im-p1.pbm")
convert(rgb, "-compress", "none", "-colorspace", "Gray", "-depth", "4", "good/im-p2-max15.pgm")
convert(rgb, "-compress", "none", "good/im-p3.ppm")
convert(rgb, "-threshold", "50%", "good/im-p4.pbm")
convert(rgb, "-colorspace", "Gray", "good/im-p5.pgm")
convert(rgb, "-colorspace", "Gray", "-depth", "16", "good/im-p5-16bit.pgm")
convert(rgb, "good/im-p6.ppm")
convert(rgb, "-depth", "16", "good/im-p6-16bit.ppm")
convert(rgb, "-depth", "6", "good/im-p6-max63.ppm")
src.convert("1").save("good/pil-p4.pbm")
src.convert("L").save("good/pil-p5.pgm")
src.save("good/pil-p6.ppm")

# P3 with maximum 1000, a comment between the numbers and a sample above the maximum (clamped).
values = [min(1000, (x * 97 + y * 211) % 1100) for y in range(5) for x in range(7 * 3)]
with open("good/hand-p3-max1000.ppm", "w") as f:
    f.write("P3\n# hand made\n7 5\n1000\n")
    for y in range(5):
        f.write(" ".join(str(v) for v in values[y * 21:(y + 1) * 21]) + "\n")
for name in sorted(os.listdir("good")):
    if name.endswith((".pbm", ".pgm", ".ppm")):
        save_expected(Image.open("good/" + name), "good/" + name[:-4] + ".png")
