#!/bin/sh
# Writes the PCX and DCX fixtures of tests/data/pcx/good with ImageMagick and netpbm, and beside
# each the PNG netpbm's pcxtoppm decodes from it (ImageMagick for the page of a DCX and the file
# with alpha and the raw one, which pcxtoppm does not read). Needs: imagemagick, netpbm.
# Run from this folder: sh make_fixtures.sh
set -e
cd "$(dirname "$0")/good"
rm -f ./*.pcx ./*.dcx ./*.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sources with odd widths: a colour gradient, a few colours, a bilevel pattern.
convert -size 13x7 gradient:'#ff2000'-'#0030ff' "$tmp/rgb.png"
convert -size 15x6 xc:'#204080' -fill '#e0c000' -draw 'rectangle 1,1 6,4' \
  -fill '#10a030' -draw 'rectangle 8,0 13,3' -fill white -draw 'point 0,5' \
  -fill '#ff00ff' -draw 'point 14,5' -fill '#800000' -draw 'line 0,4 14,4' \
  -fill '#00ffff' -draw 'point 7,5' -fill '#808080' -draw 'point 3,5' \
  -fill '#ff8080' -draw 'point 5,5' -fill black -draw 'point 9,5' \
  -fill '#404000' -draw 'point 11,5' "$tmp/few.png"
convert -size 19x5 pattern:checkerboard -monochrome "$tmp/bw.pbm"

# ImageMagick: 8 bits with the 256-colour palette, 24 bits in 3 planes (RLE and raw), 32 bits in
# 4 planes with alpha.
convert "$tmp/rgb.png" -colors 200 im-8bit.pcx
convert "$tmp/rgb.png" im-24bit.pcx
convert "$tmp/rgb.png" -compress None im-24bit-raw.pcx
convert "$tmp/rgb.png" -alpha set -fill '#00000080' -draw 'color 0,0 reset' \
  -fill '#ff000000' -draw 'point 3,3' -fill '#00ff00ff' -draw 'point 4,4' im-32bit-alpha.pcx
# netpbm: 1 bit, 16 colours in 4 planes of 1 bit, 16 colours packed in one plane of 4 bits.
ppmtopcx "$tmp/bw.pbm" > netpbm-1bit.pcx 2>/dev/null
convert "$tmp/few.png" "$tmp/few.ppm"
ppmtopcx "$tmp/few.ppm" > netpbm-16colors-planes.pcx 2>/dev/null
ppmtopcx -packed "$tmp/few.ppm" > netpbm-16colors-packed.pcx 2>/dev/null
# netpbm: the other EGA layouts, 4 colours in 2 planes and 8 colours in 3 planes of 1 bit.
convert "$tmp/few.png" -colors 4 "$tmp/four.ppm"
convert "$tmp/few.png" -colors 8 "$tmp/eight.ppm"
ppmtopcx -planes=2 "$tmp/four.ppm" > netpbm-4colors-2planes.pcx 2>/dev/null
ppmtopcx -planes=3 "$tmp/eight.ppm" > netpbm-8colors-3planes.pcx 2>/dev/null

# ImageMagick: three pages in a DCX.
convert "$tmp/rgb.png" "$tmp/few.png" "$tmp/bw.pbm" im-3pages.dcx

for f in *.pcx; do
  case "$f" in
    *alpha* | *raw*) convert "$f" "PNG32:${f%.pcx}.png" ;;
    *) pcxtoppm "$f" 2>/dev/null | pnmtopng > "${f%.pcx}.png" ;;
  esac
done
convert im-3pages.dcx "PNG32:im-3pages-%d.png"
ls -l
