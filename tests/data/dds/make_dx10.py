#!/usr/bin/env python3
"""Writes the DDS fixtures that ImageMagick cannot: nvcompress's BC4 and BC5 (ATI1, ATI2) files,
DX10-header files and the BC6H/BC7 blocks no installed program encodes, each with the picture
Pillow (or, for layouts Pillow does not read, ImageMagick on a file holding the same pixels under
the older header) decodes from it. Run by make_fixtures.sh (argument: its folder of source
pictures) after ImageMagick's files exist; nvcompress is Debian's libnvtt-bin.

BC6H and BC7 blocks are random bits with the mode field set, cycling through every mode: each
block then uses some partition, rotation, index selection and end point precision of its mode, so
the pictures check the whole of both decoders against Pillow's. Signed BC6H is checked here only
in its two modes without transformed end points; Pillow reads the others without sign-extending
the transformed end points, so those are checked by hand-computed blocks in dds_test.cpp."""
import io
import os
import random
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from PIL import Image  # noqa: E402

from fixture_source import save_expected  # noqa: E402

GOOD = "good"


def dds(width, height, payload, dxgi=None, fourcc=b"DX10", pf_flags=0x4, bits=0,
        masks=(0, 0, 0, 0)):
    """A DDS file of one surface: the header, the DX10 header when `dxgi` is given, the data."""
    pf = struct.pack("<II4sI4I", 32, pf_flags, fourcc if pf_flags & 4 else bytes(4), bits, *masks)
    head = struct.pack("<4sIIIIIII44s", b"DDS ", 124, 0x1007, height, width, 0, 0, 0, bytes(44))
    head += pf + struct.pack("<IIIII", 0x1000, 0, 0, 0, 0)
    if dxgi is not None:
        head += struct.pack("<IIIII", dxgi, 3, 0, 1, 0)
    return head + payload


def write(name, data, expected_from=None):
    """Writes good/name and good/name.png: Pillow's decoding of `expected_from` (default: the
    file itself)."""
    path = os.path.join(GOOD, name)
    open(path, "wb").write(data)
    source = expected_from if expected_from is not None else data
    save_expected(Image.open(io.BytesIO(source)), path[:-4] + ".png")


def random_blocks(rnd, count, set_mode):
    out = bytearray()
    for i in range(count):
        block = int.from_bytes(bytes(rnd.getrandbits(8) for _ in range(16)), "little")
        out += set_mode(block, i).to_bytes(16, "little")
    return bytes(out)


def bc7_mode(block, i):
    mode = i % 8
    return (block & ~((2 << mode) - 1)) | (1 << mode)


BC6H_CODES = [0x00, 0x01, 0x02, 0x06, 0x0A, 0x0E, 0x12, 0x16, 0x1A, 0x1E, 0x03, 0x07, 0x0B, 0x0F]


def bc6h_mode(codes):
    def set_mode(block, i):
        code = codes[i % len(codes)]
        width = 2 if code < 2 else 5
        return (block & ~((1 << width) - 1)) | code
    return set_mode


sources = sys.argv[1]
rnd = random.Random(20240601)
write("pil-bc7.dds", dds(32, 32, random_blocks(rnd, 64, bc7_mode), dxgi=98))
write("pil-bc7-srgb.dds", dds(16, 8, random_blocks(rnd, 8, bc7_mode), dxgi=99))
write("pil-bc6h-uf16.dds", dds(32, 28, random_blocks(rnd, 56, bc6h_mode(BC6H_CODES)), dxgi=95))
write("pil-bc6h-sf16.dds", dds(16, 16, random_blocks(rnd, 16, bc6h_mode([0x1E, 0x03])), dxgi=96))

# ImageMagick's DXT1 and DXT5 blocks under a DX10 header, in each variant of their format; the
# expected picture is ImageMagick's decoding of its own file.
for legacy, variants in (("rgb-dxt1", {"bc1-typeless": 70, "bc1-srgb": 72}),
                         ("rgba-dxt5", {"bc3-unorm": 77, "bc3-typeless": 76})):
    data = open(os.path.join(GOOD, legacy + ".dds"), "rb").read()
    width, height = struct.unpack("<II", data[12:20])[::-1]
    for variant, dxgi in variants.items():
        name = "im-dx10-%s" % variant
        open(os.path.join(GOOD, name + ".dds"), "wb").write(dds(width, height, data[128:],
                                                                dxgi=dxgi))
        shutil.copy(os.path.join(GOOD, legacy + ".png"), os.path.join(GOOD, name + ".png"))

# ImageMagick's uncompressed BGRA pixels as DX10 B8G8R8A8 and R8G8B8A8 (Pillow reads the latter).
data = open(os.path.join(GOOD, "rgba-none.dds"), "rb").read()
width, height = struct.unpack("<II", data[12:20])[::-1]
bgra = data[128:128 + width * height * 4]
for name, dxgi in (("im-dx10-b8g8r8a8.dds", 87), ("im-dx10-b8g8r8a8-srgb.dds", 91)):
    open(os.path.join(GOOD, name), "wb").write(dds(width, height, bgra, dxgi=dxgi))
    shutil.copy(os.path.join(GOOD, "rgba-none.png"), os.path.join(GOOD, name[:-4] + ".png"))
rgba = bytearray(bgra)
rgba[0::4], rgba[2::4] = bgra[2::4], bgra[0::4]
write("pil-dx10-r8g8b8a8-typeless.dds", dds(width, height, bytes(rgba), dxgi=27))

# nvcompress's BC4 and BC5, and its BC5 blocks in a DX10 header.
for kind in ("bc4", "bc5"):
    name = os.path.join(GOOD, "nv-%s.dds" % kind)
    subprocess.run(["nvcompress", "-" + kind, "-nomips", os.path.join(sources, "rgb.png"), name],
                   check=True, capture_output=True)
    write(os.path.basename(name), open(name, "rb").read())
data = open(os.path.join(GOOD, "nv-bc5.dds"), "rb").read()
write("pil-dx10-bc5.dds", dds(20, 12, data[128:], dxgi=83))

# 8-bit luminance whose masks claim 16 bits (Pillow reads luminance without its masks).
grey = bytes((x * 23 + y * 40) % 256 for y in range(5) for x in range(7))
write("pil-luminance-wide-mask.dds",
      dds(7, 5, grey, pf_flags=0x20000, bits=8, masks=(0xFFFF, 0xFFFF, 0xFFFF, 0)))
