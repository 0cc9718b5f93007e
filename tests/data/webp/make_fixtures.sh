#!/usr/bin/env bash
# Writes the WebP fixtures with cwebp and img2webp (webp) from small pictures made by ImageMagick,
# and the expected picture of each still with dwebp. A lossless animation's frames are its source
# pictures (frame-N.png). The bad/ files are cut or damaged copies of the good ones.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
convert -size 48x32 gradient:red-blue -fill yellow -draw "rectangle 4,4 19,15" -depth 8 PNG24:rgb.png
convert -size 40x24 xc:none -fill "rgba(0,200,0,0.5)" -draw "circle 20,12 20,2" \
  -fill blue -draw "rectangle 0,0 9,9" -depth 8 PNG32:rgba.png
convert -size 40x24 xc:white -fill red -draw "rectangle 2,2 12,12" -depth 8 PNG32:frame-1.png
convert -size 40x24 xc:black -fill blue -draw "rectangle 20,4 36,20" -depth 8 \
  PNG32:frame-2.png

cwebp -quiet -q 80 rgb.png -o "$here/good/lossy.webp"
cwebp -quiet -q 80 -alpha_q 100 rgba.png -o "$here/good/lossy-alpha.webp"
cwebp -quiet -lossless -exact rgba.png -o "$here/good/lossless-alpha.webp"
# A picture larger than a preview, for scaled decoding.
convert -size 800x600 gradient:navy-orange -fill "rgb(220,40,40)" -draw "rectangle 60,60 299,239" \
  -fill "rgb(30,180,60)" -draw "circle 560,380 560,250" -fill white \
  -draw "rectangle 100,420 700,470" -depth 8 PNG24:large.png
cwebp -quiet -q 70 large.png -o "$here/good/large.webp"
for f in "$here"/good/*.webp; do dwebp -quiet "$f" -o "${f%.webp}.png"; done
img2webp -lossless frame-1.png frame-2.png -o "$here/good/animation.webp"
cp frame-1.png "$here/good/animation-frame-1.png"
cp frame-2.png "$here/good/animation-frame-2.png"

# EXIF (300 dpi, an artist) added with webpmux.
convert rgb.png -quality 90 tagged.jpg
exiftool -q -overwrite_original -XResolution=300 -YResolution=300 -ResolutionUnit=inches \
  -Artist="Quorvane tests" tagged.jpg
exiftool -b -exif tagged.jpg > tagged.exif
webpmux -set exif tagged.exif "$here/good/lossy.webp" -o "$here/good/lossy-exif.webp"
dwebp -quiet "$here/good/lossy-exif.webp" -o "$here/good/lossy-exif.png"

head -c 100 "$here/good/lossy.webp" > "$here/bad/lossy-cut.webp"
python3 - "$here/good/lossless-alpha.webp" "$here/bad/lossless-damaged.webp" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
# The lossless stream's signature byte (0x2f, right after the VP8L chunk header) spoiled.
at = data.index(b"VP8L") + 8
assert data[at] == 0x2F
data[at] = 0x00
open(sys.argv[2], "wb").write(bytes(data))
PY
