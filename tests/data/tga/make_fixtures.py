#!/usr/bin/env python3
"""Writes the TGA fixtures of good/ with ImageMagick (im-*) and Pillow (pil-*) and, beside each,
the PNG that Pillow decodes from it. Run it from this folder with Debian's python3 (python3-pil,
imagemagick); the files are committed, so CI needs neither."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from PIL import Image  # noqa: E402

from fixture_source import convert, rgba_source, save_expected  # noqa: E402

os.makedirs("good", exist_ok=True)
src = rgba_source()
src.save("/tmp/qv-tga-rgba.png")
src.convert("RGB").save("/tmp/qv-tga-rgb.png")

im_variants = {
    "im-rgb24.tga": ["/tmp/qv-tga-rgb.png", "-compress", "none"],  # bottom-up
    "im-rgb24-topdown.tga": ["/tmp/qv-tga-rgb.png", "-compress", "none", "-orient", "TopLeft"],
    "im-rgb24-rle.tga": ["/tmp/qv-tga-rgb.png", "-compress", "RLE"],
    "im-rgb16.tga": ["/tmp/qv-tga-rgb.png", "-compress", "none", "-depth", "5"],
    "im-rgba32.tga": ["/tmp/qv-tga-rgba.png", "-compress", "none"],
    "im-palette.tga": ["/tmp/qv-tga-rgb.png", "-type", "Palette", "-compress", "none"],
    "im-palette-rle.tga": ["/tmp/qv-tga-rgb.png", "-type", "Palette", "-compress", "RLE"],
    "im-grey.tga": ["/tmp/qv-tga-rgb.png", "-type", "Grayscale", "-compress", "none"],
}
for name, args in im_variants.items():
    convert(*args, "good/" + name)

src.save("good/pil-rgba-rle-topdown.tga", compression="tga_rle", orientation=1)
src.convert("LA").save("good/pil-grey-alpha.tga")
src.convert("RGB").quantize(6).save("good/pil-palette-rle.tga", compression="tga_rle")
src.convert("L").save("good/pil-grey-rle-topdown.tga", compression="tga_rle", orientation=1)

for name in sorted(os.listdir("good")):
    if name.endswith(".tga"):
        save_expected(Image.open("good/" + name), "good/" + name[:-4] + ".png")
