#include "codecs/dds.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/byte_reader.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace {

using qv::ByteReader;
using qv::FailKind;
using qv::Progress;

constexpr uint32_t kHeaderSize = 124;
constexpr uint32_t kPixelFormatSize = 32;
// Pixel format flags.
constexpr uint32_t kAlphaPixels = 0x1;
constexpr uint32_t kAlphaOnly = 0x2;
constexpr uint32_t kFourCC = 0x4;
constexpr uint32_t kRgb = 0x40;
constexpr uint32_t kLuminance = 0x20000;

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

enum class Kind { kMasks, kBc1, kBc2, kBc3, kBc4, kBc5 };

struct Layout {
  Kind kind = Kind::kMasks;
  int bits = 0;                      // per pixel, for masks
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool luminance = false;
  bool alpha = false;
};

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

// BC1 colour block: two 5:6:5 end points and 2-bit indices. `fourColours` is forced for BC2 and
// BC3, whose colour blocks always use four colours.
void DecodeColourBlock(const uint8_t* b, bool fourColours, uint8_t out[16][4]) {
  const uint16_t c0 = static_cast<uint16_t>(b[0] | b[1] << 8);
  const uint16_t c1 = static_cast<uint16_t>(b[2] | b[3] << 8);
  auto expand = [](uint16_t c, int* rgb) {
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, bl = c & 31;
    rgb[0] = (r << 3) | (r >> 2);
    rgb[1] = (g << 2) | (g >> 4);
    rgb[2] = (bl << 3) | (bl >> 2);
  };
  int p[4][4];
  expand(c0, p[0]);
  expand(c1, p[1]);
  p[0][3] = p[1][3] = p[2][3] = 255;
  if (fourColours || c0 > c1) {
    for (int k = 0; k < 3; ++k) {
      p[2][k] = (2 * p[0][k] + p[1][k]) / 3;
      p[3][k] = (p[0][k] + 2 * p[1][k]) / 3;
    }
    p[3][3] = 255;
  } else {
    for (int k = 0; k < 3; ++k) {
      p[2][k] = (p[0][k] + p[1][k]) / 2;
      p[3][k] = 0;
    }
    p[3][3] = 0;  // transparent black
  }
  const uint32_t indices =
      uint32_t{b[4]} | uint32_t{b[5]} << 8 | uint32_t{b[6]} << 16 | uint32_t{b[7]} << 24;
  for (int i = 0; i < 16; ++i) {
    const int* c = p[(indices >> (2 * i)) & 3];
    for (int k = 0; k < 4; ++k) out[i][k] = static_cast<uint8_t>(c[k]);
  }
}

// BC3/BC4/BC5 single-channel block: two 8-bit end points and 3-bit indices.
void DecodeChannelBlock(const uint8_t* b, uint8_t out[16]) {
  int v[8];
  v[0] = b[0];
  v[1] = b[1];
  if (v[0] > v[1]) {
    for (int i = 1; i < 7; ++i) v[i + 1] = ((7 - i) * v[0] + i * v[1]) / 7;
  } else {
    for (int i = 1; i < 5; ++i) v[i + 1] = ((5 - i) * v[0] + i * v[1]) / 5;
    v[6] = 0;
    v[7] = 255;
  }
  uint64_t indices = 0;
  for (int i = 0; i < 6; ++i) indices |= uint64_t{b[2 + i]} << (8 * i);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(v[(indices >> (3 * i)) & 7]);
}

// Decodes one 4x4 block into RGBA.
void DecodeBlock(Kind kind, const uint8_t* b, uint8_t out[16][4]) {
  uint8_t channel[16];
  switch (kind) {
    case Kind::kBc1:
      DecodeColourBlock(b, false, out);
      break;
    case Kind::kBc2:
      DecodeColourBlock(b + 8, true, out);
      for (int i = 0; i < 16; ++i) {
        const int a = (b[i / 2] >> (4 * (i & 1))) & 15;
        out[i][3] = static_cast<uint8_t>(a * 17);
      }
      break;
    case Kind::kBc3:
      DecodeColourBlock(b + 8, true, out);
      DecodeChannelBlock(b, channel);
      for (int i = 0; i < 16; ++i) out[i][3] = channel[i];
      break;
    case Kind::kBc4:
      DecodeChannelBlock(b, channel);
      for (int i = 0; i < 16; ++i) {
        out[i][0] = out[i][1] = out[i][2] = channel[i];
        out[i][3] = 255;
      }
      break;
    case Kind::kBc5:
      DecodeChannelBlock(b, channel);
      for (int i = 0; i < 16; ++i) out[i][0] = channel[i];
      DecodeChannelBlock(b + 8, channel);
      for (int i = 0; i < 16; ++i) {
        out[i][1] = channel[i];
        out[i][2] = 0;
        out[i][3] = 255;
      }
      break;
    case Kind::kMasks:
      break;
  }
}

int BlockBytes(Kind kind) {
  return kind == Kind::kBc1 || kind == Kind::kBc4 ? 8 : 16;
}

// The layout of the pixel format (and of the DX10 header's format). False with a failure recorded
// when the format is not one we read.
bool ReadLayout(ByteReader& in, Layout& layout, Progress& progress) {
  const uint32_t pfSize = in.U32LE();
  const uint32_t flags = in.U32LE();
  const uint32_t fourCC = in.U32LE();
  const uint32_t bits = in.U32LE();
  for (uint32_t& m : layout.masks) m = in.U32LE();
  if (in.Failed()) return progress.Fail(FailKind::kTruncated, fmtDDS, "header cut off", 0);
  if (pfSize != kPixelFormatSize) {
    return progress.Fail(FailKind::kCorrupt, fmtDDS, "bad pixel format size", 76);
  }
  if ((flags & kFourCC) != 0) {
    switch (fourCC) {
      case FourCC("DXT1"):
        layout.kind = Kind::kBc1;
        layout.alpha = true;
        return true;
      case FourCC("DXT2"):
      case FourCC("DXT3"):
        layout.kind = Kind::kBc2;
        layout.alpha = true;
        return true;
      case FourCC("DXT4"):
      case FourCC("DXT5"):
        layout.kind = Kind::kBc3;
        layout.alpha = true;
        return true;
      case FourCC("ATI1"):
      case FourCC("BC4U"):
        layout.kind = Kind::kBc4;
        return true;
      case FourCC("ATI2"):
      case FourCC("BC5U"):
        layout.kind = Kind::kBc5;
        return true;
      case FourCC("DX10"):
        break;
      default:
        return progress.Fail(FailKind::kUnsupported, fmtDDS, "compression not supported", 84);
    }
    // The DX10 header follows the main header (read by the caller's position later).
    layout.bits = -1;
    return true;
  }
  if ((flags & (kRgb | kLuminance | kAlphaOnly)) == 0 || bits == 0 || bits > 32 || bits % 8 != 0) {
    return progress.Fail(FailKind::kUnsupported, fmtDDS, "pixel format not supported", 76);
  }
  layout.kind = Kind::kMasks;
  layout.bits = static_cast<int>(bits);
  layout.luminance = (flags & kLuminance) != 0 || (flags & kAlphaOnly) != 0;
  if ((flags & kAlphaOnly) != 0 && (flags & (kRgb | kLuminance)) == 0) {
    // An alpha-only surface: its one channel as grey.
    layout.masks[0] = layout.masks[3];
    layout.masks[3] = 0;
  }
  layout.alpha = (flags & kAlphaPixels) != 0 && layout.masks[3] != 0;
  if ((flags & (kAlphaPixels)) == 0) layout.masks[3] = 0;
  return true;
}

bool ReadDx10(ByteReader& in, Layout& layout, Progress& progress) {
  const uint32_t format = in.U32LE();
  in.Skip(16);
  if (in.Failed()) return progress.Fail(FailKind::kTruncated, fmtDDS, "DX10 header cut off", 128);
  layout.alpha = false;
  switch (format) {
    case 28:  // R8G8B8A8_UNORM
    case 29:  // R8G8B8A8_UNORM_SRGB
      layout.kind = Kind::kMasks;
      layout.bits = 32;
      layout.masks[0] = 0xFF;
      layout.masks[1] = 0xFF00;
      layout.masks[2] = 0xFF0000;
      layout.masks[3] = 0xFF000000u;
      layout.alpha = true;
      return true;
    case 87:  // B8G8R8A8_UNORM
    case 91:  // B8G8R8A8_UNORM_SRGB
    case 88:  // B8G8R8X8_UNORM
    case 93:  // B8G8R8X8_UNORM_SRGB
      layout.kind = Kind::kMasks;
      layout.bits = 32;
      layout.masks[0] = 0xFF0000;
      layout.masks[1] = 0xFF00;
      layout.masks[2] = 0xFF;
      layout.alpha = format == 87 || format == 91;
      layout.masks[3] = layout.alpha ? 0xFF000000u : 0;
      return true;
    case 61:  // R8_UNORM
      layout.kind = Kind::kMasks;
      layout.bits = 8;
      layout.masks[0] = 0xFF;
      layout.luminance = true;
      return true;
    case 71:
    case 72:
      layout.kind = Kind::kBc1;
      layout.alpha = true;
      return true;
    case 74:
    case 75:
      layout.kind = Kind::kBc2;
      layout.alpha = true;
      return true;
    case 77:
    case 78:
      layout.kind = Kind::kBc3;
      layout.alpha = true;
      return true;
    case 80:
      layout.kind = Kind::kBc4;
      return true;
    case 83:
      layout.kind = Kind::kBc5;
      return true;
    case 95:
    case 96:
      return progress.Fail(FailKind::kUnsupported, fmtDDS, "BC6H compression not supported", 128);
    case 98:
    case 99:
      return progress.Fail(FailKind::kUnsupported, fmtDDS, "BC7 compression not supported", 128);
    default:
      return progress.Fail(FailKind::kUnsupported, fmtDDS, "DX10 pixel format not supported", 128);
  }
}

}  // namespace

namespace qv::dds {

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
  uint8_t magic[4];
  if (!file.Read(magic, 4) || std::memcmp(magic, "DDS ", 4) != 0) {
    return progress.Fail(file.Failed() ? FailKind::kTruncated : FailKind::kCorrupt, fmtDDS,
                         "not a DDS file", origin);
  }
  const uint32_t headerSize = file.U32LE();
  file.U32LE();  // flags
  const uint32_t height = file.U32LE();
  const uint32_t width = file.U32LE();
  file.Skip(4 + 4 + 4 + 44);  // pitch, depth, mipmap count, reserved
  if (file.Failed()) return progress.Fail(FailKind::kTruncated, fmtDDS, "header cut off", origin);
  if (headerSize != kHeaderSize) {
    return progress.Fail(FailKind::kCorrupt, fmtDDS, "bad header size", origin + 4);
  }
  Layout layout;
  if (!ReadLayout(file, layout, progress)) return false;
  file.Skip(20);  // caps and reserved
  if (layout.bits == -1 && !ReadDx10(file, layout, progress)) return false;
  if (file.Failed()) return progress.Fail(FailKind::kTruncated, fmtDDS, "header cut off", origin);
  if (width == 0 || height == 0) {
    return progress.Fail(FailKind::kCorrupt, fmtDDS, "the image has no size", origin + 12);
  }

  const bool grey = layout.kind == Kind::kBc4 || (layout.kind == Kind::kMasks && layout.luminance);
  params.SetImageCount(1);
  params.Width = params.OriginalWidth = static_cast<int>(std::min<uint32_t>(width, INT32_MAX));
  params.Height = params.OriginalHeight = static_cast<int>(std::min<uint32_t>(height, INT32_MAX));
  params.BitsPerSample = 8;
  params.SamplesPerPixel = (grey ? 1 : 3) + (layout.alpha ? 1 : 0);
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  if (paramsOnly) return true;

  const TImPixelFormat pixelFormat = grey && !layout.alpha ? im8g : im24RGB;
  if (!qv::CheckImageSize(progress, fmtDDS, width, height, pixelFormat)) return false;
  // Bytes of the top surface.
  int64_t needed = 0;
  if (layout.kind == Kind::kMasks) {
    int64_t row = 0;
    if (!qv::CheckedMul(int64_t{width}, layout.bits / 8, &row) ||
        !qv::CheckedMul(row, int64_t{height}, &needed)) {
      return progress.Fail(FailKind::kTooLarge, fmtDDS, "image too large");
    }
  } else {
    const int64_t blocks = (int64_t{width} + 3) / 4 * ((int64_t{height} + 3) / 4);
    if (!qv::CheckedMul(blocks, BlockBytes(layout.kind), &needed)) {
      return progress.Fail(FailKind::kTooLarge, fmtDDS, "image too large");
    }
  }
  if (!qv::CheckDataAvailable(progress, fmtDDS, needed, file.Remaining(), origin + file.Tell())) {
    return false;
  }
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  if (!bitmap.Allocate(w, h, pixelFormat)) {
    return progress.Fail(FailKind::kTooLarge, fmtDDS, "cannot allocate the image");
  }
  TImBitmap* alpha = nullptr;
  if (layout.alpha) {
    alpha = bitmap.AlphaChannel();
    if (alpha == nullptr || alpha->Width() != w) {
      return progress.Fail(FailKind::kTooLarge, fmtDDS, "cannot allocate the alpha channel");
    }
  }
  auto put = [&](int x, int y, const uint8_t rgba[4]) {
    uint8_t* row = bitmap.Scanline(y);
    if (pixelFormat == im8g) {
      row[x] = rgba[0];
    } else {
      row[3 * x] = rgba[2];
      row[3 * x + 1] = rgba[1];
      row[3 * x + 2] = rgba[0];
    }
    if (alpha != nullptr) alpha->Scanline(y)[x] = rgba[3];
  };

  if (layout.kind == Kind::kMasks) {
    const Channel red(layout.masks[0]), green(layout.masks[1]), blue(layout.masks[2]),
        alphaChannel(layout.masks[3]);
    const int bytes = layout.bits / 8;
    progress.SetUnits(h);
    for (int y = 0; y < h && !progress.Aborting(); ++y) {
      const uint8_t* src = file.ReadSpan(int64_t{w} * bytes);
      if (src == nullptr) {
        return progress.Fail(FailKind::kTruncated, fmtDDS, "pixel data cut off",
                             origin + file.Tell());
      }
      for (int x = 0; x < w; ++x, src += bytes) {
        uint32_t pixel = 0;
        for (int k = 0; k < bytes; ++k) pixel |= uint32_t{src[k]} << (8 * k);
        uint8_t rgba[4];
        rgba[0] = red.Get(pixel, 0);
        if (layout.luminance) {
          rgba[1] = rgba[2] = rgba[0];
        } else {
          rgba[1] = green.Get(pixel, 0);
          rgba[2] = blue.Get(pixel, 0);
        }
        rgba[3] = alphaChannel.Get(pixel, 255);
        put(x, y, rgba);
      }
      progress.ReportUnits(y + 1);
    }
  } else {
    const int blockBytes = BlockBytes(layout.kind);
    const int blocksAcross = (w + 3) / 4, blocksDown = (h + 3) / 4;
    progress.SetUnits(blocksDown);
    for (int by = 0; by < blocksDown && !progress.Aborting(); ++by) {
      const uint8_t* src = file.ReadSpan(int64_t{blocksAcross} * blockBytes);
      if (src == nullptr) {
        return progress.Fail(FailKind::kTruncated, fmtDDS, "block data cut off",
                             origin + file.Tell());
      }
      for (int bx = 0; bx < blocksAcross; ++bx, src += blockBytes) {
        uint8_t block[16][4];
        DecodeBlock(layout.kind, src, block);
        for (int i = 0; i < 16; ++i) {
          const int x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
          if (x < w && y < h) put(x, y, block[i]);
        }
      }
      progress.ReportUnits(by + 1);
    }
  }
  if (progress.Aborting()) return false;
  if (alpha != nullptr) bitmap.AlphaFull = false;
  return true;
}

}  // namespace qv::dds
