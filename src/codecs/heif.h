// HEIF and AVIF (format id 33; extensions HEIC, HEIF, HEICS, AVCS, HEIFS and AVIF), through libheif
// (HEVC through libde265, AV1 through the AV1 decoder Debian builds it with).
//
// Reading: every top-level image of the file is a page (the primary image first is not assumed:
// pages are in the file's order); PageIndex picks one. The container's transforms (irot, imir,
// clap) are applied, so the EXIF orientation that came with the image is reset to 1. Colour comes
// in as im24RGB at 8 bits per channel (10- and 12-bit images are scaled down), alpha into the
// alpha channel; BitsPerSample tells the coded depth. With NativePixelFormat, 10- to 16-bit images
// come in as imRGB48 with every sample scaled to the full 16-bit range (v × 65535 / (2^bits − 1),
// rounded; alpha still 8 bits). The ICC profile and the EXIF block are kept.
// With GetThumbnail the file's own thumbnail of the page is read when it has one. With a
// reduced-size target (SysCodecTargetWidth × SysCodecTargetHeight, set for previews) the smallest
// thumbnail at least as large as the picture fitted within the target is decoded instead of the
// image, when there is one (OriginalWidth × OriginalHeight keep the image's size).
// Decoding uses every core (libheif's and the HEVC decoder's threads).
//
// Writing (HEIC): an im24RGB picture with its alpha channel, if any, coded with HEVC (libheif's
// x265 encoder, 4:2:0) at HeicQuality 1 … 100, with the encoder preset of HeicEffort (0 ultrafast …
// 6 slow, the library's default, … 9 placebo). EXIF, XMP and the ICC profile (MetadataToEmbed) go
// into the file; an EXIF orientation becomes the container's rotation and mirroring (and 1 in the
// EXIF block). AVIF is written by codecs/avif.h.
//
// libheif's C objects stay inside heif.cpp.
#pragma once

#include "codecs/codec.h"

namespace qv::heif {

// Content test: an ISO base media "ftyp" box whose major brand (or, for "mif1"/"msf1" files, a
// compatible brand) is one of the HEIF or AVIF image brands.
bool IsHeif(ByteReader& in);

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);

// Number of top-level images, or 0 when the file cannot be read.
int PageCount(ByteReader& in);

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

}  // namespace qv::heif
