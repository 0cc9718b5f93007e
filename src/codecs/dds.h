// DirectDraw Surface (format id 32, extension DDS): a reader of our own.
//
// Reads the first surface's largest mipmap (the first face of a cube map, the first slice of a
// volume or an array). Surfaces described by channel masks (RGB, RGBA, luminance and alpha of 8 to
// 32 bits per pixel; bits of a mask beyond the pixel's size are ignored); the block-compressed
// BC1 (DXT1), BC2 (DXT2/DXT3), BC3 (DXT4/DXT5), BC4 (ATI1) and BC5 (ATI2), signed or not, BC6H
// (half floats, unsigned or signed) and BC7 (dds_blocks.h); and through the DX10 header every
// typeless, UNORM, SRGB, SNORM, UINT and SINT variant of those and of the 8-, 16- and 32-bit
// channel layouts (R8 … R8G8B8A8, B8G8R8A8/X8, R16 … R16G16B16A16, R10G10B10A2, 5:6:5, 5:5:5:1,
// 4:4:4:4, A8, half and float channels), also where an older header names them by their Direct3D 9
// number.
// Colour comes in as im24RGB, one channel (luminance, R8, R16, BC4 …) as im8g, alpha into the
// alpha channel; BC5 and two-channel layouts give red and green with blue 0. Wider samples are
// reduced to 8 bits, signed ones mapped from −1 … 1 onto 0 … 255, floating-point ones clamped to
// 0 … 1.
#pragma once

#include "codecs/codec.h"

namespace qv::dds {

// Content test: "DDS " then the header size 124.
bool IsDds(ByteReader& in);

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);

}  // namespace qv::dds
