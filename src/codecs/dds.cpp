#include "codecs/dds.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "codecs/byte_reader.h"
#include "codecs/dds_blocks.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace qv::dds {

namespace {

constexpr uint32_t kHeaderSize = 124;
constexpr uint32_t kPixelFormatSize = 32;
// Pixel format flags.
constexpr uint32_t kAlphaPixels = 0x1;
constexpr uint32_t kAlphaOnly = 0x2;
constexpr uint32_t kFourCC = 0x4;
constexpr uint32_t kRgb = 0x40;
constexpr uint32_t kLuminance = 0x20000;
// Where the pixel format starts (after "DDS " and eighteen 32-bit header fields).
constexpr int64_t kPixelFormatAt = 76;
constexpr int64_t kDx10At = 128;

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// How the pixels are stored: by channel masks within a pixel of up to 32 bits, by channels of
// whole bytes (16- and 32-bit, signed and floating-point samples), or in 4 × 4 blocks.
enum class Kind { kMasks, kTyped, kBlocks };
enum class Block { kBc1, kBc2, kBc3, kBc4, kBc5, kBc6h, kBc7 };
enum class Sample { kUnorm, kSnorm, kFloat };

// A channel of a typed pixel: the offset and size of its bytes (size 0: the channel is absent).
struct Field {
  uint8_t offset = 0, bytes = 0;
};

struct Layout {
  Kind kind = Kind::kMasks;
  int bytes = 0;                     // per pixel (masks and typed)
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  Field fields[4];                   // red, green, blue, alpha
  Sample sample = Sample::kUnorm;
  Block block = Block::kBc1;
  bool isSigned = false;  // signed blocks
  bool grey = false;      // one channel (red or luminance), shown as grey
  bool alpha = false;
};

constexpr Layout Masks(int bytes, uint32_t r, uint32_t g, uint32_t b, uint32_t a,
                       bool grey = false) {
  Layout l;
  l.kind = Kind::kMasks;
  l.bytes = bytes;
  l.masks[0] = r, l.masks[1] = g, l.masks[2] = b, l.masks[3] = a;
  l.alpha = a != 0;
  l.grey = grey;
  return l;
}

// `channels` channels of `size` bytes each, in the order red, green, blue, alpha.
constexpr Layout Typed(Sample sample, int size, int channels, bool grey = false) {
  Layout l;
  l.kind = Kind::kTyped;
  l.sample = sample;
  l.bytes = size * channels;
  for (int c = 0; c < channels; ++c) l.fields[c] = Field{uint8_t(c * size), uint8_t(size)};
  l.alpha = channels == 4;
  l.grey = grey;
  return l;
}

constexpr Layout Blocks(Block block, bool isSigned = false) {
  Layout l;
  l.kind = Kind::kBlocks;
  l.block = block;
  l.isSigned = isSigned;
  l.alpha =
      block == Block::kBc1 || block == Block::kBc2 || block == Block::kBc3 || block == Block::kBc7;
  l.grey = block == Block::kBc4;
  return l;
}

int BlockBytes(Block block) {
  return block == Block::kBc1 || block == Block::kBc4 ? 8 : 16;
}

// The DXGI formats of the DX10 header this reader takes: the numbers of the variants of one
// layout (typeless, UNORM, SRGB, UINT; SNORM and SINT), then the layout.
struct DxgiRow {
  uint8_t codes[4];
  Layout layout;
};

using S = Sample;
constexpr DxgiRow kDxgiRows[] = {
    {{2}, Typed(S::kFloat, 4, 4)},                                      // R32G32B32A32_FLOAT
    {{6}, Typed(S::kFloat, 4, 3)},                                      // R32G32B32_FLOAT
    {{9, 11, 12}, Typed(S::kUnorm, 2, 4)},                              // R16G16B16A16
    {{10}, Typed(S::kFloat, 2, 4)},                                     // R16G16B16A16_FLOAT
    {{13, 14}, Typed(S::kSnorm, 2, 4)},                                 // R16G16B16A16_SNORM
    {{16}, Typed(S::kFloat, 4, 2)},                                     // R32G32_FLOAT
    {{23, 24, 25}, Masks(4, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u)},  // R10G10B10A2
    {{27, 28, 29, 30}, Masks(4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u)},  // R8G8B8A8
    {{31, 32}, Typed(S::kSnorm, 1, 4)},                                 // R8G8B8A8_SNORM
    {{33, 35, 36}, Typed(S::kUnorm, 2, 2)},                             // R16G16
    {{34}, Typed(S::kFloat, 2, 2)},                                     // R16G16_FLOAT
    {{37, 38}, Typed(S::kSnorm, 2, 2)},                                 // R16G16_SNORM
    {{39, 41}, Typed(S::kFloat, 4, 1, true)},                           // R32_FLOAT
    {{48, 49, 50}, Masks(2, 0xFF, 0xFF00, 0, 0)},                       // R8G8
    {{51, 52}, Typed(S::kSnorm, 1, 2)},                                 // R8G8_SNORM
    {{53, 55, 56}, Typed(S::kUnorm, 2, 1, true)},                       // R16
    {{54}, Typed(S::kFloat, 2, 1, true)},                               // R16_FLOAT
    {{57, 58}, Typed(S::kSnorm, 2, 1, true)},                           // R16_SNORM
    {{60, 61, 62, 65}, Masks(1, 0xFF, 0, 0, 0, true)},                  // R8, A8
    {{63, 64}, Typed(S::kSnorm, 1, 1, true)},                           // R8_SNORM
    {{70, 71, 72}, Blocks(Block::kBc1)},
    {{73, 74, 75}, Blocks(Block::kBc2)},
    {{76, 77, 78}, Blocks(Block::kBc3)},
    {{79, 80}, Blocks(Block::kBc4)},
    {{81}, Blocks(Block::kBc4, true)},
    {{82, 83}, Blocks(Block::kBc5)},
    {{84}, Blocks(Block::kBc5, true)},
    {{85}, Masks(2, 0xF800, 0x07E0, 0x001F, 0)},                    // B5G6R5
    {{86}, Masks(2, 0x7C00, 0x03E0, 0x001F, 0x8000)},               // B5G5R5A1
    {{87, 90, 91}, Masks(4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u)},  // B8G8R8A8
    {{88, 92, 93}, Masks(4, 0xFF0000, 0xFF00, 0xFF, 0)},            // B8G8R8X8
    {{94, 95}, Blocks(Block::kBc6h)},
    {{96}, Blocks(Block::kBc6h, true)},
    {{97, 98, 99}, Blocks(Block::kBc7)},
    {{115}, Masks(2, 0x0F00, 0x00F0, 0x000F, 0xF000)},  // B4G4R4A4
};

// The layout of a DXGI format; false for formats this reader does not take.
bool DxgiLayout(uint32_t format, Layout& l) {
  for (const DxgiRow& row : kDxgiRows) {
    for (uint8_t code : row.codes) {
      if (code != 0 && code == format) {
        l = row.layout;
        return true;
      }
    }
  }
  return false;
}

// Direct3D 9 format numbers that some writers put in place of a four-character code, and the
// DXGI format of the same layout.
constexpr uint32_t kD3d9Formats[][2] = {
    {36, 11},   // A16B16G16R16
    {110, 13},  // Q16W16V16U16 (signed)
    {111, 54},  // R16F
    {112, 34},  // G16R16F
    {113, 10},  // A16B16G16R16F
    {114, 41},  // R32F
    {115, 16},  // G32R32F
    {116, 2},   // A32B32G32R32F
};

// Four-character codes of block-compressed formats.
struct FourCCRow {
  uint32_t code;
  Layout layout;
};
constexpr FourCCRow kFourCCRows[] = {
    {FourCC("DXT1"), Blocks(Block::kBc1)},       {FourCC("DXT2"), Blocks(Block::kBc2)},
    {FourCC("DXT3"), Blocks(Block::kBc2)},       {FourCC("DXT4"), Blocks(Block::kBc3)},
    {FourCC("DXT5"), Blocks(Block::kBc3)},       {FourCC("ATI1"), Blocks(Block::kBc4)},
    {FourCC("BC4U"), Blocks(Block::kBc4)},       {FourCC("BC4S"), Blocks(Block::kBc4, true)},
    {FourCC("ATI2"), Blocks(Block::kBc5)},       {FourCC("BC5U"), Blocks(Block::kBc5)},
    {FourCC("BC5S"), Blocks(Block::kBc5, true)},
};

// The layout of a four-character code, or of the Direct3D 9 format number some writers put in its
// place; `dx10` when the DX10 header follows instead. False for codes this reader does not take.
bool FourCCLayout(uint32_t code, Layout& l, bool& dx10) {
  dx10 = code == FourCC("DX10");
  if (dx10) return true;
  for (const FourCCRow& row : kFourCCRows) {
    if (row.code == code) {
      l = row.layout;
      return true;
    }
  }
  for (const auto& pair : kD3d9Formats) {
    if (pair[0] == code) return DxgiLayout(pair[1], l);
  }
  return false;
}

// A pixel format given by masks. Bits of a mask beyond the pixel's size are not there and are
// ignored; a luminance mask left empty by that stands for the whole pixel but its alpha.
bool MaskLayout(uint32_t flags, uint32_t bits, const uint32_t masks[4], Layout& l,
                Progress& progress) {
  if ((flags & (kRgb | kLuminance | kAlphaOnly)) == 0 || bits == 0 || bits > 32 || bits % 8 != 0)
    return progress.Fail(FailKind::kUnsupported, fmtDDS, "pixel format not supported",
                         kPixelFormatAt);
  const uint32_t all = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  uint32_t m[4];
  for (int c = 0; c < 4; ++c) m[c] = masks[c] & all;
  if ((flags & kAlphaPixels) == 0 && (flags & kAlphaOnly) == 0) m[3] = 0;
  const bool luminance = (flags & (kLuminance | kAlphaOnly)) != 0;
  if ((flags & kAlphaOnly) != 0 && (flags & (kRgb | kLuminance)) == 0) {
    // An alpha-only surface: its one channel as grey.
    m[0] = m[3];
    m[3] = 0;
  }
  if (luminance && m[0] == 0) m[0] = all & ~m[3];
  l = Masks(static_cast<int>(bits / 8), m[0], luminance ? 0 : m[1], luminance ? 0 : m[2], m[3],
            luminance);
  return true;
}

// The surface a header describes.
struct Surface {
  uint32_t width = 0, height = 0;
  Layout layout;
};

// Reads the 32-byte pixel format and, when it names one, the DX10 header after the main header.
bool ReadPixelFormat(ByteReader& file, Layout& layout, Progress& progress) {
  const uint32_t pfSize = file.U32LE();
  const uint32_t flags = file.U32LE();
  const uint32_t fourCC = file.U32LE();
  const uint32_t bits = file.U32LE();
  uint32_t masks[4];
  for (uint32_t& m : masks) m = file.U32LE();
  file.Skip(20);  // caps and reserved
  if (file.Failed()) return progress.Fail(FailKind::kTruncated, fmtDDS, "header cut off", 0);
  if (pfSize != kPixelFormatSize)
    return progress.Fail(FailKind::kCorrupt, fmtDDS, "bad pixel format size", kPixelFormatAt);
  if ((flags & kFourCC) == 0) return MaskLayout(flags, bits, masks, layout, progress);
  bool dx10 = false;
  if (!FourCCLayout(fourCC, layout, dx10))
    return progress.Fail(FailKind::kUnsupported, fmtDDS, "compression not supported", 84);
  if (!dx10) return true;
  const uint32_t format = file.U32LE();
  file.Skip(16);  // dimension, flags, array size, more flags
  if (file.Failed())
    return progress.Fail(FailKind::kTruncated, fmtDDS, "DX10 header cut off", kDx10At);
  if (!DxgiLayout(format, layout)) {
    return progress.Fail(FailKind::kUnsupported, fmtDDS,
                         "DX10 pixel format " + std::to_string(format) + " not supported", kDx10At);
  }
  return true;
}

// Header pass: the magic, the header, the pixel format; fills the parameters.
bool ReadDdsHeader(ByteReader& file, int64_t origin, Surface& s, TIOParams& params,
                   Progress& progress) {
  uint8_t magic[4];
  if (!file.Read(magic, 4) || std::memcmp(magic, "DDS ", 4) != 0) {
    return progress.Fail(file.Failed() ? FailKind::kTruncated : FailKind::kCorrupt, fmtDDS,
                         "not a DDS file", origin);
  }
  const uint32_t headerSize = file.U32LE();
  file.U32LE();  // flags
  s.height = file.U32LE();
  s.width = file.U32LE();
  file.Skip(4 + 4 + 4 + 44);  // pitch, depth, mipmap count, reserved
  if (file.Failed()) return progress.Fail(FailKind::kTruncated, fmtDDS, "header cut off", origin);
  if (headerSize != kHeaderSize)
    return progress.Fail(FailKind::kCorrupt, fmtDDS, "bad header size", origin + 4);
  if (!ReadPixelFormat(file, s.layout, progress)) return false;
  if (s.width == 0 || s.height == 0)
    return progress.Fail(FailKind::kCorrupt, fmtDDS, "the image has no size", origin + 12);

  params.SetImageCount(1);
  params.Width = params.OriginalWidth = static_cast<int>(std::min<uint32_t>(s.width, INT32_MAX));
  params.Height = params.OriginalHeight = static_cast<int>(std::min<uint32_t>(s.height, INT32_MAX));
  params.BitsPerSample = 8;
  params.SamplesPerPixel = (s.layout.grey ? 1 : 3) + (s.layout.alpha ? 1 : 0);
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  return true;
}

// One channel of a masked pixel, scaled to 0 … 255.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  explicit Channel(uint32_t m) : mask(m) {
    if (m != 0) {
      shift = std::countr_zero(m);
      max = m >> shift;
    }
  }
  uint8_t Get(uint32_t pixel, uint8_t absent) const {
    if (mask == 0) return absent;
    const uint32_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>((uint64_t{v} * 255 + max / 2) / max);
  }
};

float HalfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  float v;
  if (exponent == 0) {
    v = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    v = mantissa != 0 ? NAN : INFINITY;
  } else {
    v = std::ldexp(static_cast<float>(1024 + mantissa), exponent - 25);
  }
  return (h & 0x8000) != 0 ? -v : v;
}

// One channel of a typed pixel as 0 … 255: unsigned samples scaled, signed ones mapped from
// −max … max, floating-point ones clamped to 0 … 1.
uint8_t TypedSample(const uint8_t* pixel, Field f, Sample sample, uint8_t absent) {
  if (f.bytes == 0) return absent;
  uint32_t v = 0;
  for (int k = 0; k < f.bytes; ++k) v |= uint32_t{pixel[f.offset + k]} << (8 * k);
  const int bits = 8 * f.bytes;
  if (sample == Sample::kUnorm) {
    const uint64_t max = bits == 32 ? 0xFFFFFFFFu : (uint64_t{1} << bits) - 1;
    return static_cast<uint8_t>((uint64_t{v} * 255 + max / 2) / max);
  }
  if (sample == Sample::kSnorm) {
    const int64_t max = (int64_t{1} << (bits - 1)) - 1;
    int64_t s = bits == 32 ? static_cast<int32_t>(v)
                           : static_cast<int64_t>(v) - ((v >> (bits - 1)) << bits);
    s = std::clamp<int64_t>(s, -max, max);
    return static_cast<uint8_t>(((s + max) * 255 + max) / (2 * max));
  }
  float x;
  if (f.bytes == 2) {
    x = HalfToFloat(static_cast<uint16_t>(v));
  } else {
    std::memcpy(&x, &v, 4);
  }
  if (!(x > 0)) return 0;  // also NaN
  if (x >= 1) return 255;
  return static_cast<uint8_t>(x * 255.0f + 0.5f);
}

// Where decoded pixels go: the bitmap (im8g for grey without alpha, else im24RGB) and its alpha.
struct Target {
  TImBitmap& bitmap;
  TImBitmap* alpha;
  bool grey8;
  void Put(int x, int y, const uint8_t rgba[4]) const {
    uint8_t* row = bitmap.Scanline(y);
    if (grey8) {
      row[x] = rgba[0];
    } else {
      row[3 * x] = rgba[2];
      row[3 * x + 1] = rgba[1];
      row[3 * x + 2] = rgba[0];
    }
    if (alpha != nullptr) alpha->Scanline(y)[x] = rgba[3];
  }
};

// Rows of masked or typed pixels.
bool DecodePixelRows(ByteReader& file, int64_t origin, const Layout& l, const Target& target,
                     Progress& progress) {
  const Channel red(l.masks[0]), green(l.masks[1]), blue(l.masks[2]), alpha(l.masks[3]);
  const int w = target.bitmap.Width(), h = target.bitmap.Height();
  progress.SetUnits(h);
  for (int y = 0; y < h && !progress.Aborting(); ++y) {
    const uint8_t* src = file.ReadSpan(int64_t{w} * l.bytes);
    if (src == nullptr) {
      return progress.Fail(FailKind::kTruncated, fmtDDS, "pixel data cut off",
                           origin + file.Tell());
    }
    for (int x = 0; x < w; ++x, src += l.bytes) {
      uint8_t rgba[4];
      if (l.kind == Kind::kMasks) {
        uint32_t pixel = 0;
        for (int k = 0; k < l.bytes; ++k) pixel |= uint32_t{src[k]} << (8 * k);
        rgba[0] = red.Get(pixel, 0);
        rgba[1] = green.Get(pixel, 0);
        rgba[2] = blue.Get(pixel, 0);
        rgba[3] = alpha.Get(pixel, 255);
      } else {
        for (int c = 0; c < 4; ++c)
          rgba[c] = TypedSample(src, l.fields[c], l.sample, c == 3 ? 255 : 0);
      }
      if (l.grey) rgba[1] = rgba[2] = rgba[0];
      target.Put(x, y, rgba);
    }
    progress.ReportUnits(y + 1);
  }
  return true;
}

void DecodeBlock(const Layout& l, const uint8_t* src, BlockPixels out) {
  switch (l.block) {
    case Block::kBc1:
      DecodeBc1(src, out);
      break;
    case Block::kBc2:
      DecodeBc2(src, out);
      break;
    case Block::kBc3:
      DecodeBc3(src, out);
      break;
    case Block::kBc4:
      DecodeBc4(src, l.isSigned, out);
      break;
    case Block::kBc5:
      DecodeBc5(src, l.isSigned, out);
      break;
    case Block::kBc6h:
      DecodeBc6h(src, l.isSigned, out);
      break;
    case Block::kBc7:
      DecodeBc7(src, out);
      break;
  }
}

// Rows of 4 × 4 blocks; the blocks of the right and bottom edges may reach beyond the image.
bool DecodeBlockRows(ByteReader& file, int64_t origin, const Layout& l, const Target& target,
                     Progress& progress) {
  const int w = target.bitmap.Width(), h = target.bitmap.Height();
  const int blockBytes = BlockBytes(l.block);
  const int blocksAcross = (w + 3) / 4, blocksDown = (h + 3) / 4;
  progress.SetUnits(blocksDown);
  for (int by = 0; by < blocksDown && !progress.Aborting(); ++by) {
    const uint8_t* src = file.ReadSpan(int64_t{blocksAcross} * blockBytes);
    if (src == nullptr) {
      return progress.Fail(FailKind::kTruncated, fmtDDS, "block data cut off",
                           origin + file.Tell());
    }
    for (int bx = 0; bx < blocksAcross; ++bx, src += blockBytes) {
      BlockPixels block;
      DecodeBlock(l, src, block);
      for (int i = 0; i < 16; ++i) {
        const int x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
        if (x < w && y < h) target.Put(x, y, block[i]);
      }
    }
    progress.ReportUnits(by + 1);
  }
  return true;
}

// Pixel pass: checks that the top surface is there, allocates and decodes it.
bool ReadDdsPixels(ByteReader& file, int64_t origin, const Surface& s, TImBitmap& bitmap,
                   Progress& progress) {
  const Layout& l = s.layout;
  const TImPixelFormat pixelFormat = l.grey && !l.alpha ? im8g : im24RGB;
  if (!CheckImageSize(progress, fmtDDS, s.width, s.height, pixelFormat)) return false;
  int64_t needed = 0;
  if (l.kind == Kind::kBlocks) {
    const int64_t blocks = (int64_t{s.width} + 3) / 4 * ((int64_t{s.height} + 3) / 4);
    if (!CheckedMul(blocks, BlockBytes(l.block), &needed))
      return progress.Fail(FailKind::kTooLarge, fmtDDS, "image too large");
  } else {
    int64_t row = 0;
    if (!CheckedMul(int64_t{s.width}, l.bytes, &row) ||
        !CheckedMul(row, int64_t{s.height}, &needed)) {
      return progress.Fail(FailKind::kTooLarge, fmtDDS, "image too large");
    }
  }
  if (!CheckDataAvailable(progress, fmtDDS, needed, file.Remaining(), origin + file.Tell()))
    return false;
  const int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
  if (!bitmap.Allocate(w, h, pixelFormat))
    return progress.Fail(FailKind::kTooLarge, fmtDDS, "cannot allocate the image");
  TImBitmap* alpha = nullptr;
  if (l.alpha) {
    alpha = bitmap.AlphaChannel();
    if (alpha == nullptr || alpha->Width() != w)
      return progress.Fail(FailKind::kTooLarge, fmtDDS, "cannot allocate the alpha channel");
  }
  const Target target{bitmap, alpha, pixelFormat == im8g};
  const bool ok = l.kind == Kind::kBlocks ? DecodeBlockRows(file, origin, l, target, progress)
                                          : DecodePixelRows(file, origin, l, target, progress);
  if (!ok || progress.Aborting()) return false;
  if (alpha != nullptr) alpha->AlphaFull = false;
  return true;
}

}  // namespace

bool IsDds(ByteReader& in) {
  uint8_t head[8];
  if (in.Peek(head, sizeof head) < 8) return false;
  return std::memcmp(head, "DDS ", 4) == 0 && head[4] == kHeaderSize && head[5] == 0 &&
         head[6] == 0 && head[7] == 0;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  const int64_t origin = in.Origin() + in.Tell();
  ByteReader file = in.Sub(in.Tell(), in.Remaining());
  Surface surface;
  if (!ReadDdsHeader(file, origin, surface, params, progress)) return false;
  if (paramsOnly) return true;
  return ReadDdsPixels(file, origin, surface, bitmap, progress);
}

}  // namespace qv::dds
