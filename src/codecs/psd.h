// Photoshop documents (format id 24, extensions PSD and PSB): the composite (merged) image.
//
// Reading: version 1 (PSD) and 2 (PSB, large document); bitmap, grey, duotone, multichannel,
// indexed, RGB, CMYK and Lab modes at 8 bits, bitmap at 1 bit, grey, RGB, CMYK and Lab at 16 bits;
// raw and PackBits data; an extra channel as alpha; the image resources for resolution, IPTC, ICC,
// EXIF, XMP, transparency index, merged-data flag and the JPEG thumbnail. Layers are skipped.
// Writing: the composite in the colour mode of the pixel format (an alpha channel as an extra
// channel), PackBits data, the resources above and an empty layer section.
#pragma once

#include "codecs/codec.h"

namespace qv::psd {

// Reads the document at the reader's position. Unless NativePixelFormat, the image is converted to
// im24RGB (CMYK through its ICC profile when colour management is on); with it the image keeps the
// pixel format of its mode and the profile is attached to the bitmap. With GetThumbnail the
// embedded JPEG thumbnail is read instead of the composite.
bool ReadPsdStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   Progress& progress);
// Writes the bitmap (every pixel format but im32f) as a document, PSB when PsdLargeDocument.
bool WritePsdStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

// Content test: "8BPS" and version 1 or 2.
bool IsPsd(ByteReader& in);

}  // namespace qv::psd
