#!/usr/bin/env python3
"""Writes an upright 16 x 24 picture stored lying on its side, with orientation 6 (turn a quarter
clockwise to show it), as a JPEG (EXIF orientation) and a TIFF (Orientation tag), both by Pillow,
and beside each the picture as shown, as Pillow turns it upright."""
from pathlib import Path

from PIL import Image, ImageOps

here = Path(__file__).resolve().parent
upright = Image.new("RGB", (16, 24), (255, 255, 255))
for y in range(24):
    for x in range(16):
        if x < 8 and y < 8:
            upright.putpixel((x, y), (220, 20, 20))  # red block at the top left
        elif y >= 16:
            upright.putpixel((x, y), (20, 20, 220))  # blue band at the bottom
lying = upright.rotate(90, expand=True)  # a quarter anticlockwise: 24 x 16 as stored

exif = Image.Exif()
exif[274] = 6
lying.save(here / "lying6.jpg", quality=95, subsampling=0, exif=exif.tobytes())
lying.save(here / "lying6.tif", tiffinfo={274: 6})

for name in ("lying6.jpg", "lying6.tif"):
    with Image.open(here / name) as im:
        im.load()
        # Pillow turns a TIFF upright as it loads it; a JPEG is turned by exif_transpose.
        shown = ImageOps.exif_transpose(im) if im.size == lying.size else im
        assert shown.size == (16, 24), (name, shown.size)
        shown.convert("RGBA").save(here / (Path(name).stem + "-" + Path(name).suffix[1:] + ".png"))
