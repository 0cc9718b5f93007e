#!/usr/bin/env bash
# Installs the Debian packages Quorvane needs to build, run and test, when they are missing.
# Sourced by scripts/run and scripts/test; safe to run again (it does nothing when all is there).
set -euo pipefail

QV_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev liblcms2-dev libraw-dev
  # PNG image data compressed in one go, about twice as fast as zlib at the same level.
  libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # djpeg/cjpeg and exiftool: the JPEG tests compare with libjpeg-turbo's own tools and check
  # kept EXIF blocks with an independent reader.
  libjpeg-turbo-progs libimage-exiftool-perl
  # opj_decompress: the JPEG 2000 tests check that what we write decodes in OpenJPEG's own tool.
  libopenjp2-tools
  # qpdf, poppler's pdftoppm/pdfinfo and Ghostscript: the PDF and PostScript tests check our
  # documents and render their pages with independent readers.
  qpdf poppler-utils ghostscript
  # tiffinfo and tiff2rgba: the TIFF tests check every file the writer makes with libtiff.
  libtiff-tools
  # A real CMYK colour profile (Ghostscript's default_cmyk.icc) for the JPEG tests of CMYK
  # streams that carry their own profile.
  libgs-common
  # HEIF/HEIC and AVIF through libheif (with libde265 and the AV1 decoder); heif-enc and
  # heif-convert make and check the test files.
  libheif-dev libheif-examples
  # WebP through libwebp and its demuxer; cwebp, img2webp and dwebp make and check the test files.
  libwebp-dev webp
  # HD Photo / JPEG XR through jxrlib; JxrEncApp and JxrDecApp make and check the test files.
  libjxr-dev libjxr-tools
  fonts-dejavu-core fonts-wqy-microhei
  # TIFF pages compressed with LZMA (liblzma) and Zstandard (libzstd).
  liblzma-dev libzstd-dev
  # The desktop integration and the Debian package: rsvg-convert renders the logo's icons,
  # dpkg-shlibdeps and file work out the package's dependencies, and the tests check the files
  # with desktop-file-validate, appstreamcli and lintian.
  librsvg2-bin dpkg-dev file desktop-file-utils appstream lintian
  # AVIF writing through libavif (libaom encodes); avifdec and avifenc check the files we write and
  # are the peers of the AVIF benchmark.
  libavif-dev libavif-bin
  # JPEG XL through libjxl; cjxl, djxl and jxlinfo make and check the test files.
  libjxl-dev libjxl-tools
  # avifenc (libavif-bin, above) also makes the colour tests' Display P3 picture described by an
  # nclx colour box.
)

qv_missing_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]:-}"
}

qv_install_packages() {
  local missing
  missing=$(qv_missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "Installing missing packages: $missing"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086
  if ! $sudo apt-get install -y -q --no-install-recommends $missing; then
    $sudo apt-get update -q
    # shellcheck disable=SC2086
    $sudo apt-get install -y -q --no-install-recommends $missing
  fi
}

qv_install_packages "${QV_PACKAGES[@]}"
