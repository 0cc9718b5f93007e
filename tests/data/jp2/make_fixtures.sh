#!/usr/bin/env bash
# Writes the JPEG 2000 fixtures of good/ with OpenJPEG's own tools (Debian: libopenjp2-tools):
# opj_compress encodes small synthetic pictures, opj_decompress decodes each file into the PNG
# beside it, which the tests take as the expected pixels. CI needs neither tool: the files are
# committed. Run from anywhere: tests/data/jp2/make_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")/good"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import struct, sys, zlib
work = sys.argv[1]

def pnm(name, magic, w, h, maxval, samples):
    wide = maxval > 255
    data = b"".join(struct.pack(">H" if wide else "B", v) for v in samples)
    open(f"{work}/{name}", "wb").write(b"%s\n%d %d\n%d\n" % (magic, w, h, maxval) + data)

def png_rgba(name, w, h, pixels):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes(v for p in pixels[y * w:(y + 1) * w] for v in p) for y in range(h))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    open(f"{work}/{name}", "wb").write(png)

# 8-bit grey, 16 x 12: a diagonal ramp.
pnm("grey8.pgm", b"P5", 16, 12, 255, [(x * 16 + y * 9) % 256 for y in range(12) for x in range(16)])
# 12-bit grey, 13 x 9 (odd sizes): values over the whole 12-bit range.
pnm("grey12.pgm", b"P5", 13, 9, 4095, [(x * 700 + y * 1300) % 4096 for y in range(9) for x in range(13)])
# RGB, 20 x 14: three independent ramps.
pnm("rgb.ppm", b"P6", 20, 14, 255,
    [v for y in range(14) for x in range(20) for v in (x * 12, y * 18, (x * y * 5) % 256)])
# RGB with alpha, 16 x 16: colours and an alpha ramp with a fully transparent corner.
png_rgba("rgba.png", 16, 16,
         [(x * 16, 255 - y * 16, (x + y) * 8, 0 if x < 4 and y < 4 else min(255, x * 17 + y))
          for y in range(16) for x in range(16)])
# YCbCr 4:2:0, 16 x 12: luma 16 x 12, both chroma planes 8 x 6 (planar raw input).
y = bytes((x * 13 + r * 7) % 256 for r in range(12) for x in range(16))
cb = bytes(64 + x * 16 for r in range(6) for x in range(8))
cr = bytes(200 - r * 20 for r in range(6) for x in range(8))
open(f"{work}/ycc420.raw", "wb").write(y + cb + cr)
PY

opj_compress -i "$work/grey8.pgm" -o grey8.jp2 -n 3 >/dev/null
opj_compress -i "$work/grey12.pgm" -o grey12.j2k -n 3 >/dev/null
opj_compress -i "$work/rgb.ppm" -o rgb-lossy-tiled.jp2 -n 2 -r 6 -t 8,8 -p RLCP >/dev/null
opj_compress -i "$work/rgba.png" -o rgba.jp2 -n 3 >/dev/null
opj_compress -i "$work/ycc420.raw" -o ycc420.j2k -n 2 -F 16,12,3,8,u@1x1:2x2:2x2 >/dev/null
for f in grey8.jp2 grey12.j2k rgb-lossy-tiled.jp2 rgba.jp2 ycc420.j2k; do
  opj_decompress -i "$f" -o "${f%.*}.png" >/dev/null
done

# bad/: files that must fail, made from the good ones (named <kind>-<what>).
cd ../bad
python3 - <<'PY'
import struct
def patched(source, name, edit):
    data = bytearray(open(f"../good/{source}", "rb").read())
    edit(data)
    open(name, "wb").write(bytes(data))

def huge(data):
    # SIZ right after SOC: Xsiz, Ysiz = 60000 and one 60000 x 60000 tile.
    assert data[2:4] == b"\xff\x51"
    struct.pack_into(">IIIIII", data, 6, 60000, 60000, 0, 0, 60000, 60000)
patched("grey12.j2k", "too-large-claim.j2k", huge)

def eycc(data):
    # The colour specification box says e-sYCC (enumerated colour space 24).
    at = data.index(b"colr") + 4
    assert data[at] == 1
    struct.pack_into(">I", data, at + 3, 24)
patched("rgb-lossy-tiled.jp2", "unsupported-eycc.jp2", eycc)

def no_components(data):
    # SIZ with no components at all.
    struct.pack_into(">H", data, 2 + 2 + 2 + 2 + 32, 0)  # SOC, SIZ, Lsiz, Rsiz, 8 words
patched("grey12.j2k", "corrupt-no-components.j2k", no_components)
PY
