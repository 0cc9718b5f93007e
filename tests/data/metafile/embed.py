# Writes the small pictures the drawings embed:
#   embed.py out.png        a colour ramp with a yellow box (for "picture")
#   embed.py out.png alpha  a red disc on a transparent ground (for "alpha")
import sys
from PIL import Image

if len(sys.argv) > 2 and sys.argv[2] == "alpha":
    im = Image.new("RGBA", (16, 12), (0, 0, 0, 0))
    for y in range(12):
        for x in range(16):
            if (x - 8) ** 2 + (y - 6) ** 2 < 30:
                im.putpixel((x, y), (200, 40, 40, 255))
else:
    im = Image.new("RGB", (16, 12))
    for y in range(12):
        for x in range(16):
            im.putpixel((x, y), (x * 16, y * 20, 255 - x * 16))
    for y in range(3, 9):
        for x in range(4, 12):
            im.putpixel((x, y), (255, 255, 0))
im.save(sys.argv[1])
