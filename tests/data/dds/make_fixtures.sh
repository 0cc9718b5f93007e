#!/usr/bin/env bash
# Writes the DDS fixtures with ImageMagick (uncompressed, DXT1, DXT5) from small pictures it makes,
# and the expected picture of each by decoding it again with ImageMagick. The bad/ files are cut
# or damaged copies of the good ones.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
convert -size 20x12 gradient:red-blue -fill yellow -draw "rectangle 2,2 9,7" -depth 8 PNG24:rgb.png
convert -size 16x8 xc:none -fill "rgba(0,200,0,0.5)" -draw "rectangle 2,2 12,6" \
  -fill blue -draw "rectangle 0,0 3,3" -depth 8 PNG32:rgba.png

convert rgb.png -define dds:compression=none -define dds:mipmaps=0 "$here/good/rgb-none.dds"
convert rgba.png -define dds:compression=none -define dds:mipmaps=0 "$here/good/rgba-none.dds"
convert rgb.png -define dds:compression=dxt1 -define dds:mipmaps=0 "$here/good/rgb-dxt1.dds"
convert rgba.png -define dds:compression=dxt5 -define dds:mipmaps=0 "$here/good/rgba-dxt5.dds"
for f in rgb-none rgba-none rgb-dxt1 rgba-dxt5; do
  convert "$here/good/$f.dds" -depth 8 "PNG32:$here/good/$f.png"
done

head -c 150 "$here/good/rgb-dxt1.dds" > "$here/bad/rgb-dxt1-cut.dds"
python3 - "$here/good/rgb-none.dds" "$here/bad/rgb-bad-header.dds" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[4] = 100  # the header size must be 124
open(sys.argv[2], "wb").write(bytes(data))
PY
# DX10 headers, BC4/BC5 of nvcompress, BC6H and BC7 (see make_dx10.py).
(cd "$here" && python3 make_dx10.py "$tmp")
