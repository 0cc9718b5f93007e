#include "codecs/bmp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/writer_palette.h"
#include "image/bitmap.h"
#include "image/color_convert.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace {

using qv::ByteReader;
using qv::ByteWriter;
using qv::LoadI16LE;
using qv::LoadI32LE;
using qv::LoadU16LE;
using qv::LoadU32LE;
using qv::Progress;

constexpr uint16_t kSignature = 19778;  // "BM"
constexpr int kFileHeaderSize = 14;

// Compression codes of the info header.
constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;

// DPI from pixels per metre: round(ppm × 2.54 ÷ 100); 0 takes the default resolution.
int DpiOf(int32_t pixelsPerMetre, int defaultDpi) {
  const auto dpi = static_cast<int>(std::lround(pixelsPerMetre * 2.54 / 100.0));
  return dpi == 0 ? defaultDpi : dpi;
}

// One channel of a bit-field pixel. Its position and width come from the mask alone, whatever
// the file says, and the value is scaled to 0 … 255; a zero mask gives 0.
class Channel {
 public:
  explicit Channel(uint32_t mask = 0) : mask_(mask) {
    if (mask == 0) return;
    shift_ = __builtin_ctz(mask);
    max_ = mask >> shift_;
    if (max_ <= 0xFFFF) {
      table_.resize(max_ + 1);
      for (uint32_t v = 0; v <= max_; ++v)
        table_[v] = static_cast<uint8_t>((v * 255u + max_ / 2) / max_);
    }
  }
  uint32_t Mask() const { return mask_; }
  uint8_t Scale(uint32_t pixel) const {
    if (max_ == 0) return 0;
    const uint32_t v = (pixel & mask_) >> shift_;
    if (!table_.empty()) return table_[v];
    return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + max_ / 2) / max_);
  }

 private:
  uint32_t mask_ = 0;
  int shift_ = 0;
  uint32_t max_ = 0;
  std::vector<uint8_t> table_;
};

// Reads the info header at the reader's position (its first field is its size, already known to
// fit in the input) and leaves the reader after it.
bool ReadInfoHeader(ByteReader& in, BmpInfoHeader& h) {
  const int64_t headerStart = in.Tell();
  h.size = in.U32LE();
  in.Seek(headerStart);
  uint8_t b[124] = {};
  if (h.size == 12) {
    if (!in.Read(b, 12)) return false;
    h.version = 2;
    h.width = LoadI16LE(b + 4);
    h.height = LoadI16LE(b + 6);
    h.bitCount = LoadU16LE(b + 10);
    return true;
  }
  switch (h.size) {
    case 40:
      h.version = 1;
      break;
    case 64:
      h.version = 3;
      break;
    case 108:
      h.version = 4;
      break;
    case 124:
      h.version = 5;
      break;
    default:
      h.version = 0;
      break;
  }
  // Any other size is read with the 40-byte layout from its first (at most 64) bytes.
  const int64_t used = h.version >= 4 ? h.size : std::min<int64_t>(h.size, 64);
  if (!in.Read(b, used)) return false;
  h.width = LoadI32LE(b + 4);
  h.height = LoadI32LE(b + 8);
  h.bitCount = LoadU16LE(b + 14);
  h.compression = LoadU32LE(b + 16);
  h.imageSize = LoadU32LE(b + 20);
  h.ppmX = LoadI32LE(b + 24);
  h.ppmY = LoadI32LE(b + 28);
  h.colorsUsed = LoadU32LE(b + 32);
  // V4 and V5 hold their masks; so do the 52- and 56-byte info headers (V2 and V3) that came
  // between 40 and 108 bytes.
  if (h.version >= 4 || h.size == 52 || h.size == 56) {
    h.masks[0] = LoadU32LE(b + 40);
    h.masks[1] = LoadU32LE(b + 44);
    h.masks[2] = LoadU32LE(b + 48);
    h.masks[3] = h.size >= 56 ? LoadU32LE(b + 52) : 0;
    h.masksInHeader = true;
  }
  return in.Seek(headerStart + h.size);
}

// Pixel index `x` of a packed row of `bits`-bit indices (most significant bits first).
inline uint8_t IndexAt(const uint8_t* row, int64_t x, int bits) {
  switch (bits) {
    case 8:
      return row[x];
    case 4:
      return static_cast<uint8_t>((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F);
    case 2:
      return static_cast<uint8_t>((row[x >> 2] >> (6 - 2 * (x & 3))) & 0x03);
    default:
      return static_cast<uint8_t>((row[x >> 3] >> (7 - (x & 7))) & 0x01);
  }
}

// Writes index `index` at column `x` of a decoded row: the index itself (im8p) or its colour.
inline void PutIndex(uint8_t* row, int64_t x, uint8_t index, bool indexed, const TRGB* table) {
  if (indexed) {
    row[x] = index;
  } else {
    const TRGB& c = table[index];
    row[3 * x] = c.b;
    row[3 * x + 1] = c.g;
    row[3 * x + 2] = c.r;
  }
}

// Decodes an RLE8 or RLE4 block into the bitmap. Pixels past the row end are dropped (writers pad
// rows of odd width to the stored row length, and that padding must not paint the last column);
// decoding stops at the end of the block, at the end-of-bitmap code, when the rows run out and
// when the aborting flag is set.
void DecodeRle(const uint8_t* data, int64_t length, bool rle4, TImBitmap& bitmap, bool topDown,
               bool indexed, const TRGB* table, Progress& progress) {
  const int64_t width = bitmap.Width(), height = bitmap.Height();
  int64_t x = 0, r = 0, i = 0;
  uint8_t* row = bitmap.Scanline(static_cast<int>(topDown ? 0 : height - 1));
  auto moveToRow = [&](int64_t newRow) {
    r = newRow;
    if (r < height) row = bitmap.Scanline(static_cast<int>(topDown ? r : height - 1 - r));
  };
  auto put = [&](uint8_t index) {
    if (x < width) PutIndex(row, x, index, indexed, table);
    ++x;
  };
  while (i + 1 < length && r < height && !progress.Aborting()) {
    const uint8_t count = data[i], value = data[i + 1];
    i += 2;
    if (count > 0) {
      for (int k = 0; k < count; ++k) {
        put(rle4 ? static_cast<uint8_t>((k & 1) ? (value & 0x0F) : (value >> 4)) : value);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        moveToRow(r + 1);
        progress.ReportUnits(r);
        break;
      case 1:  // end of bitmap
        return;
      case 2:  // jump right and up
        if (i + 1 >= length) return;
        x += data[i];
        moveToRow(r + data[i + 1]);
        i += 2;
        break;
      default: {  // `value` literal pixels, padded to 16 bits
        const int64_t bytes = rle4 ? (value + 1) / 2 : value;
        for (int k = 0; k < value; ++k) {
          const int64_t at = i + (rle4 ? k / 2 : k);
          if (at >= length) return;
          put(rle4 ? static_cast<uint8_t>((k & 1) ? (data[at] & 0x0F) : (data[at] >> 4))
                   : data[at]);
        }
        i += bytes + (bytes & 1);
        break;
      }
    }
  }
}

bool IsBlackWhite(const TRGB& c0, const TRGB& c1) {
  return c0 == TRGB{0, 0, 0} && c1 == TRGB{255, 255, 255};
}

}  // namespace

namespace {

bool Fail(Progress& progress, qv::FailKind kind, std::string_view what, int64_t at) {
  return progress.Fail(kind, fmtBMP, what, at);
}

// The pixel format a header loads as, and how its palette is used.
struct Layout {
  TImPixelFormat format = im24RGB;
  bool rle = false;
  bool indexed = false;     // im8p: indices kept, palette copied
  bool invertBits = false;  // 1-bit with a white, black palette
  bool grey16 = false;      // 16-bit grey (a mask of all ones)
};

bool DecodableVariant(const BmpHeader& h) {
  const int bits = h.info.bitCount;
  const uint32_t compression = h.info.compression;
  const bool indexedBits = bits == 1 || bits == 2 || bits == 4 || bits == 8;
  const bool rle = (bits == 8 && compression == kRle8) || (bits == 4 && compression == kRle4);
  const bool bitFields = compression == kBitFields || compression == kAlphaBitFields;
  return (indexedBits && (compression == kRgb || rle)) ||
         ((bits == 16 || bits == 32) && (compression == kRgb || bitFields)) ||
         (bits == 24 && compression == kRgb);
}

Layout LayoutOf(const BmpHeader& h, bool native) {
  Layout l;
  const int bits = h.info.bitCount;
  const bool indexedBits = bits == 1 || bits == 2 || bits == 4 || bits == 8;
  l.rle = (bits == 8 && h.info.compression == kRle8) || (bits == 4 && h.info.compression == kRle4);
  l.grey16 = bits == 16 &&
             (h.masks[0] == 0xFFFFFFFF || h.masks[1] == 0xFFFFFFFF || h.masks[2] == 0xFFFFFFFF);
  // A 1-bit image is black and white (inverted when its palette is white, black) unless its
  // palette holds other colours; then it loads with them like any other palette image.
  bool bilevel = bits == 1;
  if (bilevel && h.paletteEntries >= 1) {
    l.invertBits = IsBlackWhite(h.palette[1], h.palette[0]);
    bilevel = l.invertBits || IsBlackWhite(h.palette[0], h.palette[1]);
  }
  if (bilevel) {
    l.format = im1g;
  } else if (indexedBits && native) {
    l.format = im8p;
  } else if (l.grey16 && native) {
    l.format = im16g;
  }
  l.indexed = l.format == im8p;
  return l;
}

// One row of 1, 2, 4 or 8-bit indices.
void DecodeIndexedRow(const uint8_t* src, uint8_t* dst, int64_t width, const BmpHeader& h,
                      const Layout& l) {
  const int bits = h.info.bitCount;
  if (l.format == im1g) {
    const auto rowBytes = static_cast<size_t>(width + 7) / 8;  // 1 bit a pixel
    std::memcpy(dst, src, rowBytes);
    if (l.invertBits) {
      for (size_t i = 0; i < rowBytes; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);
    }
  } else if (l.indexed && bits == 8) {
    std::memcpy(dst, src, static_cast<size_t>(width));
  } else if (bits == 8) {
    for (int64_t x = 0; x < width; ++x, dst += 3) {
      const TRGB& c = h.palette[src[x]];
      dst[0] = c.b;
      dst[1] = c.g;
      dst[2] = c.r;
    }
  } else {
    for (int64_t x = 0; x < width; ++x) {
      PutIndex(dst, x, IndexAt(src, x, bits), l.indexed, h.palette);
    }
  }
}

// The bit-field channels of 16 and 32-bit rows.
struct Channels {
  Channel red, green, blue, alpha;
};

// One row of 16, 24 or 32-bit pixels; `a` receives the alpha of 32-bit rows when not null.
void DecodeDirectRow(const uint8_t* src, uint8_t* dst, uint8_t* a, int64_t width,
                     const BmpHeader& h, const Layout& l, const Channels& c) {
  switch (h.info.bitCount) {
    case 16:
      for (int64_t x = 0; x < width; ++x) {
        const uint32_t p = LoadU16LE(src + 2 * x);
        if (l.format == im16g) {
          dst[2 * x] = static_cast<uint8_t>(p);
          dst[2 * x + 1] = static_cast<uint8_t>(p >> 8);
        } else if (l.grey16) {
          dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = static_cast<uint8_t>(p >> 8);
        } else {
          dst[3 * x] = c.blue.Scale(p);
          dst[3 * x + 1] = c.green.Scale(p);
          dst[3 * x + 2] = c.red.Scale(p);
        }
      }
      break;
    case 24:
      std::memcpy(dst, src, static_cast<size_t>(width * 3));
      break;
    default:
      for (int64_t x = 0; x < width; ++x) {
        const uint32_t p = LoadU32LE(src + 4 * x);
        dst[3 * x] = c.blue.Scale(p);
        dst[3 * x + 1] = c.green.Scale(p);
        dst[3 * x + 2] = c.red.Scale(p);
        if (a != nullptr) a[x] = c.alpha.Scale(p);
      }
      break;
  }
}

}  // namespace

bool ReadBmpHeader(ByteReader& in, const BmpReadOptions& options, BmpHeader& h, TIOParams& params,
                   Progress& progress) {
  h = BmpHeader();
  const bool noFileHeader = options.noFileHeader || params.BmpNoFileHeader;

  // File header.
  const int64_t start = in.Tell();
  h.start = start;
  uint16_t signature = kSignature;
  int64_t fileSize = in.Size() - start;
  int64_t dataOffset = 0;
  if (!noFileHeader) {
    signature = in.U16LE();
    fileSize = in.U32LE();
    in.Skip(4);
    dataOffset = in.U32LE();
    if (in.Failed()) {
      return Fail(progress, qv::FailKind::kTruncated, "file header truncated", in.Origin() + start);
    }
  }
  int64_t dataLength = options.dataLength;
  if (fileSize != 0 && dataLength < 1) dataLength = fileSize;
  if (signature != kSignature) {
    return Fail(progress, qv::FailKind::kCorrupt, "no BM signature", in.Origin() + start);
  }

  // Info header.
  const int64_t headerStart = in.Tell();
  h.headerStart = headerStart;
  const int64_t headerAt = in.Origin() + headerStart;
  const uint32_t headerSize = in.U32LE();
  if (in.Failed()) return Fail(progress, qv::FailKind::kTruncated, "info header missing", headerAt);
  if (headerSize > in.Size() - headerStart) {
    return Fail(progress, qv::FailKind::kTruncated, "info header size beyond the end of the data",
                headerAt);
  }
  in.Seek(headerStart);
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  BmpInfoHeader& info = h.info;
  if (!ReadInfoHeader(in, info)) {
    return Fail(progress, qv::FailKind::kTruncated, "info header truncated", headerAt);
  }

  h.topDown = info.height < 0;
  h.width = info.width;
  h.height = h.topDown ? -info.height : info.height;
  if (h.width < 0 || h.height > INT32_MAX) {
    return Fail(progress, qv::FailKind::kCorrupt, "invalid image size", headerAt);
  }
  params.Width = params.OriginalWidth = static_cast<int>(h.width);
  params.Height = params.OriginalHeight = static_cast<int>(h.height);
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(DpiOf(info.ppmX, settings.DefaultDpiX));
  params.SetDpiY(DpiOf(info.ppmY, settings.DefaultDpiY));
  params.SetImageCount(1);
  params.BmpRleCompression = (info.compression == kRle8 || info.compression == kRle4) ? 1 : 0;
  params.BmpHeaderVersion = info.version;
  switch (info.bitCount) {
    case 16:
      params.BitsPerSample = 5;
      params.SamplesPerPixel = 3;
      break;
    case 24:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 3;
      break;
    case 32:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 4;
      break;
    default:
      params.BitsPerSample = info.bitCount;
      params.SamplesPerPixel = 1;
      break;
  }

  // Bit-field masks.
  const bool bitFields = info.compression == kBitFields || info.compression == kAlphaBitFields;
  if (info.bitCount == 16 || info.bitCount == 32) {
    if (bitFields && info.masksInHeader) {
      std::copy(info.masks, info.masks + 4, h.masks);
    } else if (bitFields) {
      const int64_t masksAt = in.Tell();
      for (int c = 0; c < 3; ++c) h.masks[c] = in.U32LE();
      // The fourth (alpha) mask is there with compression 6, and for 32 bits when the pixel data
      // leave room for it; otherwise those bytes are already pixels.
      const bool roomForAlpha = dataOffset == 0 || dataOffset >= masksAt - start + 16;
      if (info.compression == kAlphaBitFields || (info.bitCount == 32 && roomForAlpha)) {
        h.masks[3] = in.U32LE();
      }
      if (in.Failed()) {
        return Fail(progress, qv::FailKind::kTruncated, "bit-field masks truncated",
                    in.Origin() + masksAt);
      }
    } else if (info.bitCount == 16) {
      h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
    } else {
      h.masks[0] = 0xFF0000, h.masks[1] = 0xFF00, h.masks[2] = 0xFF, h.masks[3] = 0xFF000000;
    }
  }

  // Palette, looked up through 256 entries padded with black so that any index is safe.
  if (info.bitCount <= 8) {
    const int entrySize = info.version == 2 ? 3 : 4;
    int64_t entries = int64_t{1} << info.bitCount;
    if (info.version != 2 && info.colorsUsed >= 1 && info.colorsUsed <= 256) {
      entries = info.colorsUsed;
    }
    entries = std::min<int64_t>(entries, in.Remaining() / entrySize);
    for (int64_t i = 0; i < entries; ++i) {
      uint8_t e[4] = {};
      in.Read(e, entrySize);
      h.palette[i] = TRGB{e[0], e[1], e[2]};
    }
    h.paletteEntries = static_cast<int>(entries);
    params.ColorMap.assign(h.palette, h.palette + entries);
    params.ColorMapCount = static_cast<int>(entries);
  }

  // Where the pixel data are, and how long a compressed block is.
  if (dataOffset != 0) in.Seek(std::min(start + dataOffset, in.Size()));
  h.dataStart = in.Tell();
  h.compressedLength = dataLength > 0 ? dataLength - (h.dataStart - start) : info.imageSize;
  return true;
}

bool ReadBmpPixels(ByteReader& in, const BmpHeader& h, const BmpReadOptions& options,
                   TImBitmap& bitmap, std::unique_ptr<TImBitmap>* alphaMask, TIOParams& params,
                   Progress& progress) {
  if (alphaMask != nullptr) alphaMask->reset();
  const int64_t width = h.width, height = h.height;
  const int bits = h.info.bitCount;
  const int64_t dataAt = in.Origin() + h.dataStart;
  if (width == 0 || height == 0) {
    return Fail(progress, qv::FailKind::kCorrupt, "image has no width or height",
                in.Origin() + h.headerStart);
  }
  if (!DecodableVariant(h)) {
    return Fail(progress, qv::FailKind::kUnsupported,
                "unsupported variant: " + std::to_string(bits) + " bits, compression " +
                    std::to_string(h.info.compression),
                in.Origin() + h.headerStart);
  }
  const Layout l = LayoutOf(h, params.NativePixelFormat);
  const bool keepAlpha = options.keepAlpha && alphaMask != nullptr && bits == 32;
  const Channels channels{Channel(h.masks[0]), Channel(h.masks[1]), Channel(h.masks[2]),
                          Channel(keepAlpha ? h.masks[3] : 0)};

  if (!qv::CheckImageSize(progress, fmtBMP, width, height, l.format)) return false;
  const int64_t rowLen = RowLength(width, bits, 32);
  in.Seek(h.dataStart);
  int64_t compressedLength = h.compressedLength;
  if (l.rle) {
    if (compressedLength < 0) {
      return Fail(progress, qv::FailKind::kCorrupt, "negative compressed data length", dataAt);
    }
    compressedLength = std::min(compressedLength, in.Remaining());
    // A run of two bytes paints at most 255 pixels: under 128 pixels per byte of the block.
    if (!qv::CheckCompressedAvailable(progress, fmtBMP, width * height, 128, compressedLength,
                                      dataAt)) {
      return false;
    }
  } else {
    // Every row but the last with its padding, the last at least up to its last pixel.
    int64_t rows = 0;
    int64_t needed = -1;  // stays -1 (refused below) when the sum overflows
    if (qv::CheckedMul(rowLen, height - 1, &rows)) {
      qv::CheckedAdd(rows, RowLength(width, bits, 8), &needed);
    }
    if (!qv::CheckDataAvailable(progress, fmtBMP, needed, in.Remaining(), dataAt)) return false;
  }

  if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), l.format)) {
    return Fail(progress, qv::FailKind::kTooLarge, "cannot allocate the image", dataAt);
  }
  if (l.indexed) {
    for (int i = 0; i < 256; ++i) bitmap.SetPaletteEntry(i, h.palette[i]);
    bitmap.SetPaletteUsed(std::max(params.ColorMapCount, 1 << bits));
  }
  std::unique_ptr<TImBitmap> mask;
  if (channels.alpha.Mask() != 0) {
    mask = std::make_unique<TImBitmap>();
    if (!mask->Allocate(static_cast<int>(width), static_cast<int>(height), im8g)) {
      return Fail(progress, qv::FailKind::kTooLarge, "cannot allocate the alpha channel", dataAt);
    }
  }

  progress.SetUnits(height);
  if (l.rle) {
    const uint8_t* data = in.ReadSpan(compressedLength);
    if (data == nullptr) {
      return Fail(progress, qv::FailKind::kTruncated, "compressed data unreadable", dataAt);
    }
    DecodeRle(data, compressedLength, bits == 4, bitmap, h.topDown, l.indexed, h.palette, progress);
  } else {
    for (int64_t r = 0; r < height && !progress.Aborting(); ++r) {
      progress.ReportUnits(r);
      const int64_t y = h.topDown ? r : height - 1 - r;
      const uint8_t* src = in.ReadSpan(std::min(rowLen, in.Remaining()));
      if (src == nullptr) {
        return Fail(progress, qv::FailKind::kTruncated, "pixel data unreadable",
                    in.Origin() + in.Tell());
      }
      uint8_t* dst = bitmap.Scanline(static_cast<int>(y));
      if (bits <= 8) {
        DecodeIndexedRow(src, dst, width, h, l);
      } else {
        uint8_t* a = mask ? mask->Scanline(static_cast<int>(y)) : nullptr;
        DecodeDirectRow(src, dst, a, width, h, l, channels);
      }
    }
  }
  bitmap.Changed();
  if (progress.Aborting()) return false;
  // An alpha channel that is all 0 (the usual unused fourth byte) or all 255 says nothing.
  if (mask) {
    bool anyAlpha = false, allOpaque = true;
    for (int y = 0; y < height && (!anyAlpha || allOpaque); ++y) {
      const uint8_t* a = mask->Scanline(y);
      for (int64_t x = 0; x < width; ++x) {
        anyAlpha = anyAlpha || a[x] != 0;
        allOpaque = allOpaque && a[x] == 255;
      }
    }
    if (anyAlpha && !allOpaque) {
      mask->AlphaFull = false;
      *alphaMask = std::move(mask);
    }
  }
  progress.Report(100);
  return true;
}

bool ReadBmpStream(ByteReader& in, TImBitmap& bitmap, const BmpReadOptions& options,
                   std::unique_ptr<TImBitmap>* alphaMask, TIOParams& params, Progress& progress) {
  if (alphaMask != nullptr) alphaMask->reset();
  BmpHeader header;
  if (!ReadBmpHeader(in, options, header, params, progress)) return false;
  if (options.paramsOnly) return true;
  return ReadBmpPixels(in, header, options, bitmap, alphaMask, params, progress);
}

// ---- writing ------------------------------------------------------------------------------------

namespace {

// Run-length codes of one row of indices (RLE8, or RLE4 with `rle4`), ending with the
// end-of-line code.
void EncodeRleRow(const uint8_t* indices, int width, bool rle4, std::vector<uint8_t>& out) {
  auto emitLiteral = [&](const uint8_t* p, int n) {
    if (n == 0) return;
    if (n == 1) {
      out.insert(out.end(), {1, static_cast<uint8_t>(rle4 ? (p[0] << 4 | p[0]) : p[0])});
    } else if (n == 2 && rle4) {
      out.insert(out.end(), {2, static_cast<uint8_t>(p[0] << 4 | p[1])});
    } else if (n == 2) {
      out.insert(out.end(), {1, p[0], 1, p[1]});
    } else {
      out.insert(out.end(), {0, static_cast<uint8_t>(n)});
      int bytes = 0;
      if (rle4) {
        for (int k = 0; k < n; k += 2, ++bytes) {
          out.push_back(static_cast<uint8_t>(p[k] << 4 | (k + 1 < n ? p[k + 1] : 0)));
        }
      } else {
        out.insert(out.end(), p, p + n);
        bytes = n;
      }
      if (bytes & 1) out.push_back(0);
    }
  };
  int literalStart = 0;
  int x = 0;
  while (x < width) {
    int run = 1;
    while (x + run < width && run < 255 && indices[x + run] == indices[x]) ++run;
    if (run >= 2) {
      emitLiteral(indices + literalStart, x - literalStart);
      out.insert(out.end(),
                 {static_cast<uint8_t>(run),
                  static_cast<uint8_t>(rle4 ? (indices[x] << 4 | indices[x]) : indices[x])});
      x += run;
      literalStart = x;
    } else {
      ++x;
      if (x - literalStart == 255) {
        emitLiteral(indices + literalStart, 255);
        literalStart = x;
      }
    }
  }
  emitLiteral(indices + literalStart, x - literalStart);
  out.insert(out.end(), {0, 0});
}

int PixelsPerMetre(int dpi) {
  return static_cast<int>(std::lround(dpi / 2.54 * 100.0));
}

// ---- writing: the passes ------------------------------------------------------------------------
//
// The plan (the image written, the bit count, the header kind, the palette and what the rows are
// made of), the headers, the rows bottom row first (one row writer chosen by the bit count), and
// the sizes and offsets filled in at the end.

// What a BMP write makes of the bitmap.
struct BmpPlan {
  const TImBitmap* image = nullptr;         // the bitmap, or it composed over the background
  const TImBitmap* alphaChannel = nullptr;  // written in 32-bit rows with keep-alpha
  int bitCount = 24;
  bool core = false;  // the 12-byte header
  int infoSize = 40;
  bool rle = false;
  std::vector<TRGB> palette;
  // 1 bit: the rows as bits. 4 and 8 bits: the indexer and the image it indexes.
  const TImBitmap* bitImage = nullptr;
  std::unique_ptr<qv::WriterPalette> indexer;
  const TImBitmap* indexSource = nullptr;
  // Copies the plan's images may be.
  TImBitmap flattened, bits, rgbFromBits;
};

// Without keep-alpha an image with alpha is written composed over the background
// (AlphaBackground, white unless the caller says otherwise); the caller's bitmap
// stays as it is. The bit count comes from the options, the header kind from BmpHeaderVersion.
void PlanBmpLayout(const TImBitmap& bitmap, const TIOParams& params, bool keepAlpha,
                   BmpPlan& plan) {
  plan.image = &bitmap;
  if (bitmap.HasAlphaChannel() && !keepAlpha) {
    plan.flattened.Assign(&bitmap, false);
    plan.flattened.ConvertTo(im24RGB);
    plan.flattened.RemoveAlphaChannel(true, RGBToColor(params.AlphaBackground));
    plan.image = &plan.flattened;
  }
  plan.alphaChannel = keepAlpha ? plan.image->AlphaChannelIfAny() : nullptr;
  if (params.BitsPerSample == 1 || params.BitsPerSample == 4) {
    plan.bitCount = params.BitsPerSample;
  } else if (params.SamplesPerPixel == 1) {
    plan.bitCount = 8;
  } else {
    plan.bitCount = plan.alphaChannel != nullptr ? 32 : 24;
  }
  plan.core = params.BmpHeaderVersion == 2;
  plan.infoSize = plan.core ? 12 : params.BmpHeaderVersion == 3 ? 64 : 40;
  plan.rle =
      !plan.core && params.BmpRleCompression == 1 && (plan.bitCount == 4 || plan.bitCount == 8);
}

// What the rows are made of: bits (with a two-colour palette), palette indices (the palette goes
// into the parameters too) or colours.
void PlanBmpColours(BmpPlan& plan, TIOParams& params) {
  const TImBitmap* image = plan.image;
  plan.indexSource = image;
  if (plan.bitCount == 1) {
    TRGB two[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    if (image->PixelFormat() == im1g) {
      plan.bitImage = image;
    } else if (qv::ReduceToTwoColors(*image, plan.bits, two)) {
      plan.bitImage = &plan.bits;
    } else {
      plan.bits.Assign(image, false);
      plan.bits.ConvertTo(im1g);
      plan.bitImage = &plan.bits;
    }
    plan.palette.assign(two, two + 2);
  } else if (plan.bitCount <= 8) {
    if (image->PixelFormat() == im1g) {
      plan.rgbFromBits.Assign(image, false);
      plan.rgbFromBits.ConvertTo(im24RGB);
      plan.indexSource = &plan.rgbFromBits;
    }
    plan.indexer =
        std::make_unique<qv::WriterPalette>(*plan.indexSource, 1 << plan.bitCount, params.Dither);
    plan.palette = plan.indexer->Colors();
    params.ColorMap = plan.palette;
    params.ColorMapCount = static_cast<int>(plan.palette.size());
  }
}

// The info header of 40 or 64 bytes (the fields beyond 40 are zero); the image size is filled in
// at the end.
void WriteInfoHeader(ByteWriter& out, const BmpPlan& plan, const TIOParams& params, int width,
                     int height) {
  uint32_t important = 0;
  switch (plan.bitCount) {
    case 1:
      important = 2;
      break;
    case 4:
      important = 16;
      break;
    case 8:
      important = 256;
      break;
    case 24:
      important = 16777216;
      break;
    default:
      important = 1;
      break;
  }
  std::vector<uint8_t> header(static_cast<size_t>(plan.infoSize), 0);
  ByteWriter fields;
  fields.U32LE(static_cast<uint32_t>(plan.infoSize));
  fields.I32LE(width);
  fields.I32LE(height);
  fields.U16LE(1);
  fields.U16LE(static_cast<uint16_t>(plan.bitCount));
  fields.U32LE(plan.rle ? (plan.bitCount == 4 ? kRle4 : kRle8) : kRgb);
  fields.U32LE(0);  // image size, filled in at the end
  fields.I32LE(PixelsPerMetre(params.DpiX()));
  fields.I32LE(PixelsPerMetre(params.DpiY()));
  fields.U32LE(plan.bitCount <= 8 ? 1u << plan.bitCount : 0);
  fields.U32LE(important);
  std::copy(fields.Bytes().begin(), fields.Bytes().end(), header.begin());
  out.Write(header.data(), plan.infoSize);
}

// The file header (its sizes filled in at the end), the info header and the palette.
void WriteBmpHeaders(ByteWriter& out, const BmpPlan& plan, const TIOParams& params, int width,
                     int height) {
  out.U16LE(kSignature);
  out.Fill(0, kFileHeaderSize - 2);
  if (plan.core) {
    out.U32LE(12);
    out.U16LE(static_cast<uint16_t>(width));
    out.U16LE(static_cast<uint16_t>(height));
    out.U16LE(1);
    out.U16LE(static_cast<uint16_t>(plan.bitCount));
  } else {
    WriteInfoHeader(out, plan, params, width, height);
  }
  for (const TRGB& c : plan.palette) {
    const uint8_t entry[4] = {c.b, c.g, c.r, 0};
    out.Write(entry, plan.core ? 3 : 4);
  }
}

// Writes the rows of the plan, one at a time: the row writer is chosen by the bit count (and RLE).
class BmpRowWriter {
 public:
  BmpRowWriter(ByteWriter& out, const BmpPlan& plan)
      : out_(out),
        plan_(plan),
        width_(plan.image->Width()),
        rowLen_(RowLength(width_, plan.bitCount, 32)),
        row_(static_cast<size_t>(rowLen_)),
        indices_(plan.bitCount <= 8 ? static_cast<size_t>(width_) : 0),
        context_(qv::RowContextOf(*plan.image)) {}

  int64_t RowLen() const { return rowLen_; }

  void Write(int y) {
    std::fill(row_.begin(), row_.end(), 0);
    if (plan_.bitCount == 1) {
      WriteBits(y);
    } else if (plan_.bitCount <= 8 && plan_.rle) {
      WriteRle(y);
    } else if (plan_.bitCount <= 8) {
      WriteIndices(y);
    } else if (plan_.bitCount == 24) {
      WriteColours(y);
    } else {
      WriteColoursWithAlpha(y);
    }
  }

 private:
  // The stored bits, those beyond the width cleared.
  void WriteBits(int y) {
    const int64_t bytes = (width_ + 7) / 8;
    std::memcpy(row_.data(), plan_.bitImage->Scanline(y), static_cast<size_t>(bytes));
    if (width_ % 8 != 0) row_[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width_ % 8));
    out_.Write(row_.data(), rowLen_);
  }

  void WriteRle(int y) {
    plan_.indexer->IndexRow(*plan_.indexSource, y, indices_.data());
    coded_.clear();
    EncodeRleRow(indices_.data(), width_, plan_.bitCount == 4, coded_);
    out_.Write(coded_.data(), static_cast<int64_t>(coded_.size()));
  }

  // Indices as bytes, or two to a byte (high nibble first).
  void WriteIndices(int y) {
    plan_.indexer->IndexRow(*plan_.indexSource, y, indices_.data());
    if (plan_.bitCount == 8) {
      std::memcpy(row_.data(), indices_.data(), static_cast<size_t>(width_));
    } else {
      for (int x = 0; x < width_; ++x) {
        row_[x >> 1] |= static_cast<uint8_t>((x & 1) ? indices_[x] : indices_[x] << 4);
      }
    }
    out_.Write(row_.data(), rowLen_);
  }

  // Blue, green, red of any pixel format.
  const uint8_t* Colours(int y) {
    const TImBitmap& image = *plan_.image;
    const uint8_t* colors = image.Scanline(y);
    if (image.PixelFormat() == im24RGB) return colors;
    bgr_.resize(static_cast<size_t>(width_) * 3);
    qv::RowToBGR(image.PixelFormat(), colors, bgr_.data(), width_, context_);
    return bgr_.data();
  }

  // Straight from the image, then the row's padding.
  void WriteColours(int y) {
    const int64_t bytes = int64_t{width_} * 3;
    out_.Write(Colours(y), bytes);
    out_.Write(row_.data(), rowLen_ - bytes);
  }

  void WriteColoursWithAlpha(int y) {
    const uint8_t* colors = Colours(y);
    const uint8_t* a = plan_.alphaChannel != nullptr ? plan_.alphaChannel->Scanline(y) : nullptr;
    for (int x = 0; x < width_; ++x) {
      std::memcpy(&row_[4 * x], colors + 3 * x, 3);
      row_[4 * x + 3] = a != nullptr ? a[x] : 255;
    }
    out_.Write(row_.data(), rowLen_);
  }

  ByteWriter& out_;
  const BmpPlan& plan_;
  const int width_;
  const int64_t rowLen_;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> indices_;
  std::vector<uint8_t> bgr_;
  std::vector<uint8_t> coded_;
  const qv::RowConvertContext context_;
};

// The file size, the pixel offset and (but for the 12-byte header) the image size, now that they
// are known.
bool FillInBmpSizes(ByteWriter& out, const BmpPlan& plan, int64_t start, int64_t pixelStart,
                    Progress& progress) {
  const int64_t end = out.Tell();
  if (end - start > UINT32_MAX)
    return progress.Fail(qv::FailKind::kTooLarge, fmtBMP, "image too large for a BMP file");
  out.Seek(start + 2);
  out.U32LE(static_cast<uint32_t>(end - start));
  out.Seek(start + 10);
  out.U32LE(static_cast<uint32_t>(pixelStart - start));
  if (!plan.core) {
    out.Seek(start + kFileHeaderSize + 20);
    out.U32LE(static_cast<uint32_t>(end - pixelStart));
  }
  out.Seek(end);
  return true;
}

}  // namespace

bool WriteBmpStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, bool keepAlpha,
                    Progress& progress) {
  if (bitmap.IsEmpty())
    return progress.Fail(qv::FailKind::kInternal, fmtBMP, "nothing to write: the image is empty");
  const int width = bitmap.Width(), height = bitmap.Height();
  BmpPlan plan;
  PlanBmpLayout(bitmap, params, keepAlpha, plan);
  if (plan.core && (width > INT16_MAX || height > INT16_MAX)) {
    return progress.Fail(qv::FailKind::kTooLarge, fmtBMP, "image too large for the 12-byte header");
  }
  PlanBmpColours(plan, params);

  const int64_t start = out.Tell();
  WriteBmpHeaders(out, plan, params, width, height);
  const int64_t pixelStart = out.Tell();
  BmpRowWriter rows(out, plan);
  if (!plan.rle) out.Reserve(pixelStart + rows.RowLen() * height);
  progress.SetUnits(height);
  for (int i = 0; i < height && !progress.Aborting(); ++i) {
    rows.Write(height - 1 - i);  // bottom row first
    progress.ReportUnits(i + 1);
  }
  if (progress.Aborting()) return false;
  if (plan.rle) out.Write("\0\1", 2);  // end of bitmap
  if (!FillInBmpSizes(out, plan, start, pixelStart, progress)) return false;
  if (out.Failed()) return progress.Fail(qv::FailKind::kIo, fmtBMP, "write error");
  return true;
}

namespace qv::bmp {

bool IsBmp(ByteReader& in) {
  uint8_t h[14];
  return in.Seek(0) && in.Size() >= 14 && in.Read(h, 14) && LoadU16LE(h) == 19778;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  std::unique_ptr<TImBitmap> mask;
  BmpReadOptions options;
  options.keepAlpha = !paramsOnly && params.BmpKeepAlpha;
  options.paramsOnly = paramsOnly;
  const bool ok = ReadBmpStream(in, bitmap, options, &mask, params, progress);
  if (ok && mask) bitmap.ReplaceAlphaChannel(std::move(mask));
  return ok;
}

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  return WriteBmpStream(out, bitmap, params, params.BmpKeepAlpha, progress);
}

}  // namespace qv::bmp
