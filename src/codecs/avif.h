// AVIF writing (format id 35, extension AVIF), through libavif with the AV1 encoder libaom. AVIF
// files are read by the HEIF reader (codecs/heif.h), which shares their container.
//
// Writing: an im24RGB picture with its alpha channel, if any, as YUV with AvifChroma sampling
// (420 or 444) at AvifBitDepth bits (8, or 10 scaled from the 8-bit samples), BT.601 full range;
// AvifQuality 1 … 100 sets the quantizer ((100 − quality) × 63 / 100, rounded), AvifEffort 0 … 10
// the encoder's speed (10 − effort: effort 4 is speed 6, the encoders' usual default). With
// AvifLossless the colour is stored exactly (4:4:4, the identity matrix, quantizer 0). The alpha
// plane is always coded losslessly. EXIF, XMP and the ICC profile (MetadataToEmbed) go into the
// file; an EXIF orientation becomes the container's rotation and mirroring (and 1 in the EXIF
// block), so that every reader shows the picture upright. Encoding uses every core (the coded
// file depends on the number of encoder threads).
//
// libavif's objects stay inside avif.cpp.
#pragma once

#include "codecs/codec.h"

namespace qv::avif {

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

}  // namespace qv::avif
