#include "codecs/ico.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/bmp.h"
#include "codecs/box_scale.h"
#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/png.h"
#include "codecs/writer_palette.h"
#include "image/bitmap.h"
#include "image/bw_convert.h"
#include "image/io_params.h"

namespace qv::ico {

namespace {

constexpr int kDirectorySize = 6;
constexpr int kEntrySize = 16;
constexpr int kInfoSize = 40;
constexpr int kMaxSide = 256;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint16_t U16At(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct Entry {
  int width = 0, height = 0;  // 0 stands for 256
  int colorCount = 0;
  int planes = 0, bitCount = 0;  // cursors: the hot spot
  uint32_t size = 0, offset = 0;
};

Entry ParseEntry(const uint8_t* e) {
  Entry r;
  r.width = e[0] == 0 ? 256 : e[0];
  r.height = e[1] == 0 ? 256 : e[1];
  r.colorCount = e[2];
  r.planes = U16At(e + 4);
  r.bitCount = U16At(e + 6);
  r.size = U32At(e + 8);
  r.offset = U32At(e + 12);
  return r;
}

// Bits per pixel a directory entry stands for: its bit count, else what its colour count needs,
// else 24.
int EntryBits(const Entry& e, bool cursor) {
  if (!cursor && e.bitCount != 0) return e.bitCount;
  if (e.colorCount != 0) {
    int bits = 1;
    while ((1 << bits) < e.colorCount) ++bits;
    return bits;
  }
  return 24;
}

// Bytes of the colour table or bit-field masks that follow an info header, before the pixels.
int64_t PaletteBytes(const uint8_t* dib, uint32_t headerSize, int bits) {
  const bool core = headerSize == 12;
  if (bits <= 8) {
    int64_t entries = int64_t{1} << bits;
    const uint32_t used = core ? 0 : U32At(dib + 32);
    if (used >= 1 && used <= 256) entries = used;
    return entries * (core ? 3 : 4);
  }
  const uint32_t compression = core ? 0 : U32At(dib + 16);
  if (!core && headerSize == kInfoSize && (compression == 3 || compression == 6))
    return compression == 6 ? 16 : 12;
  return 0;
}

// The size of an icon image's DIB as its own header gives it: header, colour table, colour rows
// and AND mask (0 when the header does not tell, as for compressed rows). `head` holds the first
// `available` bytes of the image.
int64_t DibSize(const uint8_t* head, int64_t available) {
  if (available < 16) return 0;
  const uint32_t headerSize = U32At(head);
  const bool core = headerSize == 12;
  if (!core && (headerSize < kInfoSize || available < kInfoSize)) return 0;
  const int64_t width = core ? U16At(head + 4) : static_cast<int32_t>(U32At(head + 4));
  const int64_t height =
      (core ? static_cast<int16_t>(U16At(head + 6)) : static_cast<int32_t>(U32At(head + 8))) / 2;
  const int bits = core ? U16At(head + 10) : U16At(head + 14);
  const uint32_t compression = core ? 0 : U32At(head + 16);
  if (width <= 0 || width > 65535 || height <= 0 || height > 65535 || bits == 0 || bits > 32 ||
      (compression != 0 && compression != 3 && compression != 6)) {
    return 0;
  }
  return headerSize + PaletteBytes(head, headerSize, bits) +
         (RowLength(width, bits, 32) + RowLength(width, 1, 32)) * height;
}

// Makes the copy of a DIB read as icons are shown: a colour profile stored between the header
// and the pixels is taken out (a DIB without a file header has its pixels right after the colour
// table), and a 32-bit image whose bit-field masks leave the fourth byte out gets it as alpha.
void NormalizeIconDib(std::vector<uint8_t>& dib, uint32_t headerSize) {
  if (headerSize < 56 || dib.size() < headerSize) return;
  const int bits = U16At(&dib[14]);
  const uint32_t compression = U32At(&dib[16]);
  if (bits == 32 && (compression == 3 || compression == 6) && U32At(&dib[52]) == 0 &&
      ((U32At(&dib[40]) | U32At(&dib[44]) | U32At(&dib[48])) & 0xFF000000u) == 0) {
    dib[55] = 0xFF;
  }
  constexpr uint32_t kEmbedded = 0x4D424544;  // "MBED"
  if (headerSize < 124 || U32At(&dib[56]) != kEmbedded) return;
  const int64_t pixelsAt = headerSize + PaletteBytes(dib.data(), headerSize, bits);
  const uint32_t profileAt = U32At(&dib[112]), profileSize = U32At(&dib[116]);
  if (profileAt == pixelsAt && profileSize > 0 && profileSize <= dib.size() - pixelsAt) {
    dib.erase(dib.begin() + pixelsAt, dib.begin() + pixelsAt + profileSize);
    std::fill(dib.begin() + 112, dib.begin() + 120, uint8_t{0});
  }
}

// Applies the AND mask (rows of `andRow` bytes, bottom row first): set bits are transparent in
// `mask` (made unless `ignoreAlpha`; dropped again when no bit is set), and in 1-bit images the
// screen colour shows through them.
bool ApplyAndMask(const uint8_t* andRows, int64_t andRow, int64_t height, TImBitmap& bitmap,
                  const TIOParams& params, bool ignoreAlpha, std::unique_ptr<TImBitmap>& mask,
                  Progress& progress, int format) {
  const int width = bitmap.Width();
  const bool bilevel = bitmap.PixelFormat() == im1g;
  const uint8_t screen = params.IcoBackground == TRGB{255, 255, 255} ? 1 : 0;
  bool transparent = false;
  if (!ignoreAlpha) {
    mask = std::make_unique<TImBitmap>();
    if (!mask->Allocate(width, static_cast<int>(height), im8g))
      return progress.Fail(FailKind::kTooLarge, format, "cannot allocate the alpha channel");
    mask->Fill(255);
  }
  for (int64_t r = 0; r < height; ++r) {
    const int y = static_cast<int>(height - 1 - r);
    const uint8_t* andBits = andRows + r * andRow;
    uint8_t* pixels = bitmap.Scanline(y);
    uint8_t* a = mask ? mask->Scanline(y) : nullptr;
    for (int x = 0; x < width; ++x) {
      if ((andBits[x >> 3] & (0x80 >> (x & 7))) == 0) continue;
      transparent = true;
      if (a != nullptr) a[x] = 0;
      if (bilevel) {
        // The screen shows through: a colour bit 0 keeps the screen, 1 inverts it.
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        const bool set = ((pixels[x >> 3] & bit) != 0) != (screen != 0);
        pixels[x >> 3] = static_cast<uint8_t>(set ? pixels[x >> 3] | bit : pixels[x >> 3] & ~bit);
      }
    }
  }
  if (!transparent) mask.reset();
  return true;
}

// Decodes the DIB of one icon or cursor image (info header, palette, colour rows bottom-up, AND
// mask) from `in`. The colour part goes through the BMP reader, given a copy of the header whose
// height is that of the colour rows (the stored height counts the mask too); the AND mask is read
// here.
bool ReadDib(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
             std::unique_ptr<TImBitmap>* alphaMask, bool paramsOnly, Progress& progress,
             int format) {
  const int64_t at = in.Origin() + in.Tell();
  std::vector<uint8_t> dib;
  if (!in.ReadBytes(dib, in.Remaining()) || dib.size() < 16)
    return progress.Fail(FailKind::kTruncated, format, "image header truncated", at);
  const uint32_t headerSize = U32At(dib.data());
  const bool core = headerSize == 12;
  if (headerSize < 12 || headerSize > dib.size())
    return progress.Fail(FailKind::kCorrupt, format, "invalid image header size", at);
  int64_t storedHeight;
  if (core) {
    storedHeight = static_cast<int16_t>(U16At(&dib[6]));
  } else {
    if (headerSize < 16 || dib.size() < kInfoSize)
      return progress.Fail(FailKind::kTruncated, format, "image header truncated", at);
    storedHeight = static_cast<int32_t>(U32At(&dib[8]));
  }
  // Colour rows are bottom-up; a negative height has no meaning here.
  if (storedHeight < 2)
    return progress.Fail(FailKind::kCorrupt, format, "invalid image height", at);
  const int64_t height = storedHeight / 2;
  if (core) {
    dib[6] = static_cast<uint8_t>(height);
    dib[7] = static_cast<uint8_t>(height >> 8);
  } else {
    for (int i = 0; i < 4; ++i) dib[8 + i] = static_cast<uint8_t>(height >> (8 * i));
    NormalizeIconDib(dib, headerSize);
  }

  ByteReader colour = ByteReader::FromMemory(dib.data(), dib.size());
  std::unique_ptr<TImBitmap> bmpAlpha;
  BmpReadOptions dibOptions;
  dibOptions.dataLength = static_cast<int64_t>(dib.size());
  dibOptions.keepAlpha = !ignoreAlpha;
  dibOptions.noFileHeader = true;
  dibOptions.paramsOnly = paramsOnly;
  if (!ReadBmpStream(colour, bitmap, dibOptions, &bmpAlpha, params, progress)) return false;
  if (paramsOnly) return true;

  // Where the AND mask lies: after the header, the palette (or bit-field masks) and the colour
  // rows.
  const int width = bitmap.Width();
  const int bits = core ? U16At(&dib[10]) : U16At(&dib[14]);
  const int64_t andAt =
      headerSize + PaletteBytes(dib.data(), headerSize, bits) + RowLength(width, bits, 32) * height;
  const int64_t andRow = RowLength(width, 1, 32);
  const bool hasAnd = andAt + andRow * height <= static_cast<int64_t>(dib.size());

  std::unique_ptr<TImBitmap> mask;
  if (bmpAlpha) {
    // A 32-bit image whose fourth bytes hold alpha: that is the transparency.
    mask = std::move(bmpAlpha);
  } else if (hasAnd && !ApplyAndMask(&dib[andAt], andRow, height, bitmap, params, ignoreAlpha, mask,
                                     progress, format)) {
    return false;
  }
  if (mask && !ignoreAlpha && alphaMask != nullptr) {
    mask->AlphaFull = false;
    *alphaMask = std::move(mask);
  }
  bitmap.Changed();
  return true;
}

// Reads the directory at `start`: fills ImageCount, IcoSizes and IcoBitCounts (and a cursor's
// hot spot) and gives the entry chosen by IcoImageIndex or CurImageIndex, whose data must start
// inside the file.
bool ReadDirectory(ByteReader& in, int64_t start, TIOParams& params, bool cursor, Entry& entry,
                   int& count, Progress& progress) {
  const int format = cursor ? fmtCUR : fmtICO;
  uint8_t head[kDirectorySize];
  if (!in.Read(head, kDirectorySize))
    return progress.Fail(FailKind::kTruncated, format, "directory truncated", start);
  count = U16At(head + 4);
  if (U16At(head) != 0 || count == 0)
    return progress.Fail(FailKind::kCorrupt, format, "not an icon directory", start);
  const int index = cursor ? params.CurImageIndex : params.IcoImageIndex;
  if (index < 0 || index >= count) {
    return progress.Fail(
        FailKind::kCorrupt, format,
        "no image " + std::to_string(index) + " in a file of " + std::to_string(count));
  }
  params.SetImageCount(count);
  params.IcoSizes = {};
  params.IcoBitCounts = {};
  for (int i = 0; i < std::min(count, 16); ++i) {
    uint8_t e[kEntrySize];
    if (!in.Read(e, kEntrySize)) break;
    const Entry listed = ParseEntry(e);
    params.IcoSizes[i] = TImIconSize{listed.width, listed.height};
    params.IcoBitCounts[i] = EntryBits(listed, cursor);
  }
  // The chosen entry, read where it is (any index the directory holds).
  uint8_t e[kEntrySize];
  const int64_t entryAt = start + kDirectorySize + int64_t{kEntrySize} * index;
  if (!in.Seek(entryAt) || !in.Read(e, kEntrySize))
    return progress.Fail(FailKind::kTruncated, format, "directory entry truncated", entryAt);
  entry = ParseEntry(e);
  if (cursor) {
    params.CurXHotSpot = entry.planes;
    params.CurYHotSpot = entry.bitCount;
  }
  if (start + entry.offset + 8 > in.Size())
    return progress.Fail(FailKind::kTruncated, format, "image data outside the file", entryAt + 12);
  return true;
}

// The bytes of an entry's image at `dataAt`: the entry's own size when it fits in the file, else
// all that follows; a DIB whose own header needs more than the entry says (as several cursor
// editors write) gets that, within the file. `png` tells a PNG stream.
ByteReader EntryData(ByteReader& in, int64_t dataAt, uint32_t entrySize, bool& png) {
  const int64_t rest = in.Size() - dataAt;
  int64_t length = entrySize >= 8 && entrySize <= rest ? entrySize : rest;
  uint8_t head[kInfoSize] = {};
  const int64_t headBytes = in.Sub(dataAt, kInfoSize).Peek(head, kInfoSize);
  png = headBytes >= 8 && std::memcmp(head, kPngSignature, 8) == 0;
  if (!png) length = std::max(length, std::min(DibSize(head, headBytes), rest));
  return in.Sub(dataAt, length);
}

bool ReadImage(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
               std::unique_ptr<TImBitmap>* alphaMask, bool paramsOnly, Progress& progress,
               bool cursor) {
  if (alphaMask != nullptr) alphaMask->reset();
  const int format = cursor ? fmtCUR : fmtICO;
  const int64_t start = in.Tell();
  progress.Report(0);
  uint8_t head[kDirectorySize];
  if (in.Peek(head, 2) == 2 && head[0] == 'B' && head[1] == 'M') {
    BmpReadOptions bmpOptions;
    bmpOptions.keepAlpha = !ignoreAlpha;
    bmpOptions.paramsOnly = paramsOnly;
    return ReadBmpStream(in, bitmap, bmpOptions, alphaMask, params, progress);
  }
  // A cursor resource: the hot spot, then the DIB.
  if (cursor && params.BmpNoFileHeader) {
    params.CurXHotSpot = in.U16LE();
    params.CurYHotSpot = in.U16LE();
    if (in.Failed()) return progress.Fail(FailKind::kTruncated, format, "hot spot truncated");
    ByteReader dib = in.Take(in.Remaining());
    params.SetImageCount(1);
    params.IcoPngEncoded = false;
    return ReadDib(dib, bitmap, params, ignoreAlpha, alphaMask, paramsOnly, progress, format);
  }
  Entry entry;
  int count = 0;
  if (!ReadDirectory(in, start, params, cursor, entry, count, progress)) return false;
  const int64_t dataAt = start + entry.offset;
  bool png = false;
  ByteReader data = EntryData(in, dataAt, entry.size, png);
  if (png) {
    params.IcoPngEncoded = true;
    if (!png::Read(data, bitmap, params, progress, paramsOnly)) return false;
    params.SetImageCount(count);
    if (!paramsOnly) {
      std::unique_ptr<TImBitmap> alpha = bitmap.DetachAlphaChannel();
      if (alpha && !ignoreAlpha && alphaMask != nullptr) *alphaMask = std::move(alpha);
    }
    return true;
  }
  params.IcoPngEncoded = false;
  if (!ReadDib(data, bitmap, params, ignoreAlpha, alphaMask, paramsOnly, progress, format))
    return false;
  params.SetImageCount(count);
  // Bits per pixel as the directory says them, else as the image header says.
  const int bits = cursor || entry.bitCount == 0 ? 0 : entry.bitCount;
  if (bits != 0) {
    params.BitsPerSample = bits <= 8 ? bits : 8;
    params.SamplesPerPixel = bits <= 8 ? 1 : bits == 32 ? 4 : 3;
  }
  progress.Report(100);
  return true;
}

// ---- writing ------------------------------------------------------------------------------------

// The image of one entry as a DIB: info header (height doubled), palette, colour rows and AND mask,
// bottom row first.
bool EncodeDib(const TImBitmap& image, int bits, std::vector<uint8_t>& out) {
  const int width = image.Width(), height = image.Height();
  const TImBitmap* alpha = image.AlphaChannelIfAny();
  auto opaque = [&](int x, int y) { return alpha == nullptr || alpha->Scanline(y)[x] == 255; };

  std::vector<TRGB> palette;
  std::unique_ptr<WriterPalette> indexer;
  TImBitmap bitImage;
  if (bits == 1) {
    TRGB two[2];
    if (!ReduceToTwoColors(image, bitImage, two) && !ConvertMeanThreshold(image, bitImage, -1))
      return false;
    palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  } else if (bits <= 8) {
    // 15 or 255 colours; the last entry stays for transparent pixels.
    indexer = std::make_unique<WriterPalette>(image, (1 << bits) - 1);
    palette = indexer->Colors();
    palette.push_back(TRGB{0, 0, 0});
  }
  const int64_t rowLen = RowLength(width, bits, 32), andLen = RowLength(width, 1, 32);
  ByteWriter w;
  w.U32LE(kInfoSize);
  w.I32LE(width);
  w.I32LE(height * 2);
  w.U16LE(1);
  w.U16LE(static_cast<uint16_t>(bits));
  w.U32LE(0);
  w.U32LE(static_cast<uint32_t>((rowLen + andLen) * height));
  w.Fill(0, 16);
  for (const TRGB& c : palette) {
    const uint8_t e[4] = {c.b, c.g, c.r, 0};
    w.Write(e, 4);
  }
  std::vector<uint8_t> row(static_cast<size_t>(rowLen)), indices(static_cast<size_t>(width));
  for (int y = height - 1; y >= 0; --y) {
    std::fill(row.begin(), row.end(), 0);
    const uint8_t* colors = image.Scanline(y);
    if (bits == 1) {
      std::memcpy(row.data(), bitImage.Scanline(y), static_cast<size_t>((width + 7) / 8));
      if (width % 8 != 0) row[(width - 1) / 8] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    } else if (bits <= 8) {
      indexer->IndexRow(image, y, indices.data());
      const uint8_t clear = static_cast<uint8_t>((1 << bits) - 1);
      for (int x = 0; x < width; ++x) {
        const uint8_t i = opaque(x, y) ? indices[x] : clear;
        if (bits == 8) {
          row[x] = i;
        } else {
          row[x >> 1] |= static_cast<uint8_t>((x & 1) ? i : i << 4);
        }
      }
    } else {
      for (int x = 0; x < width; ++x) {
        std::memcpy(&row[static_cast<size_t>(x) * (bits / 8)], colors + 3 * x, 3);
        if (bits == 32) row[4 * x + 3] = alpha != nullptr ? alpha->Scanline(y)[x] : 255;
      }
    }
    w.Write(row.data(), rowLen);
  }
  std::vector<uint8_t> andRow(static_cast<size_t>(andLen));
  for (int y = height - 1; y >= 0; --y) {
    std::fill(andRow.begin(), andRow.end(), 0);
    for (int x = 0; x < width; ++x) {
      if (!opaque(x, y)) andRow[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    w.Write(andRow.data(), andLen);
  }
  out = w.TakeBytes();
  return true;
}

}  // namespace

bool ReadIcoStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
                   std::unique_ptr<TImBitmap>* alphaMask, bool paramsOnly, Progress& progress) {
  return ReadImage(in, bitmap, params, ignoreAlpha, alphaMask, paramsOnly, progress, false);
}

bool ReadCurStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
                   std::unique_ptr<TImBitmap>* alphaMask, bool paramsOnly, Progress& progress) {
  return ReadImage(in, bitmap, params, ignoreAlpha, alphaMask, paramsOnly, progress, true);
}

bool WriteIcoStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  if (bitmap.IsEmpty())
    return progress.Fail(FailKind::kInternal, fmtICO, "nothing to write: the image is empty");
  struct Image {
    int width, height, bits;
    std::vector<uint8_t> data;
  };
  std::vector<Image> images;
  for (int i = 0; i < 16; ++i) {
    const int bits = params.IcoBitCounts[i];
    if (bits == 0) continue;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
      return progress.Fail(FailKind::kUnsupported, fmtICO,
                           "cannot write icons of " + std::to_string(bits) + " bits");
    }
    int width = params.IcoSizes[i].Width, height = params.IcoSizes[i].Height;
    if (width <= 0 || height <= 0) {
      // The bitmap's own size, fitted into 256 × 256.
      width = bitmap.Width();
      height = bitmap.Height();
      if (width > kMaxSide || height > kMaxSide) {
        const double scale = static_cast<double>(kMaxSide) / std::max(width, height);
        width = std::max(1, static_cast<int>(std::lround(width * scale)));
        height = std::max(1, static_cast<int>(std::lround(height * scale)));
      }
    }
    if (width > kMaxSide || height > kMaxSide) {
      return progress.Fail(FailKind::kTooLarge, fmtICO, "icon images are at most 256 x 256 pixels");
    }
    TImBitmap scaled;
    if (!BoxScale(bitmap, width, height, scaled))
      return progress.Fail(FailKind::kTooLarge, fmtICO, "cannot allocate the icon image");
    Image image{width, height, bits, {}};
    if (params.IcoPngEncoded) {
      TIOParams pngParams;
      pngParams.BitsPerSample = 8;
      pngParams.SamplesPerPixel = 3;
      pngParams.SetDpiX(params.DpiX());
      pngParams.SetDpiY(params.DpiY());
      ByteWriter png;
      if (!png::Write(png, scaled, pngParams, progress)) return false;
      image.data = png.TakeBytes();
      image.bits = 32;
    } else if (!EncodeDib(scaled, bits, image.data)) {
      return progress.Fail(FailKind::kTooLarge, fmtICO, "cannot allocate the icon image");
    }
    images.push_back(std::move(image));
    progress.Report(static_cast<int>(images.size() * 100 / 16));
  }
  if (images.empty()) return progress.Fail(FailKind::kInternal, fmtICO, "no icon sizes to write");

  out.U16LE(0);
  out.U16LE(1);
  out.U16LE(static_cast<uint16_t>(images.size()));
  uint32_t offset = static_cast<uint32_t>(kDirectorySize + kEntrySize * images.size());
  for (const Image& image : images) {
    out.U8(static_cast<uint8_t>(image.width == 256 ? 0 : image.width));
    out.U8(static_cast<uint8_t>(image.height == 256 ? 0 : image.height));
    out.U8(static_cast<uint8_t>(image.bits < 8 ? 1 << image.bits : 0));
    out.U8(0);
    out.U16LE(1);
    out.U16LE(static_cast<uint16_t>(image.bits));
    out.U32LE(static_cast<uint32_t>(image.data.size()));
    out.U32LE(offset);
    offset += static_cast<uint32_t>(image.data.size());
  }
  for (const Image& image : images)
    out.Write(image.data.data(), static_cast<int64_t>(image.data.size()));
  if (out.Failed()) return progress.Fail(FailKind::kIo, fmtICO, "write error");
  progress.Report(100);
  return true;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  std::unique_ptr<TImBitmap> mask;
  const bool ok = ReadIcoStream(in, bitmap, params, paramsOnly, &mask, paramsOnly, progress);
  if (ok && mask) bitmap.ReplaceAlphaChannel(std::move(mask));
  return ok;
}

bool ReadCur(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
             bool paramsOnly) {
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  std::unique_ptr<TImBitmap> mask;
  const bool ok = ReadCurStream(in, bitmap, params, paramsOnly, &mask, paramsOnly, progress);
  if (ok && mask) bitmap.ReplaceAlphaChannel(std::move(mask));
  return ok;
}

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  return WriteIcoStream(out, bitmap, params, progress);
}

int PageCount(ByteReader& in) {
  uint8_t head[kDirectorySize];
  if (!in.Seek(0) || !in.Read(head, kDirectorySize) || U16At(head) != 0) return 0;
  return U16At(head + 4);
}

namespace {

bool IsDirectory(ByteReader& in, uint16_t type) {
  uint8_t h[kDirectorySize];
  if (!in.Seek(0) || in.Size() < kDirectorySize || !in.Read(h, kDirectorySize)) return false;
  const uint16_t count = U16At(h + 4);
  if (U16At(h) != 0 || U16At(h + 2) != type || count == 0) return false;
  const int64_t directoryEnd = kDirectorySize + int64_t{kEntrySize} * count;
  if (directoryEnd > in.Size()) return false;
  for (int i = 0; i < count; ++i) {
    uint8_t e[kEntrySize];
    if (!in.Read(e, kEntrySize)) return false;
    const Entry entry = ParseEntry(e);
    if (entry.size == 0 || entry.offset < directoryEnd || entry.offset >= in.Size()) return false;
    if (type == 1) {
      // Icons: planes 0 or 1 and a known bit count (cursors keep their hot spot there).
      const int bits = entry.bitCount;
      if (entry.planes > 1) return false;
      if (bits != 0 && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 &&
          bits != 24 && bits != 32) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool IsIcon(ByteReader& in) {
  return IsDirectory(in, 1);
}
bool IsCursor(ByteReader& in) {
  return IsDirectory(in, 2);
}

}  // namespace qv::ico
