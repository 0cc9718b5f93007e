// Decoders of the 4 × 4 pixel blocks of block-compressed textures (BC1 … BC7), written from
// Microsoft's public descriptions of the formats. Each takes one block (8 bytes for BC1 and BC4,
// 16 for the others) and gives its 16 pixels row by row as red, green, blue, alpha bytes.
//
// What the 8-bit pixels stand for where the format holds something else:
//   - signed BC4/BC5 (SNORM): −1 … 1 as 0 … 255 (−1 → 0, 0 → 128, 1 → 255), as for unsigned data;
//   - BC4 gives grey from its one channel, BC5 red and green with blue 0;
//   - BC6H (half floats): each channel clamped to 0 … 1, then scaled to 0 … 255, no tone curve;
//   - a BC7 block of the reserved mode, and a BC6H block of a reserved mode, is transparent
//     black (BC6H: opaque black), as the formats prescribe.
#pragma once

#include <cstdint>

namespace qv::dds {

using BlockPixels = uint8_t[16][4];

// BC1 (DXT1): four colours, or three and transparent black when the first end point is not the
// larger one.
void DecodeBc1(const uint8_t* block, BlockPixels out);
// BC2 (DXT2/DXT3): explicit 4-bit alpha and a BC1 colour block that always has four colours.
void DecodeBc2(const uint8_t* block, BlockPixels out);
// BC3 (DXT4/DXT5): an interpolated alpha block and a four-colour BC1 colour block.
void DecodeBc3(const uint8_t* block, BlockPixels out);
// BC4 (ATI1): one interpolated channel, unsigned or signed.
void DecodeBc4(const uint8_t* block, bool isSigned, BlockPixels out);
// BC5 (ATI2): two interpolated channels (red, green), unsigned or signed.
void DecodeBc5(const uint8_t* block, bool isSigned, BlockPixels out);
// BC6H: half-float RGB in one of 14 modes, unsigned (UF16) or signed (SF16).
void DecodeBc6h(const uint8_t* block, bool isSigned, BlockPixels out);
// BC7: RGBA in one of 8 modes.
void DecodeBc7(const uint8_t* block, BlockPixels out);

}  // namespace qv::dds
