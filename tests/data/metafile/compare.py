# Compares our rendering of a metafile with an independent one (LibreOffice, libwmf).
#   compare.py ours.png reference.png [sheet.png]
# Both are laid over white and cut to the box of what they draw (the references put the picture
# on a page or at their own scale); ours is then scaled to the reference's box. Prints the mean
# absolute difference per channel (0-255) and the fraction of pixels off by more than 64 in some
# channel; with a third name, writes ours, the reference and their difference side by side.
import sys
from PIL import Image, ImageChops


def drawn(path):
    im = Image.open(path).convert("RGBA")
    white = Image.new("RGBA", im.size, (255, 255, 255, 255))
    im = Image.alpha_composite(white, im).convert("RGB")
    box = ImageChops.difference(im, Image.new("RGB", im.size, (255, 255, 255))).getbbox()
    return im.crop(box) if box else im


def main():
    ours, ref = drawn(sys.argv[1]), drawn(sys.argv[2])
    ours = ours.resize(ref.size, Image.BILINEAR)
    diff = ImageChops.difference(ours, ref)
    pixels = list(diff.getdata())
    mean = sum(sum(p) for p in pixels) / (3.0 * len(pixels))
    off = sum(1 for p in pixels if max(p) > 64) / len(pixels)
    print("%-40s mean %5.1f  off %5.3f  size %dx%d" % (sys.argv[1].split("/")[-1], mean, off,
                                                       ref.width, ref.height))
    if len(sys.argv) > 3:
        w, h = ref.size
        sheet = Image.new("RGB", (3 * w + 20, h), (128, 128, 128))
        sheet.paste(ours, (0, 0))
        sheet.paste(ref, (w + 10, 0))
        sheet.paste(ImageChops.invert(diff), (2 * w + 20, 0))
        sheet = sheet.resize((sheet.width * 2, sheet.height * 2), Image.NEAREST)
        sheet.save(sys.argv[3])


main()
