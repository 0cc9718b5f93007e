#!/bin/sh
# Writes the TIFF fixtures of good/ with libtiff's tools (tiffcp, fax2tiff) and ImageMagick, and
# beside each the PNG that libtiff's own decoder (tiff2rgba, first page) gives. Run from this
# folder; needs libtiff-tools and imagemagick. The tests need none of them.
set -eu
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
G=good
# Sources: an RGB picture with gradients and shapes, the same with a soft alpha channel, a
# two-colour page, a grey picture.
convert -size 45x29 gradient:'#ff2000-#0040ff' \
  -fill '#20c040' -draw 'circle 14,14 14,4' -fill '#ffff00' -draw 'rectangle 30,3 41,12' \
  -alpha off -depth 8 -define tiff:rows-per-strip=7 -compress none "$T/rgb.tif"
convert "$T/rgb.tif" \( -size 45x29 gradient:white-black -rotate 90 -resize 45x29! \) \
  -alpha off -compose copy-opacity -composite -alpha on -depth 8 -compress none "$T/rgba.tif"
convert -size 61x37 xc:white -fill black -draw 'rectangle 3,3 20,30' -draw 'circle 40,18 40,5' \
  -draw "line 0,36 60,0" -type bilevel -depth 1 -compress none "$T/bw.tif"
convert "$T/rgb.tif" -colorspace gray -depth 8 -compress none "$T/grey.tif"

tiffcp -c none "$T/rgb.tif" $G/rgb-none.tif
tiffcp -c lzw:2 "$T/rgb.tif" $G/rgb-lzw-predictor.tif
tiffcp -c zip -r 8 "$T/rgb.tif" $G/rgb-zip.tif
tiffcp -c packbits -B "$T/rgb.tif" $G/rgb-packbits-bigendian.tif
tiffcp -c lzw -t -w 16 -l 16 "$T/rgb.tif" $G/rgb-lzw-tiled.tif
tiffcp -c zip -p separate "$T/rgb.tif" $G/rgb-zip-planar.tif
tiffcp -c jpeg:90 -r 16 "$T/rgb.tif" $G/ycbcr-jpeg.tif
tiffcp -c jpeg:90 -t -w 32 -l 16 "$T/grey.tif" $G/grey-jpeg-tiled.tif
tiffcp -8 -c lzw "$T/rgba.tif" $G/rgba-lzw-bigtiff.tif
tiffcp -c packbits "$T/rgba.tif" $G/rgba-packbits.tif
convert "$T/rgb.tif" -depth 16 -compress none "$T/rgb16.tif"
tiffcp -c zip:2 -B "$T/rgb16.tif" $G/rgb16-zip-predictor-bigendian.tif
convert "$T/rgb.tif" -colorspace CMYK -depth 8 -compress none "$T/cmyk.tif"
tiffcp -c lzw "$T/cmyk.tif" $G/cmyk-lzw.tif
convert "$T/rgb.tif" -colors 16 -type Palette -depth 4 -compress none "$T/pal4.tif"
tiffcp -c packbits "$T/pal4.tif" $G/palette4-packbits.tif
convert "$T/grey.tif" -depth 4 -compress none "$T/grey4.tif"
tiffcp -c lzw "$T/grey4.tif" $G/grey4-lzw.tif
tiffcp -c none -f lsb2msb "$T/bw.tif" $G/bw-none-fillorder2.tif
tiffcp -c g3 "$T/bw.tif" $G/bw-g3.tif
tiffcp -c g3:2d:fill "$T/bw.tif" $G/bw-g3-2d.tif
tiffcp -c g4 "$T/bw.tif" $G/bw-g4.tif
tiffcp -c g4 -f lsb2msb "$T/bw.tif" $G/bw-g4-fillorder2.tif
tiffcp -c g3:1d "$T/bw.tif" "$T/g3-1d.tif"
fax2tiff -1 -W 61 -o $G/bw-fax2tiff-g3-lsb.tif -M "$T/g3-1d.tif" 2>/dev/null || true
tiffcp -c lzw "$T/rgb.tif" "$T/grey.tif" "$T/bw.tif" $G/three-pages-lzw.tif
convert "$T/rgb.tif" -colorspace Lab -depth 8 -compress none "$T/lab.tif"
tiffcp -c zip "$T/lab.tif" $G/cielab-zip.tif
convert "$T/grey.tif" -define quantum:format=floating-point -depth 32 -compress none "$T/float.tif" || true  # warns about tag 317
tiffcp -c zip:3 "$T/float.tif" $G/grey-float-predictor3.tif
# Half-precision (16-bit) floats: colour with the floating-point predictor, grey big-endian.
convert "$T/rgb.tif" -define quantum:format=floating-point -depth 16 -compress none "$T/half.tif" || true
tiffcp -c zip:3 "$T/half.tif" $G/rgb-half-float-predictor3.tif
convert "$T/grey.tif" -define quantum:format=floating-point -depth 16 -compress none "$T/greyhalf.tif" || true
tiffcp -c none -B "$T/greyhalf.tif" $G/grey-half-float-bigendian.tif

# The newer compressions (LZMA, Zstandard, WebP as tiffcp writes them, WebP lossy by default),
# YCbCr with BT.709 coefficients (Pillow's YCbCr, relabelled), 16-bit associated alpha, CMYK and
# grey with alpha (ImageMagick).
tiffcp -c lzma:2 "$T/rgb.tif" $G/rgb-lzma-predictor.tif
tiffcp -c zstd -t -w 16 -l 16 "$T/rgba.tif" $G/rgba-zstd-tiled.tif
tiffcp -c webp "$T/rgb.tif" $G/rgb-webp.tif
tiffcp -c webp "$T/rgba.tif" $G/rgba-webp.tif
convert "$T/rgb.tif" "$T/rgb.png"
/usr/bin/python3 -c "from PIL import Image; Image.open('$T/rgb.png').convert('YCbCr').save('$T/ycc.tif')"
tiffset -s 529 0.2126 0.7152 0.0722 "$T/ycc.tif"
tiffcp -c lzw "$T/ycc.tif" $G/ycbcr-bt709-lzw.tif
convert "$T/rgba.tif" -depth 16 -define tiff:alpha=associated -compress zip $G/rgba16-associated-zip.tif
convert "$T/rgba.tif" -colorspace CMYK -compress lzw $G/cmyka-lzw.tif
convert "$T/rgba.tif" -colorspace gray -compress zip $G/greya-zip.tif
# Files no tool writes: a signed ramp, old-style JPEG, Group 4 with T4Options.
/usr/bin/python3 make_variants.py "$T"

for f in $G/*.tif; do
  case $(basename "$f") in
    # ImageMagick reads these as libtiff-based readers show them: alpha not multiplied into the
    # colours, CMYK with its alpha; tiff2rgba does not.
    rgba16-associated-zip.tif | cmyka-lzw.tif | rgba-zstd-tiled.tif | rgba-webp.tif | greya-zip.tif)
      convert "$f[0]" -colorspace sRGB -depth 8 -define png:color-type=6 "${f%.tif}.png"
      continue
      ;;
    # Made with their PNG by make_variants.py.
    grey16-signed.tif | ojpeg-no-samples.tif | bw-g4-t4options.tif | cielab-zip.tif) continue ;;
  esac
  if tiff2rgba -c none "$f" "$T/out.tif" 2>/dev/null; then
    convert "$T/out.tif[0]" -define png:color-type=6 "${f%.tif}.png"
  else
    # Float samples: tiff2rgba declines them; ImageMagick (through libtiff) decodes them.
    convert "$f[0]" -depth 8 -define png:color-type=6 "${f%.tif}.png"
  fi
done
