#!/usr/bin/env bash
# Writes the JPEG XL fixtures with cjxl (libjxl-tools) from small pictures made by ImageMagick and
# Python, and the expected picture of each with djxl. jpeg/ holds JPEG sources of the writer's
# tests. An animation's expected
# pictures are its frames as shown, composed by ImageMagick from the frames it was made from. The
# bad/ files are cut or damaged copies of the good ones.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
# PNGs without gAMA and cHRM, so that cjxl takes them as sRGB.
plain="-define png:exclude-chunks=gAMA,cHRM,bKGD,date,tIME"
convert -size 48x32 gradient:red-blue -fill yellow -draw "rectangle 4,4 19,15" -depth 8 $plain \
  PNG24:rgb.png
convert -size 40x24 xc:none -fill "rgba(0,200,0,0.5)" -draw "circle 20,12 20,2" \
  -fill blue -draw "rectangle 0,0 9,9" -depth 8 $plain PNG32:rgba.png
convert -size 32x24 gradient:black-white -colorspace Gray -depth 8 $plain \
  -define png:color-type=0 grey.png
# 16-bit samples (PPM, maximum 65535) and 32-bit floating-point samples (PFM).
convert -size 40x20 gradient:"rgb(10,20,30)-rgb(65000,40000,100)" -depth 16 deep16-source.ppm
python3 - <<'PY'
import struct
w, h = 16, 8
values = []
for y in range(h):
    for x in range(w):
        values += [x / (w - 1), y / (h - 1), 0.25 + 0.5 * ((x + y) % 2)]
with open("float.pfm", "wb") as f:
    f.write(b"PF\n%d %d\n-1.0\n" % (w, h) + struct.pack("<%df" % len(values), *values))
PY

cjxl --quiet rgb.png "$here/good/lossy.jxl" -d 1.5
cjxl --quiet rgb.png "$here/good/lossless.jxl" -d 0
cjxl --quiet rgba.png "$here/good/alpha-lossless.jxl" -d 0
cjxl --quiet rgba.png "$here/good/alpha-lossy.jxl" -d 1
cjxl --quiet grey.png "$here/good/grey.jxl" -d 0
cjxl --quiet deep16-source.ppm "$here/good/deep16.jxl" -d 0
cjxl --quiet float.pfm "$here/good/float.jxl" -d 0
cp deep16-source.ppm "$here/good/deep16-source.ppm"
# A profile of its own (Adobe RGB (1998), from Ghostscript) kept by a lossless file.
convert rgb.png -profile /usr/share/color/icc/ghostscript/a98.icc $plain PNG24:a98.png
cjxl --quiet a98.png "$here/good/icc-a98.jxl" -d 0
# Lossy, the same profile is only described: the pixels are read as sRGB.
cjxl --quiet a98.png "$here/good/icc-a98-lossy.jxl" -d 1
# A bare codestream (no container).
cjxl --quiet rgb.png "$here/good/codestream.jxl" -d 2 --container=0
# djxl writes the 16-bit and floating-point files as 16-bit PNGs: read at 8 bits they may differ
# by one from libjxl's own 8-bit output (tolerances.txt).
for f in "$here"/good/*.jxl; do
  options=()
  [ "$(basename "$f")" = float.jxl ] && options=(--bits_per_sample=16)
  [ "$(basename "$f")" = icc-a98-lossy.jxl ] && options=(--color_space=RGB_D65_SRG_Rel_SRG)
  djxl --quiet "${options[@]}" "$f" "${f%.jxl}.png"
done
printf 'deep16.jxl 1\nfloat.jxl 1\n' > "$here/good/tolerances.txt"

# A JPEG with EXIF (300 dpi, an artist) and XMP, recompressed losslessly: the file holds the
# reconstruction data, and the "Exif" and "xml " boxes.
convert rgb.png -quality 90 tagged.jpg
exiftool -q -overwrite_original -XResolution=300 -YResolution=300 -ResolutionUnit=inches \
  -Artist="Quorvane tests" -XMP-dc:Title="JPEG XL fixture" tagged.jpg
cjxl --quiet tagged.jpg "$here/good/from-jpeg.jxl"
djxl --quiet "$here/good/from-jpeg.jxl" "$here/good/from-jpeg.png"
mkdir -p "$here/jpeg"
cp tagged.jpg "$here/jpeg/tagged.jpg"
# A stream libjxl does not recompress (4:1:1 sampling), for the writer's way around it.
convert rgb.png rgb.ppm
cjpeg -sample 4x1 -quality 90 rgb.ppm > "$here/jpeg/sampled-411.jpg"

# An animation of three frames, the second lasting no time: the third, drawn over it (APNG's
# blending), makes the second page. cjxl takes it from an APNG put together here.
convert -size 40x24 xc:white -fill red -draw "rectangle 2,2 12,12" -depth 8 f1.png
convert -size 40x24 xc:black -fill blue -draw "rectangle 20,4 36,20" -depth 8 f2.png
convert -size 40x24 xc:none -fill yellow -draw "rectangle 5,5 15,15" -depth 8 f3.png
python3 - <<'PY'
import struct, subprocess, zlib
def chunk(kind, data):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)
w, h = 40, 24
frames = [("f1.png", 100, 0), ("f2.png", 0, 0), ("f3.png", 200, 1)]  # delay in ms, blend over
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
png += chunk(b"acTL", struct.pack(">II", len(frames), 0))
seq = 0
for i, (path, delay, blend) in enumerate(frames):
    px = subprocess.run(["convert", path, "rgba:-"], check=True, capture_output=True).stdout
    raw = b"".join(b"\x00" + px[y * w * 4:(y + 1) * w * 4] for y in range(h))
    png += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, 0, 0, delay, 1000, 0, blend))
    seq += 1
    if i == 0:
        png += chunk(b"IDAT", zlib.compress(raw))
    else:
        png += chunk(b"fdAT", struct.pack(">I", seq) + zlib.compress(raw))
        seq += 1
open("anim.apng", "wb").write(png + chunk(b"IEND", b""))
PY
cjxl --quiet anim.apng "$here/good/animation.jxl" -d 0
convert f1.png $plain PNG24:"$here/good/animation.png"
convert f2.png f3.png -composite $plain PNG24:"$here/good/animation-second-page.png"

head -c 60 "$here/good/lossy.jxl" > "$here/bad/lossy-cut.jxl"
head -c 200 "$here/good/from-jpeg.jxl" > "$here/bad/container-cut.jxl"
python3 - "$here/good/lossless.jxl" "$here/bad/lossless-damaged.jxl" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
# The image header after the signature spoiled: every bit of the size and the metadata set.
for i in range(2, 12):
    data[i] = 0xFF
open(sys.argv[2], "wb").write(bytes(data))
PY
