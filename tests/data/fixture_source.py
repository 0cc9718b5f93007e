"""The small pictures the fixture scripts of tests/data/<format>/ convert with other programs, and
how they store what an independent decoder (Pillow, or ImageMagick's convert where Pillow has no
reader) gives: always an 8-bit RGBA PNG, so the tests compare four channels everywhere."""
import subprocess

from PIL import Image

W, H = 7, 5


def rgba_source():
    """7 x 5: a colour ramp with alpha 255 on two of three pixels and partial alpha elsewhere."""
    im = Image.new("RGBA", (W, H))
    for y in range(H):
        for x in range(W):
            im.putpixel((x, y), (x * 40, y * 60, (x * y * 17) % 256,
                                 255 if (x + y) % 3 else x * 30))
    return im


def save_expected(im, path):
    """Stores a decoded image as 8-bit RGBA; 16-bit grey is scaled to 8 bits (v x 255 / 65535)."""
    if im.mode.startswith("I"):
        grey = Image.new("L", im.size)
        grey.putdata([round(v * 255 / 65535) for v in im.getdata()])
        im = grey
    im.convert("RGBA").save(path)


def convert(*args):
    subprocess.run(["convert", *args], check=True)
