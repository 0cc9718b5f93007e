// HD Photo / JPEG XR (format id 29; extensions WDP, HDP, JXR), through jxrlib.
//
// Reading: every pixel format jxrlib decodes, converted by its own format converter to 8 bits per
// channel: im24RGB, with alpha into the alpha channel when the image has it. BitsPerSample and
// SamplesPerPixel tell the coded format; DPI comes from the file.
//
// jxrlib's objects stay inside jxr.cpp (its header defines min and max macros).
#pragma once

#include "codecs/codec.h"

namespace qv::jxr {

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);

}  // namespace qv::jxr
