#!/usr/bin/env bash
# Writes the JPEG XR fixtures with JxrEncApp (libjxr-tools) from small pictures made by
# ImageMagick, and the expected picture of each with JxrDecApp (turned into PNG by ImageMagick).
# The bad/ file is a cut copy of a good one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
convert -size 40x20 gradient:red-blue -fill yellow -draw "rectangle 2,2 9,7" -depth 8 \
  -type TrueColor BMP3:rgb.bmp
JxrEncApp -i rgb.bmp -o "$here/good/lossless.jxr" -q 1 > /dev/null
JxrEncApp -i rgb.bmp -o "$here/good/lossy.jxr" -q 0.8 > /dev/null
for f in "$here"/good/*.jxr; do
  JxrDecApp -i "$f" -o out.bmp > /dev/null
  convert out.bmp "PNG24:${f%.jxr}.png"
  rm out.bmp
done
head -c 200 "$here/good/lossy.jxr" > "$here/bad/lossy-cut.jxr"
