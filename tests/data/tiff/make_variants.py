#!/usr/bin/python3
"""Writes the TIFF fixtures of good/ that no tool writes, from files made by make_fixtures.sh (run
it first; this script is run by it) and by libjpeg's cjpeg, with the PNG an independent decoder
gives beside each: a 16-bit signed grey ramp (ImageMagick's reading), an old-style JPEG page
without SamplesPerPixel and Photometric (djpeg's reading of the JPEG stream), and a Group 4 page
that carries T4Options = 0 (tiff2rgba's reading). Needs ImageMagick, libtiff-tools,
libjpeg-turbo-progs and Pillow; run from this folder with the temporary folder of
make_fixtures.sh as argument."""
import os
import struct
import subprocess
import sys

import tiffbuild as t
from PIL import Image

tmp = sys.argv[1]
G = 'good'


def png_of(source, png, *options):
    subprocess.run(['convert', source, *options, '-define', 'png:color-type=6', png], check=True)


# A ramp from -32768 at the top to 32767 at the bottom: a reader that took the samples as unsigned
# would show a jump in the middle.
width, height = 8, 64
rows = b''.join(struct.pack('<h', -32768 + y * 65535 // (height - 1)) * width
                for y in range(height))
t.write(f'{G}/grey16-signed.tif', {
    256: (t.SHORT, [width]), 257: (t.SHORT, [height]), 258: (t.SHORT, [16]),
    259: (t.SHORT, [1]), 262: (t.SHORT, [1]), 277: (t.SHORT, [1]), 278: (t.SHORT, [height]),
    339: (t.SHORT, [2])}, [rows])
png_of(f'{G}/grey16-signed.tif', f'{G}/grey16-signed.png', '-depth', '8')

# Old-style JPEG: the interchange stream of cjpeg as the page's only strip, pointed to by
# JPEGInterchangeFormat, without SamplesPerPixel, BitsPerSample and Photometric.
subprocess.run(['convert', f'{tmp}/rgb.tif', f'{tmp}/rgb.ppm'], check=True)
jpeg = subprocess.run(['cjpeg', '-quality', '90', f'{tmp}/rgb.ppm'], check=True,
                      capture_output=True).stdout
# tiffbuild puts the first strip right after the 8-byte header.
tags = {256: (t.SHORT, [45]), 257: (t.SHORT, [29]), 259: (t.SHORT, [6]), 278: (t.SHORT, [29]),
        512: (t.SHORT, [1]), 513: (t.LONG, [8]), 514: (t.LONG, [len(jpeg)])}
t.write(f'{G}/ojpeg-no-samples.tif', tags, [jpeg])
assert open(f'{G}/ojpeg-no-samples.tif', 'rb').read()[8:8 + len(jpeg)] == jpeg
subprocess.run(['djpeg', '-outfile', f'{tmp}/ojpeg.ppm', '-pnm'], input=jpeg, check=True)
png_of(f'{tmp}/ojpeg.ppm', f'{G}/ojpeg-no-samples.png')

# Group 4 with T4Options = 0 beside the compression (libtiff warns about the tag and decodes).
tags, strips = t.read(f'{G}/bw-g4.tif')
tags[292] = (t.LONG, [0])
t.write(f'{G}/bw-g4-t4options.tif', tags, strips)
subprocess.run(['tiff2rgba', '-c', 'none', f'{G}/bw-g4-t4options.tif', f'{tmp}/g4.tif'],
               check=True, stderr=subprocess.DEVNULL)
png_of(f'{tmp}/g4.tif[0]', f'{G}/bw-g4-t4options.png')
os.remove(f'{tmp}/rgb.ppm')


def lab_to_srgb(L, a, b, white):
    """One CIE L*a*b* colour under `white` (XYZ, Y = 1; sRGB's own D65 here) to 8-bit sRGB."""
    fy = (L + 16) / 116
    f = [fy + a / 500, fy, fy - b / 200]
    xyz = [w * (t ** 3 if t ** 3 > 216 / 24389 else (116 * t - 16) * 27 / 24389)
           for w, t in zip(white, f)]
    matrix = [[3.2404542, -1.5371385, -0.4985314], [-0.9692660, 1.8760108, 0.0415560],
              [0.0556434, -0.2040259, 1.0572252]]
    out = []
    for row in matrix:
        c = max(0.0, min(1.0, sum(m * v for m, v in zip(row, xyz))))
        c = 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
        out.append(round(255 * c))
    return tuple(out)


lab = Image.open(f'{G}/cielab-zip.tif')
x, y = (float(v) for v in lab.tag_v2[318])
assert abs(x - 0.3127) < 1e-3 and abs(y - 0.329) < 1e-3, 'the conversion assumes a D65 white'
d65 = (x / y, 1.0, (1 - x - y) / y)
rgb = Image.new('RGB', lab.size)
rgb.putdata([lab_to_srgb(L * 100 / 255, a - 128, b - 128, d65) for L, a, b in lab.getdata()])
rgb.save(f'{G}/cielab-zip.png')
