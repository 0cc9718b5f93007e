#!/usr/bin/env bash
# Seeds of fuzz_webp and fuzz_heif written by our own WebP, AVIF and HEIC writers: small pictures
# with alpha, metadata chunks and boxes (EXIF, XMP, ICC), an EXIF orientation that becomes the
# HEIF container's rotation, lossless coding and 10-bit 4:4:4 AVIF. Run from the checkout with a
# built quorvane-batch (the argument, default build/release); needs ImageMagick and exiftool. The
# seeds are named by their SHA-1, as libFuzzer names what it keeps.
set -euo pipefail
tool=$(realpath "${1:-build/release/src/app/batch/quorvane-batch}")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir out
convert -size 24x16 gradient:orange-navy \( -size 24x16 gradient:white-gray30 \) -alpha off \
  -compose CopyOpacity -composite alpha.png
convert -size 24x16 gradient:teal-yellow -quality 90 oriented.jpg
exiftool -q -overwrite_original -Orientation#=6 -Artist='Quorvane seeds' \
  -XMP-dc:Title='Seed' "-ICC_Profile<=/usr/share/color/icc/ghostscript/a98.icc" oriented.jpg
run() { "$tool" -q -o out "$@"; }
run -f webp --name '%n-lossy' alpha.png oriented.jpg
run -f webp --lossless --name '%n-lossless' alpha.png
run -f avif --set AVIF_Sampling=3 --effort 9 --name '%n-444-10' alpha.png oriented.jpg
run -f heic --effort 0 --name '%n-hevc' alpha.png oriented.jpg
for f in out/*.webp; do cp "$f" "$here/corpus/fuzz_webp/$(sha1sum < "$f" | cut -c1-40)"; done
for f in out/*.avif out/*.heic; do
  cp "$f" "$here/corpus/fuzz_heif/$(sha1sum < "$f" | cut -c1-40)"
done
ls -l out
