#include "codecs/tiff.h"

#include <lcms2.h>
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
#include "codecs/tiff_codecs.h"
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
  kWhitePoint = 318,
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
    case 34925:
      return 12;
    case 50000:
      return 13;
    case 50001:
      return 14;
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
  bool isSigned = false;                    // two's complement integers, shown shifted to unsigned
  double whiteX = 0.3457, whiteY = 0.3585;  // white point (CIE xy) of L*a*b* pages: D50 unless set
  bool oldJpeg = false;                     // old-style JPEG: one interchange stream
  int64_t interchange = 0;                  // its offset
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

// What the decoded pixels are stored as before any final conversion.
struct Target {
  TImPixelFormat store = im24RGB;  // the bitmap's format while decoding
  TImPixelFormat final = im24RGB;  // the format handed out
};

// Everything the pixel decoding needs, besides the page: the page plan.
struct ReadContext {
  ByteReader* in = nullptr;
  Progress* progress = nullptr;
  TIOParams* params = nullptr;
  int64_t width = 0, height = 0;  // the image read: the page, or one tile of it
  bool wholeTile = false;         // one tile of a tiled page is read (TiffTileToRead)
  bool jpeg = false;              // JPEG-compressed chunks
  bool ycbcrRaw = false;          // uncompressed (subsampled) YCbCr chunks
  int64_t chunksAcross = 1, chunksDown = 1, chunksPerPlane = 1;
  int64_t needed = 1;          // chunks the page needs: chunks per plane × planes
  int planes = 1;              // chunks per position: spp for planar 2, else 1
  int samplesInChunk = 1;      // samples per pixel within one chunk (1 for planar 2)
  int64_t chunkRowBytes = 0;   // bytes of one row of one chunk (one plane for planar 2)
  int decodedPhotometric = 2;  // the photometric of the samples after JPEG or YCbCr decoding
  int decodedSpp = 1;          // and their samples per pixel
  Target target;
  // LenientRead: chunk data that end or break early stop the decoding there instead of failing
  // the page (`damage` says where and how many rows of the chunk were decoded).
  bool lenient = false;
  struct Damage {
    bool found = false;
    FailKind kind = FailKind::kCorrupt;
    std::string what;
    int64_t offset = -1;
    int64_t rows = 0;  // rows (or rows of YCbCr blocks) of the chunk decoded before it
  } damage;
  // Read leniently, a page whose chunks hold less data than the image needs (their byte counts
  // too small) is taken all the same; this says so when no damaged chunk says more.
  std::string shortData;

  bool Fail(FailKind kind, std::string_view what, int64_t offset = -1) {
    return progress->Fail(kind, fmtTIFF, what, offset);
  }
  // Chunk data that end or break early after `rows` good rows: the page fails, unless lenient.
  bool DataFault(FailKind kind, std::string_view what, int64_t offset, int64_t rows) {
    if (!lenient) return Fail(kind, what, offset);
    damage = Damage{true, kind, std::string(what), offset, rows};
    return false;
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
    return c.DataFault(FailKind::kTruncated,
                       (page.tiled ? "tile " : "strip ") + std::to_string(index) +
                           " lies beyond the end of the file",
                       offset, 0);
  }
  int64_t count = page.counts.empty() ? 0 : page.counts[static_cast<size_t>(index)];
  if (count <= 0) count = size - offset;
  if (page.compression == 1) count = std::max(count, minBytes);
  if (count > size - offset) {
    // Read leniently, the part that is there is taken (and the chunk marked cut off after it).
    if (page.compression == 1 && size - offset < minBytes && !c.lenient) {
      return c.Fail(FailKind::kTruncated,
                    (page.tiled ? "tile " : "strip ") + std::to_string(index) + " cut off", offset);
    }
    count = size - offset;
  }
  if (!c.in->Seek(offset) || !c.in->ReadBytes(raw, count)) {
    return c.DataFault(FailKind::kTruncated, "cannot read strip " + std::to_string(index), offset,
                       0);
  }
  if (page.fillOrder == 2 && page.compression != 2 && page.compression != 3 &&
      page.compression != 4) {
    for (uint8_t& b : raw) b = ReverseBits(b);
  }
  return true;
}

// The name of chunk `index` in messages.
std::string ChunkName(const Page& page, int64_t index) {
  return (page.tiled ? "tile " : "strip ") + std::to_string(index);
}

// LZW data through the installed decoder, row by row.
bool DecodeLzwChunk(ReadContext& c, const Page& page, int64_t index, std::vector<uint8_t>& raw,
                    int64_t rows, int64_t rowBytes, std::vector<uint8_t>& out) {
  const TImTiffLzwDecodeProc decode = c.params->TiffLzwDecoder;
  if (decode == nullptr) return c.Fail(FailKind::kInternal, "no LZW decoder is installed");
  void* state = nullptr;
  bool ok = true;
  int64_t decodedRows = 0;
  for (; decodedRows < rows; ++decodedRows) {
    // The bits were put in order already (fill order 1 from here on).
    const uint8_t* row = decode(raw.data(), raw.size(), rowBytes, &state, 1);
    if (row == nullptr) {
      ok = false;
      break;
    }
    std::memcpy(out.data() + decodedRows * rowBytes, row, static_cast<size_t>(rowBytes));
  }
  decode(nullptr, 0, 0, &state, 1);
  if (!ok) {
    return c.DataFault(FailKind::kCorrupt,
                       "LZW data of " + ChunkName(page, index) + " end or break early",
                       page.offsets[static_cast<size_t>(index)], decodedRows);
  }
  return true;
}

// Deflate data (both compression codes) through zlib.
bool InflateChunk(ReadContext& c, const Page& page, int64_t index, std::vector<uint8_t>& raw,
                  int64_t rowBytes, std::vector<uint8_t>& out) {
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
    return c.DataFault(result == Z_DATA_ERROR ? FailKind::kCorrupt : FailKind::kTruncated,
                       "Deflate data of " + ChunkName(page, index) + " end or break early",
                       page.offsets[static_cast<size_t>(index)],
                       static_cast<int64_t>(done) / rowBytes);
  }
  return true;
}

// CCITT data (compressions 2, 3 and 4). A damaged row leaves the rest of the strip white, as fax
// readers do.
void DecodeFaxChunk(const Page& page, std::vector<uint8_t>& raw, int64_t chunkWidth, int64_t rows,
                    int64_t rowBytes, std::vector<uint8_t>& out) {
  ccitt::Options options;
  options.scheme = page.compression == 2       ? ccitt::Scheme::kModifiedHuffman
                   : page.compression == 4     ? ccitt::Scheme::kGroup4
                   : (page.t4Options & 1) != 0 ? ccitt::Scheme::kGroup3_2D
                                               : ccitt::Scheme::kGroup3_1D;
  options.lsbFirst = page.fillOrder == 2;
  ccitt::Decode(raw.data(), raw.size(), out.data(), static_cast<int>(chunkWidth),
                static_cast<int>(rows), rowBytes, options);
}

// JPEG data, with the tables of the JPEGTables tag.
bool DecodeJpegChunk(ReadContext& c, const Page& page, int64_t index, std::vector<uint8_t>& raw,
                     int64_t chunkWidth, int64_t rows, std::vector<uint8_t>& out) {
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
  int rowsBeforeEnd = -1;
  if (!tiffjpeg::Decode(request, out.data(), &error, &rowsBeforeEnd)) {
    return c.DataFault(FailKind::kCorrupt, "JPEG data of " + ChunkName(page, index) + ": " + error,
                       page.offsets[static_cast<size_t>(index)], 0);
  }
  // Data that end early decode with grey blocks after them; read leniently, those rows are blank.
  if (c.lenient && rowsBeforeEnd >= 0 && rowsBeforeEnd < rows) {
    return c.DataFault(FailKind::kTruncated,
                       "JPEG data of " + ChunkName(page, index) + " end early",
                       page.offsets[static_cast<size_t>(index)], rowsBeforeEnd);
  }
  return true;
}

// LZMA, Zstandard or WebP data.
bool DecodeModernChunk(ReadContext& c, const Page& page, int64_t index, std::vector<uint8_t>& raw,
                       int64_t chunkWidth, int64_t rows, int64_t rowBytes,
                       std::vector<uint8_t>& out) {
  std::string error;
  bool ok;
  if (page.compression == 34925) {
    ok = tiffcodecs::DecodeLzma(raw.data(), raw.size(), out.data(), out.size(), &error);
  } else if (page.compression == 50000) {
    ok = tiffcodecs::DecodeZstd(raw.data(), raw.size(), out.data(), out.size(), &error);
  } else {
    ok = tiffcodecs::DecodeWebp(raw.data(), raw.size(), static_cast<int>(chunkWidth),
                                static_cast<int>(rows), c.samplesInChunk, out.data(), rowBytes,
                                &error);
  }
  if (!ok) {
    return c.DataFault(FailKind::kCorrupt, error + " in " + ChunkName(page, index),
                       page.offsets[static_cast<size_t>(index)], 0);
  }
  return true;
}

// Decompresses `raw` into `out` (exactly `rows` rows of `rowBytes`, zero-filled first).
bool Decompress(ReadContext& c, const Page& page, int64_t index, std::vector<uint8_t>& raw,
                int64_t chunkWidth, int64_t rows, int64_t rowBytes, std::vector<uint8_t>& out) {
  const int64_t need = rows * rowBytes;
  out.assign(static_cast<size_t>(need), 0);
  if (raw.empty()) return true;
  switch (page.compression) {
    case 1:
      std::memcpy(out.data(), raw.data(), static_cast<size_t>(std::min<int64_t>(need, raw.size())));
      return true;
    case 32773: {
      ByteReader r = ByteReader::FromMemory(raw.data(), raw.size());
      size_t produced = 0;
      if (!packbits::Decode(r, out.data(), out.size(), &produced)) {
        return c.DataFault(FailKind::kTruncated, ChunkName(page, index) + " cut off",
                           page.offsets[static_cast<size_t>(index)],
                           static_cast<int64_t>(produced) / rowBytes);
      }
      return true;
    }
    case 5:
      return DecodeLzwChunk(c, page, index, raw, rows, rowBytes, out);
    case 8:
    case 32946:
      return InflateChunk(c, page, index, raw, rowBytes, out);
    case 2:
    case 3:
    case 4:
      DecodeFaxChunk(page, raw, chunkWidth, rows, rowBytes, out);
      return true;
    case 7:
      return DecodeJpegChunk(c, page, index, raw, chunkWidth, rows, out);
    case 34925:
    case 50000:
    case 50001:
      return DecodeModernChunk(c, page, index, raw, chunkWidth, rows, rowBytes, out);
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
  } else if (page.predictor == 3 && page.isFloat && (page.bps == 32 || page.bps == 16)) {
    // Bytes differenced across the row, then regrouped from byte planes (most significant first).
    const int bytes = page.bps / 8;
    std::vector<uint8_t> tmp(static_cast<size_t>(rowBytes));
    const int64_t count = width * samples;
    for (int64_t y = 0; y < rows; ++y) {
      uint8_t* p = data + y * rowBytes;
      for (int64_t i = samples; i < count * bytes; ++i)
        p[i] = static_cast<uint8_t>(p[i] + p[i - samples]);
      std::memcpy(tmp.data(), p, static_cast<size_t>(count * bytes));
      for (int64_t k = 0; k < count; ++k) {
        // Host (little-endian) order.
        for (int b = 0; b < bytes; ++b)
          p[bytes * k + b] = tmp[static_cast<size_t>((bytes - 1 - b) * count + k)];
      }
    }
  }
}

// 16-bit and 32-bit samples to host (little-endian) order.
void SwapSamples(const Page& page, bool littleEndian, std::vector<uint8_t>& data) {
  if (littleEndian) return;
  if (page.bps == 16 && !(page.isFloat && page.predictor == 3)) {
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

  // `s` may be changed: associated alpha is divided out of it.
  void Put(int64_t y, int64_t x0, int64_t count, uint16_t* s) {
    uint8_t* row = bitmap_.Scanline(static_cast<int>(y));
    uint8_t* alphaRow = alpha_ != nullptr ? alpha_->Scanline(static_cast<int>(y)) : nullptr;
    const bool invert = photometric_ == 0;
    const int alphaIndex = page_.colourSamples;
    const bool hasAlpha = alphaRow != nullptr && spp_ > alphaIndex;
    if (hasAlpha && page_.associatedAlpha && photometric_ != 3) Unpremultiply(s, count);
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
          break;
        }
      }
      if (hasAlpha) alphaRow[x] = to8_[p[alphaIndex]];
    }
  }

 private:
  // Colours stored multiplied by alpha, divided out at the samples' own precision.
  void Unpremultiply(uint16_t* s, int64_t count) const {
    const int alphaIndex = page_.colourSamples;
    const uint64_t max = max_;
    for (int64_t i = 0; i < count; ++i) {
      uint16_t* p = s + i * spp_;
      const uint64_t a = p[alphaIndex];
      for (int k = 0; k < alphaIndex; ++k) {
        p[k] = static_cast<uint16_t>(a == 0 ? 0 : std::min(max, (p[k] * max + a / 2) / a));
      }
    }
  }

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
  // EXIF fields: the page's own image tags (orientation, colour tags) and its EXIF and GPS
  // directories.
  if (ifd.HasTag(34665)) {
    exif::ReadExifFields(ifd, params, nullptr);
  } else {
    exif::ReadImageFields(ifd, params);
    // The camera's and the author's tags of the page itself are what an EXIF block carries
    // elsewhere: with them (or an orientation to show it by) the page has EXIF data to pass on.
    // Layout and colour tags alone do not.
    constexpr uint16_t kCameraTags[] = {kMake, kModel, kDateTime, kArtist, kCopyright, 18246,
                                        40091, 40092,  40093,     40094,   40095};
    for (const uint16_t tag : kCameraTags) params.HasExif = params.HasExif || ifd.HasTag(tag);
    if (ifd.ReadInteger(kOrientation, 1) != 1) params.HasExif = true;
  }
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

// ---- reading: the passes ------------------------------------------------------------------------
// Read runs them in order: the directory, the page's tags, the page plan (what is refused, where
// the chunks are, what the pixels become), the chunk decoding and the finishing touches.

// The page's layout tags, with the photometric interpretation settled for bilevel and mask pages.
Page ReadPageTags(const TImTIFFIFDReader& ifd) {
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
  page.isSigned = page.sampleFormat == 2;
  const std::vector<double> white = ifd.ReadReals(kWhitePoint);
  if (white.size() == 2 && white[0] > 0 && white[1] > 0 && white[0] + white[1] < 1) {
    page.whiteX = white[0], page.whiteY = white[1];
  }
  // A one-bit page said to be RGB is a bilevel page.
  if (page.spp == 1 && page.bps == 1 && page.photometric == 2) {
    page.photometric = page.compression >= 2 && page.compression <= 4 ? 0 : 1;
  }
  if (page.photometric == 4) page.photometric = 0;  // a transparency mask: 0 transparent
  page.colourSamples = ColourSamplesOf(page.photometric, page.spp);
  if (page.photometric == 5 && page.spp > 4) page.colourSamples = 4;
  return page;
}

// The number of components of the JPEG stream at `offset` (from its frame header), or 0.
int JpegComponentsAt(const ByteReader& in, int64_t offset) {
  ByteReader r = in.Sub(offset, in.Size() - offset);
  if (r.U16BE() != 0xFFD8) return 0;
  for (int markers = 0; markers < 1000 && !r.Failed(); ++markers) {
    if (r.U8() != 0xFF) return 0;
    uint8_t marker = r.U8();
    while (marker == 0xFF && !r.Failed()) marker = r.U8();               // fill bytes
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    const uint16_t length = r.U16BE();
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      r.Skip(5);  // precision, height, width
      const int components = r.U8();
      return r.Failed() ? 0 : components;
    }
    if (marker == 0xD9 || marker == 0xDA || length < 2 || !r.Skip(length - 2)) return 0;
  }
  return 0;
}

// Old-style JPEG pages may leave out SamplesPerPixel (and the photometric interpretation): the
// frame header of their JPEG stream says how many components there are, and the components are
// grey, YCbCr or CMYK as in JPEG files.
void TakeOldJpegComponents(const ByteReader& in, const TImTIFFIFDReader& ifd, Page& page) {
  const int64_t interchange = ifd.ReadInteger(513, 0);
  if (page.compression != 6 || ifd.HasTag(kSamplesPerPixel) || interchange <= 0 ||
      interchange >= in.Size())
    return;
  const int components = JpegComponentsAt(in, interchange);
  if (components != 1 && components != 3 && components != 4) return;
  page.spp = components;
  if (!ifd.HasTag(kBitsPerSample)) page.bps = 8;
  if (!ifd.HasTag(kPhotometric)) page.photometric = components == 1 ? 1 : components == 3 ? 6 : 5;
  page.colourSamples = ColourSamplesOf(page.photometric, page.spp);
}

// The fields of `params` that describe the page: size, samples, resolution and position, the
// stored form and the page count.
void SetPageParams(const TImTIFFIFDReader& ifd, const Page& page, int pageCount,
                   TIOParams& params) {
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
}

// The colour map of a palette page in 8-bit colours (16-bit values; some writers put 8-bit values
// there), empty when there is none. Maps of up to 256 entries also go to `params`.
std::vector<TRGB> ReadPalette(const TImTIFFIFDReader& ifd, const Page& page, TIOParams& params) {
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  std::vector<TRGB> palette;
  if (page.photometric != 3 || page.bps > 16) return palette;
  const std::vector<int64_t> map = ifd.ReadIntegers(kColorMap);
  const size_t n = size_t{1} << page.bps;
  if (map.size() < 3 * n) return palette;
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
  return palette;
}

// Old-style JPEG: the page as one JPEG interchange stream (tags 513 and 514), read like a page of
// one JPEG strip.
bool DetectOldJpeg(const ByteReader& in, const TImTIFFIFDReader& ifd, Page& page,
                   Progress& progress) {
  const int64_t interchange = ifd.ReadInteger(513, 0);
  if (page.compression == 6 || (interchange > 0 && ifd.ReadInteger(512, 1) < 2 &&
                                page.compression != 5 && page.compression != 7)) {
    if (interchange <= 0 || interchange >= in.Size()) {
      return progress.Fail(FailKind::kUnsupported, fmtTIFF,
                           "old-style JPEG data without an interchange stream");
    }
    page.oldJpeg = true;
    page.interchange = interchange;
    page.compression = 7;
    page.planar = 1;
    page.jpegTables.clear();
  }
  return true;
}

// Refuses sample sizes, sample counts and photometric interpretations there is no path for.
bool CheckSamples(const Page& page, const std::vector<TRGB>& palette, Progress& progress) {
  const bool bitsOk = page.isFloat ? page.bps == 32 || page.bps == 16
                                   : (page.bps >= 1 && page.bps <= 16) || page.bps == 32;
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
  return true;
}

// The subsampling and colour tags of a YCbCr page; uncompressed YCbCr data is read in the common
// 8-bit chunky layouts only.
bool ReadYCbCrTags(const TImTIFFIFDReader& ifd, Page& page, bool ycbcrRaw, Progress& progress) {
  const std::vector<int64_t> sub = ifd.ReadIntegers(kYCbCrSubsampling);
  page.subH = sub.size() >= 1 && sub[0] > 0 ? static_cast<int>(sub[0]) : 2;
  page.subV = sub.size() >= 2 && sub[1] > 0 ? static_cast<int>(sub[1]) : 2;
  const std::vector<double> coef = ifd.ReadReals(kYCbCrCoefficients);
  if (coef.size() == 3 && coef[1] > 0) {
    page.lumaRed = coef[0], page.lumaGreen = coef[1], page.lumaBlue = coef[2];
  }
  const std::vector<double> ref = ifd.ReadReals(kReferenceBlackWhite);
  if (ref.size() == 6) std::copy(ref.begin(), ref.end(), page.refBW);
  if (ycbcrRaw && (page.bps != 8 || page.planar != 1 || page.spp != 3 ||
                   (page.subH != 1 && page.subH != 2 && page.subH != 4) ||
                   (page.subV != 1 && page.subV != 2 && page.subV != 4))) {
    return progress.Fail(FailKind::kUnsupported, fmtTIFF, "this YCbCr layout");
  }
  return true;
}

// Alpha: the first extra sample, or the fourth sample of RGB / second of grey without the tag.
void FindAlpha(Page& page) {
  if (page.spp <= page.colourSamples) return;
  const int64_t kind = page.extraSamples.empty() ? 2 : page.extraSamples[0];
  page.hasAlpha =
      (page.photometric == 2 && page.spp >= 4) || page.spp == 2 || !page.extraSamples.empty();
  page.hasAlpha =
      page.hasAlpha && (kind == 1 || kind == 2 || page.extraSamples.empty() || page.spp == 4);
  page.associatedAlpha = kind == 1;
}

// Settles the sample layout of the page (JPEG, planes, YCbCr, alpha) and refuses what cannot be
// decoded.
bool SettleSamples(ByteReader& in, const TImTIFFIFDReader& ifd, const std::vector<TRGB>& palette,
                   Page& page, Progress& progress) {
  if (!DetectOldJpeg(in, ifd, page, progress)) return false;
  if (page.compression == 7) page.bps = 8;  // JPEG data decode to 8 bits whatever the tags say
  if (!CheckSamples(page, palette, progress)) return false;
  if (page.planar != 1 && page.planar != 2) page.planar = 1;
  if (page.spp == 1) page.planar = 1;
  const bool ycbcrRaw = page.photometric == 6 && page.compression != 7;
  if (page.photometric == 6 && !ReadYCbCrTags(ifd, page, ycbcrRaw, progress)) return false;
  if (page.compression == 7 && page.planar != 1) {
    return progress.Fail(FailKind::kUnsupported, fmtTIFF, "JPEG data in separate planes");
  }
  if (page.compression == 50001 &&
      (page.bps != 8 || page.planar != 1 || (page.spp != 3 && page.spp != 4))) {
    return progress.Fail(FailKind::kUnsupported, fmtTIFF, "WebP data other than 8-bit RGB(A)");
  }
  if (!page.oldJpeg) ifd.ReadRawBytes(kJpegTables, page.jpegTables);
  FindAlpha(page);
  return true;
}

// Where the page's data is: the chunk size and the offsets and byte counts of its strips or tiles.
bool ReadChunkPlaces(const ByteReader& in, const TImTIFFIFDReader& ifd, Page& page,
                     Progress& progress) {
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
  if (page.oldJpeg) {
    const int64_t length = ifd.ReadInteger(514, 0);
    page.tiled = false;
    page.chunkWidth = page.width;
    page.chunkHeight = page.height;
    page.offsets = {page.interchange};
    page.counts = {length > 0 ? length : in.Size() - page.interchange};
  }
  if (page.offsets.empty()) {
    return progress.Fail(FailKind::kCorrupt, fmtTIFF,
                         page.tiled ? "no tile offsets" : "no strip offsets");
  }
  return true;
}

// The chunk grid: chunks across and down, planes, the bytes of a decoded chunk row, and the part
// of the page read (all of it, or one tile).
bool PlanChunks(const Page& page, ReadContext& c) {
  c.wholeTile = page.tiled && c.params->TiffTileToRead >= 0;
  c.width = c.wholeTile ? page.chunkWidth : page.width;
  c.height = c.wholeTile ? page.chunkHeight : page.height;
  c.jpeg = page.compression == 7;
  c.ycbcrRaw = page.photometric == 6 && !c.jpeg;
  c.chunksAcross = (page.width + page.chunkWidth - 1) / page.chunkWidth;
  c.chunksDown = (page.height + page.chunkHeight - 1) / page.chunkHeight;
  if (!CheckedMul(c.chunksAcross, c.chunksDown, &c.chunksPerPlane))
    return c.Fail(FailKind::kCorrupt, "too many tiles");
  c.planes = page.planar == 2 ? page.spp : 1;
  c.samplesInChunk = page.planar == 2 ? 1 : page.spp;
  c.needed = c.chunksPerPlane * c.planes;
  const char* what = page.tiled ? "tile" : "strip";
  if (static_cast<int64_t>(page.offsets.size()) < c.needed) {
    return c.Fail(FailKind::kCorrupt,
                  std::string(what) + " " + std::to_string(page.offsets.size()) +
                      " is missing: the page needs " + std::to_string(c.needed));
  }
  if (!page.counts.empty() && static_cast<int64_t>(page.counts.size()) < c.needed) {
    return c.Fail(FailKind::kCorrupt, std::string("the byte count of ") + what + " " +
                                          std::to_string(page.counts.size()) + " is missing");
  }
  if (c.ycbcrRaw) {
    const int64_t blocks = ((page.chunkWidth + page.subH - 1) / page.subH);
    c.chunkRowBytes = blocks * (page.subH * page.subV + 2);  // one row of blocks
  } else {
    c.chunkRowBytes = RowLength(page.chunkWidth, page.bps * c.samplesInChunk, 8);
  }
  if (c.chunkRowBytes <= 0) return c.Fail(FailKind::kTooLarge, "rows too long");
  // After JPEG or YCbCr conversion the samples are 8-bit RGB.
  c.decodedPhotometric = (c.jpeg && page.photometric == 6) || c.ycbcrRaw ? 2 : page.photometric;
  c.decodedSpp = c.ycbcrRaw ? 3 : page.spp;
  return true;
}

// The pixel format the page is decoded into, and the one handed out.
Target ChooseTarget(const Page& page, bool native, bool jpeg) {
  const bool grey = page.photometric == 0 || page.photometric == 1;
  if (page.bps == 1 && page.colourSamples == 1 && page.photometric != 3) return {im1g, im1g};
  if (native && page.bps == 8 && page.colourSamples == 1 && page.photometric == 3)
    return {im8p, im8p};
  if (native && page.bps == 8 && grey && !page.isFloat) return {im8g, im8g};
  if (native && grey && !page.isFloat && (page.bps == 16 || (page.bps == 12 && page.spp == 1)))
    return {im16g, im16g};
  if (grey && page.isFloat) return {im32f, native ? im32f : im24RGB};
  if (native && page.photometric == 5 && page.colourSamples == 4 &&
      (page.bps == 8 || page.bps == 16))
    return {imCMYK, imCMYK};
  if (native && page.bps == 16 && page.photometric == 2 && !page.isFloat) return {imRGB48, imRGB48};
  if (page.photometric == 5) return {imCMYK, im24RGB};  // converted by the buffer's colour rules
  if (page.photometric >= 8 && !jpeg) return {imCIELab, im24RGB};
  return {im24RGB, im24RGB};
}

// Refuses pages whose chunks are out of proportion to the image, or whose data cannot hold it:
// at least what the compression can squeeze it to must be there.
bool CheckDataSize(const ByteReader& in, const Page& page, ReadContext& c) {
  int64_t chunkBytes = 0;
  if (!CheckedMul(c.chunkRowBytes, page.chunkHeight, &chunkBytes) ||
      (page.tiled &&
       chunkBytes > std::max<int64_t>(int64_t{1} << 24, 8 * c.chunkRowBytes / page.chunkWidth *
                                                            c.width * c.height))) {
    return c.Fail(FailKind::kTooLarge, "tiles too large for the image");
  }
  int64_t available = 0;
  for (int64_t i = 0; i < c.needed; ++i) {
    const int64_t off = page.offsets[static_cast<size_t>(i)];
    if (off <= 0 || off >= in.Size()) continue;
    const int64_t cnt = page.counts.empty()
                            ? in.Size() - off
                            : std::min(page.counts[static_cast<size_t>(i)], in.Size() - off);
    if (cnt > 0) available += cnt;
  }
  int64_t raw = 0;
  CheckedMul(chunkBytes, c.needed, &raw);
  int64_t minimum;
  switch (page.compression) {
    case 1:
      minimum = c.wholeTile ? 0 : raw / 2;  // strips may be shorter than their rows at the end
      break;
    case 2:
    case 3:
    case 4:
      minimum = c.height / 64;
      break;
    case 32773:
      minimum = raw / 130;
      break;
    case 34925:
    case 50000:
    case 50001:
      minimum = c.needed;  // a plain area codes to a few bytes a strip
      break;
    default:
      minimum = raw / 5000;
      break;
  }
  // A file cut short, read leniently, may hold less; a sixteenth still keeps a few bytes from
  // claiming a huge picture.
  if (c.lenient && available < minimum) {
    c.shortData = "pixel data shorter than the image needs (" + std::to_string(available) + " of " +
                  std::to_string(minimum) + " bytes)";
    minimum /= 16;
  }
  return CheckDataAvailable(*c.progress, fmtTIFF, minimum, available, -1);
}

// Everything about the page that the decoding needs, decided before any pixel is read.
bool PlanPageDecoding(ByteReader& in, const TImTIFFIFDReader& ifd, const std::vector<TRGB>& palette,
                      Page& page, ReadContext& c) {
  Progress& progress = *c.progress;
  if (page.width <= 0 || page.height <= 0) {
    return progress.Fail(FailKind::kCorrupt, fmtTIFF, "the page has no width or height");
  }
  if (!SettleSamples(in, ifd, palette, page, progress)) return false;
  if (!ReadChunkPlaces(in, ifd, page, progress)) return false;
  if (!PlanChunks(page, c)) return false;
  c.target = ChooseTarget(page, c.params->NativePixelFormat, c.jpeg);
  const bool grey = page.photometric == 0 || page.photometric == 1;
  if (page.isFloat && !grey && page.photometric != 2) {
    return progress.Fail(FailKind::kUnsupported, fmtTIFF, "floating-point samples of this kind");
  }
  if (!CheckImageSize(progress, fmtTIFF, c.width, c.height, c.target.store)) return false;
  return CheckDataSize(in, page, c);
}

// Allocates the bitmap (white for bilevel pages, with the colour map for palette pages) and, for
// pages with alpha decoded to RGB, an opaque alpha channel.
bool PrepareBitmap(const Page& page, const ReadContext& c, const std::vector<TRGB>& palette,
                   TImBitmap& bitmap, std::unique_ptr<TImBitmap>& alpha) {
  const int width = static_cast<int>(c.width), height = static_cast<int>(c.height);
  if (!bitmap.Allocate(width, height, c.target.store)) {
    return c.progress->Fail(FailKind::kTooLarge, fmtTIFF, "cannot allocate the image");
  }
  if (c.target.store == im1g) {
    // Every pixel is set later; start white so chunks that are never written show white.
    for (int y = 0; y < height; ++y)
      std::memset(bitmap.Scanline(y), 0xFF, static_cast<size_t>(bitmap.RowLen()));
  }
  if (c.target.store == im8p) {
    for (size_t i = 0; i < palette.size() && i < 256; ++i)
      bitmap.SetPaletteEntry(static_cast<int>(i), palette[i]);
    bitmap.SetPaletteUsed(static_cast<int>(std::min<size_t>(palette.size(), 256)));
  }
  const TImPixelFormat store = c.target.store;
  if (page.hasAlpha && (store == im24RGB || store == imCMYK || store == im8g || store == im16g)) {
    alpha = std::make_unique<TImBitmap>();
    if (!alpha->Allocate(width, height, im8g)) {
      return c.progress->Fail(FailKind::kTooLarge, fmtTIFF, "cannot allocate the alpha channel");
    }
    alpha->Fill(255);
  }
  return true;
}

// The buffers one chunk is decoded through, kept from chunk to chunk.
struct ChunkBuffers {
  std::vector<uint8_t> raw;                   // as stored
  std::vector<std::vector<uint8_t>> decoded;  // decompressed, one per plane
  std::vector<uint8_t> rgb;                   // YCbCr chunks converted to RGB
  std::vector<uint16_t> samples;              // one row of the chunk as 16-bit samples
  std::vector<uint16_t> planeSamples;         // one row of one plane
};

// Reads, decompresses, byte-swaps and un-predicts every plane of chunk `chunk` (`rowUnits` rows,
// or rows of YCbCr blocks). Data that end or break early read leniently leave `c.damage` with the
// rows decoded (none unless the damage is in the last plane) and the planes as far as they went.
bool DecodeChunkPlanes(ReadContext& c, const Page& page, bool littleEndian, int64_t chunk,
                       int64_t rowUnits, ChunkBuffers& b) {
  for (int p = 0; p < c.planes; ++p) {
    const int64_t index = chunk + p * c.chunksPerPlane;
    std::vector<uint8_t>& plane = b.decoded[static_cast<size_t>(p)];
    const int64_t whole = rowUnits * c.chunkRowBytes;
    if (!ReadChunk(c, page, index, whole, b.raw)) return false;
    // Only a lenient read takes an uncompressed chunk that the file cuts off.
    const auto taken = static_cast<int64_t>(b.raw.size());
    bool ok = Decompress(c, page, index, b.raw, page.chunkWidth, rowUnits, c.chunkRowBytes, plane);
    if (ok && page.compression == 1 && taken > 0 && taken < whole) {
      ok = c.DataFault(FailKind::kTruncated, ChunkName(page, index) + " cut off",
                       page.offsets[static_cast<size_t>(index)], taken / c.chunkRowBytes);
    }
    if (!ok && !c.damage.found) return false;
    SwapSamples(page, littleEndian, plane);
    UndoPredictor(page, c.samplesInChunk, page.chunkWidth, rowUnits, c.chunkRowBytes, plane.data());
    if (!ok) {
      if (p + 1 < c.planes) c.damage.rows = 0;
      return false;
    }
  }
  return true;
}

// Sample `i` of a row of floating-point samples in host order: 32-bit, or 16-bit (IEEE half
// precision: 1 sign, 5 exponent and 10 fraction bits). Not-a-number and infinities give 0.
float FloatSample(const uint8_t* row, int64_t i, int bps) {
  float f;
  if (bps == 16) {
    const int h = row[2 * i] | row[2 * i + 1] << 8;
    const int exponent = (h >> 10) & 31, fraction = h & 1023;
    if (exponent == 31) return 0.0f;
    f = exponent == 0 ? std::ldexp(static_cast<float>(fraction), -24)
                      : std::ldexp(static_cast<float>(fraction + 1024), exponent - 25);
    return (h & 0x8000) != 0 ? -f : f;
  }
  std::memcpy(&f, row + 4 * i, 4);
  return std::isfinite(f) ? f : 0.0f;
}

// Float grey: copied as it is (1.0 white), inverted for white-is-zero.
void PutFloatGreyRow(const Page& page, const ReadContext& c, const uint8_t* in, int64_t cols,
                     float* out) {
  for (int64_t x = 0; x < cols; ++x) {
    const float f = FloatSample(in, x * c.samplesInChunk, page.bps);
    out[x] = page.photometric == 0 ? 1.0f - f : f;
  }
}

// The first `cols` pixels of row `y` of a decoded chunk as interleaved 16-bit samples (planes
// merged; float RGB clamped to 0 … 1 and scaled to 16 bits). `sourceRow` is a row of `source`.
uint16_t* RowSamples(const Page& page, const ReadContext& c, ChunkBuffers& b,
                     const uint8_t* sourceRow, int64_t y, int64_t cols) {
  uint16_t* samples = b.samples.data();
  if (page.isFloat) {
    for (int64_t i = 0; i < cols * c.decodedSpp; ++i) {
      const float f = FloatSample(sourceRow, i, page.bps);
      samples[i] = static_cast<uint16_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 65535));
    }
  } else if (c.planes == 1) {
    Unpack(sourceRow, c.ycbcrRaw || c.jpeg ? 8 : page.bps, cols * c.decodedSpp, samples);
  } else {
    for (int p = 0; p < c.planes; ++p) {
      Unpack(b.decoded[static_cast<size_t>(p)].data() + y * c.chunkRowBytes, page.bps, cols,
             b.planeSamples.data());
      for (int64_t x = 0; x < cols; ++x)
        samples[x * c.planes + p] = b.planeSamples[static_cast<size_t>(x)];
    }
  }
  if (page.isSigned && !page.isFloat && page.bps > 1 && !c.jpeg && !c.ycbcrRaw) {
    // Two's complement shifted by half the range: the lowest value black, zero mid-grey.
    const auto signBit = static_cast<uint16_t>(1u << (std::min(page.bps, 16) - 1));
    for (int64_t i = 0; i < cols * c.decodedSpp; ++i) samples[i] ^= signBit;
  }
  return samples;
}

// Makes the rectangle white in the decoding's pixel format (a palette page takes its entry nearest
// to white), and transparent where there is an alpha channel.
void FillBlank(const ReadContext& c, const std::vector<TRGB>& palette, TImBitmap& bitmap,
               TImBitmap* alpha, int64_t x0, int64_t y0, int64_t width, int64_t height) {
  const TImPixelFormat store = c.target.store;
  const int bytes = bitmap.BitCount() / 8;
  uint8_t white[16] = {};
  int index = 0;  // of the lightest palette entry
  for (size_t i = 0, lightest = 0; i < palette.size() && i < 256; ++i) {
    const size_t sum = size_t{palette[i].r} + palette[i].g + palette[i].b;
    if (sum > lightest) lightest = sum, index = static_cast<int>(i);
  }
  if (store == im32f) {
    const float one = 1.0f;
    std::memcpy(white, &one, 4);
  } else if (store == imCIELab) {
    white[0] = 255, white[1] = white[2] = 128;
  } else if (store == im8p) {
    white[0] = static_cast<uint8_t>(index);
  } else if (store != imCMYK) {
    std::memset(white, 0xFF, sizeof white);  // grey, RGB: full; CMYK: no ink
  }
  for (int64_t y = y0; y < y0 + height; ++y) {
    uint8_t* row = bitmap.Scanline(static_cast<int>(y));
    for (int64_t x = x0; x < x0 + width; ++x) {
      if (store == im1g) {
        row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else {
        std::memcpy(row + x * bytes, white, static_cast<size_t>(bytes));
      }
    }
    if (alpha != nullptr) {
      std::memset(alpha->Scanline(static_cast<int>(y)) + x0, 0, static_cast<size_t>(width));
    }
  }
}

// After a damaged chunk at (x0, y0), `cols` wide, `rows` high on the image, of which `done` rows
// were decoded: everything not decoded is made blank and the read warns which rows are.
void BlankAfterDamage(ReadContext& c, const std::vector<TRGB>& palette, TImBitmap& bitmap,
                      TImBitmap* alpha, int64_t x0, int64_t y0, int64_t cols, int64_t rows,
                      int64_t done) {
  // The rest of the damaged chunk, the chunks beside it to the right, and every row below.
  FillBlank(c, palette, bitmap, alpha, x0, y0 + done, cols, rows - done);
  FillBlank(c, palette, bitmap, alpha, x0 + cols, y0, c.width - x0 - cols, rows);
  FillBlank(c, palette, bitmap, alpha, 0, y0 + rows, c.width, c.height - y0 - rows);
  const int64_t firstBlank = x0 + cols < c.width ? y0 : y0 + done;
  std::string what = c.damage.what;
  if (c.damage.offset >= 0) what += " at byte " + std::to_string(c.damage.offset);
  what += ": ";
  if (firstBlank < c.height) {
    what += BlankRowsText(static_cast<int>(firstBlank), static_cast<int>(c.height - firstBlank),
                          static_cast<int>(c.height));
  } else {
    what += "every row was read";
  }
  c.progress->Warn(c.damage.kind, fmtTIFF, what);
}

// Decodes every chunk of the page (or the one tile asked for) into the bitmap and alpha channel.
bool DecodeChunks(ReadContext& c, const Page& page, bool littleEndian,
                  const std::vector<TRGB>& palette, TImBitmap& bitmap, TImBitmap* alpha) {
  RowWriter writer(page, c.decodedPhotometric, page.bps == 32 ? 16 : page.bps, c.decodedSpp,
                   c.target, bitmap, alpha, palette);
  ChunkBuffers b;
  b.decoded.resize(static_cast<size_t>(c.planes));
  b.samples.resize(static_cast<size_t>(page.chunkWidth * c.decodedSpp));
  b.planeSamples.resize(static_cast<size_t>(page.chunkWidth));
  Progress& progress = *c.progress;
  progress.SetUnits(c.chunksDown);

  const int64_t firstChunk =
      c.wholeTile ? std::min<int64_t>(c.params->TiffTileToRead, c.chunksPerPlane - 1) : 0;
  const int64_t lastChunk = c.wholeTile ? firstChunk + 1 : c.chunksPerPlane;
  for (int64_t chunk = firstChunk; chunk < lastChunk && !progress.Aborting(); ++chunk) {
    const int64_t cx = chunk % c.chunksAcross, cy = chunk / c.chunksAcross;
    const int64_t x0 = c.wholeTile ? 0 : cx * page.chunkWidth;
    const int64_t y0 = c.wholeTile ? 0 : cy * page.chunkHeight;
    // Rows held by this chunk: a tile always holds its full size; a strip may be the last.
    const int64_t rows =
        page.tiled ? page.chunkHeight : std::min(page.chunkHeight, page.height - y0);
    const int64_t rowUnits = c.ycbcrRaw ? (rows + page.subV - 1) / page.subV : rows;
    const int64_t cols = std::min(page.chunkWidth, c.width - x0);
    const int64_t visibleRows = std::min(rows, c.height - y0);
    const bool damaged = !DecodeChunkPlanes(c, page, littleEndian, chunk, rowUnits, b);
    if (damaged && !c.damage.found) return false;
    // A damaged chunk (read leniently) gives the rows decoded before the damage.
    const int64_t goodRows =
        damaged ? std::min(visibleRows, c.damage.rows * (c.ycbcrRaw ? page.subV : 1)) : visibleRows;
    const uint8_t* source = b.decoded[0].data();
    int64_t sourceRow = c.chunkRowBytes;
    if (c.ycbcrRaw) {
      YCbCrToRgb(page, b.decoded[0].data(), page.chunkWidth, rows, b.rgb);
      source = b.rgb.data();
      sourceRow = page.chunkWidth * 3;
    }
    for (int64_t y = 0; y < goodRows; ++y) {
      if (c.target.store == im32f) {
        auto* out = reinterpret_cast<float*>(bitmap.Scanline(static_cast<int>(y0 + y)));
        PutFloatGreyRow(page, c, source + y * sourceRow, cols, out + x0);
        continue;
      }
      writer.Put(y0 + y, x0, cols, RowSamples(page, c, b, source + y * sourceRow, y, cols));
    }
    if (damaged) {
      BlankAfterDamage(c, palette, bitmap, alpha, x0, y0, cols, visibleRows, goodRows);
      break;
    }
    if (cx == c.chunksAcross - 1) progress.ReportUnits(cy + 1);
  }
  return !progress.Aborting();
}

// Stretches a float image whose values leave 0 … 1 to that range.
void NormalizeFloat(TImBitmap& bitmap) {
  const int width = bitmap.Width(), height = bitmap.Height();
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

// CIE L*a*b* colours (as held in imCIELab: L 0 … 255 for 0 … 100, a and b offset by 128),
// relative to the page's white point, to sRGB through LittleCMS: to XYZ under that white, adapted
// to D50 (Bradford), then through the sRGB profile.
bool LabToSrgb(const Page& page, TImBitmap& bitmap) {
  const cmsCIExyY whiteXyY{page.whiteX, page.whiteY, 1.0};
  cmsCIEXYZ white;
  cmsxyY2XYZ(&white, &whiteXyY);
  // The adaptation is linear: its matrix from the adapted unit vectors.
  double adapt[3][3];
  const cmsCIEXYZ units[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 3; ++k) {
    cmsCIEXYZ column;
    if (!cmsAdaptToIlluminant(&column, &white, cmsD50_XYZ(), &units[k])) return false;
    adapt[0][k] = column.X, adapt[1][k] = column.Y, adapt[2][k] = column.Z;
  }
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = nullptr;
  if (xyz != nullptr && srgb != nullptr) {
    transform = cmsCreateTransform(xyz, TYPE_XYZ_DBL, srgb, TYPE_BGR_8,
                                   INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  }
  if (xyz != nullptr) cmsCloseProfile(xyz);
  if (srgb != nullptr) cmsCloseProfile(srgb);
  if (transform == nullptr) return false;
  TImBitmap rgb;
  const int width = bitmap.Width();
  const bool ok = rgb.Allocate(width, bitmap.Height(), im24RGB);
  std::vector<cmsCIEXYZ> row(static_cast<size_t>(width));
  for (int y = 0; ok && y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.Scanline(y);
    for (int x = 0; x < width; ++x, p += 3) {
      const cmsCIELab lab{p[0] * 100.0 / 255, p[1] - 128.0, p[2] - 128.0};
      cmsCIEXYZ v;
      cmsLab2XYZ(&white, &v, &lab);
      row[static_cast<size_t>(x)] = {adapt[0][0] * v.X + adapt[0][1] * v.Y + adapt[0][2] * v.Z,
                                     adapt[1][0] * v.X + adapt[1][1] * v.Y + adapt[1][2] * v.Z,
                                     adapt[2][0] * v.X + adapt[2][1] * v.Y + adapt[2][2] * v.Z};
    }
    cmsDoTransform(transform, row.data(), rgb.Scanline(y), static_cast<cmsUInt32Number>(width));
  }
  cmsDeleteTransform(transform);
  if (ok) bitmap.TakePixelsFrom(rgb);
  return ok;
}

// After decoding: the alpha channel attached, float images normalised, the pixel format handed
// out, the page turned upright when asked.
bool FinishPage(const Page& page, const ReadContext& c, std::unique_ptr<TImBitmap> alpha,
                TImBitmap& bitmap, TIOParams& params) {
  if (c.target.store == imCIELab && c.target.final == im24RGB) {
    if (!LabToSrgb(page, bitmap))
      return c.progress->Fail(FailKind::kInternal, fmtTIFF, "cannot convert the L*a*b* colours");
  }
  if (alpha) bitmap.ReplaceAlphaChannel(std::move(alpha));
  if (c.target.store == im32f && params.TiffNormalizeFloat) NormalizeFloat(bitmap);
  if (c.target.final != bitmap.PixelFormat()) bitmap.ConvertTo(c.target.final);
  if (params.TiffAdjustOrientation && page.orientation >= 2 && page.orientation <= 8) {
    if (!ApplyExifOrientation(bitmap, page.orientation))
      return c.progress->Fail(FailKind::kTooLarge, fmtTIFF, "cannot turn the image upright");
    params.TiffOrientation = 1;
    params.ExifOrientation = 1;  // upright now: the orientation tag is not passed on
  }
  params.Width = bitmap.Width();
  params.Height = bitmap.Height();
  bitmap.Changed();
  return true;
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
  Page page = ReadPageTags(ifd);
  TakeOldJpegComponents(in, ifd, page);
  SetPageParams(ifd, page, pageCount, params);
  const std::vector<TRGB> palette = ReadPalette(ifd, page, params);
  ReadMetadata(ifd, params, paramsOnly ? nullptr : &bitmap);
  if (paramsOnly) return true;

  ReadContext c;
  c.in = &in;
  c.progress = &progress;
  c.params = &params;
  c.lenient = params.LenientRead;
  if (!PlanPageDecoding(in, ifd, palette, page, c)) return false;
  std::unique_ptr<TImBitmap> alpha;
  if (!PrepareBitmap(page, c, palette, bitmap, alpha)) return false;
  if (!DecodeChunks(c, page, ifd.LittleEndian(), palette, bitmap, alpha.get())) return false;
  if (!c.shortData.empty()) progress.Warn(FailKind::kTruncated, fmtTIFF, c.shortData);
  return FinishPage(page, c, std::move(alpha), bitmap, params);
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
  bool dither = false;  // a palette the writer builds takes the pixels by error diffusion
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
      palette_ = std::make_unique<WriterPalette>(
          *indexImage_, std::min(1 << std::min(plan.bits, 8), 256), plan.dither);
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
      case RowKind::kIndexed:
        MakeIndexed(y, src, out);
        break;
      case RowKind::kGrey8:
      case RowKind::kGrey16:
      case RowKind::kFloat:
      case RowKind::kRgb48:
        std::memcpy(out, src, static_cast<size_t>(plan_.rowBytes));
        break;
      case RowKind::kRgb:
        MakeRgb(src, alpha, out);
        break;
      case RowKind::kCmyk:
        MakeCmyk(src, alpha, out);
        break;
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
  // Palette indices, or grey levels on the ramp the file states: level i means
  // i × 255 ÷ (2^bits − 1); 16-bit levels are the 8-bit ones × 257.
  void MakeIndexed(int y, const uint8_t* src, uint8_t* out) {
    const int w = image_.Width();
    if (plan_.photometric == 3) {
      palette_->IndexRow(*indexImage_, y, indices_.data());
    } else {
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
  }

  // Red, green, blue (and alpha), or with the predictor each sample less the same sample of the
  // pixel before, straight from the held row.
  void MakeRgb(const uint8_t* src, const uint8_t* alpha, uint8_t* out) const {
    const int w = image_.Width();
    if (alpha != nullptr) {
      for (int x = 0; x < w; ++x) {
        uint8_t* q = out + 4 * x;
        q[0] = src[3 * x + 2];
        q[1] = src[3 * x + 1];
        q[2] = src[3 * x];
        q[3] = alpha[x];
      }
    } else if (plan_.predictor) {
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
  }

  // Inks as stored in TIFF (0 = no ink), through the buffer's CMYK rule for RGB images (and
  // alpha).
  void MakeCmyk(const uint8_t* src, const uint8_t* alpha, uint8_t* out) {
    const int w = image_.Width();
    const uint8_t* cmyk = src;
    if (image_.PixelFormat() != imCMYK) {
      cmyk_.resize(static_cast<size_t>(w) * 4);
      BGRToRow(imCMYK, src, cmyk_.data(), w, context_);
      cmyk = cmyk_.data();
    }
    const int step = alpha != nullptr ? 5 : 4;
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 4; ++k) out[step * x + k] = static_cast<uint8_t>(255 - cmyk[4 * x + k]);
      if (alpha != nullptr) out[step * x + 4] = alpha[x];
    }
  }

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

// Where the coded strips of a page go: a memory writer (from position 0), with each strip's
// offset in it and byte count.
struct StripSink {
  ByteWriter& out;
  std::vector<int64_t>& offsets;
  std::vector<int64_t>& counts;
  Progress& progress;

  bool WriteFailed() { return progress.Fail(FailKind::kIo, fmtTIFF, "cannot write the file"); }
  // A whole strip.
  bool Put(const std::vector<uint8_t>& bytes) {
    offsets.push_back(out.Tell());
    if (!out.Write(bytes.data(), static_cast<int64_t>(bytes.size()))) return WriteFailed();
    counts.push_back(static_cast<int64_t>(bytes.size()));
    return true;
  }
};

// One strip: the whole page as one JPEG stream.
bool WriteJpegStrip(StripSink& sink, const TImBitmap& image, const WritePlan& plan, RowMaker& maker,
                    const TIOParams& params) {
  const int height = image.Height(), width = image.Width();
  Progress& progress = sink.progress;
  const int components = plan.samples;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * components);
  for (int y = 0; y < height && !progress.Aborting(); ++y) {
    maker.Make(y, pixels.data() + static_cast<size_t>(y) * width * components);
  }
  if (progress.Aborting()) return false;
  std::vector<uint8_t> coded;
  std::string error;
  if (!tiffjpeg::Encode(pixels.data(), width, height, components, plan.photometric == 6,
                        params.TiffJpegQuality, coded, &error)) {
    return progress.Fail(FailKind::kInternal, fmtTIFF, "JPEG encoding failed: " + error);
  }
  if (!sink.Put(coded)) return false;
  progress.ReportUnits(height);
  return true;
}

// One strip, deflated as the rows come and written as the output fills.
bool WriteDeflateStrip(StripSink& sink, const TImBitmap& image, const WritePlan& plan,
                       RowMaker& maker, const TIOParams& params) {
  Progress& progress = sink.progress;
  z_stream z{};
  if (deflateInit2(&z, ZipLevel(params.TiffZipLevel), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return progress.Fail(FailKind::kInternal, fmtTIFF, "cannot start deflate");
  sink.offsets.push_back(sink.out.Tell());
  const int64_t start = sink.out.Tell();
  std::vector<uint8_t> row(static_cast<size_t>(plan.rowBytes));
  std::vector<uint8_t> buffer(1 << 16);
  bool ok = true;
  auto pump = [&](int flush) {
    int result;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      result = deflate(&z, flush);
      const size_t produced = buffer.size() - z.avail_out;
      if (produced > 0 && !sink.out.Write(buffer.data(), static_cast<int64_t>(produced)))
        ok = false;
    } while (z.avail_out == 0 && ok);
    return result;
  };
  for (int y = 0; y < image.Height() && ok && !progress.Aborting(); ++y) {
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
  if (!ok) return sink.WriteFailed();
  if (progress.Aborting()) return false;
  sink.counts.push_back(sink.out.Tell() - start);
  return true;
}

// Codes the strips of the row-by-row compressions (none, CCITT, LZW, PackBits). Strips are
// independent: one coder serves several threads at once.
class StripCoder {
 public:
  StripCoder(const WritePlan& plan, const TIOParams& params, int width)
      : plan_(plan), width_(width), effort_(params.TiffZipLevel), lzw_(params.TiffLzwEncoder) {
    fax_.scheme = plan.compression == 1   ? ccitt::Scheme::kModifiedHuffman
                  : plan.compression == 2 ? ccitt::Scheme::kGroup3_1D
                  : plan.compression == 3 ? ccitt::Scheme::kGroup3_2D
                                          : ccitt::Scheme::kGroup4;
    fax_.k = 0;  // Group 3 2-D: one 1-D row, then 2-D rows to the end of the strip
    fax_.eol = true;
    fax_.endOfBlock = plan.compression == 4;
    fax_.lsbFirst = params.TiffFillOrder == 2;
  }

  // Codes one strip of `rows` rows into `code` (uncompressed rows are moved there). False when
  // the coder fails.
  bool Code(std::vector<uint8_t>& rawRows, int rows, std::vector<uint8_t>& code) const {
    const int64_t rowBytes = plan_.rowBytes;
    code.clear();
    switch (plan_.compression) {
      case 0:
        std::swap(code, rawRows);
        break;
      case 5: {
        void* state = nullptr;
        for (int r = 0; r < rows; ++r)
          lzw_(rawRows.data() + static_cast<size_t>(r) * rowBytes, rowBytes, &code, &state);
        lzw_(nullptr, 0, &code, &state);
        break;
      }
      case 8:
        for (int r = 0; r < rows; ++r) {
          packbits::Encode(rawRows.data() + static_cast<size_t>(r) * rowBytes,
                           static_cast<size_t>(rowBytes), code);
        }
        break;
      case 12:
        return tiffcodecs::EncodeLzma(rawRows.data(), rawRows.size(), effort_, code);
      case 13:
        return tiffcodecs::EncodeZstd(rawRows.data(), rawRows.size(), effort_, code);
      case 14:
        return tiffcodecs::EncodeWebp(rawRows.data(), width_, rows, plan_.alpha ? 4 : 3, rowBytes,
                                      code);
      default:
        ccitt::Encode(rawRows.data(), width_, rows, rowBytes, fax_, code);
        break;
    }
    return true;
  }

 private:
  const WritePlan& plan_;
  int width_;
  int effort_;  // TiffZipLevel
  TImTiffLzwEncodeProc lzw_;
  ccitt::Options fax_;
};

// A batch of strips on their way out: their rows, then their codes.
struct StripBatch {
  std::vector<std::vector<uint8_t>> rows;   // the rows of each strip, as made
  std::vector<std::vector<uint8_t>> codes;  // each strip coded
  std::vector<int> rowCounts;               // rows in each strip
};

// Codes strips 0 … n - 1 of the batch on up to `workers` threads. False when memory ran out or a
// coder failed.
bool CodeBatch(const StripCoder& coder, StripBatch& batch, int64_t n, int workers) {
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (int64_t k = next++; k < n; k = next++) {
      const auto i = static_cast<size_t>(k);
      try {
        if (!coder.Code(batch.rows[i], batch.rowCounts[i], batch.codes[i])) failed = true;
      } catch (...) {
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < std::min<int64_t>(workers, n); ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return !failed;
}

// Strips of about half a megabyte (or TiffStripCount of them), coded row by row. Rows are made in
// order on this thread, a batch of strips at a time; the batch is coded by up to four threads and
// written in order.
bool WriteCodedStrips(StripSink& sink, const TImBitmap& image, const WritePlan& plan,
                      RowMaker& maker, const TIOParams& params, int64_t* rowsPerStrip) {
  const int height = image.Height();
  Progress& progress = sink.progress;
  int64_t strips = params.TiffStripCount;
  if (strips <= 0) strips = std::max<int64_t>(int64_t{height} * plan.rowBytes / 524288, 1);
  if (plan.compression == 14) {
    strips = std::max<int64_t>(strips,
                               (height + tiffcodecs::kWebpMaxSide - 1) / tiffcodecs::kWebpMaxSide);
  }
  strips = std::min<int64_t>(strips, height);
  const int64_t rps = height / strips;
  *rowsPerStrip = rps;
  const int64_t stripCount = (height + rps - 1) / rps;
  const StripCoder coder(plan, params, image.Width());
  const int workers = plan.compression == 0
                          ? 1
                          : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
  const int64_t batchSize = workers > 1 ? int64_t{workers} * 2 : 1;
  StripBatch batch;
  batch.rows.resize(static_cast<size_t>(batchSize));
  batch.codes.resize(static_cast<size_t>(batchSize));
  batch.rowCounts.resize(static_cast<size_t>(batchSize));
  for (int64_t first = 0; first < stripCount; first += batchSize) {
    const int64_t n = std::min(batchSize, stripCount - first);
    for (int64_t k = 0; k < n; ++k) {
      const int y0 = static_cast<int>((first + k) * rps);
      const int rows = static_cast<int>(std::min<int64_t>(rps, height - y0));
      batch.rowCounts[static_cast<size_t>(k)] = rows;
      std::vector<uint8_t>& buffer = batch.rows[static_cast<size_t>(k)];
      buffer.resize(static_cast<size_t>(rows * plan.rowBytes));
      for (int r = 0; r < rows; ++r)
        maker.Make(y0 + r, buffer.data() + static_cast<size_t>(r) * plan.rowBytes);
      progress.ReportUnits(y0 + rows);
      if (progress.Aborting()) return false;
    }
    if (!CodeBatch(coder, batch, n, workers))
      return progress.Fail(FailKind::kTooLarge, fmtTIFF, "out of memory while coding");
    for (int64_t k = 0; k < n; ++k) {
      if (!sink.Put(batch.codes[static_cast<size_t>(k)])) return false;
    }
  }
  return !progress.Aborting();
}

// Writes the strips of the page one after another to `out` (a memory writer, from position 0);
// fills their offsets in it and their byte counts. Placing the page pads each strip to an even
// file offset.
bool WriteStrips(ByteWriter& out, const TImBitmap& image, WritePlan& plan, RowMaker& maker,
                 const TIOParams& params, Progress& progress, std::vector<int64_t>& offsets,
                 std::vector<int64_t>& counts, int64_t* rowsPerStrip) {
  StripSink sink{out, offsets, counts, progress};
  progress.SetUnits(image.Height());
  if (plan.compression == 7 || plan.compression == 9 || plan.compression == 10) {
    *rowsPerStrip = image.Height();
    if (plan.compression == 7) return WriteJpegStrip(sink, image, plan, maker, params);
    return WriteDeflateStrip(sink, image, plan, maker, params);
  }
  return WriteCodedStrips(sink, image, plan, maker, params, rowsPerStrip);
}

// The image a page is written from: the caller's bitmap until a conversion needs a copy.
struct PageImage {
  TImBitmap& bitmap;
  TImBitmap& work;
  const TImBitmap*& image;

  TImBitmap& Copy() {
    if (image != &work) {
      work.Assign(&bitmap, false);
      image = &work;
    }
    return work;
  }
};

// The stored form asked for (bits per sample, samples, photometric, compression), fitted to the
// image: the image's pixel format after any conversion, whether it goes out as palette indices or
// grey levels, and whether it has alpha worth keeping.
struct StoredForm {
  int b = 8, s = 3, p = 2, c = 0;
  TImPixelFormat fmt = im24RGB;
  bool indexed = false;
  bool hasAlpha = false;
};

// Makes a one-bit image of anything else: two-coloured images by their colours, others by
// threshold.
void MakeBilevel(PageImage& im) {
  TImBitmap bits;
  TRGB two[2];
  TImBitmap& w = im.Copy();
  if (w.HasAlphaChannel()) w.RemoveAlphaChannel(true, 0xFFFFFF);
  if (ReduceToTwoColors(w, bits, two)) {
    w.TakePixelsFrom(bits);
  } else {
    w.ConvertTo(im1g);
  }
}

// Applies the stored-form rules, in their order, to the form the parameters ask for.
StoredForm ChooseStoredForm(PageImage& im, const TIOParams& params) {
  StoredForm f;
  int &b = f.b, &s = f.s, &p = f.p, &c = f.c;
  b = params.BitsPerSample, s = params.SamplesPerPixel, p = params.TiffPhotometric;
  c = params.TiffCompression;
  if (c == 6) c = 7;  // JPEG pages are written as JPEG streams of compression 7
  if (c < 0 || c > 14 || c == 11) c = 0;
  TImPixelFormat& fmt = f.fmt;
  fmt = im.bitmap.PixelFormat();
  // Palette pictures take the colour path (a palette that fits is kept by the quantizer).
  if (fmt == imCIELab || fmt == im32RGB) {
    im.Copy().ConvertTo(im24RGB);
    fmt = im24RGB;
  }
  const bool colourFmt = fmt == im24RGB || fmt == im8p;
  f.hasAlpha = AlphaNeeded(im.bitmap);

  if (c == 7) {
    b = 8;
    if (s != 1 && s != 3) s = 3;
  }
  if (c == 14) b = 8, s = 3;  // WebP holds 8-bit RGB (and alpha) only
  if ((fmt == im1g || colourFmt) && s == 1 && b == 1) p = 1;
  if (colourFmt && s <= 2 && b == 8) {
    if (!f.hasAlpha) {
      p = 3, s = 1;
    } else {
      p = 2, s = 4, b = 8, c = 0;
    }
  }
  const bool bilevel = b == 1 && s == 1 && (p == 0 || p == 1);
  if (!bilevel && fmt == im1g) {
    im.Copy().ConvertTo(im24RGB);
    fmt = im24RGB;
  } else if (bilevel && fmt != im1g) {
    MakeBilevel(im);
    fmt = im1g;
  }
  if (!bilevel && (fmt == im24RGB || fmt == im8p || fmt == im8g) && s == 1 && (b <= 8 || b == 16) &&
      (b > 1 || p == 3)) {
    f.indexed = true;
    const bool grey = IsGreyImage(*im.image);
    p = grey ? 1 : 3;
    if (!grey && b == 16) b = 8;
    if (c != 5 && c != 8 && c != 9 && c != 12 && c != 13) c = 0;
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
  return f;
}

// What the rows are made of, from the stored form; compressions the rows cannot take fall back
// to none.
void ChooseRowKind(PageImage& im, StoredForm& f, const TIOParams& params, WritePlan& plan) {
  plan.compression = f.c;
  if (f.c >= 1 && f.c <= 4 && f.fmt != im1g) plan.compression = 0;
  if (f.c == 5 && params.TiffLzwEncoder == nullptr) plan.compression = 0;
  const int p = f.p;
  if (f.fmt == im1g) {
    plan.kind = RowKind::kBilevel;
    plan.bits = 1, plan.samples = 1;
    plan.photometric = plan.compression >= 1 && plan.compression <= 4 ? 0 : 1;
  } else if (f.indexed) {
    plan.kind = RowKind::kIndexed;
    plan.bits = f.b < 1 ? 8 : f.b;
    plan.samples = 1;
    plan.photometric = p;
  } else if (f.fmt == im8g) {
    plan.kind = RowKind::kGrey8, plan.bits = 8, plan.samples = 1, plan.photometric = 1;
  } else if (f.fmt == im16g) {
    plan.kind = RowKind::kGrey16, plan.bits = 16, plan.samples = 1, plan.photometric = 1;
  } else if (f.fmt == im32f) {
    plan.kind = RowKind::kFloat, plan.bits = 32, plan.samples = 1, plan.photometric = 1;
  } else if (f.fmt == imRGB48) {
    plan.kind = RowKind::kRgb48, plan.bits = 16, plan.samples = 3, plan.photometric = 2;
  } else if (f.fmt == imCMYK || p == 5) {
    plan.kind = RowKind::kCmyk, plan.bits = 8, plan.samples = 4, plan.photometric = 5;
  } else if (p == 7) {
    plan.kind = RowKind::kLab, plan.bits = 8, plan.samples = 3, plan.photometric = 8;
  } else {
    if (f.fmt != im24RGB) {
      im.Copy().ConvertTo(im24RGB);
      f.fmt = im24RGB;
    }
    plan.kind = RowKind::kRgb, plan.bits = 8, plan.samples = 3, plan.photometric = 2;
  }
}

// JPEG: 8-bit grey, RGB, YCbCr or CMYK only, as TiffJpegColorSpace asks; other rows are written
// uncompressed.
void FitJpeg(PageImage& im, const TIOParams& params, WritePlan& plan) {
  const int space = params.TiffJpegColorSpace;
  if (plan.kind != RowKind::kRgb && plan.kind != RowKind::kCmyk && plan.kind != RowKind::kGrey8) {
    plan.compression = 0;
    return;
  }
  if (plan.kind == RowKind::kGrey8 || space == 1) {
    if (plan.kind != RowKind::kGrey8) {
      im.Copy().ConvertTo(im8g);
      plan.kind = RowKind::kGrey8;
    }
    plan.samples = 1, plan.photometric = 1;
  } else if (space == 3 || plan.kind == RowKind::kCmyk) {
    plan.kind = RowKind::kCmyk, plan.samples = 4, plan.photometric = 5;
  } else {
    plan.kind = RowKind::kRgb, plan.samples = 3;
    plan.photometric = space == 2 ? 6 : 2;
  }
}

// WebP: every page as 8-bit RGB.
void FitWebp(PageImage& im, WritePlan& plan) {
  if (plan.kind == RowKind::kRgb) return;
  if (im.image->PixelFormat() != im24RGB) im.Copy().ConvertTo(im24RGB);
  plan.kind = RowKind::kRgb, plan.bits = 8, plan.samples = 3, plan.photometric = 2;
}

// Alpha goes into RGB and CMYK pages with no, LZW, PackBits, LZMA or Zstandard compression, and
// into WebP pages; elsewhere the picture is composed over white so that hidden colours do not
// show.
void FitAlpha(PageImage& im, bool hasAlpha, WritePlan& plan) {
  const int c = plan.compression;
  const bool alphaFits = ((plan.kind == RowKind::kRgb || plan.kind == RowKind::kCmyk) &&
                          (c == 0 || c == 5 || c == 8 || c == 12 || c == 13)) ||
                         (plan.kind == RowKind::kRgb && c == 14);
  if (hasAlpha && alphaFits) {
    plan.alpha = true;
  } else if (hasAlpha && im.image->PixelFormat() == im24RGB) {
    im.Copy().RemoveAlphaChannel(true, 0xFFFFFF);
  } else if (hasAlpha && (im.image->PixelFormat() == im8p)) {
    TImBitmap& wk = im.Copy();
    wk.ConvertTo(im24RGB);
    wk.RemoveAlphaChannel(true, 0xFFFFFF);
  }
}

// Decides the stored form of the page (and prepares the image it is made from).
bool PlanPage(TImBitmap& bitmap, TIOParams& params, TImBitmap& work, const TImBitmap*& image,
              WritePlan& plan, Progress& progress) {
  image = &bitmap;
  PageImage im{bitmap, work, image};
  StoredForm form = ChooseStoredForm(im, params);
  ChooseRowKind(im, form, params, plan);
  if (plan.compression == 7) FitJpeg(im, params, plan);
  if (plan.compression == 14) FitWebp(im, plan);
  FitAlpha(im, form.hasAlpha, plan);
  const int c = plan.compression;
  plan.predictor = (c == 5 || c == 12 || c == 13) && plan.kind == RowKind::kRgb && !plan.alpha;

  const int sampleCount = plan.samples + (plan.alpha ? 1 : 0);
  plan.rowBytes = RowLength(image->Width(), plan.bits * sampleCount, 8);
  if (plan.rowBytes <= 0) return progress.Fail(FailKind::kTooLarge, fmtTIFF, "rows too long");
  if (image->Width() > 65500 && plan.compression == 7)
    return progress.Fail(FailKind::kTooLarge, fmtTIFF, "too wide for JPEG");
  if (image->Width() > tiffcodecs::kWebpMaxSide && plan.compression == 14)
    return progress.Fail(FailKind::kTooLarge, fmtTIFF, "too wide for WebP");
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

// The tags that say what the page is and how its strips are stored (the EXIF fields first: the
// tags of the page itself replace theirs).
void AddPageTags(TImTIFFIFDWriter& ifd, const TImBitmap& image, const WritePlan& plan,
                 const TIOParams& params, const std::vector<int64_t>& counts,
                 int64_t rowsPerStrip) {
  if (params.HasExif) exif::AddExifFields(ifd, params);
  if (!params.TiffImageDescription.empty())
    ifd.AddString(kImageDescription, params.TiffImageDescription);
  ifd.AddRational(kXResolution, params.DpiX() > 0 ? params.DpiX() : 300);
  ifd.AddRational(kYResolution, params.DpiY() > 0 ? params.DpiY() : 300);
  ifd.AddInteger(kResolutionUnit, kTiffShort, 2);
  ifd.AddInteger(kImageWidth, kTiffLong, image.Width());
  ifd.AddInteger(kImageLength, kTiffLong, image.Height());
  const int sampleCount = plan.samples + (plan.alpha ? 1 : 0);
  ifd.AddIntegers(kBitsPerSample, kTiffShort,
                  std::vector<int64_t>(static_cast<size_t>(sampleCount), plan.bits));
  if (plan.kind == RowKind::kFloat) ifd.AddInteger(kSampleFormat, kTiffShort, 3);
  static const int kCodes[] = {1, 2, 3, 3, 4, 5, 7, 7, 32773, 32946, 32946, 1, 34925, 50000, 50001};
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
}

// The page's texts, profiles, metadata blocks and colour map.
void AddMetadataTags(TImTIFFIFDWriter& ifd, const TImBitmap& image, const WritePlan& plan,
                     const TIOParams& params) {
  if (!params.IptcItems.empty()) {
    // Type LONG, as readers expect it: the records padded with zeros to whole words.
    std::vector<uint8_t> records = iptc::Encode(params.IptcItems);
    records.resize((records.size() + 3) / 4 * 4, 0);
    ifd.AddBytes(kIptc, kTiffLong, records);
  }
  if (!params.Xmp().empty()) {
    ifd.AddBytes(kXmp, kTiffByte, std::vector<uint8_t>(params.Xmp().begin(), params.Xmp().end()));
  }
  // The colour profile of the pixels (the bitmap's own, else the one read with them), when it
  // describes the samples as stored: RGB for colour, palette and YCbCr pages, grey for grey ones,
  // CMYK for separated ones.
  const TImICC& profile =
      image.ImageProfile().IsValid() ? image.ImageProfile() : params.InputICCProfile;
  uint32_t space = 0;
  if (plan.photometric == 2 || plan.photometric == 3 || plan.photometric == 6) space = kIccSigRgb;
  if ((plan.photometric == 0 || plan.photometric == 1) && plan.kind != RowKind::kBilevel)
    space = kIccSigGray;
  if (plan.photometric == 5) space = kIccSigCmyk;
  if (profile.IsValid() && space != 0 && profile.ColorSpace() == space &&
      profile.Raw() != params.DefaultICCProfile.Raw()) {
    ifd.AddBytes(kIccProfile, kTiffUndefined, profile.Raw());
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
}

std::unique_ptr<TiffPage> EncodeTiffPage(TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail(FailKind::kInternal, fmtTIFF, "nothing to write: the image is empty");
    return nullptr;
  }
  TImBitmap work;
  const TImBitmap* image = nullptr;
  WritePlan plan;
  if (!PlanPage(bitmap, params, work, image, plan, progress)) return nullptr;
  plan.dither = params.Dither;
  const TImBitmap* indexImage = image;
  RowMaker maker(*image, plan, indexImage);

  auto page = std::make_unique<TiffPage>();
  std::vector<int64_t>& offsets = page->offsets;
  std::vector<int64_t>& counts = page->counts;
  int64_t rowsPerStrip = 0;
  if (!WriteStrips(page->strips, *image, plan, maker, params, progress, offsets, counts,
                   &rowsPerStrip))
    return nullptr;

  AddPageTags(page->ifd, *image, plan, params, counts, rowsPerStrip);
  AddMetadataTags(page->ifd, *image, plan, params);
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
