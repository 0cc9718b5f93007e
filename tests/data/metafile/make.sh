#!/bin/bash
# Makes the metafile fixtures of tests/data/wmf/good and tests/data/emf/good from the drawings
# here (shapes, strokes, fills, text, an embedded picture, one with a transparent ground):
# Inkscape and LibreOffice export each drawing as WMF and EMF, and emfplus.c writes EMF+-only
# pictures with libUEMF; LibreOffice (and libwmf for WMF) render references; our reader renders
# each file through quorvane-batch, and compare.py prints how far ours is from each reference and
# writes side-by-side pictures to look at. LibreOffice leaves out EMF+ bitmaps given as pixels,
# draws EMF+ hatch brushes as their background colour and turns a rotation after a translation
# the other way round (the EMF+ rotation applies before the world transform unless its flag says
# after); the EMF+ fixtures were checked against it apart from those.
# The expected PNG committed beside a fixture is our rendering, kept once it was checked against
# the references. Text fixtures are listed in tolerances.txt with -1: their glyphs depend on the
# font rasteriser, so the metafile test compares them loosely.
#
#   make.sh path/to/quorvane-batch [workdir]
# Needs inkscape, soffice (libreoffice-draw), wmf2gd (libwmf-bin), cc with libuemf-dev and python3
# with Pillow.
set -euo pipefail
python3=/usr/bin/python3  # the system one, with Pillow
here=$(cd "$(dirname "$0")" && pwd)
batch=$(realpath "$1")
work=${2:-$(mktemp -d)}
mkdir -p "$work/ref" "$work/ours"
cd "$work"
lo() { soffice -env:UserInstallation="file://$work/lo-profile" --headless "$@" >/dev/null 2>&1; }

cp "$here"/shapes.svg "$here"/text.svg .
"$python3" "$here/embed.py" embed.png
"$python3" "$here/embed.py" alpha.png alpha
sed "s|@EMBED@|$(base64 -w0 embed.png)|" "$here/picture.svg.in" >picture.svg
sed "s|@EMBED@|$(base64 -w0 alpha.png)|" "$here/picture.svg.in" >alpha.svg
for d in shapes text picture alpha; do
  for t in wmf emf; do
    inkscape --export-type=$t --export-filename=$d-inkscape.$t $d.svg 2>/dev/null
    lo --convert-to $t --outdir lo $d.svg
    mv lo/$d.$t $d-libreoffice.$t
  done
done

cc -o emfplus "$here/emfplus.c" -luemf
./emfplus . embed.png

for f in *-*.wmf *-*.emf; do
  lo --convert-to png --outdir "lo-$f" "$f"
  mv "lo-$f"/*.png "ref/$f.lo.png"
  rmdir "lo-$f"
  mkdir -p ours/t
  "$batch" -q -o ours/t -f png "$f" >/dev/null
  mv ours/t/*.png "ours/$f.png"
  "$python3" "$here/compare.py" "ours/$f.png" "ref/$f.lo.png" "ours/$f.lo-sheet.png"
done
for f in *-*.wmf; do
  wmf2gd -t png -o "ref/$f.gd.png" "$f" >/dev/null 2>&1
  "$python3" "$here/compare.py" "ours/$f.png" "ref/$f.gd.png" "ours/$f.gd-sheet.png" |
    sed 's/$/  (libwmf)/'
done

# The fixtures: name in the folder <- exported file.
while read -r format name file; do
  cp "$file" "$here/../$format/good/$name"
  cp "ours/$file.png" "$here/../$format/good/${name%.*}.png"
done <<'LIST'
wmf shapes-inkscape.wmf shapes-inkscape.wmf
wmf picture-libreoffice.wmf picture-libreoffice.wmf
wmf text-libreoffice.wmf text-libreoffice.wmf
emf shapes-libreoffice.emf shapes-libreoffice.emf
emf picture-inkscape.emf picture-inkscape.emf
emf text-libreoffice.emf text-libreoffice.emf
emf alpha-libreoffice.emf alpha-libreoffice.emf
emf shapes-emfplus.emf shapes-emfplus.emf
emf text-emfplus.emf text-emfplus.emf
emf image-emfplus.emf image-emfplus.emf
LIST
echo "work files in $work"
