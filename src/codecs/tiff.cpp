#include "codecs/tiff.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/ccitt.h"
#include "codecs/exif.h"
#include "codecs/iptc.h"
#include "codecs/packbits.h"
#include "codecs/tiff_ifd.h"
#include "codecs/tiff_jpeg.h"
#include "codecs/writer_palette.h"
#include "image/bitmap.h"
#include "image/color_convert.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "image/orientation.h"

namespace qv::tiff {

namespace {

// Tags.
enum : uint16_t {
  kNewSubfileType = 254,
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kFillOrder = 266,
  kDocumentName = 269,
  kImageDescription = 270,
  kMake = 271,
  kModel = 272,
  kStripOffsets = 273,
  kOrientation = 274,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kXResolution = 282,
  kYResolution = 283,
  kPlanarConfig = 284,
  kPageName = 285,
  kXPosition = 286,
  kYPosition = 287,
  kT4Options = 292,
  kT6Options = 293,
  kResolutionUnit = 296,
  kPageNumber = 297,
  kSoftware = 305,
  kDateTime = 306,
  kArtist = 315,
  kPredictor = 317,
  kColorMap = 320,
  kTileWidth = 322,
  kTileLength = 323,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kCleanFaxData = 327,
  kSubIFDs = 330,
  kExtraSamples = 338,
  kSampleFormat = 339,
  kJpegTables = 347,
  kYCbCrCoefficients = 529,
  kYCbCrSubsampling = 530,
  kReferenceBlackWhite = 532,
  kXmp = 700,
  kCopyright = 33432,
  kIptc = 33723,
  kPhotoshop = 34377,
  kIccProfile = 34675,
  kImageSourceData = 37724,
};

uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// TiffCompression of a Compression tag value, and the tag value written for a TiffCompression.
int CompressionChoice(int64_t code, int64_t t4Options) {
  switch (code) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
      return (t4Options & 1) != 0 ? 3 : 2;
    case 4:
      return 4;
    case 5:
      return 5;
    case 6:
      return 6;
    case 7:
      return 7;
    case 32773:
      return 8;
    case 32946:
      return 9;
    case 8:
      return 10;
    default:
      return 11;
  }
}

// ---- reading ------------------------------------------------------------------------------------

// The page being read, from its directory.
struct Page {
  int64_t width = 0, height = 0;
  int spp = 1;
  int bps = 1;
  int sampleFormat = 1;
  int photometric = 2;
  int planar = 1;
  int64_t compression = 1;
  int predictor = 1;
  int fillOrder = 1;
  int64_t t4Options = 0;
  bool tiled = false;
  int64_t chunkWidth = 0, chunkHeight = 0;  // tile size, or width × rows per strip
  std::vector<int64_t> offsets, counts;
  std::vector<int64_t> extraSamples;
  int subH = 2, subV = 2;
  double lumaRed = 0.299, lumaGreen = 0.587, lumaBlue = 0.114;
  double refBW[6] = {0, 255, 128, 255, 128, 255};
  std::vector<uint8_t> jpegTables;
  std::vector<int64_t> colorMap;
  int orientation = 1;
  int colourSamples = 1;  // samples that make the colour (the rest are extra)
  bool hasAlpha = false;
  bool associatedAlpha = false;
  bool isFloat = false;
};

int ColourSamplesOf(int photometric, int spp) {
  switch (photometric) {
    case 2:
    case 6:
    case 8:
    case 9:
    case 10:
      return 3;
    case 5:
      return std::max(1, std::min(spp, 4));
    default:
      return 1;
  }
}

// Everything the pixel decoding needs, besides the page.
struct ReadContext {
  ByteReader* in = nullptr;
  Progress* progress = nullptr;
  TIOParams* params = nullptr;
  int64_t chunksAcross = 1, chunksDown = 1, chunksPerPlane = 1;
  int planes = 1;             // chunks per position: spp for planar 2, else 1
  int samplesInChunk = 1;     // samples per pixel within one chunk (1 for planar 2)
  int64_t chunkRowBytes = 0;  // bytes of one row of one chunk (one plane for planar 2)

  bool Fail(FailKind kind, std::string_view what, int64_t offset = -1) {
    return progress->Fail(kind, fmtTIFF, what, offset);
  }
};

// Reads the raw bytes of chunk `index` into `raw`. Uncompressed chunks take at least `minBytes`.
bool ReadChunk(ReadContext& c, const Page& page, int64_t index, int64_t minBytes,
               std::vector<uint8_t>& raw) {
  const int64_t offset = page.offsets[static_cast<size_t>(index)];
  const int64_t size = c.in->Size();
  if (offset == 0 && (page.counts.empty() || page.counts[static_cast<size_t>(index)] == 0)) {
    raw.clear();  // a chunk that was never written: zeros
    return true;
  }
  if (offset < 0 || offset >= size) {
    return c.Fail(FailKind::kTruncated,
                  (page.tiled ? "tile " : "strip ") + std::to_string(index) +
                      " lies beyond the end of the file",
                  offset);
  }
  int64_t count = page.counts.empty() ? 0 : page.counts[static_cast<size_t>(index)];
  if (count <= 0) count = size - offset;
  if (page.compression == 1) count = std::max(count, minBytes);
  if (count > size - offset) {
    if (page.compression == 1 && size - offset < minBytes) {
      return c.Fail(FailKind::kTruncated,
                    (page.tiled ? "tile " : "strip ") + std::to_string(index) + " cut off", offset);
    }
    count = size - offset;
  }
  if (!c.in->Seek(offset) || !c.in->ReadBytes(raw, count)) {
    return c.Fail(FailKind::kTruncated, "cannot read strip " + std::to_string(index), offset);
  }
  if (page.fillOrder == 2 && page.compression != 2 && page.compression != 3 &&
      page.compression != 4) {
    for (uint8_t& b : raw) b = ReverseBits(b);
  }
  return true;
}

// Decompresses `raw` into `out` (exactly `rows` rows of `rowBytes`, zero-filled first).
bool Decompress(ReadContext& c, const Page& page, int64_t index, std::vector<uint8_t>& raw,
                int64_t chunkWidth, int64_t rows, int64_t rowBytes, std::vector<uint8_t>& out) {
  const int64_t need = rows * rowBytes;
  out.assign(static_cast<size_t>(need), 0);
  const std::string name = (page.tiled ? "tile " : "strip ") + std::to_string(index);
  const int64_t where = page.offsets[static_cast<size_t>(index)];
  if (raw.empty()) return true;
  switch (page.compression) {
    case 1:
      std::memcpy(out.data(), raw.data(), static_cast<size_t>(std::min<int64_t>(need, raw.size())));
      return true;
    case 32773: {
      ByteReader r = ByteReader::FromMemory(raw.data(), raw.size());
      if (!packbits::Decode(r, out.data(), out.size()))
        return c.Fail(FailKind::kTruncated, name + " cut off", where);
      return true;
    }
    case 5: {
      const TImTiffLzwDecodeProc decode = c.params->TiffLzwDecoder;
      if (decode == nullptr) return c.Fail(FailKind::kInternal, "no LZW decoder is installed");
      void* state = nullptr;
      bool ok = true;
      for (int64_t y = 0; y < rows; ++y) {
        // The bits were put in order already (fill order 1 from here on).
        const uint8_t* row = decode(raw.data(), raw.size(), rowBytes, &state, 1);
        if (row == nullptr) {
          ok = false;
          break;
        }
        std::memcpy(out.data() + y * rowBytes, row, static_cast<size_t>(rowBytes));
      }
      decode(nullptr, 0, 0, &state, 1);
      if (!ok)
        return c.Fail(FailKind::kCorrupt, "LZW data of " + name + " end or break early", where);
      return true;
    }
    case 8:
    case 32946: {
      z_stream z{};
      if (inflateInit(&z) != Z_OK) return c.Fail(FailKind::kInternal, "cannot start inflate");
      z.next_in = raw.data();
      z.avail_in = static_cast<uInt>(std::min<size_t>(raw.size(), UINT32_MAX));
      size_t done = 0;
      int result = Z_OK;
      while (done < out.size() && result == Z_OK) {
        const size_t chunk = std::min<size_t>(out.size() - done, UINT32_MAX);
        z.next_out = out.data() + done;
        z.avail_out = static_cast<uInt>(chunk);
        result = inflate(&z, Z_NO_FLUSH);
        done += chunk - z.avail_out;
        if (result == Z_BUF_ERROR && z.avail_in == 0) break;
      }
      inflateEnd(&z);
      if (done < out.size()) {
        return c.Fail(result == Z_DATA_ERROR ? FailKind::kCorrupt : FailKind::kTruncated,
                      "Deflate data of " + name + " end or break early", where);
      }
      return true;
    }
    case 2:
    case 3:
    case 4: {
      ccitt::Options options;
      options.scheme = page.compression == 2       ? ccitt::Scheme::kModifiedHuffman
                       : page.compression == 4     ? ccitt::Scheme::kGroup4
                       : (page.t4Options & 1) != 0 ? ccitt::Scheme::kGroup3_2D
                                                   : ccitt::Scheme::kGroup3_1D;
      options.lsbFirst = page.fillOrder == 2;
      // A damaged row leaves the rest of the strip white, as fax readers do.
      ccitt::Decode(raw.data(), raw.size(), out.data(), static_cast<int>(chunkWidth),
                    static_cast<int>(rows), rowBytes, options);
      return true;
    }
    case 7: {
      tiffjpeg::DecodeRequest request;
      request.tables = page.jpegTables.empty() ? nullptr : page.jpegTables.data();
      request.tablesLen = page.jpegTables.size();
      request.data = raw.data();
      request.length = raw.size();
      request.photometric = page.photometric;
      request.width = static_cast<int>(chunkWidth);
      request.height = static_cast<int>(rows);
      request.components = c.samplesInChunk;
      std::string error;
      if (!tiffjpeg::Decode(request, out.data(), &error))
        return c.Fail(FailKind::kCorrupt, "JPEG data of " + name + ": " + error, where);
      return true;
    }
    default:
      return c.Fail(FailKind::kUnsupported, "compression " + std::to_string(page.compression));
  }
}

// Undoes the predictor on one decoded chunk (rows of `rowBytes`, `samples` samples per pixel).
void UndoPredictor(const Page& page, int samples, int64_t width, int64_t rows, int64_t rowBytes,
                   uint8_t* data) {
  if (page.predictor == 2 && page.bps == 8) {
    for (int64_t y = 0; y < rows; ++y) {
      uint8_t* p = data + y * rowBytes;
      for (int64_t i = samples; i < width * samples; ++i)
        p[i] = static_cast<uint8_t>(p[i] + p[i - samples]);
    }
  } else if (page.predictor == 2 && page.bps == 16) {
    for (int64_t y = 0; y < rows; ++y) {
      auto* p = data + y * rowBytes;
      for (int64_t i = samples; i < width * samples; ++i) {
        const uint16_t prev =
            static_cast<uint16_t>(p[2 * (i - samples)] | p[2 * (i - samples) + 1] << 8);
        const uint16_t cur = static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
        const auto v = static_cast<uint16_t>(cur + prev);
        p[2 * i] = static_cast<uint8_t>(v);
        p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
  } else if (page.predictor == 3 && page.isFloat && page.bps == 32) {
    // Bytes differenced across the row, then regrouped from byte planes (most significant first).
    std::vector<uint8_t> tmp(static_cast<size_t>(rowBytes));
    const int64_t count = width * samples;
    for (int64_t y = 0; y < rows; ++y) {
      uint8_t* p = data + y * rowBytes;
      for (int64_t i = samples; i < count * 4; ++i)
        p[i] = static_cast<uint8_t>(p[i] + p[i - samples]);
      std::memcpy(tmp.data(), p, static_cast<size_t>(count * 4));
      for (int64_t k = 0; k < count; ++k) {
        // Host (little-endian) order.
        for (int b = 0; b < 4; ++b) p[4 * k + b] = tmp[static_cast<size_t>((3 - b) * count + k)];
      }
    }
  }
}

// 16-bit and 32-bit samples to host (little-endian) order.
void SwapSamples(const Page& page, bool littleEndian, std::vector<uint8_t>& data) {
  if (littleEndian) return;
  if (page.bps == 16) {
    for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
  } else if (page.bps == 32 && page.predictor != 3) {
    for (size_t i = 0; i + 3 < data.size(); i += 4) {
      std::swap(data[i], data[i + 3]);
      std::swap(data[i + 1], data[i + 2]);
    }
  }
}

// Reads `count` samples of `bps` bits from a row (most significant bit first; 16 bits in host
// order, 32 bits as the top 16 bits).
void Unpack(const uint8_t* row, int bps, int64_t count, uint16_t* out) {
  if (bps == 8) {
    for (int64_t i = 0; i < count; ++i) out[i] = row[i];
  } else if (bps == 16) {
    for (int64_t i = 0; i < count; ++i)
      out[i] = static_cast<uint16_t>(row[2 * i] | row[2 * i + 1] << 8);
  } else if (bps == 32) {
    for (int64_t i = 0; i < count; ++i)
      out[i] = static_cast<uint16_t>(row[4 * i + 2] | row[4 * i + 3] << 8);
  } else {
    int64_t bit = 0;
    for (int64_t i = 0; i < count; ++i) {
      uint32_t v = 0;
      for (int k = 0; k < bps; ++k, ++bit) v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
      out[i] = static_cast<uint16_t>(v);
    }
  }
}

// What the decoded pixels are stored as before any final conversion.
struct Target {
  TImPixelFormat store = im24RGB;  // the bitmap's format while decoding
  TImPixelFormat final = im24RGB;  // the format handed out
};

// Converts the YCbCr samples of one decoded chunk (subsampled blocks, 8 bits) into chunky RGB.
void YCbCrToRgb(const Page& page, const uint8_t* data, int64_t width, int64_t rows,
                std::vector<uint8_t>& rgb) {
  const int h = page.subH, v = page.subV;
  rgb.assign(static_cast<size_t>(width * rows * 3), 0);
  const int64_t blocksAcross = (width + h - 1) / h;
  const int64_t blocksDown = (rows + v - 1) / v;
  const double lr = page.lumaRed, lg = page.lumaGreen, lb = page.lumaBlue;
  auto scale = [&](int value, int k) {
    const double black = page.refBW[2 * k], white = page.refBW[2 * k + 1];
    const double range = k == 0 ? 255.0 : 127.0;
    const double span = white - black == 0 ? 1 : white - black;
    return (value - black) * range / span;
  };
  const int64_t blockBytes = int64_t{h} * v + 2;
  for (int64_t by = 0; by < blocksDown; ++by) {
    for (int64_t bx = 0; bx < blocksAcross; ++bx) {
      const uint8_t* block = data + (by * blocksAcross + bx) * blockBytes;
      const double cb = scale(block[h * v], 1), cr = scale(block[h * v + 1], 2);
      for (int j = 0; j < v; ++j) {
        for (int i = 0; i < h; ++i) {
          const int64_t x = bx * h + i, y = by * v + j;
          if (x >= width || y >= rows) continue;
          const double luma = scale(block[j * h + i], 0);
          const double r = cr * (2 - 2 * lr) + luma;
          const double b = cb * (2 - 2 * lb) + luma;
          const double g = (luma - lb * b - lr * r) / lg;
          uint8_t* p = rgb.data() + (y * width + x) * 3;
          p[0] = static_cast<uint8_t>(std::clamp(std::lround(r), 0L, 255L));
          p[1] = static_cast<uint8_t>(std::clamp(std::lround(g), 0L, 255L));
          p[2] = static_cast<uint8_t>(std::clamp(std::lround(b), 0L, 255L));
        }
      }
    }
  }
}

// Puts `count` pixels of interleaved samples (`spp` per pixel, values of `bits` bits after any
// conversion to RGB) into row `y` of the bitmap at column `x0`.
class RowWriter {
 public:
  RowWriter(const Page& page, int photometric, int bits, int spp, Target target, TImBitmap& bitmap,
            TImBitmap* alpha, const std::vector<TRGB>& palette)
      : page_(page),
        photometric_(photometric),
        spp_(spp),
        target_(target),
        bitmap_(bitmap),
        alpha_(alpha),
        palette_(palette) {
    const uint32_t max = bits >= 16 ? 65535u : (1u << bits) - 1;
    max_ = max;
    to8_.resize(static_cast<size_t>(max) + 1);
    for (uint32_t v = 0; v <= max; ++v) to8_[v] = static_cast<uint8_t>((v * 255 + max / 2) / max);
  }

  void Put(int64_t y, int64_t x0, int64_t count, const uint16_t* s) {
    uint8_t* row = bitmap_.Scanline(static_cast<int>(y));
    uint8_t* alphaRow = alpha_ != nullptr ? alpha_->Scanline(static_cast<int>(y)) : nullptr;
    const bool invert = photometric_ == 0;
    const int alphaIndex = page_.colourSamples;
    const bool hasAlpha = alphaRow != nullptr && spp_ > alphaIndex;
    for (int64_t i = 0; i < count; ++i) {
      const uint16_t* p = s + i * spp_;
      const int64_t x = x0 + i;
      switch (target_.store) {
        case im1g: {
          const bool white = invert ? p[0] == 0 : p[0] != 0;
          uint8_t& byte = row[x >> 3];
          const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
          byte = white ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
          break;
        }
        case im8p:
          row[x] = static_cast<uint8_t>(p[0]);
          break;
        case im8g: {
          const uint8_t v = to8_[p[0]];
          row[x] = invert ? static_cast<uint8_t>(255 - v) : v;
          break;
        }
        case im16g: {
          const uint32_t v = static_cast<uint32_t>(p[0]) * 65535 / max_;
          const auto w = static_cast<uint16_t>(invert ? 65535 - v : v);
          row[2 * x] = static_cast<uint8_t>(w);
          row[2 * x + 1] = static_cast<uint8_t>(w >> 8);
          break;
        }
        case imRGB48: {
          for (int k = 0; k < 3; ++k) {
            const auto w = static_cast<uint16_t>(static_cast<uint32_t>(p[k]) * 65535 / max_);
            row[6 * x + 2 * k] = static_cast<uint8_t>(w);
            row[6 * x + 2 * k + 1] = static_cast<uint8_t>(w >> 8);
          }
          break;
        }
        case imCMYK: {
          uint8_t* q = row + 4 * x;
          for (int k = 0; k < 4; ++k)
            q[k] = static_cast<uint8_t>(255 - (k < spp_ ? to8_[p[k]] : 0));
          if (page_.colourSamples < 4) q[3] = 255;
          break;
        }
        case imCIELab: {
          uint8_t* q = row + 3 * x;
          q[0] = to8_[p[0]];
          // CIELab stores a and b as signed values; ICCLab and ITULab with an offset of 128.
          const int flip = photometric_ == 8 ? 0x80 : 0;
          q[1] = static_cast<uint8_t>(to8_[p[1]] ^ flip);
          q[2] = static_cast<uint8_t>(to8_[p[2]] ^ flip);
          break;
        }
        default: {  // im24RGB
          uint8_t* q = row + 3 * x;
          if (photometric_ == 3) {
            const TRGB c = p[0] < palette_.size() ? palette_[p[0]] : TRGB{};
            q[0] = c.b, q[1] = c.g, q[2] = c.r;
          } else if (page_.colourSamples >= 3) {
            q[0] = to8_[p[2]], q[1] = to8_[p[1]], q[2] = to8_[p[0]];
          } else {
            uint8_t v = to8_[p[0]];
            if (invert) v = static_cast<uint8_t>(255 - v);
            q[0] = q[1] = q[2] = v;
          }
          if (hasAlpha && page_.associatedAlpha) {
            // Colours stored multiplied by alpha.
            const int a = to8_[p[alphaIndex]];
            for (int k = 0; k < 3; ++k)
              q[k] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255, (q[k] * 255 + a / 2) / a));
          }
          break;
        }
      }
      if (hasAlpha) alphaRow[x] = to8_[p[alphaIndex]];
    }
  }

 private:
  const Page& page_;
  int photometric_;
  int spp_;
  Target target_;
  TImBitmap& bitmap_;
  TImBitmap* alpha_;
  const std::vector<TRGB>& palette_;
  uint32_t max_ = 255;
  std::vector<uint8_t> to8_;
};

bool ReadDirectoryOf(ByteReader& in, TIOParams& params, TImTIFFIFDReader& ifd, int* pageCount,
                     Progress& progress) {
  ByteReader whole = in.Sub(0, in.Size());
  if (!ifd.ReadHeader(whole, 0)) {
    return progress.Fail(FailKind::kCorrupt, fmtTIFF, "not a TIFF header", 0);
  }
  const int index = std::max(0, params.TiffImageIndex);
  const bool found = ifd.LoadDirectory(index);
  *pageCount = ifd.DirectoryCount();
  if (!found) {
    return progress.Fail(
        FailKind::kCorrupt, fmtTIFF,
        *pageCount == 0 ? "no readable directory" : "there is no page " + std::to_string(index));
  }
  if (params.TiffSubIndex >= 0) {
    const int i = ifd.FindTag(kSubIFDs);
    if (i < 0) return true;  // no sub-images: the page itself
    if (static_cast<uint64_t>(params.TiffSubIndex) >= ifd.EntryCount(i)) {
      return progress.Fail(FailKind::kCorrupt, fmtTIFF,
                           "there is no sub-image " + std::to_string(params.TiffSubIndex));
    }
    TImTIFFIFDReader sub;
    if (!ifd.LoadSubDirectory(kSubIFDs, sub, params.TiffSubIndex)) {
      return progress.Fail(FailKind::kCorrupt, fmtTIFF, "the sub-image cannot be read");
    }
    ifd = std::move(sub);
  }
  return true;
}

void ReadMetadata(const TImTIFFIFDReader& ifd, TIOParams& params, TImBitmap* bitmap) {
  params.TiffDocumentName = ifd.ReadString(kDocumentName);
  params.TiffImageDescription = ifd.ReadString(kImageDescription);
  params.TiffPageName = ifd.ReadString(kPageName);
  params.TiffSoftware = ifd.ReadString(kSoftware);
  params.TiffPageNumber = static_cast<int>(ifd.ReadInteger(kPageNumber, -1, 0));
  params.TiffPageCount = static_cast<int>(ifd.ReadInteger(kPageNumber, -1, 1));
  params.TiffNewSubfileType = static_cast<int>(ifd.ReadInteger(kNewSubfileType, 0));
  if (ifd.HasTag(kImageDescription)) params.ExifImageDescription = params.TiffImageDescription;
  if (ifd.HasTag(kMake)) params.ExifMake = ifd.ReadString(kMake);
  if (ifd.HasTag(kModel)) params.ExifModel = ifd.ReadString(kModel);
  if (ifd.HasTag(kSoftware)) params.ExifSoftware = params.TiffSoftware;
  if (ifd.HasTag(kDateTime)) params.ExifDateTime = ifd.ReadString(kDateTime);
  if (ifd.HasTag(kArtist)) params.ExifArtist = ifd.ReadString(kArtist);
  if (ifd.HasTag(kCopyright)) params.ExifCopyright = ifd.ReadString(kCopyright);
  if (ifd.HasTag(18246)) params.ExifRating = static_cast<int>(ifd.ReadInteger(18246, -1));
  const std::pair<uint16_t, std::string TIOParams::*> xp[] = {{40091, &TIOParams::ExifXPTitle},
                                                              {40092, &TIOParams::ExifXPComment},
                                                              {40093, &TIOParams::ExifXPAuthor},
                                                              {40094, &TIOParams::ExifXPKeywords},
                                                              {40095, &TIOParams::ExifXPSubject}};
  for (const auto& [tag, field] : xp) {
    if (ifd.HasTag(tag)) params.*field = ifd.ReadUcs2(tag);
  }
  // EXIF fields: the page's own image tags and its EXIF and GPS directories.
  if (ifd.HasTag(34665)) exif::ReadExifFields(ifd, params, nullptr);
  if (!params.ReadMetadata) return;
  std::vector<uint8_t> bytes;
  if (ifd.ReadRawBytes(kPhotoshop, bytes)) params.TiffPhotoshopData = bytes;
  if (ifd.ReadRawBytes(kImageSourceData, bytes)) params.TiffImageSourceData = bytes;
  // IPTC records as one block of bytes, whatever type the tag claims (LONG is usual: the block
  // padded to whole words, which the parser stops at).
  if (ifd.ReadRawBytes(kIptc, bytes) && !bytes.empty()) {
    params.IptcItems.clear();
    iptc::Parse(bytes, &params.IptcItems);
    params.IptcUserChanged = false;
  }
  if (ifd.ReadRawBytes(kXmp, bytes) && !bytes.empty())
    params.SetXmp(std::string(bytes.begin(), bytes.end()));
  if (ifd.ReadRawBytes(kIccProfile, bytes) && !bytes.empty()) {
    params.InputICCProfile.LoadFromBuffer(bytes.data(), bytes.size());
    if (bitmap != nullptr) bitmap->ImageProfile().LoadFromBuffer(bytes.data(), bytes.size());
  }
}

}  // namespace

bool IsTiff(ByteReader& in) {
  TImTIFFIFDReader ifd;
  ByteReader view = in.Sub(in.Tell(), in.Remaining());
  if (!ifd.ReadHeader(view, 0) || !ifd.LoadDirectory(0)) return false;
  return ifd.HasTag(kImageWidth) && ifd.HasTag(kImageLength);
}

int PageCount(ByteReader& in) {
  TImTIFFIFDReader ifd;
  if (!ifd.ReadHeader(in.Sub(0, in.Size()), 0)) return 0;
  ifd.LoadDirectory(INT32_MAX);
  return ifd.DirectoryCount();
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  TImTIFFIFDReader ifd;
  int pageCount = 0;
  if (!ReadDirectoryOf(in, params, ifd, &pageCount, progress)) return false;

  Page page;
  page.width = ifd.ReadInteger(kImageWidth, 0);
  page.height = ifd.ReadInteger(kImageLength, 0);
  page.spp = static_cast<int>(std::clamp<int64_t>(ifd.ReadInteger(kSamplesPerPixel, 1), 0, 65535));
  page.bps = static_cast<int>(std::clamp<int64_t>(ifd.ReadInteger(kBitsPerSample, 1), 0, 65535));
  page.sampleFormat = static_cast<int>(ifd.ReadInteger(kSampleFormat, 1));
  page.photometric = static_cast<int>(ifd.ReadInteger(kPhotometric, 2));
  page.planar = static_cast<int>(ifd.ReadInteger(kPlanarConfig, 1));
  page.compression = ifd.ReadInteger(kCompression, 1);
  page.predictor = static_cast<int>(ifd.ReadInteger(kPredictor, 1));
  page.fillOrder = ifd.ReadInteger(kFillOrder, 1) == 2 ? 2 : 1;
  page.t4Options = ifd.ReadInteger(kT4Options, 0);
  page.orientation = static_cast<int>(ifd.ReadInteger(kOrientation, 1));
  page.extraSamples = ifd.ReadIntegers(kExtraSamples);
  page.isFloat = page.sampleFormat == 3;
  if (page.compression == 7 || page.compression == 6) {
    // JPEG data decode to 8 bits whatever the directory claims.
  }
  // A one-bit page said to be RGB is a bilevel page.
  if (page.spp == 1 && page.bps == 1 && page.photometric == 2) {
    page.photometric = page.compression >= 2 && page.compression <= 4 ? 0 : 1;
  }
  if (page.photometric == 4) page.photometric = 0;  // a transparency mask: 0 transparent
  page.colourSamples = ColourSamplesOf(page.photometric, page.spp);
  if (page.photometric == 5 && page.spp > 4 && !page.extraSamples.empty()) page.colourSamples = 4;
  if (page.photometric == 5 && page.spp > 4 && page.extraSamples.empty()) page.colourSamples = 4;

  // Resolution and position.
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  const double factor = ifd.ReadInteger(kResolutionUnit, 2) == 3 ? 2.54 : 1.0;
  const auto dpi = [&](uint16_t tag, int fallback) {
    const double r = ifd.ReadRational(tag, 0);
    const double v = std::isfinite(r) ? std::round(r * factor) : 0;
    return v >= 1 && v < 1e7 ? static_cast<int>(v) : fallback;
  };
  params.SetDpiX(dpi(kXResolution, settings.DefaultDpiX));
  params.SetDpiY(dpi(kYResolution, settings.DefaultDpiY));
  const auto position = [&](uint16_t tag) {
    const double v = ifd.ReadRational(tag, 0) * factor;
    return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(std::lround(v)) : 0;
  };
  params.TiffXPos = position(kXPosition);
  params.TiffYPos = position(kYPosition);

  params.Width = params.OriginalWidth =
      static_cast<int>(std::clamp<int64_t>(page.width, 0, INT32_MAX));
  params.Height = params.OriginalHeight =
      static_cast<int>(std::clamp<int64_t>(page.height, 0, INT32_MAX));
  params.BitsPerSample = page.bps;
  params.SamplesPerPixel = page.spp;
  params.TiffBigTiff = ifd.BigTiff();
  params.TiffByteOrder = ifd.LittleEndian() ? 1 : 0;
  params.SetImageCount(pageCount);
  params.TiffOrientation = page.orientation;
  params.TiffCompression = CompressionChoice(page.compression, page.t4Options);
  params.TiffPhotometric = page.photometric >= 8 ? 7 : page.photometric;
  params.TiffPlanarConfig = page.planar;
  params.TiffFillOrder = page.fillOrder;

  // Colour map (16-bit values; some writers put 8-bit values there).
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  std::vector<TRGB> palette;
  if (page.photometric == 3 && page.bps <= 16) {
    const std::vector<int64_t> map = ifd.ReadIntegers(kColorMap);
    const size_t n = size_t{1} << page.bps;
    if (map.size() >= 3 * n) {
      const bool eightBit = std::all_of(map.begin(), map.begin() + static_cast<int64_t>(3 * n),
                                        [](int64_t v) { return v < 256; });
      auto to8 = [&](int64_t v) {
        return static_cast<uint8_t>(
            eightBit ? v : (std::clamp<int64_t>(v, 0, 65535) * 255 + 32767) / 65535);
      };
      palette.resize(n);
      for (size_t i = 0; i < n; ++i)
        palette[i] = MakeRGB(to8(map[i]), to8(map[n + i]), to8(map[2 * n + i]));
      if (n <= 256) {
        params.ColorMap = palette;
        params.ColorMapCount = static_cast<int>(n);
      }
    }
  }
  ReadMetadata(ifd, params, paramsOnly ? nullptr : &bitmap);
  if (paramsOnly) return true;

  // ---- checks ----
  if (page.width <= 0 || page.height <= 0) {
    return progress.Fail(FailKind::kCorrupt, fmtTIFF, "the page has no width or height");
  }
  // Old-style JPEG: the page as one JPEG interchange stream (tags 513 and 514), read like a page
  // of one JPEG strip.
  const int64_t interchange = ifd.ReadInteger(513, 0);
  bool oldJpeg = false;
  if (page.compression == 6 || (interchange > 0 && ifd.ReadInteger(512, 1) < 2 &&
                                page.compression != 5 && page.compression != 7)) {
    if (interchange <= 0 || interchange >= in.Size()) {
      return progress.Fail(FailKind::kUnsupported, fmtTIFF,
                           "old-style JPEG data without an interchange stream");
    }
    oldJpeg = true;
    page.compression = 7;
    page.planar = 1;
    page.jpegTables.clear();
  }
  const bool jpeg = page.compression == 7;
  if (jpeg) page.bps = 8;
  const bool bitsOk =
      page.isFloat ? page.bps == 32 : (page.bps >= 1 && page.bps <= 16) || page.bps == 32;
  if (!bitsOk || page.spp < 1 || page.spp > 16 || page.spp < page.colourSamples) {
    return progress.Fail(
        FailKind::kUnsupported, fmtTIFF,
        std::to_string(page.spp) + " samples of " + std::to_string(page.bps) + " bits");
  }
  if (page.photometric == 3 && palette.empty()) {
    return progress.Fail(FailKind::kCorrupt, fmtTIFF, "palette page without a colour map");
  }
  if (page.photometric > 10 || page.photometric == 7) {
    return progress.Fail(FailKind::kUnsupported, fmtTIFF,
                         "photometric interpretation " + std::to_string(page.photometric));
  }
  if (page.planar != 1 && page.planar != 2) page.planar = 1;
  if (page.spp == 1) page.planar = 1;
  const bool ycbcrRaw = page.photometric == 6 && !jpeg;
  if (page.photometric == 6) {
    const std::vector<int64_t> sub = ifd.ReadIntegers(kYCbCrSubsampling);
    page.subH = sub.size() >= 1 && sub[0] > 0 ? static_cast<int>(sub[0]) : 2;
    page.subV = sub.size() >= 2 && sub[1] > 0 ? static_cast<int>(sub[1]) : 2;
    const std::vector<double> coef = ifd.ReadReals(kYCbCrCoefficients);
    if (coef.size() == 3 && coef[1] > 0) {
      page.lumaRed = coef[0], page.lumaGreen = coef[1], page.lumaBlue = coef[2];
    }
    const std::vector<double> ref = ifd.ReadReals(kReferenceBlackWhite);
    if (ref.size() == 6) std::copy(ref.begin(), ref.end(), page.refBW);
    if (ycbcrRaw) {
      if (page.bps != 8 || page.planar != 1 || page.spp != 3 ||
          (page.subH != 1 && page.subH != 2 && page.subH != 4) ||
          (page.subV != 1 && page.subV != 2 && page.subV != 4)) {
        return progress.Fail(FailKind::kUnsupported, fmtTIFF, "this YCbCr layout");
      }
    }
  }
  if (jpeg && page.planar != 1) {
    return progress.Fail(FailKind::kUnsupported, fmtTIFF, "JPEG data in separate planes");
  }
  if (!oldJpeg) ifd.ReadRawBytes(kJpegTables, page.jpegTables);

  // Alpha: the first extra sample, or the fourth sample of RGB / second of grey without the tag.
  if (page.spp > page.colourSamples) {
    const int64_t kind = page.extraSamples.empty() ? 2 : page.extraSamples[0];
    page.hasAlpha =
        (page.photometric == 2 && page.spp >= 4) || page.spp == 2 || !page.extraSamples.empty();
    page.hasAlpha =
        page.hasAlpha && (kind == 1 || kind == 2 || page.extraSamples.empty() || page.spp == 4);
    page.associatedAlpha = kind == 1;
  }

  // Strips or tiles.
  page.tiled = ifd.HasTag(kTileWidth) && ifd.HasTag(kTileLength);
  if (page.tiled) {
    page.chunkWidth = ifd.ReadInteger(kTileWidth, 0);
    page.chunkHeight = ifd.ReadInteger(kTileLength, 0);
    page.offsets = ifd.ReadIntegers(ifd.HasTag(kTileOffsets) ? kTileOffsets : kStripOffsets);
    page.counts = ifd.ReadIntegers(ifd.HasTag(kTileOffsets) ? kTileByteCounts : kStripByteCounts);
    if (page.chunkWidth <= 0 || page.chunkHeight <= 0 || page.chunkWidth > kMaxBitmapDimension ||
        page.chunkHeight > kMaxBitmapDimension) {
      return progress.Fail(FailKind::kCorrupt, fmtTIFF, "bad tile size");
    }
  } else {
    int64_t rps = ifd.ReadInteger(kRowsPerStrip, page.height);
    if (rps <= 0 || rps > page.height) rps = page.height;
    page.chunkWidth = page.width;
    page.chunkHeight = rps;
    page.offsets = ifd.ReadIntegers(kStripOffsets);
    page.counts = ifd.ReadIntegers(kStripByteCounts);
  }
  if (oldJpeg) {
    const int64_t length = ifd.ReadInteger(514, 0);
    page.tiled = false;
    page.chunkWidth = page.width;
    page.chunkHeight = page.height;
    page.offsets = {interchange};
    page.counts = {length > 0 ? length : in.Size() - interchange};
  }
  if (page.offsets.empty()) {
    return progress.Fail(FailKind::kCorrupt, fmtTIFF,
                         page.tiled ? "no tile offsets" : "no strip offsets");
  }
  const bool wholeTile = page.tiled && params.TiffTileToRead >= 0;
  int64_t width = page.width, height = page.height;
  if (wholeTile) width = page.chunkWidth, height = page.chunkHeight;

  ReadContext c;
  c.in = &in;
  c.progress = &progress;
  c.params = &params;
  c.chunksAcross = (page.width + page.chunkWidth - 1) / page.chunkWidth;
  c.chunksDown = (page.height + page.chunkHeight - 1) / page.chunkHeight;
  int64_t perPlane = 0;
  if (!CheckedMul(c.chunksAcross, c.chunksDown, &perPlane))
    return progress.Fail(FailKind::kCorrupt, fmtTIFF, "too many tiles");
  c.chunksPerPlane = perPlane;
  c.planes = page.planar == 2 ? page.spp : 1;
  c.samplesInChunk = page.planar == 2 ? 1 : page.spp;
  const int64_t needed = perPlane * c.planes;
  const char* what = page.tiled ? "tile" : "strip";
  if (static_cast<int64_t>(page.offsets.size()) < needed) {
    return progress.Fail(FailKind::kCorrupt, fmtTIFF,
                         std::string(what) + " " + std::to_string(page.offsets.size()) +
                             " is missing: the page needs " + std::to_string(needed));
  }
  if (!page.counts.empty() && static_cast<int64_t>(page.counts.size()) < needed) {
    return progress.Fail(FailKind::kCorrupt, fmtTIFF,
                         std::string("the byte count of ") + what + " " +
                             std::to_string(page.counts.size()) + " is missing");
  }
  if (ycbcrRaw) {
    const int64_t blocks = ((page.chunkWidth + page.subH - 1) / page.subH);
    c.chunkRowBytes = blocks * (page.subH * page.subV + 2);  // one row of blocks
  } else {
    c.chunkRowBytes = RowLength(page.chunkWidth, page.bps * c.samplesInChunk, 8);
  }
  if (c.chunkRowBytes <= 0) return progress.Fail(FailKind::kTooLarge, fmtTIFF, "rows too long");

  // Pixel format.
  const bool grey = page.photometric == 0 || page.photometric == 1;
  const bool native = params.NativePixelFormat;
  Target target;
  if (page.bps == 1 && page.colourSamples == 1 && page.photometric != 3) {
    target.store = target.final = im1g;
  } else if (native && page.bps == 8 && page.colourSamples == 1 && page.photometric == 3) {
    target.store = target.final = im8p;
  } else if (native && page.bps == 8 && grey && !page.isFloat) {
    target.store = target.final = im8g;
  } else if (native && grey && !page.isFloat &&
             (page.bps == 16 || (page.bps == 12 && page.spp == 1))) {
    target.store = target.final = im16g;
  } else if (grey && page.isFloat && page.bps == 32) {
    target.store = im32f;
    target.final = native ? im32f : im24RGB;
  } else if (native && page.photometric == 5 && page.colourSamples == 4 &&
             (page.bps == 8 || page.bps == 16)) {
    target.store = target.final = imCMYK;
  } else if (native && page.bps == 16 && page.photometric == 2 && !page.isFloat) {
    target.store = target.final = imRGB48;
  } else if (page.photometric == 5) {
    target.store = imCMYK;  // converted by the buffer's colour rules
    target.final = im24RGB;
  } else if (page.photometric >= 8 && !jpeg) {
    target.store = imCIELab;
    target.final = im24RGB;
  } else {
    target.store = target.final = im24RGB;
  }
  if (page.isFloat && !grey && page.photometric != 2) {
    return progress.Fail(FailKind::kUnsupported, fmtTIFF, "floating-point samples of this kind");
  }

  if (!CheckImageSize(progress, fmtTIFF, width, height, target.store)) return false;
  // Chunk buffers stay in proportion to the image.
  int64_t chunkBytes = 0;
  if (!CheckedMul(c.chunkRowBytes, page.chunkHeight, &chunkBytes) ||
      (page.tiled &&
       chunkBytes > std::max<int64_t>(int64_t{1} << 24,
                                      8 * c.chunkRowBytes / page.chunkWidth * width * height))) {
    return progress.Fail(FailKind::kTooLarge, fmtTIFF, "tiles too large for the image");
  }
  // The data must be able to hold the image: at least what the compression can squeeze it to.
  {
    int64_t available = 0;
    for (int64_t i = 0; i < needed; ++i) {
      const int64_t off = page.offsets[static_cast<size_t>(i)];
      if (off <= 0 || off >= in.Size()) continue;
      const int64_t cnt = page.counts.empty()
                              ? in.Size() - off
                              : std::min(page.counts[static_cast<size_t>(i)], in.Size() - off);
      if (cnt > 0) available += cnt;
    }
    int64_t raw = 0;
    CheckedMul(chunkBytes, needed, &raw);
    int64_t minimum;
    switch (page.compression) {
      case 1:
        minimum = wholeTile ? 0 : raw / 2;  // strips may be shorter than their rows at the end
        break;
      case 2:
      case 3:
      case 4:
        minimum = height / 64;
        break;
      case 32773:
        minimum = raw / 130;
        break;
      default:
        minimum = raw / 5000;
        break;
    }
    if (!CheckDataAvailable(progress, fmtTIFF, minimum, available, -1)) return false;
  }

  if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), target.store)) {
    return progress.Fail(FailKind::kTooLarge, fmtTIFF, "cannot allocate the image");
  }
  if (target.store == im1g) {
    // Every pixel is set below; start white so chunks that are never written show white.
    for (int y = 0; y < height; ++y)
      std::memset(bitmap.Scanline(y), 0xFF, static_cast<size_t>(bitmap.RowLen()));
  }
  if (target.store == im8p) {
    for (size_t i = 0; i < palette.size() && i < 256; ++i)
      bitmap.SetPaletteEntry(static_cast<int>(i), palette[i]);
    bitmap.SetPaletteUsed(static_cast<int>(std::min<size_t>(palette.size(), 256)));
  }
  std::unique_ptr<TImBitmap> alpha;
  if (page.hasAlpha && (target.store == im24RGB)) {
    alpha = std::make_unique<TImBitmap>();
    if (!alpha->Allocate(static_cast<int>(width), static_cast<int>(height), im8g)) {
      return progress.Fail(FailKind::kTooLarge, fmtTIFF, "cannot allocate the alpha channel");
    }
    alpha->Fill(255);
  }

  // After JPEG or YCbCr conversion the samples are 8-bit RGB.
  const int effectivePhotometric =
      (jpeg && page.photometric == 6) || ycbcrRaw ? 2 : page.photometric;
  const int effectiveSpp = ycbcrRaw ? 3 : page.spp;
  RowWriter writer(page, effectivePhotometric, page.bps == 32 ? 16 : page.bps, effectiveSpp, target,
                   bitmap, alpha.get(), palette);

  std::vector<uint8_t> raw;
  std::vector<std::vector<uint8_t>> decoded(static_cast<size_t>(c.planes));
  std::vector<uint8_t> rgb;
  std::vector<uint16_t> samples(static_cast<size_t>(page.chunkWidth * effectiveSpp));
  std::vector<uint16_t> planeSamples(static_cast<size_t>(page.chunkWidth));
  progress.SetUnits(c.chunksDown);

  const int64_t firstChunk = wholeTile ? std::min<int64_t>(params.TiffTileToRead, perPlane - 1) : 0;
  const int64_t lastChunk = wholeTile ? firstChunk + 1 : perPlane;
  for (int64_t chunk = firstChunk; chunk < lastChunk && !progress.Aborting(); ++chunk) {
    const int64_t cx = chunk % c.chunksAcross, cy = chunk / c.chunksAcross;
    const int64_t x0 = wholeTile ? 0 : cx * page.chunkWidth;
    const int64_t y0 = wholeTile ? 0 : cy * page.chunkHeight;
    // Rows held by this chunk: a tile always holds its full size; a strip may be the last.
    const int64_t rows =
        page.tiled ? page.chunkHeight : std::min(page.chunkHeight, page.height - y0);
    const int64_t rowUnits = ycbcrRaw ? (rows + page.subV - 1) / page.subV : rows;
    const int64_t cols = std::min(page.chunkWidth, width - x0);
    const int64_t visibleRows = std::min(rows, height - y0);
    for (int p = 0; p < c.planes; ++p) {
      const int64_t index = chunk + p * perPlane;
      if (!ReadChunk(c, page, index, rowUnits * c.chunkRowBytes, raw)) return false;
      if (!Decompress(c, page, index, raw, page.chunkWidth, rowUnits, c.chunkRowBytes,
                      decoded[static_cast<size_t>(p)])) {
        return false;
      }
      SwapSamples(page, ifd.LittleEndian(), decoded[static_cast<size_t>(p)]);
      UndoPredictor(page, c.samplesInChunk, page.chunkWidth, rowUnits, c.chunkRowBytes,
                    decoded[static_cast<size_t>(p)].data());
    }
    const uint8_t* source = decoded[0].data();
    int64_t sourceRow = c.chunkRowBytes;
    if (ycbcrRaw) {
      YCbCrToRgb(page, decoded[0].data(), page.chunkWidth, rows, rgb);
      source = rgb.data();
      sourceRow = page.chunkWidth * 3;
    }
    for (int64_t y = 0; y < visibleRows; ++y) {
      if (target.store == im32f) {
        // Float grey: copied as it is (1.0 white), inverted for white-is-zero.
        auto* out = reinterpret_cast<float*>(bitmap.Scanline(static_cast<int>(y0 + y)));
        const uint8_t* in32 = source + y * sourceRow;
        for (int64_t x = 0; x < cols; ++x) {
          float f;
          std::memcpy(&f, in32 + 4 * x * c.samplesInChunk, 4);
          if (!std::isfinite(f)) f = 0;
          out[x0 + x] = page.photometric == 0 ? 1.0f - f : f;
        }
        continue;
      }
      if (page.isFloat) {
        // Float RGB: clamped to 0 … 1, then 16-bit values.
        const uint8_t* in32 = source + y * sourceRow;
        for (int64_t i = 0; i < cols * effectiveSpp; ++i) {
          float f;
          std::memcpy(&f, in32 + 4 * i, 4);
          if (!std::isfinite(f)) f = 0;
          samples[static_cast<size_t>(i)] =
              static_cast<uint16_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 65535));
        }
      } else if (c.planes == 1) {
        Unpack(source + y * sourceRow, ycbcrRaw || jpeg ? 8 : page.bps, cols * effectiveSpp,
               samples.data());
      } else {
        for (int p = 0; p < c.planes; ++p) {
          Unpack(decoded[static_cast<size_t>(p)].data() + y * c.chunkRowBytes, page.bps, cols,
                 planeSamples.data());
          for (int64_t x = 0; x < cols; ++x)
            samples[static_cast<size_t>(x * c.planes + p)] = planeSamples[static_cast<size_t>(x)];
        }
      }
      writer.Put(y0 + y, x0, cols, samples.data());
    }
    if (cx == c.chunksAcross - 1) progress.ReportUnits(cy + 1);
  }
  if (progress.Aborting()) return false;
  if (alpha) bitmap.ReplaceAlphaChannel(std::move(alpha));

  if (target.store == im32f && params.TiffNormalizeFloat) {
    float lo = INFINITY, hi = -INFINITY;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const float*>(bitmap.Scanline(y));
      for (int x = 0; x < width; ++x) lo = std::min(lo, row[x]), hi = std::max(hi, row[x]);
    }
    if (hi > lo && (lo < 0 || hi > 1)) {
      for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<float*>(bitmap.Scanline(y));
        for (int x = 0; x < width; ++x) row[x] = (row[x] - lo) / (hi - lo);
      }
    }
  }
  if (target.final != target.store) bitmap.ConvertTo(target.final);
  if (params.TiffAdjustOrientation && page.orientation >= 2 && page.orientation <= 8) {
    if (!ApplyExifOrientation(bitmap, page.orientation))
      return progress.Fail(FailKind::kTooLarge, fmtTIFF, "cannot turn the image upright");
    params.TiffOrientation = 1;
  }
  params.Width = bitmap.Width();
  params.Height = bitmap.Height();
  bitmap.Changed();
  return true;
}

// ---- writing ------------------------------------------------------------------------------------

namespace {

// What the rows of a written page are made of.
enum class RowKind {
  kBilevel,  // im1g bits (inverted for the CCITT compressions)
  kIndexed,  // palette indices or grey levels of `bits` bits
  kGrey8,    // im8g as held
  kGrey16,   // im16g as held
  kFloat,    // im32f as held
  kRgb,      // im24RGB as red, green, blue (and alpha)
  kRgb48,    // imRGB48 as held
  kCmyk,     // imCMYK, or im24RGB through the buffer's CMYK rule (and alpha)
  kLab,      // im24RGB through the buffer's CIELab rule
};

struct WritePlan {
  RowKind kind = RowKind::kRgb;
  int bits = 8;         // per sample
  int samples = 3;      // colour samples
  bool alpha = false;   // an alpha sample follows
  int photometric = 2;  // as written
  int compression = 0;  // TiffCompression
  bool predictor = false;
  std::vector<TRGB> palette;  // kIndexed with photometric 3
  int64_t rowBytes = 0;
};

bool IsGreyImage(const TImBitmap& image) {
  switch (image.PixelFormat()) {
    case im8g:
    case im16g:
    case im32f:
      return true;
    case im8p:
      for (int i = 0; i < image.PaletteLength(); ++i) {
        const TRGB c = image.PaletteEntry(i);
        if (c.r != c.g || c.g != c.b) return false;
      }
      return true;
    case im24RGB:
      for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.Scanline(y);
        for (int x = 0; x < image.Width(); ++x, row += 3) {
          if (row[0] != row[1] || row[1] != row[2]) return false;
        }
      }
      return true;
    default:
      return false;
  }
}

bool AlphaNeeded(const TImBitmap& image) {
  const TImBitmap* a = image.AlphaChannelIfAny();
  if (a == nullptr || a->AlphaFull) return false;
  for (int y = 0; y < a->Height(); ++y) {
    const uint8_t* row = a->Scanline(y);
    for (int x = 0; x < a->Width(); ++x) {
      if (row[x] != 255) return true;
    }
  }
  return false;
}

// Packs `count` values of `bits` bits, most significant first.
void Pack(const uint8_t* values, int64_t count, int bits, uint8_t* out, int64_t outLen) {
  std::memset(out, 0, static_cast<size_t>(outLen));
  if (bits == 8) {
    std::memcpy(out, values, static_cast<size_t>(count));
    return;
  }
  int64_t bit = 0;
  for (int64_t i = 0; i < count; ++i) {
    for (int k = bits - 1; k >= 0; --k, ++bit) {
      if ((values[i] >> k) & 1)
        out[bit >> 3] = static_cast<uint8_t>(out[bit >> 3] | 0x80 >> (bit & 7));
    }
  }
}

// Builds the rows of the page.
class RowMaker {
 public:
  RowMaker(const TImBitmap& image, WritePlan& plan, const TImBitmap* indexImage)
      : image_(image), plan_(plan), indexImage_(indexImage) {
    if (plan.kind == RowKind::kIndexed && plan.photometric == 3) {
      palette_ =
          std::make_unique<WriterPalette>(*indexImage_, std::min(1 << std::min(plan.bits, 8), 256));
      plan.palette = palette_->Colors();
    }
    indices_.resize(static_cast<size_t>(image.Width()));
    bgr_.resize(static_cast<size_t>(image.Width()) * 3);
    context_ = RowContextOf(image);
  }

  void Make(int y, uint8_t* out) {
    const int w = image_.Width();
    const uint8_t* src = image_.Scanline(y);
    const TImBitmap* a = plan_.alpha ? image_.AlphaChannelIfAny() : nullptr;
    const uint8_t* alpha = a != nullptr ? a->Scanline(y) : nullptr;
    switch (plan_.kind) {
      case RowKind::kBilevel: {
        const int64_t n = (w + 7) / 8;
        const bool invert = plan_.photometric == 0;
        for (int64_t i = 0; i < n; ++i) out[i] = invert ? static_cast<uint8_t>(~src[i]) : src[i];
        if (w % 8 != 0) out[n - 1] = static_cast<uint8_t>(out[n - 1] & (0xFF00 >> (w % 8)));
        break;
      }
      case RowKind::kIndexed: {
        if (plan_.photometric == 3) {
          palette_->IndexRow(*indexImage_, y, indices_.data());
        } else {
          // Grey levels on the ramp the file states: level i means i × 255 ÷ (2^bits − 1).
          RowToBGR(image_.PixelFormat(), src, bgr_.data(), w, context_);
          const int max = (1 << std::min(plan_.bits, 8)) - 1;
          for (int x = 0; x < w; ++x)
            indices_[static_cast<size_t>(x)] =
                static_cast<uint8_t>((bgr_[3 * static_cast<size_t>(x)] * max + 127) / 255);
        }
        if (plan_.bits == 16) {
          for (int x = 0; x < w; ++x) {
            const int v = indices_[static_cast<size_t>(x)] * 257;
            out[2 * x] = static_cast<uint8_t>(v);
            out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
          }
        } else {
          Pack(indices_.data(), w, plan_.bits, out, plan_.rowBytes);
        }
        break;
      }
      case RowKind::kGrey8:
      case RowKind::kGrey16:
      case RowKind::kFloat:
      case RowKind::kRgb48:
        std::memcpy(out, src, static_cast<size_t>(plan_.rowBytes));
        break;
      case RowKind::kRgb: {
        if (alpha != nullptr) {
          for (int x = 0; x < w; ++x) {
            uint8_t* q = out + 4 * x;
            q[0] = src[3 * x + 2];
            q[1] = src[3 * x + 1];
            q[2] = src[3 * x];
            q[3] = alpha[x];
          }
        } else if (plan_.predictor) {
          // Each sample less the same sample of the pixel before, straight from the held row.
          if (w > 0) out[0] = src[2], out[1] = src[1], out[2] = src[0];
          for (int x = 1; x < w; ++x) {
            const uint8_t* p = src + 3 * x;
            uint8_t* q = out + 3 * x;
            q[0] = static_cast<uint8_t>(p[2] - p[-1]);
            q[1] = static_cast<uint8_t>(p[1] - p[-2]);
            q[2] = static_cast<uint8_t>(p[0] - p[-3]);
          }
        } else {
          for (int x = 0; x < w; ++x) {
            uint8_t* q = out + 3 * x;
            q[0] = src[3 * x + 2];
            q[1] = src[3 * x + 1];
            q[2] = src[3 * x];
          }
        }
        break;
      }
      case RowKind::kCmyk: {
        const uint8_t* cmyk = src;
        if (image_.PixelFormat() != imCMYK) {
          cmyk_.resize(static_cast<size_t>(w) * 4);
          BGRToRow(imCMYK, src, cmyk_.data(), w, context_);
          cmyk = cmyk_.data();
        }
        const int step = alpha != nullptr ? 5 : 4;
        for (int x = 0; x < w; ++x) {
          for (int k = 0; k < 4; ++k)
            out[step * x + k] = static_cast<uint8_t>(255 - cmyk[4 * x + k]);
          if (alpha != nullptr) out[step * x + 4] = alpha[x];
        }
        break;
      }
      case RowKind::kLab: {
        BGRToRow(imCIELab, src, out, w, context_);
        for (int x = 0; x < w; ++x) {
          out[3 * x + 1] ^= 0x80;  // signed a and b
          out[3 * x + 2] ^= 0x80;
        }
        break;
      }
    }
  }

 private:
  const TImBitmap& image_;
  WritePlan& plan_;
  const TImBitmap* indexImage_;
  std::unique_ptr<WriterPalette> palette_;
  std::vector<uint8_t> indices_;
  std::vector<uint8_t> bgr_;
  std::vector<uint8_t> cmyk_;
  RowConvertContext context_;
};

// Deflate level of TiffZipLevel: 0 fastest, 1 default, 2 maximum.
int ZipLevel(int choice) {
  return choice == 0 ? Z_BEST_SPEED : choice == 2 ? Z_BEST_COMPRESSION : Z_DEFAULT_COMPRESSION;
}

// Writes the strips of the page one after another to `out` (a memory writer, from position 0);
// fills their offsets in it and their byte counts. Placing the page pads each strip to an even
// file offset.
bool WriteStrips(ByteWriter& out, const TImBitmap& image, WritePlan& plan, RowMaker& maker,
                 const TIOParams& params, Progress& progress, std::vector<int64_t>& offsets,
                 std::vector<int64_t>& counts, int64_t* rowsPerStrip) {
  const int height = image.Height();
  const int width = image.Width();
  std::vector<uint8_t> row(static_cast<size_t>(plan.rowBytes));
  std::vector<uint8_t> coded;
  progress.SetUnits(height);
  auto put = [&](const std::vector<uint8_t>& bytes) {
    if (!out.Write(bytes.data(), static_cast<int64_t>(bytes.size())))
      return progress.Fail(FailKind::kIo, fmtTIFF, "cannot write the file");
    return true;
  };
  auto startStrip = [&] { offsets.push_back(out.Tell()); };

  if (plan.compression == 7) {
    // One strip: the whole page as one JPEG stream.
    const int components = plan.samples;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * components);
    for (int y = 0; y < height && !progress.Aborting(); ++y) {
      maker.Make(y, pixels.data() + static_cast<size_t>(y) * width * components);
    }
    if (progress.Aborting()) return false;
    std::string error;
    if (!tiffjpeg::Encode(pixels.data(), width, height, components, plan.photometric == 6,
                          params.TiffJpegQuality, coded, &error)) {
      return progress.Fail(FailKind::kInternal, fmtTIFF, "JPEG encoding failed: " + error);
    }
    startStrip();
    if (!put(coded)) return false;
    counts.push_back(static_cast<int64_t>(coded.size()));
    *rowsPerStrip = height;
    progress.ReportUnits(height);
    return true;
  }

  if (plan.compression == 9 || plan.compression == 10) {
    // One strip, deflated as the rows come and written as the output fills.
    z_stream z{};
    if (deflateInit2(&z, ZipLevel(params.TiffZipLevel), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
      return progress.Fail(FailKind::kInternal, fmtTIFF, "cannot start deflate");
    startStrip();
    const int64_t start = out.Tell();
    std::vector<uint8_t> buffer(1 << 16);
    bool ok = true;
    auto pump = [&](int flush) {
      int result;
      do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        result = deflate(&z, flush);
        const size_t produced = buffer.size() - z.avail_out;
        if (produced > 0 && !out.Write(buffer.data(), static_cast<int64_t>(produced))) ok = false;
      } while (z.avail_out == 0 && ok);
      return result;
    };
    for (int y = 0; y < height && ok && !progress.Aborting(); ++y) {
      maker.Make(y, row.data());
      z.next_in = row.data();
      z.avail_in = static_cast<uInt>(row.size());
      pump(Z_NO_FLUSH);
      progress.ReportUnits(y + 1);
    }
    if (ok && !progress.Aborting()) {
      z.next_in = nullptr;
      z.avail_in = 0;
      while (ok && pump(Z_FINISH) != Z_STREAM_END) {
      }
    }
    deflateEnd(&z);
    if (!ok) return progress.Fail(FailKind::kIo, fmtTIFF, "cannot write the file");
    if (progress.Aborting()) return false;
    counts.push_back(out.Tell() - start);
    *rowsPerStrip = height;
    return true;
  }

  // Strips of about half a megabyte.
  int64_t strips = params.TiffStripCount;
  if (strips <= 0) strips = std::max<int64_t>(int64_t{height} * plan.rowBytes / 524288, 1);
  strips = std::min<int64_t>(strips, height);
  const int64_t rps = height / strips;
  *rowsPerStrip = rps;
  const int64_t stripCount = (height + rps - 1) / rps;
  ccitt::Options fax;
  fax.scheme = plan.compression == 1   ? ccitt::Scheme::kModifiedHuffman
               : plan.compression == 2 ? ccitt::Scheme::kGroup3_1D
               : plan.compression == 3 ? ccitt::Scheme::kGroup3_2D
                                       : ccitt::Scheme::kGroup4;
  fax.k = 0;  // Group 3 2-D: one 1-D row, then 2-D rows to the end of the strip
  fax.eol = true;
  fax.endOfBlock = plan.compression == 4;
  fax.lsbFirst = params.TiffFillOrder == 2;
  const TImTiffLzwEncodeProc lzw = params.TiffLzwEncoder;
  // Codes one strip of `rows` rows. Strips are independent, so several are coded at once.
  auto encode = [&](std::vector<uint8_t>& rawRows, int rows, std::vector<uint8_t>& code) {
    code.clear();
    switch (plan.compression) {
      case 0:
        std::swap(code, rawRows);
        break;
      case 5: {
        void* state = nullptr;
        for (int r = 0; r < rows; ++r) {
          lzw(rawRows.data() + static_cast<size_t>(r) * plan.rowBytes, plan.rowBytes, &code,
              &state);
        }
        lzw(nullptr, 0, &code, &state);
        break;
      }
      case 8:
        for (int r = 0; r < rows; ++r) {
          packbits::Encode(rawRows.data() + static_cast<size_t>(r) * plan.rowBytes,
                           static_cast<size_t>(plan.rowBytes), code);
        }
        break;
      default:
        ccitt::Encode(rawRows.data(), width, rows, plan.rowBytes, fax, code);
        break;
    }
  };
  // Rows are made in order on this thread, a batch of strips at a time; the batch is coded by
  // up to four threads and written in order.
  const int workers = plan.compression == 0
                          ? 1
                          : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
  const int64_t batch = workers > 1 ? int64_t{workers} * 2 : 1;
  std::vector<std::vector<uint8_t>> rawRows(static_cast<size_t>(batch));
  std::vector<std::vector<uint8_t>> codes(static_cast<size_t>(batch));
  std::vector<int> rowsOf(static_cast<size_t>(batch));
  for (int64_t first = 0; first < stripCount; first += batch) {
    const int64_t n = std::min(batch, stripCount - first);
    for (int64_t k = 0; k < n; ++k) {
      const int y0 = static_cast<int>((first + k) * rps);
      const int rows = static_cast<int>(std::min<int64_t>(rps, height - y0));
      rowsOf[static_cast<size_t>(k)] = rows;
      std::vector<uint8_t>& buffer = rawRows[static_cast<size_t>(k)];
      buffer.resize(static_cast<size_t>(rows * plan.rowBytes));
      for (int r = 0; r < rows; ++r) {
        maker.Make(y0 + r, buffer.data() + static_cast<size_t>(r) * plan.rowBytes);
      }
      progress.ReportUnits(y0 + rows);
      if (progress.Aborting()) return false;
    }
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
      for (int64_t k = next++; k < n; k = next++) {
        try {
          encode(rawRows[static_cast<size_t>(k)], rowsOf[static_cast<size_t>(k)],
                 codes[static_cast<size_t>(k)]);
        } catch (...) {
          failed = true;
        }
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::min<int64_t>(workers, n); ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (failed) return progress.Fail(FailKind::kTooLarge, fmtTIFF, "out of memory while coding");
    for (int64_t k = 0; k < n; ++k) {
      startStrip();
      if (!put(codes[static_cast<size_t>(k)])) return false;
      counts.push_back(static_cast<int64_t>(codes[static_cast<size_t>(k)].size()));
    }
  }
  return !progress.Aborting();
}

// Decides the stored form of the page (and prepares the image it is made from).
bool PlanPage(TImBitmap& bitmap, TIOParams& params, TImBitmap& work, const TImBitmap*& image,
              WritePlan& plan, Progress& progress) {
  int b = params.BitsPerSample, s = params.SamplesPerPixel, p = params.TiffPhotometric,
      c = params.TiffCompression;
  if (c == 6) c = 7;  // JPEG pages are written as JPEG streams of compression 7
  if (c < 0 || c > 10) c = 0;
  image = &bitmap;
  auto copy = [&]() -> TImBitmap& {
    if (image != &work) {
      work.Assign(&bitmap, false);
      image = &work;
    }
    return work;
  };
  TImPixelFormat fmt = bitmap.PixelFormat();
  if (fmt == im8p || fmt == imCIELab || fmt == im32RGB) {
    // Palette pictures take the colour path (a palette that fits is kept by the quantizer).
    if (fmt != im8p) {
      copy().ConvertTo(im24RGB);
      fmt = im24RGB;
    }
  }
  const bool colourFmt = fmt == im24RGB || fmt == im8p;
  const bool hasAlpha = AlphaNeeded(bitmap);

  if (c == 7) {
    b = 8;
    if (s != 1 && s != 3) s = 3;
  }
  if ((fmt == im1g || colourFmt) && s == 1 && b == 1) p = 1;
  if (colourFmt && s <= 2 && b == 8) {
    if (!hasAlpha) {
      p = 3, s = 1;
    } else {
      p = 2, s = 4, b = 8, c = 0;
    }
  }
  const bool bilevel = b == 1 && s == 1 && (p == 0 || p == 1);
  bool indexed = false;
  if (!bilevel && fmt == im1g) {
    copy().ConvertTo(im24RGB);
    fmt = im24RGB;
  } else if (bilevel && fmt != im1g) {
    TImBitmap bits;
    TRGB two[2];
    TImBitmap& w = copy();
    if (w.HasAlphaChannel()) w.RemoveAlphaChannel(true, 0xFFFFFF);
    if (ReduceToTwoColors(w, bits, two)) {
      w.TakePixelsFrom(bits);
    } else {
      w.ConvertTo(im1g);
    }
    fmt = im1g;
  }
  if (!bilevel && (fmt == im24RGB || fmt == im8p || fmt == im8g) && s == 1 && (b <= 8 || b == 16) &&
      (b > 1 || p == 3)) {
    indexed = true;
    const bool grey = IsGreyImage(*image);
    p = grey ? 1 : 3;
    if (!grey && b == 16) b = 8;
    if (c != 5 && c != 8 && c != 9) c = 0;
  } else if (fmt == im24RGB && (s == 1 || s == 4)) {
    s = 3, p = 2;
  }
  if (p == 3 && s > 1) p = 2;
  if (fmt == imRGB48) s = 3, b = 16, p = 2;
  if (b > 8 && s != 1) s = 3, b = 8, p = 2;
  if ((p == 0 || p == 1) && b == 8 && s == 3) p = 2;
  if (p == 2 && s == 1 && b == 1) p = 1;
  if (p == 6 && c != 7) p = 2;
  if (p == 2 && s > 3) s = 3;
  if (fmt == imCMYK) s = 4, b = 8, p = 5;

  plan.compression = c;
  if (c >= 1 && c <= 4 && fmt != im1g) c = plan.compression = 0;
  if (c == 5 && params.TiffLzwEncoder == nullptr) c = plan.compression = 0;

  const int w = image->Width();
  if (fmt == im1g) {
    plan.kind = RowKind::kBilevel;
    plan.bits = 1, plan.samples = 1;
    plan.photometric = c >= 1 && c <= 4 ? 0 : 1;
  } else if (indexed) {
    plan.kind = RowKind::kIndexed;
    plan.bits = b < 1 ? 8 : b;
    plan.samples = 1;
    plan.photometric = p;
  } else if (fmt == im8g) {
    plan.kind = RowKind::kGrey8, plan.bits = 8, plan.samples = 1, plan.photometric = 1;
  } else if (fmt == im16g) {
    plan.kind = RowKind::kGrey16, plan.bits = 16, plan.samples = 1, plan.photometric = 1;
  } else if (fmt == im32f) {
    plan.kind = RowKind::kFloat, plan.bits = 32, plan.samples = 1, plan.photometric = 1;
  } else if (fmt == imRGB48) {
    plan.kind = RowKind::kRgb48, plan.bits = 16, plan.samples = 3, plan.photometric = 2;
  } else if (fmt == imCMYK || p == 5) {
    plan.kind = RowKind::kCmyk, plan.bits = 8, plan.samples = 4, plan.photometric = 5;
  } else if (p == 7) {
    plan.kind = RowKind::kLab, plan.bits = 8, plan.samples = 3, plan.photometric = 8;
  } else {
    if (fmt != im24RGB) {
      copy().ConvertTo(im24RGB);
      fmt = im24RGB;
    }
    plan.kind = RowKind::kRgb, plan.bits = 8, plan.samples = 3, plan.photometric = 2;
  }

  // JPEG: 8-bit grey, RGB, YCbCr or CMYK only.
  if (c == 7) {
    const int space = params.TiffJpegColorSpace;
    if (plan.kind == RowKind::kRgb || plan.kind == RowKind::kCmyk || plan.kind == RowKind::kGrey8) {
      if (plan.kind == RowKind::kGrey8 || space == 1) {
        if (plan.kind != RowKind::kGrey8) {
          copy().ConvertTo(im8g);
          plan.kind = RowKind::kGrey8;
        }
        plan.samples = 1, plan.photometric = 1;
      } else if (space == 3 || plan.kind == RowKind::kCmyk) {
        plan.kind = RowKind::kCmyk, plan.samples = 4, plan.photometric = 5;
      } else {
        plan.kind = RowKind::kRgb, plan.samples = 3;
        plan.photometric = space == 2 ? 6 : 2;
      }
    } else {
      c = plan.compression = 0;
    }
  }

  // Alpha goes into RGB and CMYK pages with no, LZW or PackBits compression; elsewhere the
  // picture is composed over white so that hidden colours do not show.
  const bool alphaFits =
      (plan.kind == RowKind::kRgb || plan.kind == RowKind::kCmyk) && (c == 0 || c == 5 || c == 8);
  if (hasAlpha && alphaFits) {
    plan.alpha = true;
  } else if (hasAlpha && image->PixelFormat() == im24RGB) {
    copy().RemoveAlphaChannel(true, 0xFFFFFF);
  } else if (hasAlpha && (image->PixelFormat() == im8p)) {
    TImBitmap& wk = copy();
    wk.ConvertTo(im24RGB);
    wk.RemoveAlphaChannel(true, 0xFFFFFF);
  }
  plan.predictor = c == 5 && plan.kind == RowKind::kRgb && !plan.alpha;

  const int sampleCount = plan.samples + (plan.alpha ? 1 : 0);
  plan.rowBytes = RowLength(w, plan.bits * sampleCount, 8);
  if (plan.rowBytes <= 0) return progress.Fail(FailKind::kTooLarge, fmtTIFF, "rows too long");
  if (image->Width() > 65500 && c == 7)
    return progress.Fail(FailKind::kTooLarge, fmtTIFF, "too wide for JPEG");
  return true;
}

// A page encoded apart from its file: the coded strips one after another, their places in
// `strips` and their byte counts, and the directory without the strip offsets (they depend on
// where the page lands).
struct TiffPage : EncodedPage {
  ByteWriter strips;
  std::vector<int64_t> offsets, counts;
  TImTIFFIFDWriter ifd;
};

std::unique_ptr<TiffPage> EncodeTiffPage(TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail(FailKind::kInternal, fmtTIFF, "nothing to write: the image is empty");
    return nullptr;
  }
  TImBitmap work;
  const TImBitmap* image = nullptr;
  WritePlan plan;
  if (!PlanPage(bitmap, params, work, image, plan, progress)) return nullptr;
  const TImBitmap* indexImage = image;
  RowMaker maker(*image, plan, indexImage);

  auto page = std::make_unique<TiffPage>();
  std::vector<int64_t>& offsets = page->offsets;
  std::vector<int64_t>& counts = page->counts;
  int64_t rowsPerStrip = 0;
  if (!WriteStrips(page->strips, *image, plan, maker, params, progress, offsets, counts,
                   &rowsPerStrip))
    return nullptr;

  TImTIFFIFDWriter& ifd = page->ifd;
  // The EXIF fields first: the tags of the page itself replace theirs.
  if (params.HasExif) exif::AddExifFields(ifd, params);
  if (!params.TiffImageDescription.empty())
    ifd.AddString(kImageDescription, params.TiffImageDescription);
  ifd.AddRational(kXResolution, params.DpiX() > 0 ? params.DpiX() : 300);
  ifd.AddRational(kYResolution, params.DpiY() > 0 ? params.DpiY() : 300);
  ifd.AddInteger(kResolutionUnit, kTiffShort, 2);
  ifd.AddInteger(kImageWidth, kTiffLong, image->Width());
  ifd.AddInteger(kImageLength, kTiffLong, image->Height());
  const int sampleCount = plan.samples + (plan.alpha ? 1 : 0);
  ifd.AddIntegers(kBitsPerSample, kTiffShort,
                  std::vector<int64_t>(static_cast<size_t>(sampleCount), plan.bits));
  if (plan.kind == RowKind::kFloat) ifd.AddInteger(kSampleFormat, kTiffShort, 3);
  static const int kCodes[] = {1, 2, 3, 3, 4, 5, 7, 7, 32773, 32946, 32946};
  ifd.AddInteger(kCompression, kTiffShort, kCodes[plan.compression]);
  ifd.AddInteger(kPhotometric, kTiffShort, plan.photometric);
  if (!params.TiffDocumentName.empty()) ifd.AddString(kDocumentName, params.TiffDocumentName);
  if (plan.compression >= 1 && plan.compression <= 4) {
    ifd.AddInteger(kFillOrder, kTiffShort, params.TiffFillOrder == 2 ? 2 : 1);
    ifd.AddInteger(kCleanFaxData, kTiffShort, 0);
    if (plan.compression == 2 || plan.compression == 3)
      ifd.AddInteger(kT4Options, kTiffLong, plan.compression == 3 ? 1 : 0);
    if (plan.compression == 4) ifd.AddInteger(kT6Options, kTiffLong, 0);
  }
  ifd.AddInteger(kPlanarConfig, kTiffShort, 1);
  ifd.AddIntegers(kStripByteCounts, kTiffLong, counts);
  ifd.AddInteger(kRowsPerStrip, kTiffLong, rowsPerStrip);
  ifd.AddInteger(kSamplesPerPixel, kTiffShort, sampleCount);
  if (plan.alpha) ifd.AddInteger(kExtraSamples, kTiffShort, 2);  // unassociated alpha
  if (plan.predictor) ifd.AddInteger(kPredictor, kTiffShort, 2);
  if (plan.photometric == 6) ifd.AddIntegers(kYCbCrSubsampling, kTiffShort, {2, 2});
  if (!params.TiffPageName.empty()) ifd.AddString(kPageName, params.TiffPageName);
  if (params.TiffXPos != 0) ifd.AddRational(kXPosition, params.TiffXPos);
  if (params.TiffYPos != 0) ifd.AddRational(kYPosition, params.TiffYPos);
  if (params.TiffNewSubfileType != 0)
    ifd.AddInteger(kNewSubfileType, kTiffLong, params.TiffNewSubfileType);
  if (params.TiffPageNumber >= 0 || params.TiffPageCount >= 0) {
    ifd.AddIntegers(
        kPageNumber, kTiffShort,
        {std::clamp(params.TiffPageNumber, 0, 65535), std::clamp(params.TiffPageCount, 0, 65535)});
  }
  if (!params.IptcItems.empty()) {
    // Type LONG, as readers expect it: the records padded with zeros to whole words.
    std::vector<uint8_t> records = iptc::Encode(params.IptcItems);
    records.resize((records.size() + 3) / 4 * 4, 0);
    ifd.AddBytes(kIptc, kTiffLong, records);
  }
  if (!params.Xmp().empty()) {
    ifd.AddBytes(kXmp, kTiffByte, std::vector<uint8_t>(params.Xmp().begin(), params.Xmp().end()));
  }
  if (image->ImageProfile().IsValid() && plan.kind != RowKind::kBilevel) {
    ifd.AddBytes(kIccProfile, kTiffUndefined, image->ImageProfile().Raw());
  }
  if (!params.TiffPhotoshopData.empty())
    ifd.AddBytes(kPhotoshop, kTiffByte, params.TiffPhotoshopData);
  if (!params.TiffImageSourceData.empty())
    ifd.AddBytes(kImageSourceData, kTiffUndefined, params.TiffImageSourceData);
  if (plan.kind == RowKind::kIndexed && plan.photometric == 3) {
    const size_t n = size_t{1} << plan.bits;
    std::vector<int64_t> map(3 * n, 0);
    for (size_t i = 0; i < n && i < plan.palette.size(); ++i) {
      map[i] = plan.palette[i].r * 257;
      map[n + i] = plan.palette[i].g * 257;
      map[2 * n + i] = plan.palette[i].b * 257;
    }
    ifd.AddIntegers(kColorMap, kTiffShort, map);
  }
  return page;
}

// Writes an encoded page (strips, each at an even offset, and directory) at the end of `out`;
// `nextIFD` is the directory's next pointer. Returns the directory's offset, or -1.
int64_t PlacePage(ByteWriter& out, TiffPage& page, Progress& progress, uint32_t nextIFD) {
  const std::vector<uint8_t>& data = page.strips.Bytes();
  std::vector<int64_t> offsets;
  offsets.reserve(page.offsets.size());
  for (size_t k = 0; k < page.offsets.size(); ++k) {
    if (out.Tell() & 1) out.U8(0);
    offsets.push_back(out.Tell());
    if (!out.Write(data.data() + page.offsets[k], page.counts[k])) {
      progress.Fail(FailKind::kIo, fmtTIFF, "cannot write the file");
      return -1;
    }
  }
  page.ifd.AddIntegers(kStripOffsets, kTiffLong, offsets);
  const int64_t at = page.ifd.Write(out, 0, nextIFD);
  if (at < 0) {
    progress.Fail(FailKind::kTooLarge, fmtTIFF, "the file would exceed 4 GiB");
    return -1;
  }
  if (out.Failed()) {
    progress.Fail(FailKind::kIo, fmtTIFF, "cannot write the file");
    return -1;
  }
  return at;
}

}  // namespace

std::unique_ptr<EncodedPage> EncodePage(TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  return EncodeTiffPage(bitmap, params, progress);
}

bool InsertPage(ByteReader& existing, ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                Progress& progress) {
  const std::unique_ptr<TiffPage> page = EncodeTiffPage(bitmap, params, progress);
  if (!page) return false;
  return InsertEncodedPage(existing, out, *page, params, progress);
}

bool InsertEncodedPage(ByteReader& existing, ByteWriter& out, EncodedPage& encoded,
                       TIOParams& params, Progress& progress) {
  auto* page = dynamic_cast<TiffPage*>(&encoded);
  if (page == nullptr) return progress.Fail(FailKind::kInternal, fmtTIFF, "not a TIFF page");
  if (existing.Size() == 0) {
    // A new file: header placeholder, page, then the header pointing at the directory.
    out.Seek(0);
    out.Fill(0, 8);
    const int64_t at = PlacePage(out, *page, progress, 0);
    if (at < 0) return false;
    const int64_t end = out.Tell();
    out.Seek(0);
    out.Write("II", 2);
    out.U16LE(42);
    out.U32LE(static_cast<uint32_t>(at));
    out.Seek(end);
    if (out.Failed()) return progress.Fail(FailKind::kIo, fmtTIFF, "cannot write the file");
    params.SetImageCount(1);
    return true;
  }
  uint8_t header[8];
  ByteReader head = existing.Sub(0, existing.Size());
  if (head.Peek(header, 8) != 8 || header[0] != 'I' || header[1] != 'I') {
    return progress.Fail(FailKind::kUnsupported, fmtTIFF,
                         "pages are added to little-endian TIFF files only", 0);
  }
  if ((header[2] | header[3] << 8) != 42) {
    return progress.Fail(FailKind::kUnsupported, fmtTIFF, "pages are not added to BigTIFF files",
                         0);
  }
  // Walk the chain to the pointer of page TiffImageIndex (or the final zero pointer).
  const int index = std::max(0, params.TiffImageIndex);
  int64_t pointerPos = 4;
  uint32_t pointerValue = static_cast<uint32_t>(header[4] | header[5] << 8 | header[6] << 16 |
                                                static_cast<uint32_t>(header[7]) << 24);
  int pages = 0;
  std::vector<uint32_t> seen;
  while (pointerValue != 0 && pages < index) {
    if (std::find(seen.begin(), seen.end(), pointerValue) != seen.end()) break;
    seen.push_back(pointerValue);
    ByteReader dir = existing.Sub(0, existing.Size());
    if (!dir.Seek(pointerValue)) break;
    const uint16_t n = dir.U16LE();
    const int64_t nextPos = static_cast<int64_t>(pointerValue) + 2 + 12 * int64_t{n};
    if (n == 0 || dir.Failed() || !dir.Seek(nextPos)) break;
    const uint32_t next = dir.U32LE();
    if (dir.Failed()) break;
    ++pages;
    pointerPos = nextPos;
    pointerValue = next;
  }
  if (pages < index) {
    // The index is beyond the last page: the page goes to the end. A damaged link is cut there.
  }
  out.Seek(out.Size());
  const int64_t at = PlacePage(out, *page, progress, pages < index ? 0 : pointerValue);
  if (at < 0) return false;
  const int64_t end = out.Tell();
  out.Seek(pointerPos);
  out.U32LE(static_cast<uint32_t>(at));
  out.Seek(end);
  if (out.Failed()) return progress.Fail(FailKind::kIo, fmtTIFF, "cannot write the file");
  return true;
}

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  ByteReader none;
  return InsertPage(none, out, bitmap, params, progress);
}

}  // namespace qv::tiff
