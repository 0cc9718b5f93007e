// DirectDraw Surface (format id 32, extension DDS): a reader of our own.
//
// Reads the first surface's largest mipmap: uncompressed RGB, RGBA and luminance surfaces of 8 to
// 32 bits per pixel described by their channel masks (and the DX10 header's R8G8B8A8, B8G8R8A8 and
// B8G8R8X8 formats), and the block-compressed BC1 (DXT1), BC2 (DXT2/DXT3), BC3 (DXT4/DXT5), BC4
// (ATI1) and BC5 (ATI2) surfaces. BC6H and BC7 and the other DX10 formats fail as unsupported.
// Colour comes in as im24RGB, luminance as im8g; alpha into the alpha channel. BC4 gives grey
// from its one channel; BC5 gives red and green with blue 0.
#pragma once

#include "codecs/codec.h"

namespace qv::dds {

// Content test: "DDS " then the header size 124.
bool IsDds(ByteReader& in);

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);

}  // namespace qv::dds
