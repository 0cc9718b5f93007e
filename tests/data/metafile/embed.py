# Writes embed.png, the small picture the "picture" drawing embeds: a colour ramp with a yellow box.
import sys
from PIL import Image

im = Image.new("RGB", (16, 12))
for y in range(12):
    for x in range(16):
        im.putpixel((x, y), (x * 16, y * 20, 255 - x * 16))
for y in range(3, 9):
    for x in range(4, 12):
        im.putpixel((x, y), (255, 255, 0))
im.save(sys.argv[1])
