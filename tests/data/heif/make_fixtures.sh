#!/usr/bin/env bash
# Writes the HEIF/AVIF fixtures with heif-enc (libheif-examples, x265 and aom) from small pictures
# made by ImageMagick, and the expected picture of each with heif-convert. The bad/ files are cut
# or bit-flipped copies of the good ones.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
convert -size 48x32 gradient:red-blue -fill yellow -draw "rectangle 4,4 19,15" -depth 8 rgb.png
convert -size 48x32 gradient:red-blue -depth 16 deep.png
convert -size 40x24 xc:none -fill "rgba(0,200,0,0.5)" -draw "circle 20,12 20,2" \
  -fill blue -draw "rectangle 0,0 9,9" -depth 8 PNG32:rgba.png
# An upright 32x48 picture stored lying on its side with EXIF orientation 6 (a phone's photo).
convert -size 32x48 gradient:white-black -fill red -draw "rectangle 0,0 7,7" -depth 8 upright.png
convert upright.png -rotate -90 -quality 95 lying.jpg
exiftool -q -overwrite_original -Orientation#=6 lying.jpg

heif-enc -q 90 -o "$here/good/rgb.heic" rgb.png
heif-enc -L -p chroma=444 -o "$here/good/rgba-lossless.heic" rgba.png
heif-enc -q 90 -o "$here/good/rgb-av1.avif" rgb.png
# 10 and 12 bits per sample, read at 8 (and at 16 with the file's own pixel format). aom 3.6
# asserts on 10-bit 4:2:0 and 4:4:4 AVIF: the 10-bit AVIF is 4:2:2.
heif-enc -q 90 -b 10 -o "$here/good/deep-10bit.heic" deep.png
heif-enc -q 90 -b 12 -o "$here/good/deep-12bit.heic" deep.png
heif-enc -q 90 -b 10 -p chroma=422 -o "$here/good/deep-10bit-av1.avif" deep.png
heif-enc -q 90 -b 12 -p chroma=420 -o "$here/good/deep-12bit-av1.avif" deep.png
# A picture larger than a preview with a 560 x 420 thumbnail, for reduced-size decoding.
convert -size 800x600 gradient:navy-orange -fill "rgb(220,40,40)" -draw "rectangle 60,60 299,239" \
  -fill "rgb(30,180,60)" -draw "circle 560,380 560,250" -fill white \
  -draw "rectangle 100,420 700,470" -depth 8 PNG24:large.png
heif-enc -q 60 -t 560 -o "$here/good/large-thumb.heic" large.png
# (aom 3.6 asserts on the grey alpha plane of an AVIF: the alpha fixture is HEIC only.)
heif-enc -q 90 -o "$here/good/oriented.heic" lying.jpg
heif-enc -q 90 -t 16 -o "$here/good/two-pages.heic" rgb.png upright.png
for f in "$here"/good/*.heic "$here"/good/*.avif; do
  heif-convert -q 100 "$f" "$tmp/out.png" > /dev/null
  # heif-convert numbers the pages of a collection: the first page is the expected picture.
  if [ -f "$tmp/out.png" ]; then mv "$tmp/out.png" "${f%.*}.png"; else mv "$tmp/out-1.png" "${f%.*}.png"; fi
  rm -f "$tmp"/out-*.png
done
# heif-convert leaves the stored picture lying on its side (the file has EXIF orientation 6 and no
# container rotation): the expected picture is turned upright as the EXIF says.
convert "$here/good/oriented.png" -rotate 90 "$here/good/oriented.png"
# heif-convert writes deep pictures as 16-bit PNG with the samples shifted up (v << (16 - bits));
# deep16/ keeps them as 16-bit PPM for the test of 16-bit reading (outside good/, so the 8-bit
# fixture test does not take them for sources).
mkdir -p "$here/deep16"
for f in deep-10bit deep-12bit deep-10bit-av1 deep-12bit-av1; do
  convert "$here/good/$f.png" -depth 16 "$here/deep16/$f.ppm"
done
printf '%s 1\n' deep-10bit.heic deep-12bit.heic deep-10bit-av1.avif deep-12bit-av1.avif \
  > "$here/good/tolerances.txt"
head -c 600 "$here/good/rgb.heic" > "$here/bad/rgb-cut.heic"
python3 - "$here/good/rgb-av1.avif" "$here/bad/rgb-no-primary.avif" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# The box naming the primary image renamed: the file no longer says which image it shows.
assert data.count(b"pitm") == 1
open(sys.argv[2], "wb").write(data.replace(b"pitm", b"pitX"))
PY
