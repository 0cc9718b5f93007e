#!/usr/bin/env python3
"""Draws the 18 x 13 flag pictures of the language menu (Languages/<name>.bmp).

Plain 24-bit BMP files; magenta (255, 0, 255) is the transparent colour, used here for the
rounded corners. Run once after changing a drawing; the pictures are kept in the repository.
"""
import os
import struct
import sys

WIDTH, HEIGHT = 18, 13
MAGENTA = (255, 0, 255)
WHITE = (255, 255, 255)
RED = (200, 16, 46)
BLUE = (1, 33, 105)
YELLOW = (255, 222, 0)
CHINA_RED = (222, 41, 16)


def blank(colour):
    return [[colour] * WIDTH for _ in range(HEIGHT)]


def round_corners(pixels):
    for x, y in ((0, 0), (WIDTH - 1, 0), (0, HEIGHT - 1), (WIDTH - 1, HEIGHT - 1)):
        pixels[y][x] = MAGENTA
    return pixels


def english():
    # Blue field with a white-bordered red cross: a language sign, not a country's flag.
    p = blank(BLUE)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if 7 <= x <= 10 or 5 <= y <= 7:
                p[y][x] = WHITE
            if 8 <= x <= 9 or y == 6:
                p[y][x] = RED
    return round_corners(p)


def chinese():
    # Red field with one large and four small yellow stars.
    p = blank(CHINA_RED)
    big = [(3, 1), (2, 2), (3, 2), (4, 2), (1, 3), (2, 3), (3, 3), (4, 3), (5, 3), (2, 4), (4, 4),
           (1, 5), (5, 5)]
    small = [(7, 1), (8, 2), (8, 4), (7, 5)]
    for x, y in big + small:
        p[y][x] = YELLOW
    return round_corners(p)


def write_bmp(path, pixels):
    row_size = (WIDTH * 3 + 3) & ~3
    image = bytearray()
    for row in reversed(pixels):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (row_size - len(line))
        image += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(image), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + image)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "Languages")
    write_bmp(os.path.join(folder, "English.bmp"), english())
    write_bmp(os.path.join(folder, "Chinese.bmp"), chinese())


if __name__ == "__main__":
    main()
