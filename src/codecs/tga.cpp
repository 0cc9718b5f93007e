#include "codecs/tga.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/writer_palette.h"
#include "image/bitmap.h"
#include "image/bw_convert.h"
#include "image/color_convert.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace qv::tga {

namespace {

constexpr int kHeaderSize = 18;
constexpr int kFooterSize = 26;
constexpr int kExtensionSize = 495;
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // followed by its NUL: 18 bytes

// Descriptor bits: 0x20 the first stored row is the top row, 0x10 rows run right to left; the low
// four bits count the alpha bits of a pixel.
constexpr uint8_t kTopFirst = 0x20;
constexpr uint8_t kRightToLeft = 0x10;

struct Header {
  uint8_t idLength = 0, mapType = 0, type = 0;
  uint16_t mapFirst = 0, mapLength = 0;
  uint8_t entrySize = 0;
  uint16_t xOrigin = 0, yOrigin = 0, width = 0, height = 0;
  uint8_t depth = 0, descriptor = 0;
};

Header ParseHeader(const uint8_t* h) {
  auto u16 = [&](int at) { return static_cast<uint16_t>(h[at] | h[at + 1] << 8); };
  Header r;
  r.idLength = h[0];
  r.mapType = h[1];
  r.type = h[2];
  r.mapFirst = u16(3);
  r.mapLength = u16(5);
  r.entrySize = h[7];
  r.xOrigin = u16(8);
  r.yOrigin = u16(10);
  r.width = u16(12);
  r.height = u16(14);
  r.depth = h[16];
  r.descriptor = h[17];
  return r;
}

bool KnownType(uint8_t type) {
  return (type >= 1 && type <= 3) || (type >= 9 && type <= 11);
}
bool KnownDepth(uint8_t depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 15 || depth == 16 || depth == 24 ||
         depth == 32;
}

// A text field of fixed size, up to its first NUL.
std::string TextField(const uint8_t* p, size_t size) {
  if (size == 0) return std::string();
  const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, size));
  return std::string(reinterpret_cast<const char*>(p), end != nullptr ? end - p : size);
}

// A 5-5-5 value (blue in the low bits), each channel × 8.
TRGB Rgb555(uint16_t v) {
  return TRGB{static_cast<uint8_t>((v & 0x1F) << 3), static_cast<uint8_t>(((v >> 5) & 0x1F) << 3),
              static_cast<uint8_t>(((v >> 10) & 0x1F) << 3)};
}

// Reads the extension area named by a TGA 2.0 footer into `params`.
void ReadExtension(ByteReader& in, int64_t start, TIOParams& params) {
  const int64_t size = in.Size() - start;
  if (size < kHeaderSize + kFooterSize) return;
  uint8_t footer[kFooterSize];
  if (!in.Seek(in.Size() - kFooterSize) || !in.Read(footer, kFooterSize)) return;
  if (std::memcmp(footer + 8, kSignature, sizeof kSignature) != 0) return;
  const uint32_t offset =
      footer[0] | footer[1] << 8 | footer[2] << 16 | static_cast<uint32_t>(footer[3]) << 24;
  if (offset < kHeaderSize || offset > size - kFooterSize - kExtensionSize) return;
  uint8_t e[kExtensionSize];
  if (!in.Seek(start + offset) || !in.Read(e, kExtensionSize)) return;
  auto u16 = [&](int at) { return static_cast<int>(e[at] | e[at + 1] << 8); };
  params.TgaAuthor = TextField(e + 2, 41);
  params.TgaJobName = TextField(e + 379, 41);
  const int month = u16(367), day = u16(369), year = u16(371), hour = u16(373), minute = u16(375),
            second = u16(377);
  if (year >= 1 && year <= 2499 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
      hour < 24 && minute < 60 && second < 60) {
    params.TgaDate = TImDateTime{year, month, day, hour, minute, second};
  }
  params.TgaKeyColor = MakeRGB(e[471], e[472], e[473]);
  if (u16(474) != 0 && u16(476) != 0) params.TgaAspectRatio = double(u16(474)) / u16(476);
  if (u16(478) != 0 && u16(480) != 0) params.TgaGamma = double(u16(478)) / u16(480);
}

// Produces the stored pixels row by row, raw or from run-length packets (a packet may run on into
// the next row). A row is `units` units of `unitBytes` bytes: pixels, or for 1-bit images bytes of
// eight pixels.
class RowSource {
 public:
  RowSource(ByteReader& in, bool rle, int unitBytes, int64_t units)
      : in_(in), rle_(rle), unitBytes_(unitBytes), units_(units) {}

  // False when the input ends before the row is complete.
  bool Next(uint8_t* row) {
    if (!rle_) return in_.Read(row, units_ * unitBytes_);
    int64_t done = 0;
    while (done < units_) {
      if (left_ == 0) {
        const uint8_t head = in_.U8();
        left_ = (head & 0x7F) + 1;
        repeat_ = (head & 0x80) != 0;
        if (repeat_ && !in_.Read(unit_, unitBytes_)) return false;
      }
      const int64_t take = std::min<int64_t>(left_, units_ - done);
      uint8_t* dst = row + done * unitBytes_;
      if (repeat_) {
        for (int64_t i = 0; i < take; ++i) std::memcpy(dst + i * unitBytes_, unit_, unitBytes_);
      } else if (!in_.Read(dst, take * unitBytes_)) {
        return false;
      }
      if (in_.Failed()) return false;
      done += take;
      left_ -= take;
    }
    return true;
  }

 private:
  ByteReader& in_;
  bool rle_;
  int unitBytes_;
  int64_t units_;
  int64_t left_ = 0;
  bool repeat_ = false;
  uint8_t unit_[4] = {};
};

// What the header pass found: the header and what its image type means.
struct TgaImage {
  Header h;
  int64_t start = 0;  // position of the header
  bool mapped = false, grey = false, rle = false;
  int depth = 0;  // 15 counts as 16
};

// The 256-entry lookup of 8-bit pixels, with the alpha of 32-bit map entries.
struct ColorTable {
  TRGB colors[256] = {};
  uint8_t alpha[256];
  bool hasAlpha = false;
  ColorTable() { std::fill(alpha, alpha + 256, 255); }
};

bool Fail(ByteReader& in, Progress& progress, FailKind kind, std::string_view what, int64_t at) {
  return progress.Fail(kind, fmtTGA, what, in.Origin() + at);
}

// The texts and values of the extension area as they are when a file has none.
void ResetExtensionParams(TIOParams& params) {
  params.TgaAuthor.clear();
  params.TgaJobName.clear();
  params.TgaDate = TImDateTime::Now();
  params.TgaKeyColor = TRGB{};
  params.TgaAspectRatio = 1.0;
  params.TgaGamma = 2.2;
}

// Reads the 18-byte header at `start` and the image id after it; refuses image types and depths
// this reader does not decode.
bool ReadTgaHeader(ByteReader& in, int64_t start, TgaImage& image, TIOParams& params,
                   Progress& progress) {
  uint8_t raw[kHeaderSize];
  if (!in.Seek(start) || !in.Read(raw, kHeaderSize))
    return Fail(in, progress, FailKind::kTruncated, "header truncated", start);
  const Header h = ParseHeader(raw);
  params.TgaXPos = h.xOrigin;
  params.TgaYPos = h.yOrigin;
  if (!KnownType(h.type))
    return Fail(in, progress, FailKind::kUnsupported, "unknown image type", start + 2);
  if (!KnownDepth(h.depth))
    return Fail(in, progress, FailKind::kUnsupported, "unknown pixel depth", start + 16);
  image.h = h;
  image.start = start;
  image.mapped = h.type == 1 || h.type == 9;
  image.grey = h.type == 3 || h.type == 11;
  image.rle = h.type >= 9;
  image.depth = h.depth == 15 ? 16 : h.depth;
  const int depth = image.depth;
  // What each kind of image can hold; anything else is a variant this reader does not decode.
  const bool decodable = image.mapped ? depth == 8
                         : image.grey ? (depth == 1 || depth == 8 || depth == 16)
                                      : (depth == 16 || depth == 24 || depth == 32);
  if (!decodable) {
    return Fail(in, progress, FailKind::kUnsupported,
                "image type " + std::to_string(h.type) + " with " + std::to_string(h.depth) +
                    " bits per pixel not supported",
                start + 16);
  }
  std::vector<uint8_t> id;
  if (!in.ReadBytes(id, h.idLength))
    return Fail(in, progress, FailKind::kTruncated, "image id truncated", 18);
  params.TgaImageId = TextField(id.data(), id.size());
  return true;
}

// The map of colour-mapped files that carry none, and under the entries a map gives: red in 8
// steps of 32 from 28, green the same, blue in 4 steps of 64 from 60, blue varying fastest.
void DefaultColorMap(ColorTable& table) {
  for (int i = 0; i < 256; ++i) {
    table.colors[i] = TRGB{static_cast<uint8_t>((i & 3) * 64 + 60),
                           static_cast<uint8_t>(((i >> 2) & 7) * 32 + 28),
                           static_cast<uint8_t>((i >> 5) * 32 + 28)};
  }
}

// Reads the colour map into `table` and ColorMap over the default map (entries beyond 256 are
// skipped). A colour-mapped file without a map takes the default map; other 8-bit images without
// one are grey levels, 1-bit images black and white.
bool ReadTgaColorMap(ByteReader& in, const TgaImage& image, ColorTable& table, TIOParams& params,
                     Progress& progress) {
  const Header& h = image.h;
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  params.TgaGrayLevel = false;
  if (image.mapped) DefaultColorMap(table);
  if (h.mapType != 1 && image.mapped) {
    params.ColorMap.assign(table.colors, table.colors + 256);
    params.ColorMapCount = 256;
  } else if (h.mapType == 1) {
    const int entryBytes = (h.entrySize + 7) / 8;
    if (h.entrySize != 15 && h.entrySize != 16 && h.entrySize != 24 && h.entrySize != 32) {
      return Fail(in, progress, FailKind::kUnsupported, "unknown colour map entry size",
                  image.start + 7);
    }
    const int64_t mapAt = in.Tell();
    const uint8_t* map = in.ReadSpan(int64_t{h.mapLength} * entryBytes);
    if (map == nullptr)
      return Fail(in, progress, FailKind::kTruncated, "colour map truncated", mapAt);
    table.hasAlpha = h.entrySize == 32;
    for (int i = 0; i < h.mapLength; ++i) {
      const uint8_t* p = map + i * entryBytes;
      TRGB c;
      if (entryBytes == 2) {
        c = Rgb555(static_cast<uint16_t>(p[0] | p[1] << 8));
      } else {
        c = TRGB{p[0], p[1], p[2]};
      }
      params.ColorMap.push_back(c);
      const int index = h.mapFirst + i;
      if (index < 256) {
        table.colors[index] = c;
        if (table.hasAlpha) table.alpha[index] = p[3];
      }
    }
    params.ColorMapCount = h.mapLength;
  } else if (image.depth == 8) {
    for (int i = 0; i < 256; ++i) table.colors[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    params.TgaGrayLevel = true;
  } else if (image.depth == 1) {
    table.colors[1] = TRGB{255, 255, 255};
  }
  return true;
}

// Size, depth, page count and resolution (TGA has none: the default).
void SetTgaImageParams(const TgaImage& image, TIOParams& params) {
  params.Width = params.OriginalWidth = image.h.width;
  params.Height = params.OriginalHeight = image.h.height;
  params.SetImageCount(1);
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  switch (image.depth) {
    case 1:
    case 8:
      params.BitsPerSample = image.depth;
      params.SamplesPerPixel = 1;
      break;
    case 16:
      params.BitsPerSample = image.grey ? 8 : 5;
      params.SamplesPerPixel = image.grey ? 2 : 3;
      break;
    case 24:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 3;
      break;
    default:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 4;
      break;
  }
}

// Whether the alpha seen so far says anything.
struct AlphaSeen {
  bool any = false;       // some value is not 0
  bool allOpaque = true;  // every value is 255
};

// Puts one stored row of pixels (or of 1-bit bytes) into the bitmap row `dst` and the alpha row
// `a` (when not null), mirrored for right-to-left files.
void DecodeTgaRow(const std::vector<uint8_t>& row, const TgaImage& image, const ColorTable& table,
                  int64_t width, bool mirrored, uint8_t* dst, uint8_t* a, AlphaSeen& seen) {
  const int depth = image.depth;
  if (depth == 1) {
    std::memcpy(dst, row.data(), row.size());
    if (mirrored) {
      std::vector<uint8_t> bits(row.size(), 0);
      for (int64_t x = 0; x < width; ++x) {
        const int64_t from = width - 1 - x;
        if (row[from >> 3] & (0x80 >> (from & 7))) bits[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
      std::memcpy(dst, bits.data(), bits.size());
    }
    return;
  }
  const int unitBytes = depth / 8;
  for (int64_t i = 0; i < width; ++i) {
    const int64_t x = mirrored ? width - 1 - i : i;
    const uint8_t* p = row.data() + i * unitBytes;
    TRGB c;
    uint8_t alpha = 255;
    if (depth == 8) {
      c = table.colors[p[0]];
      alpha = table.alpha[p[0]];
    } else if (depth == 16 && image.grey) {
      c = TRGB{p[0], p[0], p[0]};
      alpha = p[1];
    } else if (depth == 16) {
      c = Rgb555(static_cast<uint16_t>(p[0] | p[1] << 8));
    } else {
      c = TRGB{p[0], p[1], p[2]};
      if (depth == 32) alpha = p[3];
    }
    dst[3 * x] = c.b;
    dst[3 * x + 1] = c.g;
    dst[3 * x + 2] = c.r;
    if (a != nullptr) {
      a[x] = alpha;
      seen.any = seen.any || alpha != 0;
      seen.allOpaque = seen.allOpaque && alpha == 255;
    }
  }
}

// Pixel pass: checks that the data can be there, allocates the bitmap (and the alpha mask when
// `withAlpha`), decodes the rows in stored order and hands over a mask that says something.
bool ReadTgaPixels(ByteReader& in, const TgaImage& image, const ColorTable& table, bool withAlpha,
                   TImBitmap& bitmap, std::unique_ptr<TImBitmap>* alphaMask, Progress& progress) {
  const int depth = image.depth;
  const int64_t width = image.h.width, height = image.h.height;
  const TImPixelFormat format = depth == 1 ? im1g : im24RGB;
  if (!CheckImageSize(progress, fmtTGA, width, height, format)) return false;
  const int unitBytes = depth == 1 ? 1 : depth / 8;
  const int64_t units = depth == 1 ? (width + 7) / 8 : width;
  // Raw data is exactly units × bytes per row; a run-length packet covers at most 128 units.
  const int64_t allUnits = units * height;
  const int64_t needed =
      image.rle ? (allUnits + 127) / 128 * (1 + unitBytes) : allUnits * unitBytes;
  if (!CheckDataAvailable(progress, fmtTGA, needed, in.Remaining(), in.Origin() + in.Tell())) {
    return false;
  }
  if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), format))
    return Fail(in, progress, FailKind::kTooLarge, "cannot allocate the image", in.Tell());
  std::unique_ptr<TImBitmap> mask;
  if (withAlpha) {
    mask = std::make_unique<TImBitmap>();
    if (!mask->Allocate(static_cast<int>(width), static_cast<int>(height), im8g))
      return Fail(in, progress, FailKind::kTooLarge, "cannot allocate the alpha channel",
                  in.Tell());
    mask->Fill(255);
  }

  const bool topFirst = (image.h.descriptor & kTopFirst) != 0;
  const bool mirrored = (image.h.descriptor & kRightToLeft) != 0;
  std::vector<uint8_t> row(static_cast<size_t>(units * unitBytes));
  RowSource source(in, image.rle, unitBytes, units);
  AlphaSeen seen;
  progress.SetUnits(height);
  for (int64_t r = 0; r < height; ++r) {
    if (progress.Aborting()) return false;
    if (!source.Next(row.data()))
      return Fail(in, progress, FailKind::kTruncated, "pixel data truncated", in.Tell());
    const int y = static_cast<int>(topFirst ? r : height - 1 - r);
    DecodeTgaRow(row, image, table, width, mirrored, bitmap.Scanline(y),
                 mask ? mask->Scanline(y) : nullptr, seen);
    progress.ReportUnits(r + 1);
  }
  bitmap.Changed();
  // A mask that stays opaque says nothing; nor does a fourth byte that is 0 everywhere in a file
  // that declares no alpha bits.
  const bool unusedAlpha = !seen.any && (image.h.descriptor & 0x0F) == 0;
  if (mask && !seen.allOpaque && !unusedAlpha) {
    mask->AlphaFull = false;
    *alphaMask = std::move(mask);
  }
  return true;
}

}  // namespace

bool ReadTgaStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
                   std::unique_ptr<TImBitmap>* alphaMask, bool paramsOnly, Progress& progress) {
  if (alphaMask != nullptr) alphaMask->reset();
  const int64_t start = in.Tell();
  progress.Report(0);
  ResetExtensionParams(params);
  ReadExtension(in, start, params);
  TgaImage image;
  if (!ReadTgaHeader(in, start, image, params, progress)) return false;
  ColorTable table;
  if (!ReadTgaColorMap(in, image, table, params, progress)) return false;
  SetTgaImageParams(image, params);
  if (paramsOnly) return true;
  const bool withAlpha = !ignoreAlpha && alphaMask != nullptr &&
                         (image.depth == 32 || (image.grey && image.depth == 16) || table.hasAlpha);
  if (!ReadTgaPixels(in, image, table, withAlpha, bitmap, alphaMask, progress)) return false;
  progress.Report(100);
  return true;
}

namespace {

// Appends one row of `count` pixels of `bytes` bytes as run-length packets: runs of 2 … 128 equal
// pixels as (0x80 | (count − 1), pixel), other pixels as raw packets of up to 128.
void EncodeRow(const uint8_t* row, int count, int bytes, std::vector<uint8_t>& out) {
  auto same = [&](int i, int j) {
    return std::memcmp(row + i * bytes, row + j * bytes, bytes) == 0;
  };
  int i = 0;
  while (i < count) {
    int run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), row + i * bytes, row + (i + 1) * bytes);
      i += run;
      continue;
    }
    int n = 1;
    while (i + n < count && n < 128 && !(i + n + 1 < count && same(i + n, i + n + 1))) ++n;
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), row + i * bytes, row + (i + n) * bytes);
    i += n;
  }
}

void PutText(uint8_t* field, const std::string& text, size_t size) {
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void Put16(uint8_t* p, int v) {
  const auto u = static_cast<uint16_t>(std::clamp(v, 0, 65535));
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}

// A ratio stored as round(value × 10000) over 10000 (0 over 0 when it does not fit).
void PutRatio(uint8_t* p, double value) {
  const double n = std::round(value * 10000.0);
  const bool fits = n >= 0 && n <= 65535;
  Put16(p, fits ? static_cast<int>(n) : 0);
  Put16(p + 2, fits ? 10000 : 0);
}

// What a file is written as: the depth, the map size, and how the rows are coded.
struct TgaPlan {
  int depth = 24;
  int mapColors = 0;        // entries of the colour map (8-bit colour-mapped files)
  bool bilevel = false;     // black and white, written as 8-bit grey levels 0 and 255
  bool greyLevels = false;  // 8-bit grey without a map (TgaGrayLevel)
  bool compress = false;    // run-length packets
};

// Depth: black and white as 8-bit grey levels 0 and 255 (1-bit files are not read by every
// program), 8 bits with a map of 2^bits colours (2 … 8 bits asked), 24 or 32.
TgaPlan PlanTgaOutput(const TIOParams& params, bool withAlpha) {
  TgaPlan plan;
  plan.depth = withAlpha ? 32 : 24;
  if (params.SamplesPerPixel == 1 && params.BitsPerSample == 1) {
    plan.bilevel = true;
    plan.depth = 8;
  } else if (params.SamplesPerPixel == 1 && params.BitsPerSample >= 2 &&
             params.BitsPerSample <= 8) {
    plan.depth = 8;
    plan.mapColors = 1 << params.BitsPerSample;
  }
  plan.greyLevels = plan.depth == 8 && params.TgaGrayLevel && !plan.bilevel;
  plan.compress = params.TgaCompressed && (plan.depth == 8 || plan.depth == 24);
  return plan;
}

// Where the rows of an 8-bit file come from: the 1-bit image of a black-and-white file, or the
// palette that indexes a colour-mapped or grey one.
struct TgaRowSources {
  TImBitmap bits;
  const TImBitmap* bitImage = nullptr;
  std::unique_ptr<WriterPalette> indexer;
  TImBitmap rgbFromBits;
  const TImBitmap* indexSource = nullptr;
};

// Prepares the row sources the plan needs and puts the palette of a mapped file into ColorMap.
bool PrepareTgaRows(const TImBitmap& bitmap, const TgaPlan& plan, TIOParams& params,
                    TgaRowSources& sources, Progress& progress) {
  sources.bitImage = &bitmap;
  sources.indexSource = &bitmap;
  if (plan.bilevel && bitmap.PixelFormat() != im1g) {
    // Two-coloured images by their colours (darker one black), others by the mean threshold.
    TRGB two[2];
    if (!ReduceToTwoColors(bitmap, sources.bits, two) &&
        !ConvertMeanThreshold(bitmap, sources.bits, -1)) {
      return progress.Fail(FailKind::kTooLarge, fmtTGA, "cannot allocate the 1-bit image");
    }
    sources.bitImage = &sources.bits;
  } else if (plan.depth == 8 && !plan.bilevel) {
    if (bitmap.PixelFormat() == im1g) {
      sources.rgbFromBits.Assign(&bitmap, false);
      sources.rgbFromBits.ConvertTo(im24RGB);
      sources.indexSource = &sources.rgbFromBits;
    }
    sources.indexer =
        std::make_unique<WriterPalette>(*sources.indexSource, plan.mapColors, params.Dither);
    params.ColorMap = sources.indexer->Colors();
    params.ColorMapCount = plan.mapColors;
  }
  return true;
}

// The 18-byte header, the image id with its NUL and the colour map.
void WriteTgaHeader(ByteWriter& out, const TgaPlan& plan, const TIOParams& params, int width,
                    int height) {
  const std::string id = params.TgaImageId.substr(0, 254);
  uint8_t header[kHeaderSize] = {};
  header[0] = static_cast<uint8_t>(id.size() + 1);
  uint8_t type = plan.bilevel || plan.greyLevels ? 3 : plan.depth == 8 ? 1 : 2;
  if (plan.compress) type += 8;
  header[2] = type;
  if (type == 1 || type == 9) {
    header[1] = 1;
    Put16(header + 5, plan.mapColors);
    header[7] = 24;
  }
  Put16(header + 8, params.TgaXPos);
  Put16(header + 10, params.TgaYPos);
  Put16(header + 12, width);
  Put16(header + 14, height);
  header[16] = static_cast<uint8_t>(plan.depth);
  header[17] = kTopFirst | (plan.depth == 32 ? 8 : 0);
  out.Write(header, kHeaderSize);
  out.Write(id.data(), static_cast<int64_t>(id.size()));
  out.U8(0);
  if (header[1] == 1) {
    for (const TRGB& c : params.ColorMap) out.Write(&c, 3);
  }
}

// The pixel rows, top row first, each converted to the depth and coded as the plan says.
bool WriteTgaRows(ByteWriter& out, const TImBitmap& bitmap, const TImBitmap* alphaMask,
                  const TgaPlan& plan, const TgaRowSources& sources, const TIOParams& params,
                  Progress& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const int unitBytes = plan.depth / 8;
  std::vector<uint8_t> row(static_cast<size_t>(width) * unitBytes);
  std::vector<uint8_t> coded;
  uint8_t greyOf[256] = {};
  if (plan.greyLevels) {
    const GreyWeights weights = GreyWeights::Current();
    for (int i = 0; i < plan.mapColors; ++i) {
      const TRGB& c = params.ColorMap[i];
      greyOf[i] = static_cast<uint8_t>(std::clamp(weights.Grey(c.r, c.g, c.b), 0, 255));
    }
  }
  progress.SetUnits(height);
  for (int y = 0; y < height; ++y) {
    if (progress.Aborting()) return false;
    if (plan.bilevel) {
      const uint8_t* packed = sources.bitImage->Scanline(y);
      for (int x = 0; x < width; ++x) row[x] = (packed[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else if (plan.depth == 8) {
      sources.indexer->IndexRow(*sources.indexSource, y, row.data());
      if (plan.greyLevels) {
        for (uint8_t& v : row) v = greyOf[v];
      }
    } else if (plan.depth == 24) {
      std::memcpy(row.data(), bitmap.Scanline(y), row.size());
    } else {
      const uint8_t* colors = bitmap.Scanline(y);
      const uint8_t* a = alphaMask->Scanline(y);
      for (int x = 0; x < width; ++x) {
        std::memcpy(&row[4 * x], colors + 3 * x, 3);
        row[4 * x + 3] = a[x];
      }
    }
    if (plan.compress) {
      coded.clear();
      EncodeRow(row.data(), width, unitBytes, coded);
      out.Write(coded.data(), static_cast<int64_t>(coded.size()));
    } else {
      out.Write(row.data(), static_cast<int64_t>(row.size()));
    }
    progress.ReportUnits(y + 1);
  }
  return true;
}

// The 495-byte extension area (texts, date, key colour, aspect ratio, gamma) and the footer that
// points to it.
bool WriteTgaExtension(ByteWriter& out, const TIOParams& params, int depth, Progress& progress) {
  const int64_t extensionAt = out.Tell();
  uint8_t e[kExtensionSize] = {};
  Put16(e, kExtensionSize);
  PutText(e + 2, params.TgaAuthor, 41);
  const TImDateTime& d = params.TgaDate;
  Put16(e + 367, d.Month);
  Put16(e + 369, d.Day);
  Put16(e + 371, d.Year);
  Put16(e + 373, d.Hour);
  Put16(e + 375, d.Minute);
  Put16(e + 377, d.Second);
  PutText(e + 379, params.TgaJobName, 41);
  e[471] = params.TgaKeyColor.r;
  e[472] = params.TgaKeyColor.g;
  e[473] = params.TgaKeyColor.b;
  PutRatio(e + 474, params.TgaAspectRatio);
  PutRatio(e + 478, params.TgaGamma);
  // Attributes type: 3 when the fourth byte holds alpha, else 0 (no alpha).
  e[494] = depth == 32 ? 3 : 0;
  out.Write(e, kExtensionSize);
  if (extensionAt > UINT32_MAX)
    return progress.Fail(FailKind::kTooLarge, fmtTGA, "image too large for a TGA file");
  out.U32LE(static_cast<uint32_t>(extensionAt));
  out.U32LE(0);
  out.Write(kSignature, sizeof kSignature);
  return true;
}

}  // namespace

bool WriteTgaStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                    const TImBitmap* alphaMask, Progress& progress) {
  if (bitmap.IsEmpty())
    return progress.Fail(FailKind::kInternal, fmtTGA, "nothing to write: the image is empty");
  if (bitmap.PixelFormat() != im24RGB && bitmap.PixelFormat() != im1g) {
    return progress.Fail(FailKind::kUnsupported, fmtTGA,
                         std::string("cannot write ") + PixelFormatName(bitmap.PixelFormat()));
  }
  const int width = bitmap.Width(), height = bitmap.Height();
  if (width > 65535 || height > 65535)
    return progress.Fail(FailKind::kTooLarge, fmtTGA, "image too large for a TGA file");
  if (alphaMask != nullptr && (alphaMask->Width() != width || alphaMask->Height() != height ||
                               alphaMask->PixelFormat() != im8g)) {
    alphaMask = nullptr;
  }
  const TgaPlan plan = PlanTgaOutput(params, alphaMask != nullptr);
  TgaRowSources sources;
  if (!PrepareTgaRows(bitmap, plan, params, sources, progress)) return false;
  WriteTgaHeader(out, plan, params, width, height);
  if (!WriteTgaRows(out, bitmap, alphaMask, plan, sources, params, progress)) return false;
  if (!WriteTgaExtension(out, params, plan.depth, progress)) return false;
  if (out.Failed()) return progress.Fail(FailKind::kIo, fmtTGA, "write error");
  progress.Report(100);
  return true;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  std::unique_ptr<TImBitmap> mask;
  const bool ok = ReadTgaStream(in, bitmap, params, paramsOnly, &mask, paramsOnly, progress);
  if (ok && mask) bitmap.ReplaceAlphaChannel(std::move(mask));
  return ok;
}

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  const TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  if (bitmap.PixelFormat() == im24RGB || bitmap.PixelFormat() == im1g)
    return WriteTgaStream(out, bitmap, params, alpha, progress);
  TImBitmap rgb;
  rgb.Assign(&bitmap, false);
  rgb.ConvertTo(im24RGB);
  return WriteTgaStream(out, rgb, params, alpha, progress);
}

bool IsTga(ByteReader& in) {
  uint8_t raw[kHeaderSize];
  if (!in.Seek(0) || in.Size() < kHeaderSize || !in.Read(raw, kHeaderSize)) return false;
  const Header h = ParseHeader(raw);
  if (h.mapType > 1 || h.width == 0 || h.height == 0 || (h.descriptor & 0xC0) != 0) return false;
  if (!KnownType(h.type) || !KnownDepth(h.depth)) return false;
  if ((h.type == 1 || h.type == 9) && h.mapType != 1) return false;
  if (h.mapType == 1 && h.entrySize != 15 && h.entrySize != 16 && h.entrySize != 24 &&
      h.entrySize != 32) {
    return false;
  }
  // The header, the image id and the colour map must fit in the file.
  const int64_t mapBytes = h.mapType == 1 ? int64_t{h.mapLength} * ((h.entrySize + 7) / 8) : 0;
  return kHeaderSize + h.idLength + mapBytes <= in.Size();
}

}  // namespace qv::tga
