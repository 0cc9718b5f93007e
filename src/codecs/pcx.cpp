#include "codecs/pcx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/writer_palette.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace {

constexpr int kHeaderSize = 128;
constexpr int kPaletteSize = 768;

uint16_t U16At(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

struct Header {
  int version = 0, encoding = 0, bits = 0, planes = 0;
  int64_t width = 0, height = 0;
  int dpiX = 0, dpiY = 0;
  int64_t bytesPerLine = 0;
  TRGB palette16[16];
};

bool ParseHeader(const uint8_t* h, Header& header) {
  header.version = h[1];
  header.encoding = h[2];
  header.bits = h[3];
  header.width = int64_t{U16At(h + 8)} - U16At(h + 4) + 1;
  header.height = int64_t{U16At(h + 10)} - U16At(h + 6) + 1;
  header.dpiX = U16At(h + 12);
  header.dpiY = U16At(h + 14);
  for (int i = 0; i < 16; ++i)
    header.palette16[i] = MakeRGB(h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]);
  header.planes = h[65];
  header.bytesPerLine = U16At(h + 66);
  return h[0] == 10;
}

// The RLE (or raw) byte stream of the image, delivered one plane line at a time; a run may go on
// into the next line.
class LineReader {
 public:
  LineReader(const uint8_t* data, int64_t size, bool rle) : data_(data), size_(size), rle_(rle) {}
  // Fills `line` with `count` bytes; bytes beyond the data stay 0. False once the data ran out.
  bool Next(uint8_t* line, int64_t count) {
    int64_t i = 0;
    if (!rle_) {
      const int64_t n = std::min(count, size_ - pos_);
      std::memcpy(line, data_ + pos_, static_cast<size_t>(std::max<int64_t>(n, 0)));
      pos_ += std::max<int64_t>(n, 0);
      i = std::max<int64_t>(n, 0);
    } else {
      while (i < count) {
        if (run_ > 0) {
          const int64_t n = std::min<int64_t>(run_, count - i);
          std::memset(line + i, value_, static_cast<size_t>(n));
          run_ -= static_cast<int>(n);
          i += n;
          continue;
        }
        if (pos_ >= size_) break;
        const uint8_t b = data_[pos_++];
        if (b >= 0xC0) {
          run_ = b & 0x3F;
          value_ = pos_ < size_ ? data_[pos_++] : 0;
        } else {
          line[i++] = b;
        }
      }
    }
    if (i < count) std::memset(line + i, 0, static_cast<size_t>(count - i));
    return i == count;
  }

 private:
  const uint8_t* data_;
  int64_t size_;
  bool rle_;
  int64_t pos_ = 0;
  int run_ = 0;
  uint8_t value_ = 0;
};

void PutRGB(uint8_t* dst, const TRGB& c) {
  dst[0] = c.b;
  dst[1] = c.g;
  dst[2] = c.r;
}

}  // namespace

bool ReadPcxStream(qv::ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   qv::Progress& progress, int64_t dataLength) {
  const int64_t start = in.Tell();
  if (dataLength <= 0 || dataLength > in.Remaining()) dataLength = in.Remaining();
  auto fail = [&](qv::FailKind kind, const std::string& what, int64_t at) {
    return progress.Fail(kind, fmtPCX, what, in.Origin() + at);
  };
  uint8_t h[kHeaderSize];
  if (dataLength < kHeaderSize || !in.Read(h, kHeaderSize))
    return fail(qv::FailKind::kTruncated, "header cut off", start);
  Header header;
  if (!ParseHeader(h, header)) return fail(qv::FailKind::kCorrupt, "not a PCX image", start);
  if (header.bits > 8 || header.bits == 0) {
    return fail(qv::FailKind::kUnsupported,
                std::to_string(header.bits) + " bits per pixel per plane", start + 3);
  }
  if (header.encoding > 1)
    return fail(qv::FailKind::kUnsupported, "unknown encoding " + std::to_string(header.encoding),
                start + 2);
  if (header.width <= 0 || header.height <= 0)
    return fail(qv::FailKind::kCorrupt, "image has no width or height", start + 4);

  params.PcxVersion = header.version;
  params.PcxRleEncoding = header.encoding == 1;
  params.SetImageCount(1);
  if (header.dpiX == 0 || header.dpiY == 0) {
    header.dpiX = TImGlobalSettings::Instance().DefaultDpiX;
    header.dpiY = TImGlobalSettings::Instance().DefaultDpiY;
  }
  params.SetDpiX(header.dpiX);
  params.SetDpiY(header.dpiY);
  params.Width = params.OriginalWidth = static_cast<int>(header.width);
  params.Height = params.OriginalHeight = static_cast<int>(header.height);
  params.BitsPerSample = header.bits;
  params.SamplesPerPixel = header.planes;

  // Colour tables: the 256 entries after the image data for 8 bits in one plane, else the 16 of
  // the header (a table of more than 16 entries is padded with black).
  TRGB table[256] = {};
  int tableSize = 0;
  if (header.planes == 1 && header.bits > 4 && dataLength >= kHeaderSize + kPaletteSize) {
    uint8_t rgb[kPaletteSize];
    in.Seek(start + dataLength - kPaletteSize);
    in.Read(rgb, kPaletteSize);
    for (int i = 0; i < 256; ++i) table[i] = MakeRGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    in.Seek(start + kHeaderSize);
  }
  if (header.planes == 1 && header.bits == 8) {
    tableSize = 256;
  } else if (header.planes == 4 && header.bits == 1) {
    tableSize = 16;
    std::copy(header.palette16, header.palette16 + 16, table);
    params.BitsPerSample = 4;
    params.SamplesPerPixel = 1;
  } else if (header.bits < 8) {
    // The header holds 16 entries; a larger table is padded with black.
    tableSize = 1 << header.bits;
    std::fill(table, table + 256, TRGB{});
    std::copy(header.palette16, header.palette16 + std::min(tableSize, 16), table);
  }
  params.ColorMapCount = tableSize;
  params.ColorMap.assign(table, table + tableSize);
  if (paramsOnly) return true;

  if (header.bytesPerLine < (header.width * header.bits + 7) / 8) {
    return fail(qv::FailKind::kCorrupt,
                "bytes per line " + std::to_string(header.bytesPerLine) + " too few for the width",
                start + 66);
  }
  const TImPixelFormat format = header.bits == 1 && header.planes == 1 ? im1g : im24RGB;
  if (!qv::CheckImageSize(progress, fmtPCX, header.width, header.height, format)) return false;
  int64_t lineBytes = 0, total = 0;
  if (!qv::CheckedMul(header.bytesPerLine, header.planes, &lineBytes) ||
      !qv::CheckedMul(lineBytes, header.height, &total)) {
    return fail(qv::FailKind::kTooLarge, "image data size overflows", start);
  }
  const int64_t available = dataLength - kHeaderSize;
  // A run of RLE data gives at most 63 bytes for 2.
  const int64_t needed = header.encoding == 1 ? total / 32 : total;
  if (!qv::CheckDataAvailable(progress, fmtPCX, needed, available, in.Origin() + in.Tell()))
    return false;
  std::vector<uint8_t> bytes;
  if (!in.ReadBytes(bytes, available))
    return fail(qv::FailKind::kTruncated, "image data unreadable", in.Tell());

  if (!bitmap.Allocate(static_cast<int>(header.width), static_cast<int>(header.height), format))
    return fail(qv::FailKind::kTooLarge, "cannot allocate the image", start);
  std::unique_ptr<TImBitmap> alpha;
  const bool withAlpha = header.planes == 4 && header.bits == 8;
  if (withAlpha) {
    alpha = std::make_unique<TImBitmap>();
    if (!alpha->Allocate(static_cast<int>(header.width), static_cast<int>(header.height), im8g))
      return fail(qv::FailKind::kTooLarge, "cannot allocate the alpha channel", start);
  }
  bool opaque = true;

  LineReader reader(bytes.data(), available, header.encoding == 1);
  std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
  const int64_t bpl = header.bytesPerLine, width = header.width;
  progress.SetUnits(header.height);
  for (int y = 0; y < header.height && !progress.Aborting(); ++y) {
    progress.ReportUnits(y);
    for (int p = 0; p < header.planes; ++p) reader.Next(line.data() + p * bpl, bpl);
    uint8_t* dst = bitmap.Scanline(y);
    const uint8_t* l = line.data();
    if (header.planes == 1 && header.bits == 8) {
      for (int64_t x = 0; x < width; ++x) PutRGB(dst + 3 * x, table[l[x]]);
    } else if (header.planes == 1 && header.bits == 4) {
      for (int64_t x = 0; x < width; ++x) {
        const int v = (x & 1) ? l[x >> 1] & 15 : l[x >> 1] >> 4;
        PutRGB(dst + 3 * x, table[v]);
      }
    } else if (header.planes == 1 && header.bits == 1) {
      std::memcpy(dst, l, static_cast<size_t>((width + 7) / 8));
    } else if ((header.planes == 3 || header.planes == 4) && header.bits == 8) {
      for (int64_t x = 0; x < width; ++x) {
        dst[3 * x] = l[2 * bpl + x];
        dst[3 * x + 1] = l[bpl + x];
        dst[3 * x + 2] = l[x];
      }
      if (alpha) {
        uint8_t* a = alpha->Scanline(y);
        std::memcpy(a, l + 3 * bpl, static_cast<size_t>(width));
        for (int64_t x = 0; x < width && opaque; ++x) opaque = a[x] == 255;
      }
    } else if (header.planes == 4 && header.bits == 1) {
      for (int64_t x = 0; x < width; ++x) {
        const int shift = 7 - static_cast<int>(x & 7);
        const int64_t at = x >> 3;
        const int v = ((l[at] >> shift) & 1) | ((l[bpl + at] >> shift) & 1) << 1 |
                      ((l[2 * bpl + at] >> shift) & 1) << 2 | ((l[3 * bpl + at] >> shift) & 1) << 3;
        PutRGB(dst + 3 * x, table[v]);
      }
    } else {
      // A combination of planes and bits this reader does not know: the row stays blank.
      std::memset(dst, 0, static_cast<size_t>(bitmap.RowLen()));
    }
  }
  bitmap.Changed();
  if (progress.Aborting()) return false;
  if (alpha && !opaque) {
    alpha->AlphaFull = false;
    bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
  progress.Report(100);
  return true;
}

namespace {

// Writes one plane line: RLE runs of 1 to 63 equal bytes (a single byte below 192 as itself), and
// a 0 byte when the line is odd so that bytes per line stay even.
void WriteLine(qv::ByteWriter& out, const uint8_t* line, int64_t count, int64_t bytesPerLine,
               bool rle, std::vector<uint8_t>& buffer) {
  buffer.clear();
  if (!rle) {
    buffer.assign(line, line + count);
    buffer.resize(static_cast<size_t>(bytesPerLine), 0);
  } else {
    for (int64_t i = 0; i < count;) {
      int64_t n = 1;
      while (i + n < count && n < 63 && line[i + n] == line[i]) ++n;
      if (n == 1 && line[i] < 0xC0) {
        buffer.push_back(line[i]);
      } else {
        buffer.push_back(static_cast<uint8_t>(0xC0 | n));
        buffer.push_back(line[i]);
      }
      i += n;
    }
    if (count & 1) buffer.push_back(0);
  }
  out.Write(buffer.data(), static_cast<int64_t>(buffer.size()));
}

}  // namespace

bool WritePcxStream(qv::ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                    qv::Progress& progress) {
  const int64_t width = bitmap.Width(), height = bitmap.Height();
  if (width <= 0 || height <= 0 || width > 65534 || height > 65536)
    return progress.Fail(qv::FailKind::kUnsupported, fmtPCX,
                         "PCX images are 1 to 65534 pixels wide");
  const int samples = std::clamp(params.SamplesPerPixel, 1, 3);
  int depth = params.BitsPerSample == 1 ? 1 : params.BitsPerSample * samples;
  int colors = 256;  // palette entries the quantizer fills at 8 bits
  if (depth > 8) {
    depth = 24;
  } else if (depth != 1 && depth != 4 && depth != 8) {
    // 2, 3, 5, 6 and 7 bits have no PCX layout of their own: an 8-bit palette image with that
    // many colours.
    colors = 1 << std::max(depth, 1);
    depth = 8;
  }
  const bool rle = params.PcxRleEncoding;

  // The rows as bytes of one plane line each (or three for 24 bits).
  TImBitmap bits;
  TRGB two[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  const TImBitmap* image = &bitmap;
  std::unique_ptr<qv::WriterPalette> palette;
  int64_t content = 0;  // bytes of one plane line before padding
  int planes = 1, bitsPerPlane = 8;
  if (depth == 1) {
    bitsPerPlane = 1;
    if (bitmap.PixelFormat() != im1g) {
      if (!qv::ReduceToTwoColors(bitmap, bits, two)) {
        two[0] = TRGB{0, 0, 0};
        two[1] = TRGB{255, 255, 255};
        bits.Assign(&bitmap, false);
        bits.ConvertTo(im1g);
      }
      image = &bits;
    }
    content = (width + 7) / 8;
  } else if (depth == 4) {
    bitsPerPlane = 4;
    palette = std::make_unique<qv::WriterPalette>(bitmap, 16, params.Dither);
    content = (width + 1) / 2;
  } else if (depth == 8) {
    palette = std::make_unique<qv::WriterPalette>(bitmap, colors, params.Dither);
    content = width;
  } else {
    planes = 3;
    if (bitmap.PixelFormat() != im24RGB) {
      bits.Assign(&bitmap, false);
      bits.ConvertTo(im24RGB);
      image = &bits;
    }
    content = width;
  }
  const int64_t bytesPerLine = content + (content & 1);

  uint8_t h[kHeaderSize] = {};
  h[0] = 10;
  h[1] = static_cast<uint8_t>(params.PcxVersion);
  h[2] = rle ? 1 : 0;
  h[3] = static_cast<uint8_t>(bitsPerPlane);
  auto put16 = [&](int at, int64_t v) {
    h[at] = static_cast<uint8_t>(v);
    h[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(8, width - 1);
  put16(10, height - 1);
  put16(12, params.DpiX());
  put16(14, params.DpiY());
  if (depth == 1) {
    for (int i = 0; i < 2; ++i) {
      h[16 + 3 * i] = two[i].r;
      h[17 + 3 * i] = two[i].g;
      h[18 + 3 * i] = two[i].b;
    }
  } else if (depth == 4) {
    for (int i = 0; i < 16; ++i) {
      const TRGB& c = palette->Colors()[static_cast<size_t>(i)];
      h[16 + 3 * i] = c.r;
      h[17 + 3 * i] = c.g;
      h[18 + 3 * i] = c.b;
    }
  }
  h[65] = static_cast<uint8_t>(planes);
  put16(66, bytesPerLine);
  put16(68, depth == 24 ? 0 : 1);
  out.Write(h, kHeaderSize);

  std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine) * 3);
  std::vector<uint8_t> indices(static_cast<size_t>(width));
  std::vector<uint8_t> buffer;
  progress.SetUnits(height);
  for (int y = 0; y < height && !progress.Aborting(); ++y) {
    progress.ReportUnits(y);
    std::fill(line.begin(), line.end(), 0);
    if (depth == 1) {
      std::memcpy(line.data(), image->Scanline(y), static_cast<size_t>(content));
      // Bits beyond the width are 0.
      if (width & 7)
        line[static_cast<size_t>(content - 1)] &= static_cast<uint8_t>(0xFF00 >> (width & 7));
    } else if (depth == 4) {
      palette->IndexRow(bitmap, y, indices.data());
      for (int64_t x = 0; x < width; ++x) {
        line[static_cast<size_t>(x >> 1)] |= static_cast<uint8_t>(
            (x & 1) ? indices[static_cast<size_t>(x)] & 15 : indices[static_cast<size_t>(x)] << 4);
      }
    } else if (depth == 8) {
      palette->IndexRow(bitmap, y, line.data());
    } else {
      const uint8_t* src = image->Scanline(y);
      for (int64_t x = 0; x < width; ++x) {
        line[static_cast<size_t>(x)] = src[3 * x + 2];
        line[static_cast<size_t>(bytesPerLine + x)] = src[3 * x + 1];
        line[static_cast<size_t>(2 * bytesPerLine + x)] = src[3 * x];
      }
    }
    for (int p = 0; p < planes; ++p) {
      WriteLine(out, line.data() + p * bytesPerLine, content, bytesPerLine, rle, buffer);
    }
  }
  if (progress.Aborting()) return false;
  if (depth == 8) {
    out.U8(12);
    uint8_t rgb[kPaletteSize] = {};
    const std::vector<TRGB>& colorsUsed = palette->Colors();
    for (size_t i = 0; i < colorsUsed.size() && i < 256; ++i) {
      rgb[3 * i] = colorsUsed[i].r;
      rgb[3 * i + 1] = colorsUsed[i].g;
      rgb[3 * i + 2] = colorsUsed[i].b;
    }
    out.Write(rgb, kPaletteSize);
  }
  if (out.Failed())
    return progress.Fail(qv::FailKind::kIo, fmtPCX, "the file could not be written");
  progress.Report(100);
  return true;
}

namespace qv::pcx {

bool IsPcx(ByteReader& in) {
  uint8_t h[kHeaderSize];
  in.Seek(0);
  if (in.Size() < kHeaderSize || !in.Read(h, kHeaderSize)) return false;
  Header header;
  if (!ParseHeader(h, header)) return false;
  const int v = header.version;
  if (v != 0 && v != 2 && v != 3 && v != 4 && v != 5) return false;
  if (header.encoding > 1 || header.width <= 0 || header.height <= 0) return false;
  const int b = header.bits;
  return (b == 1 || b == 2 || b == 4 || b == 8) && header.planes >= 1 && header.planes <= 4;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  return ReadPcxStream(in, bitmap, params, paramsOnly, progress, 0);
}

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  return WritePcxStream(out, bitmap, params, progress);
}

}  // namespace qv::pcx
