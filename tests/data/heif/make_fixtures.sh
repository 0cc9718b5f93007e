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
# 10 bits per sample, read at 8.
heif-enc -q 90 -b 10 -o "$here/good/deep-10bit.heic" deep.png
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
printf 'deep-10bit.heic 1\n' > "$here/good/tolerances.txt"
head -c 600 "$here/good/rgb.heic" > "$here/bad/rgb-cut.heic"
python3 - "$here/good/rgb-av1.avif" "$here/bad/rgb-no-primary.avif" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# The box naming the primary image renamed: the file no longer says which image it shows.
assert data.count(b"pitm") == 1
open(sys.argv[2], "wb").write(data.replace(b"pitm", b"pitX"))
PY
