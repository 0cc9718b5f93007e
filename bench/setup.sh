#!/usr/bin/env bash
# Installs the peer tools the benchmarks compare against (libvips, ImageMagick, img2pdf, cwebp,
# avifenc, cjxl), besides the
# build packages of scripts/deps.sh. Needed only for the benchmarks, not to build or run Quorvane.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/deps.sh"
qv_install_packages libvips-tools imagemagick graphicsmagick img2pdf libtiff-tools webp libavif-bin \
  libjxl-tools
