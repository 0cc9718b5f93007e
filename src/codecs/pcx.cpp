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

// ---- reading: the passes ------------------------------------------------------------------------
//
// The header (checked), the parameters and the colour table, the limits and the image data read,
// then the rows: one row decoder, chosen by the planes and bits, turns each line of planes into a
// row of the bitmap.

// One PCX read: where the image starts, how long its data are, and its failure slot.
struct PcxRead {
  PcxRead(qv::ByteReader& input, qv::Progress& report, int64_t length)
      : in(input),
        progress(report),
        start(input.Tell()),
        dataLength(length <= 0 || length > input.Remaining() ? input.Remaining() : length) {}

  qv::ByteReader& in;
  qv::Progress& progress;
  const int64_t start;
  const int64_t dataLength;
  Header header;
  TRGB table[256] = {};
  int tableSize = 0;

  bool Fail(qv::FailKind kind, const std::string& what, int64_t at) {
    return progress.Fail(kind, fmtPCX, what, in.Origin() + at);
  }
};

// The 128-byte header, and the kinds this reader does not take.
bool ReadPcxHeader(PcxRead& r) {
  uint8_t h[kHeaderSize];
  if (r.dataLength < kHeaderSize || !r.in.Read(h, kHeaderSize))
    return r.Fail(qv::FailKind::kTruncated, "header cut off", r.start);
  Header& header = r.header;
  if (!ParseHeader(h, header)) return r.Fail(qv::FailKind::kCorrupt, "not a PCX image", r.start);
  if (header.bits > 8 || header.bits == 0) {
    return r.Fail(qv::FailKind::kUnsupported,
                  std::to_string(header.bits) + " bits per pixel per plane", r.start + 3);
  }
  if (header.encoding > 1)
    return r.Fail(qv::FailKind::kUnsupported, "unknown encoding " + std::to_string(header.encoding),
                  r.start + 2);
  if (header.width <= 0 || header.height <= 0)
    return r.Fail(qv::FailKind::kCorrupt, "image has no width or height", r.start + 4);
  return true;
}

void FillPcxParams(PcxRead& r, TIOParams& params) {
  Header& header = r.header;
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
}

// Colour tables: the 256 entries after the image data for 8 bits in one plane, else the 16 of
// the header (a table of more than 16 entries is padded with black). 2 to 4 planes of 1 bit
// (the EGA layouts: 4, 8 or 16 colours) read as one sample of that many bits.
void ReadPcxColourTable(PcxRead& r, TIOParams& params) {
  const Header& header = r.header;
  if (header.planes == 1 && header.bits > 4 && r.dataLength >= kHeaderSize + kPaletteSize) {
    uint8_t rgb[kPaletteSize];
    r.in.Seek(r.start + r.dataLength - kPaletteSize);
    r.in.Read(rgb, kPaletteSize);
    for (int i = 0; i < 256; ++i) r.table[i] = MakeRGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    r.in.Seek(r.start + kHeaderSize);
  }
  if (header.planes == 1 && header.bits == 8) {
    r.tableSize = 256;
  } else if (header.planes > 1 && header.planes <= 4 && header.bits == 1) {
    r.tableSize = 1 << header.planes;
    std::copy(header.palette16, header.palette16 + 16, r.table);
    params.BitsPerSample = header.planes;
    params.SamplesPerPixel = 1;
  } else if (header.bits < 8) {
    r.tableSize = 1 << header.bits;
    std::fill(r.table, r.table + 256, TRGB{});
    std::copy(header.palette16, header.palette16 + std::min(r.tableSize, 16), r.table);
  }
  params.ColorMapCount = r.tableSize;
  params.ColorMap.assign(r.table, r.table + r.tableSize);
}

// The limits (bytes per line, image size, data the lines need), then the image data.
bool ReadPcxData(PcxRead& r, TImPixelFormat format, std::vector<uint8_t>& bytes) {
  const Header& header = r.header;
  if (header.bytesPerLine < (header.width * header.bits + 7) / 8) {
    return r.Fail(
        qv::FailKind::kCorrupt,
        "bytes per line " + std::to_string(header.bytesPerLine) + " too few for the width",
        r.start + 66);
  }
  if (!qv::CheckImageSize(r.progress, fmtPCX, header.width, header.height, format)) return false;
  int64_t lineBytes = 0, total = 0;
  if (!qv::CheckedMul(header.bytesPerLine, header.planes, &lineBytes) ||
      !qv::CheckedMul(lineBytes, header.height, &total)) {
    return r.Fail(qv::FailKind::kTooLarge, "image data size overflows", r.start);
  }
  const int64_t available = r.dataLength - kHeaderSize;
  // A run of RLE data gives at most 63 bytes for 2.
  const int64_t needed = header.encoding == 1 ? total / 32 : total;
  if (!qv::CheckDataAvailable(r.progress, fmtPCX, needed, available, r.in.Origin() + r.in.Tell()))
    return false;
  if (!r.in.ReadBytes(bytes, available))
    return r.Fail(qv::FailKind::kTruncated, "image data unreadable", r.in.Tell());
  return true;
}

// What a row decoder sees: one line of every plane (`bytesPerLine` apart), the colour table and
// the row to fill; `alpha` (the fourth plane of 32-bit images) when it is kept.
struct PcxLine {
  const uint8_t* l;
  int64_t bpl;
  int64_t width;
  const TRGB* table;
  uint8_t* dst;
  uint8_t* alpha;
  int planes;
};
using PcxRowDecoder = void (*)(const PcxLine& line);

void DecodeIndexed8(const PcxLine& p) {
  for (int64_t x = 0; x < p.width; ++x) PutRGB(p.dst + 3 * x, p.table[p.l[x]]);
}

void DecodeIndexed4(const PcxLine& p) {
  for (int64_t x = 0; x < p.width; ++x) {
    const int v = (x & 1) ? p.l[x >> 1] & 15 : p.l[x >> 1] >> 4;
    PutRGB(p.dst + 3 * x, p.table[v]);
  }
}

void DecodeBits(const PcxLine& p) {
  std::memcpy(p.dst, p.l, static_cast<size_t>((p.width + 7) / 8));
}

// Red, green and blue planes (and alpha as the fourth).
void DecodePlanarColour(const PcxLine& p) {
  const uint8_t* l = p.l;
  for (int64_t x = 0; x < p.width; ++x) {
    p.dst[3 * x] = l[2 * p.bpl + x];
    p.dst[3 * x + 1] = l[p.bpl + x];
    p.dst[3 * x + 2] = l[x];
  }
  if (p.alpha != nullptr) std::memcpy(p.alpha, l + 3 * p.bpl, static_cast<size_t>(p.width));
}

// Two to four planes of one bit: an index into the header's colours, plane 0 its lowest bit.
void DecodePlanarBits(const PcxLine& p) {
  for (int64_t x = 0; x < p.width; ++x) {
    const int shift = 7 - static_cast<int>(x & 7);
    const uint8_t* at = p.l + (x >> 3);
    int v = 0;
    for (int plane = 0; plane < p.planes; ++plane) v |= ((at[plane * p.bpl] >> shift) & 1) << plane;
    PutRGB(p.dst + 3 * x, p.table[v]);
  }
}

// The row decoder for the planes and bits, or none for a combination this reader does not know
// (its rows stay blank).
PcxRowDecoder ChooseRowDecoder(const Header& h) {
  if (h.planes == 1 && h.bits == 8) return DecodeIndexed8;
  if (h.planes == 1 && h.bits == 4) return DecodeIndexed4;
  if (h.planes == 1 && h.bits == 1) return DecodeBits;
  if ((h.planes == 3 || h.planes == 4) && h.bits == 8) return DecodePlanarColour;
  if (h.planes > 1 && h.planes <= 4 && h.bits == 1) return DecodePlanarBits;
  return nullptr;
}

// The pixel pass: the data, the image (with an alpha channel for 32 bits, kept when some pixel
// is not opaque) and the rows.
bool ReadPcxPixels(PcxRead& r, TImBitmap& bitmap) {
  const Header& header = r.header;
  const TImPixelFormat format = header.bits == 1 && header.planes == 1 ? im1g : im24RGB;
  std::vector<uint8_t> bytes;
  if (!ReadPcxData(r, format, bytes)) return false;
  const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
  if (!bitmap.Allocate(width, height, format))
    return r.Fail(qv::FailKind::kTooLarge, "cannot allocate the image", r.start);
  std::unique_ptr<TImBitmap> alpha;
  if (header.planes == 4 && header.bits == 8) {
    alpha = std::make_unique<TImBitmap>();
    if (!alpha->Allocate(width, height, im8g))
      return r.Fail(qv::FailKind::kTooLarge, "cannot allocate the alpha channel", r.start);
  }
  bool opaque = true;
  const PcxRowDecoder decode = ChooseRowDecoder(header);
  LineReader reader(bytes.data(), static_cast<int64_t>(bytes.size()), header.encoding == 1);
  const int64_t bpl = header.bytesPerLine;
  std::vector<uint8_t> line(static_cast<size_t>(bpl * header.planes));
  r.progress.SetUnits(height);
  for (int y = 0; y < height && !r.progress.Aborting(); ++y) {
    r.progress.ReportUnits(y);
    for (int p = 0; p < header.planes; ++p) reader.Next(line.data() + p * bpl, bpl);
    uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    if (decode == nullptr) {
      std::memset(bitmap.Scanline(y), 0, static_cast<size_t>(bitmap.RowLen()));
      continue;
    }
    decode(PcxLine{line.data(), bpl, header.width, r.table, bitmap.Scanline(y), a, header.planes});
    for (int64_t x = 0; a != nullptr && x < header.width && opaque; ++x) opaque = a[x] == 255;
  }
  bitmap.Changed();
  if (r.progress.Aborting()) return false;
  if (alpha && !opaque) {
    alpha->AlphaFull = false;
    bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
  r.progress.Report(100);
  return true;
}

}  // namespace

bool ReadPcxStream(qv::ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   qv::Progress& progress, int64_t dataLength) {
  PcxRead r(in, progress, dataLength);
  if (!ReadPcxHeader(r)) return false;
  FillPcxParams(r, params);
  ReadPcxColourTable(r, params);
  if (paramsOnly) return true;
  return ReadPcxPixels(r, bitmap);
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

// ---- writing: the passes ------------------------------------------------------------------------
//
// The plan (depth, planes and what the lines are made of), the header, the lines of every row,
// and the 256-colour palette after them for 8 bits.

// What a PCX write makes of the bitmap: the rows as bytes of one plane line each (or three for
// 24 bits).
struct PcxPlan {
  int depth = 24;
  int planes = 1, bitsPerPlane = 8;
  int64_t content = 0;               // bytes of one plane line before padding
  int64_t bytesPerLine = 0;          // content padded to an even count
  const TImBitmap* image = nullptr;  // bits or colours the lines are taken from
  TImBitmap bits;                    // a converted copy
  TRGB two[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  std::unique_ptr<qv::WriterPalette> palette;
};

// The depth from BitsPerSample and SamplesPerPixel. 2, 3, 5, 6 and 7 bits have no PCX layout of
// their own: an 8-bit palette image with that many colours.
void PlanPcxDepth(const TIOParams& params, int& depth, int& colors) {
  const int samples = std::clamp(params.SamplesPerPixel, 1, 3);
  depth = params.BitsPerSample == 1 ? 1 : params.BitsPerSample * samples;
  colors = 256;  // palette entries the quantizer fills at 8 bits
  if (depth > 8) {
    depth = 24;
  } else if (depth != 1 && depth != 4 && depth != 8) {
    colors = 1 << std::max(depth, 1);
    depth = 8;
  }
}

void PlanPcx(TImBitmap& bitmap, const TIOParams& params, PcxPlan& plan) {
  const int64_t width = bitmap.Width();
  int colors = 256;
  PlanPcxDepth(params, plan.depth, colors);
  plan.image = &bitmap;
  if (plan.depth == 1) {
    plan.bitsPerPlane = 1;
    if (bitmap.PixelFormat() != im1g) {
      if (!qv::ReduceToTwoColors(bitmap, plan.bits, plan.two)) {
        plan.two[0] = TRGB{0, 0, 0};
        plan.two[1] = TRGB{255, 255, 255};
        plan.bits.Assign(&bitmap, false);
        plan.bits.ConvertTo(im1g);
      }
      plan.image = &plan.bits;
    }
    plan.content = (width + 7) / 8;
  } else if (plan.depth == 4) {
    plan.bitsPerPlane = 4;
    plan.palette = std::make_unique<qv::WriterPalette>(bitmap, 16, params.Dither);
    plan.content = (width + 1) / 2;
  } else if (plan.depth == 8) {
    plan.palette = std::make_unique<qv::WriterPalette>(bitmap, colors, params.Dither);
    plan.content = width;
  } else {
    plan.planes = 3;
    if (bitmap.PixelFormat() != im24RGB) {
      plan.bits.Assign(&bitmap, false);
      plan.bits.ConvertTo(im24RGB);
      plan.image = &plan.bits;
    }
    plan.content = width;
  }
  plan.bytesPerLine = plan.content + (plan.content & 1);
}

// The 128-byte header, with the 16-colour table for 1 and 4 bits.
void WritePcxHeader(qv::ByteWriter& out, const PcxPlan& plan, const TIOParams& params,
                    int64_t width, int64_t height) {
  uint8_t h[kHeaderSize] = {};
  h[0] = 10;
  h[1] = static_cast<uint8_t>(params.PcxVersion);
  h[2] = params.PcxRleEncoding ? 1 : 0;
  h[3] = static_cast<uint8_t>(plan.bitsPerPlane);
  auto put16 = [&](int at, int64_t v) {
    h[at] = static_cast<uint8_t>(v);
    h[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(8, width - 1);
  put16(10, height - 1);
  put16(12, params.DpiX());
  put16(14, params.DpiY());
  const int entries = plan.depth == 1 ? 2 : plan.depth == 4 ? 16 : 0;
  for (int i = 0; i < entries; ++i) {
    const TRGB& c = plan.depth == 1 ? plan.two[i] : plan.palette->Colors()[static_cast<size_t>(i)];
    h[16 + 3 * i] = c.r;
    h[17 + 3 * i] = c.g;
    h[18 + 3 * i] = c.b;
  }
  h[65] = static_cast<uint8_t>(plan.planes);
  put16(66, plan.bytesPerLine);
  put16(68, plan.depth == 24 ? 0 : 1);
  out.Write(h, kHeaderSize);
}

// The plane lines of row `y` (`line` holds three, zeroed).
void MakePcxLines(const PcxPlan& plan, const TImBitmap& bitmap, int y, uint8_t* line,
                  uint8_t* indices) {
  const int64_t width = bitmap.Width();
  if (plan.depth == 1) {
    std::memcpy(line, plan.image->Scanline(y), static_cast<size_t>(plan.content));
    // Bits beyond the width are 0.
    if (width & 7) line[plan.content - 1] &= static_cast<uint8_t>(0xFF00 >> (width & 7));
  } else if (plan.depth == 4) {
    plan.palette->IndexRow(bitmap, y, indices);
    for (int64_t x = 0; x < width; ++x) {
      line[x >> 1] |= static_cast<uint8_t>((x & 1) ? indices[x] & 15 : indices[x] << 4);
    }
  } else if (plan.depth == 8) {
    plan.palette->IndexRow(bitmap, y, line);
  } else {
    const uint8_t* src = plan.image->Scanline(y);
    const int64_t bpl = plan.bytesPerLine;
    for (int64_t x = 0; x < width; ++x) {
      line[x] = src[3 * x + 2];
      line[bpl + x] = src[3 * x + 1];
      line[2 * bpl + x] = src[3 * x];
    }
  }
}

// The 256-colour palette after the image data, behind its marker byte 12.
void WritePcxPalette(qv::ByteWriter& out, const qv::WriterPalette& palette) {
  out.U8(12);
  uint8_t rgb[kPaletteSize] = {};
  const std::vector<TRGB>& colorsUsed = palette.Colors();
  for (size_t i = 0; i < colorsUsed.size() && i < 256; ++i) {
    rgb[3 * i] = colorsUsed[i].r;
    rgb[3 * i + 1] = colorsUsed[i].g;
    rgb[3 * i + 2] = colorsUsed[i].b;
  }
  out.Write(rgb, kPaletteSize);
}

}  // namespace

bool WritePcxStream(qv::ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                    qv::Progress& progress) {
  const int64_t width = bitmap.Width(), height = bitmap.Height();
  if (width <= 0 || height <= 0 || width > 65534 || height > 65536)
    return progress.Fail(qv::FailKind::kUnsupported, fmtPCX,
                         "PCX images are 1 to 65534 pixels wide");
  PcxPlan plan;
  PlanPcx(bitmap, params, plan);
  WritePcxHeader(out, plan, params, width, height);
  std::vector<uint8_t> line(static_cast<size_t>(plan.bytesPerLine) * 3);
  std::vector<uint8_t> indices(static_cast<size_t>(width));
  std::vector<uint8_t> buffer;
  progress.SetUnits(height);
  for (int y = 0; y < height && !progress.Aborting(); ++y) {
    progress.ReportUnits(y);
    std::fill(line.begin(), line.end(), 0);
    MakePcxLines(plan, bitmap, y, line.data(), indices.data());
    for (int p = 0; p < plan.planes; ++p) {
      WriteLine(out, line.data() + p * plan.bytesPerLine, plan.content, plan.bytesPerLine,
                params.PcxRleEncoding, buffer);
    }
  }
  if (progress.Aborting()) return false;
  if (plan.depth == 8) WritePcxPalette(out, *plan.palette);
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
