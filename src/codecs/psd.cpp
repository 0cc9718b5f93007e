#include "codecs/psd.h"

#include "codecs/iptc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/exif.h"
#include "codecs/jpeg.h"
#include "codecs/packbits.h"
#include "image/bitmap.h"
#include "image/color_convert.h"
#include "image/io_params.h"

namespace qv::psd {

namespace {

constexpr int kHeaderSize = 26;
constexpr int kDefaultDpi = 96;

enum Mode : int {
  kBitmap = 0,
  kGrey = 1,
  kIndexed = 2,
  kRgb = 3,
  kCmyk = 4,
  kMultichannel = 7,
  kDuotone = 8,
  kLab = 9,
};

// Image resource ids.
constexpr uint16_t kResolution = 1005;
constexpr uint16_t kIptc = 1028;
constexpr uint16_t kOldThumbnail = 1033;  // Photoshop 4: the same with blue and red swapped
constexpr uint16_t kThumbnail = 1036;
constexpr uint16_t kIcc = 1039;
constexpr uint16_t kTransparencyIndex = 1047;
constexpr uint16_t kVersionInfo = 1057;
constexpr uint16_t kExif = 1058;
constexpr uint16_t kXmp = 1060;

uint32_t U32BE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// What the reader found in the image resources.
struct Resources {
  int transparentIndex = -1;
  std::vector<uint8_t> thumbnail;  // JFIF data
  bool thumbnailBgr = false;       // the old resource: blue and red swapped
};

// Reads the image resource blocks of the section into `params`.
void ReadResources(ByteReader section, TIOParams& params, Resources& found) {
  while (section.Remaining() >= 12) {
    uint8_t signature[4];
    section.Read(signature, 4);
    if (std::memcmp(signature, "8BIM", 4) != 0) break;
    const uint16_t id = section.U16BE();
    const uint8_t nameLength = section.U8();
    section.Skip(nameLength + ((nameLength + 1) & 1));  // the name, padded to an even length
    const uint32_t length = section.U32BE();
    if (section.Failed() || length > section.Remaining()) break;
    ByteReader data = section.Take(length);
    section.Skip(length & 1);
    std::vector<uint8_t> bytes;
    data.ReadBytes(bytes, length);
    switch (id) {
      case kResolution:
        if (bytes.size() >= 16) {
          const auto dpiX = static_cast<int>(std::lround(U32BE(&bytes[0]) / 65536.0));
          const auto dpiY = static_cast<int>(std::lround(U32BE(&bytes[8]) / 65536.0));
          if (dpiX > 0) params.SetDpiX(dpiX);
          if (dpiY > 0) params.SetDpiY(dpiY);
        }
        break;
      case kIptc:
        if (params.ReadMetadata) {
          params.IptcItems.clear();
          qv::iptc::Parse(bytes, &params.IptcItems);
          params.IptcUserChanged = false;
        }
        break;
      case kThumbnail:
      case kOldThumbnail:
        // Format 1 (JFIF), then 24 more bytes of sizes before the JPEG data. The newer resource
        // wins.
        if (bytes.size() > 28 && U32BE(&bytes[0]) == 1 &&
            (id == kThumbnail || found.thumbnail.empty())) {
          found.thumbnail.assign(bytes.begin() + 28, bytes.end());
          found.thumbnailBgr = id == kOldThumbnail;
        }
        break;
      case kIcc:
        params.InputICCProfile.LoadFromBuffer(bytes.data(), bytes.size());
        break;
      case kTransparencyIndex:
        if (bytes.size() >= 2) found.transparentIndex = bytes[0] << 8 | bytes[1];
        break;
      case kVersionInfo:
        if (bytes.size() >= 5) params.PsdHasMergedData = bytes[4] != 0;
        break;
      case kExif:
        if (params.ReadMetadata && !bytes.empty()) {
          // The block is the TIFF structure of an EXIF APP1 payload without its header.
          std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
          payload.insert(payload.end(), bytes.begin(), bytes.end());
          exif::Resolution ignored;
          exif::ParseExif(payload.data(), payload.size(), params, &ignored, false);
        }
        break;
      case kXmp:
        if (params.ReadMetadata) params.SetXmp(std::string(bytes.begin(), bytes.end()));
        break;
      default:
        break;
    }
  }
}

// Pixel format of a mode and depth, or imNone when the reader does not decode that combination.
TImPixelFormat FormatOf(int mode, int depth) {
  if (depth == 1) return mode == kBitmap ? im1g : imNone;
  if (depth == 8) {
    switch (mode) {
      case kGrey:
      case kMultichannel:
      case kDuotone:
        return im8g;
      case kIndexed:
        return im8p;
      case kRgb:
        return im24RGB;
      case kCmyk:
        return imCMYK;
      case kLab:
        return imCIELab;
      default:
        return imNone;
    }
  }
  if (depth == 16) {
    switch (mode) {
      case kGrey:
      case kDuotone:
        return im16g;
      case kRgb:
        return imRGB48;
      case kCmyk:
        return imCMYK;
      case kLab:
        return imCIELab;
      default:
        return imNone;
    }
  }
  return imNone;
}

// Colour channels of a pixel format as stored in PSD; the next channel is the alpha.
int ColourChannels(TImPixelFormat format) {
  switch (format) {
    case im24RGB:
    case imRGB48:
    case imCIELab:
      return 3;
    case imCMYK:
      return 4;
    default:
      return 1;
  }
}

// Puts one decoded row of PSD channel `channel` (samples of `depth` bits, big-endian) into row
// `dst` of the bitmap.
void PutChannelRow(const uint8_t* src, uint8_t* dst, int width, int channel, int depth,
                   TImPixelFormat format) {
  switch (format) {
    case im1g:
      for (int i = 0; i < (width + 7) / 8; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
      break;
    case im8g:
    case im8p:
      std::memcpy(dst, src, static_cast<size_t>(width));
      break;
    case im16g:
      for (int x = 0; x < width; ++x) {
        dst[2 * x] = src[2 * x + 1];
        dst[2 * x + 1] = src[2 * x];
      }
      break;
    case imRGB48:
      for (int x = 0; x < width; ++x) {
        dst[6 * x + 2 * channel] = src[2 * x + 1];
        dst[6 * x + 2 * channel + 1] = src[2 * x];
      }
      break;
    default: {
      // 8-bit channels interleaved: blue, green, red for RGB; C, M, Y, K and L, a, b as stored.
      const int n = format == imCMYK ? 4 : 3;
      const int at = format == im24RGB ? 2 - channel : channel;
      const int step = depth / 8;  // 16-bit samples keep their high byte
      for (int x = 0; x < width; ++x) dst[n * x + at] = src[step * x];
      break;
    }
  }
}

bool Fail(ByteReader& in, Progress& progress, FailKind kind, std::string_view what, int64_t at) {
  return progress.Fail(kind, fmtPSD, what, in.Origin() + at);
}

// The 26-byte header.
struct PsdHeader {
  int64_t start = 0;  // position of the header
  int version = 0, channels = 0, depth = 0, mode = 0;
  uint32_t width = 0, height = 0;
  bool large = false;  // PSB: 64-bit section lengths, 32-bit row byte counts
};

// Reads the header and refuses values outside the accepted ranges; fills the size, depth and page
// count and resets what the resources may set.
bool ReadPsdHeader(ByteReader& in, PsdHeader& header, TIOParams& params, Progress& progress) {
  const int64_t start = in.Tell();
  uint8_t h[kHeaderSize];
  if (!in.Read(h, kHeaderSize))
    return Fail(in, progress, FailKind::kTruncated, "header truncated", start);
  header.start = start;
  header.version = h[4] << 8 | h[5];
  header.channels = h[12] << 8 | h[13];
  header.height = U32BE(h + 14);
  header.width = U32BE(h + 18);
  header.depth = h[22] << 8 | h[23];
  header.mode = h[24] << 8 | h[25];
  if (std::memcmp(h, "8BPS", 4) != 0 || (header.version != 1 && header.version != 2))
    return Fail(in, progress, FailKind::kCorrupt, "no 8BPS signature of version 1 or 2", start);
  if (header.channels < 1 || header.channels > 24 || header.depth < 1 || header.depth > 16 ||
      header.mode >= 10) {
    return Fail(in, progress, FailKind::kCorrupt, "header values outside the accepted ranges",
                start + 12);
  }
  header.large = header.version == 2;
  params.SetImageCount(1);
  params.Width = params.OriginalWidth =
      static_cast<int>(std::min<uint32_t>(header.width, INT32_MAX));
  params.Height = params.OriginalHeight =
      static_cast<int>(std::min<uint32_t>(header.height, INT32_MAX));
  params.BitsPerSample = header.depth;
  params.SamplesPerPixel = header.channels;
  params.SetDpiX(kDefaultDpi);
  params.SetDpiY(kDefaultDpi);
  params.PsdHasMergedData = true;
  params.PsdMergedAlpha = false;
  params.InputICCProfile.Clear();
  return true;
}

// Colour-mode data: the palette of indexed images (256 reds, greens, blues), else skipped.
bool ReadPsdModeData(ByteReader& in, TRGB (&palette)[256], TIOParams& params, Progress& progress) {
  const uint32_t modeDataLength = in.U32BE();
  const int64_t modeDataAt = in.Tell();
  std::vector<uint8_t> modeData;
  if (in.Failed() || !in.ReadBytes(modeData, modeDataLength))
    return Fail(in, progress, FailKind::kTruncated, "colour-mode data truncated", modeDataAt);
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  if (modeDataLength == 768) {
    for (int i = 0; i < 256; ++i)
      palette[i] = MakeRGB(modeData[i], modeData[256 + i], modeData[512 + i]);
    params.ColorMap.assign(palette, palette + 256);
    params.ColorMapCount = 256;
  }
  return true;
}

// Decodes the embedded JPEG thumbnail into `thumbnail` (im24RGB, at most `maxSide` a side unless
// 0); false when it cannot be decoded.
bool DecodeThumbnail(const Resources& found, TImBitmap& thumbnail, bool paramsOnly, int maxSide,
                     Progress& progress, TIOParams& thumbnailParams) {
  ByteReader data = ByteReader::FromMemory(found.thumbnail.data(), found.thumbnail.size());
  jpeg::ReadOptions options;
  options.paramsOnly = paramsOnly;
  options.metadata = false;
  options.maxSide = maxSide;
  if (!jpeg::ReadJpegStream(data, thumbnail, thumbnailParams, progress, options)) return false;
  if (paramsOnly) return true;
  thumbnail.ConvertTo(im24RGB);
  if (found.thumbnailBgr) {
    for (int y = 0; y < thumbnail.Height(); ++y) {
      uint8_t* p = thumbnail.Scanline(y);
      for (int x = 0; x < thumbnail.Width(); ++x) std::swap(p[3 * x], p[3 * x + 2]);
    }
  }
  return true;
}

// The embedded thumbnail kept as the thumbnail of the parameters (ExifThumbnail); one that cannot
// be decoded is left out without failing the read.
void KeepThumbnail(const Resources& found, TIOParams& params) {
  params.ExifThumbnail.reset();
  if (found.thumbnail.empty()) return;
  auto thumbnail = std::make_unique<TImBitmap>();
  TIOParams thumbnailParams;
  thumbnailParams.ReadMetadata = false;
  Progress progress;
  if (DecodeThumbnail(found, *thumbnail, false, exif::kMaxThumbnailSide, progress,
                      thumbnailParams)) {
    params.ExifThumbnail = std::move(thumbnail);
  }
}

// The embedded JPEG thumbnail decoded as the image.
bool ReadThumbnailAsImage(const Resources& found, TImBitmap& bitmap, TIOParams& params,
                          bool paramsOnly, Progress& progress) {
  TIOParams thumbnailParams;
  if (!DecodeThumbnail(found, bitmap, paramsOnly, 0, progress, thumbnailParams)) return false;
  params.Width = thumbnailParams.Width;
  params.Height = thumbnailParams.Height;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  return true;
}

// Layer and mask information: skipped.
bool SkipPsdLayers(ByteReader& in, bool large, Progress& progress) {
  const uint64_t layersLength = large ? in.U64BE() : in.U32BE();
  const int64_t layersAt = in.Tell();
  if (in.Failed() || layersLength > static_cast<uint64_t>(in.Remaining()))
    return Fail(in, progress, FailKind::kTruncated, "layer section truncated", layersAt);
  in.Skip(static_cast<int64_t>(layersLength));
  return true;
}

// How the composite image is stored and what it loads as.
struct CompositePlan {
  TImPixelFormat format = imNone;
  int64_t dataAt = 0;  // position of the compression code
  int compression = 0;
  int colours = 0;  // channels of the pixel format
  bool withAlpha = false;
  int used = 0;  // channels read: the colours and the alpha
  int64_t rowBytes = 0;
  std::vector<uint32_t> counts;  // PackBits: bytes of each row of each channel
};

// Reads the compression code and the row byte counts, and checks that the data of the channels
// used can be there before anything is allocated.
bool PlanComposite(ByteReader& in, const PsdHeader& header, CompositePlan& plan,
                   Progress& progress) {
  plan.format = FormatOf(header.mode, header.depth);
  if (plan.format == imNone) {
    return Fail(in, progress, FailKind::kUnsupported,
                "colour mode " + std::to_string(header.mode) + " at " +
                    std::to_string(header.depth) + " bits not supported",
                header.start + 22);
  }
  plan.dataAt = in.Tell();
  plan.compression = in.U16BE();
  if (in.Failed())
    return Fail(in, progress, FailKind::kTruncated, "image data missing", plan.dataAt);
  if (plan.compression != 0 && plan.compression != 1) {
    return Fail(in, progress, FailKind::kUnsupported,
                "compression " + std::to_string(plan.compression) + " not supported", plan.dataAt);
  }
  plan.colours = ColourChannels(plan.format);
  if (header.channels < plan.colours)
    return Fail(in, progress, FailKind::kCorrupt, "too few channels for the mode",
                header.start + 12);
  plan.withAlpha = header.channels > plan.colours && plan.format != im1g;
  plan.used = plan.colours + (plan.withAlpha ? 1 : 0);
  const uint32_t width = header.width, height = header.height;
  if (!CheckImageSize(progress, fmtPSD, width, height, plan.format)) return false;
  plan.rowBytes = (int64_t{width} * header.depth + 7) / 8;

  const int64_t rows = int64_t{header.channels} * height;
  if (plan.compression != 1) {
    return CheckDataAvailable(progress, fmtPSD, plan.rowBytes * height * plan.used, in.Remaining(),
                              in.Tell());
  }
  const int countSize = header.large ? 4 : 2;
  if (!CheckDataAvailable(progress, fmtPSD, rows * countSize, in.Remaining(), in.Tell()))
    return false;
  plan.counts.resize(static_cast<size_t>(rows));
  for (uint32_t& c : plan.counts) c = header.large ? in.U32BE() : in.U16BE();
  // The rows of the channels used must be there; each one takes at least 2 bytes per 128.
  int64_t needed = 0;
  for (int64_t i = 0; i < int64_t{plan.used} * height; ++i) {
    needed += std::max<int64_t>(plan.counts[i], (plan.rowBytes + 127) / 128 * 2);
  }
  return CheckDataAvailable(progress, fmtPSD, needed, in.Remaining(), in.Tell());
}

// Decodes the channels used one after another, row by row, into the bitmap and its alpha.
bool DecodePsdChannels(ByteReader& in, const PsdHeader& header, const CompositePlan& plan,
                       TImBitmap& bitmap, TImBitmap* alpha, Progress& progress) {
  const uint32_t width = header.width, height = header.height;
  std::vector<uint8_t> row(static_cast<size_t>(plan.rowBytes));
  progress.SetUnits(int64_t{plan.used} * height);
  int64_t rowAt = in.Tell();
  for (int c = 0; c < plan.used; ++c) {
    for (int64_t y = 0; y < height; ++y) {
      if (progress.Aborting()) return false;
      const int64_t index = int64_t{c} * height + y;
      if (plan.compression == 1) {
        ByteReader packed = in.Sub(rowAt, plan.counts[index]);
        rowAt += plan.counts[index];
        if (!packbits::Decode(packed, row.data(), row.size()))
          return Fail(in, progress, FailKind::kTruncated, "compressed row cut short",
                      packed.Origin() - in.Origin());
      } else if (!in.Read(row.data(), plan.rowBytes)) {
        return Fail(in, progress, FailKind::kTruncated, "pixel data truncated", in.Tell());
      }
      if (c < plan.colours) {
        PutChannelRow(row.data(), bitmap.Scanline(static_cast<int>(y)), static_cast<int>(width), c,
                      header.depth, plan.format);
      } else {
        uint8_t* a = alpha->Scanline(static_cast<int>(y));
        for (uint32_t x = 0; x < width; ++x) a[x] = row[x * (header.depth / 8)];
      }
      progress.ReportUnits(index + 1);
    }
  }
  return true;
}

// Pixels of an indexed image equal to the transparency index become transparent.
bool ApplyTransparencyIndex(ByteReader& in, TImBitmap& bitmap, int index, int64_t dataAt,
                            TImBitmap*& alpha, Progress& progress) {
  alpha = bitmap.AlphaChannel();
  if (alpha == nullptr)
    return Fail(in, progress, FailKind::kTooLarge, "cannot allocate the alpha channel", dataAt);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.Scanline(y);
    uint8_t* a = alpha->Scanline(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      if (p[x] == index) a[x] = 0;
    }
  }
  return true;
}

// Pixel pass: the composite image into the bitmap, in the pixel format of its mode.
bool ReadPsdComposite(ByteReader& in, const PsdHeader& header, const TRGB (&palette)[256],
                      const Resources& found, TImBitmap& bitmap, Progress& progress) {
  CompositePlan plan;
  if (!PlanComposite(in, header, plan, progress)) return false;
  if (!bitmap.Allocate(static_cast<int>(header.width), static_cast<int>(header.height),
                       plan.format)) {
    return Fail(in, progress, FailKind::kTooLarge, "cannot allocate the image", plan.dataAt);
  }
  if (plan.format == im8p) {
    for (int i = 0; i < 256; ++i) bitmap.SetPaletteEntry(i, palette[i]);
    bitmap.SetPaletteUsed(256);
  }
  TImBitmap* alpha = nullptr;
  if (plan.withAlpha) {
    alpha = bitmap.AlphaChannel();
    if (alpha == nullptr)
      return Fail(in, progress, FailKind::kTooLarge, "cannot allocate the alpha channel",
                  plan.dataAt);
  }
  if (!DecodePsdChannels(in, header, plan, bitmap, alpha, progress)) return false;
  if (plan.format == im8p && found.transparentIndex >= 0 && found.transparentIndex < 256 &&
      !ApplyTransparencyIndex(in, bitmap, found.transparentIndex, plan.dataAt, alpha, progress)) {
    return false;
  }
  if (alpha != nullptr) alpha->AlphaFull = false;
  bitmap.Changed();
  return true;
}

}  // namespace

bool ReadPsdStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   Progress& progress) {
  progress.Report(0);
  PsdHeader header;
  if (!ReadPsdHeader(in, header, params, progress)) return false;
  TRGB palette[256] = {};
  if (!ReadPsdModeData(in, palette, params, progress)) return false;

  // Image resources.
  const uint32_t resourcesLength = in.U32BE();
  const int64_t resourcesAt = in.Tell();
  if (in.Failed() || resourcesLength > in.Remaining())
    return Fail(in, progress, FailKind::kTruncated, "image resources truncated", resourcesAt);
  Resources found;
  ReadResources(in.Take(resourcesLength), params, found);
  if (params.GetThumbnail && !found.thumbnail.empty())
    return ReadThumbnailAsImage(found, bitmap, params, paramsOnly, progress);
  KeepThumbnail(found, params);

  if (!SkipPsdLayers(in, header.large, progress)) return false;
  if (paramsOnly) return true;
  if (!ReadPsdComposite(in, header, palette, found, bitmap, progress)) return false;

  if (params.InputICCProfile.IsValid()) bitmap.ImageProfile() = params.InputICCProfile;
  if (!params.NativePixelFormat && bitmap.PixelFormat() != im24RGB) {
    bitmap.ConvertTo(im24RGB);
    bitmap.ImageProfile().Clear();
  }
  progress.Report(100);
  return true;
}

// ---- writing ------------------------------------------------------------------------------------

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
void PutUnicode(std::vector<uint8_t>& b, const std::string& text) {
  Put32(b, static_cast<uint32_t>(text.size()));
  for (char c : text) Put16(b, static_cast<uint8_t>(c));
}

// One "8BIM" block with an empty name, padded to an even length.
void PutResource(std::vector<uint8_t>& b, uint16_t id, const std::vector<uint8_t>& data) {
  b.insert(b.end(), {'8', 'B', 'I', 'M'});
  Put16(b, id);
  b.insert(b.end(), {0, 0});
  Put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
}

// The index that only transparent pixels use, when every transparent pixel uses it; -1 when the
// image has no such index.
int TransparentIndex(const TImBitmap& bitmap) {
  const TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  if (alpha == nullptr) return -1;
  int index = -1;
  bool opaqueUses[256] = {};
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.Scanline(y);
    const uint8_t* a = alpha->Scanline(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      if (a[x] >= 128) {
        opaqueUses[p[x]] = true;
      } else if (index < 0) {
        index = p[x];
      } else if (p[x] != index) {
        return -1;
      }
    }
  }
  return index >= 0 && !opaqueUses[index] ? index : -1;
}

// The colour mode and depth a pixel format is written in; false for formats without one.
bool PsdModeOf(TImPixelFormat format, int& mode, int& depth) {
  switch (format) {
    case im1g:
      mode = kBitmap, depth = 1;
      return true;
    case im8p:
      mode = kIndexed, depth = 8;
      return true;
    case im8g:
      mode = kGrey, depth = 8;
      return true;
    case im16g:
      mode = kGrey, depth = 16;
      return true;
    case im24RGB:
    case im32RGB:
      mode = kRgb, depth = 8;
      return true;
    case imRGB48:
      mode = kRgb, depth = 16;
      return true;
    case imCMYK:
      mode = kCmyk, depth = 8;
      return true;
    case imCIELab:
      mode = kLab, depth = 8;
      return true;
    default:
      return false;
  }
}

// What a document is written as.
struct PsdLayout {
  TImPixelFormat format = imNone;
  int mode = 0, depth = 0;
  bool large = false;
  int colours = 0;   // colour channels of the mode
  int channels = 0;  // with the alpha channel
  const TImBitmap* alpha = nullptr;
  int transparentIndex = -1;
};

// The 26-byte header and the colour-mode data (the palette of indexed images).
void PutPsdHeader(std::vector<uint8_t>& b, const TImBitmap& bitmap, const PsdLayout& l) {
  b.insert(b.end(), {'8', 'B', 'P', 'S'});
  Put16(b, l.large ? 2 : 1);
  b.insert(b.end(), 6, 0);
  Put16(b, static_cast<uint32_t>(l.channels));
  Put32(b, static_cast<uint32_t>(bitmap.Height()));
  Put32(b, static_cast<uint32_t>(bitmap.Width()));
  Put16(b, static_cast<uint32_t>(l.depth));
  Put16(b, static_cast<uint32_t>(l.mode));
  if (l.format != im8p) {
    Put32(b, 0);
    return;
  }
  Put32(b, 768);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) {
      const TRGB e = bitmap.PaletteEntry(i);
      b.push_back(c == 0 ? e.r : c == 1 ? e.g : e.b);
    }
  }
}

// The thumbnail resource: format 1 (JFIF), width, height, bytes per padded 24-bit row, their total,
// the JPEG data's size, 24 bits per pixel, 1 plane, then the JPEG data. Nothing when the thumbnail
// cannot be coded.
void PutThumbnail(std::vector<uint8_t>& r, const TImBitmap& thumbnail) {
  TImBitmap rgb;
  rgb.Assign(&thumbnail, false);
  rgb.ConvertTo(im24RGB);
  ByteWriter jpegData;
  TIOParams jpegParams;
  Progress progress;
  if (!jpeg::WriteJpegStream(jpegData, rgb, jpegParams, progress)) return;
  const std::vector<uint8_t>& jfif = jpegData.Bytes();
  const uint32_t rowBytes = (static_cast<uint32_t>(rgb.Width()) * 24 + 31) / 32 * 4;
  std::vector<uint8_t> data;
  Put32(data, 1);
  Put32(data, static_cast<uint32_t>(rgb.Width()));
  Put32(data, static_cast<uint32_t>(rgb.Height()));
  Put32(data, rowBytes);
  Put32(data, rowBytes * static_cast<uint32_t>(rgb.Height()));
  Put32(data, static_cast<uint32_t>(jfif.size()));
  Put16(data, 24);
  Put16(data, 1);
  data.insert(data.end(), jfif.begin(), jfif.end());
  PutResource(r, kThumbnail, data);
}

// The image resources section: resolution, transparency index, IPTC, ICC profile, thumbnail,
// version info, XMP and EXIF, padded to an even length, with its length in front.
void PutPsdResources(std::vector<uint8_t>& b, const TImBitmap& bitmap, const TIOParams& params,
                     const PsdLayout& l) {
  std::vector<uint8_t> r, data;
  Put32(data, static_cast<uint32_t>(std::clamp(params.DpiX(), 1, 32767)) << 16);
  Put16(data, 1);
  Put16(data, 1);
  Put32(data, static_cast<uint32_t>(std::clamp(params.DpiY(), 1, 32767)) << 16);
  Put16(data, 1);
  Put16(data, 1);
  PutResource(r, kResolution, data);
  if (l.transparentIndex >= 0) {
    data.clear();
    Put16(data, static_cast<uint32_t>(l.transparentIndex));
    PutResource(r, kTransparencyIndex, data);
  }
  if (!params.IptcItems.empty()) PutResource(r, kIptc, qv::iptc::Encode(params.IptcItems));
  // A profile of the image's colour space: the bitmap's own, else the one read with it.
  const uint32_t space = l.mode == kRgb    ? kIccSigRgb
                         : l.mode == kCmyk ? kIccSigCmyk
                         : l.mode == kLab  ? kIccSigLab
                                           : kIccSigGray;
  const TImICC& profile =
      bitmap.ImageProfile().IsValid() ? bitmap.ImageProfile() : params.InputICCProfile;
  if (profile.IsValid() && profile.ColorSpace() == space && l.mode != kIndexed &&
      l.mode != kBitmap) {
    PutResource(r, kIcc, profile.Raw());
  }
  if (params.ExifThumbnail && !params.ExifThumbnail->IsEmpty())
    PutThumbnail(r, *params.ExifThumbnail);
  data.clear();
  Put32(data, 1);
  data.push_back(1);  // has real merged data
  PutUnicode(data, "Quorvane 5.1.6");
  PutUnicode(data, "Quorvane 5.1.6 2020");
  Put32(data, 1);
  PutResource(r, kVersionInfo, data);
  if (!params.Xmp().empty()) {
    PutResource(r, kXmp, std::vector<uint8_t>(params.Xmp().begin(), params.Xmp().end()));
  }
  if (params.HasExif) {
    const std::vector<uint8_t> payload = exif::BuildExif(params);
    if (payload.size() > exif::kHeaderSize) {
      PutResource(r, kExif,
                  std::vector<uint8_t>(payload.begin() + exif::kHeaderSize, payload.end()));
    }
  }
  if (r.size() & 1) r.push_back(0);
  Put32(b, static_cast<uint32_t>(r.size()));
  b.insert(b.end(), r.begin(), r.end());
}

// Row `y` of channel `c` as stored: big-endian samples, bitmap images inverted (1 = black).
void PsdChannelRow(const TImBitmap& bitmap, const PsdLayout& l, int c, int y,
                   std::vector<uint8_t>& row) {
  const int width = bitmap.Width();
  const uint8_t* src = bitmap.Scanline(y);
  if (c == l.colours) {
    std::memcpy(row.data(), l.alpha->Scanline(y), static_cast<size_t>(width));
    return;
  }
  switch (l.format) {
    case im1g:
      for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(~src[i]);
      if (width % 8 != 0) row.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
      break;
    case im8p:
    case im8g:
      std::memcpy(row.data(), src, static_cast<size_t>(width));
      break;
    case im16g:
      for (int x = 0; x < width; ++x) {
        row[2 * x] = src[2 * x + 1];
        row[2 * x + 1] = src[2 * x];
      }
      break;
    case imRGB48:
      for (int x = 0; x < width; ++x) {
        row[2 * x] = src[6 * x + 2 * c + 1];
        row[2 * x + 1] = src[6 * x + 2 * c];
      }
      break;
    case im32RGB:
      for (int x = 0; x < width; ++x) row[x] = src[4 * x + 2 - c];
      break;
    case im24RGB:
      for (int x = 0; x < width; ++x) row[x] = src[3 * x + 2 - c];
      break;
    default:  // CMYK and Lab, interleaved as stored
      for (int x = 0; x < width; ++x) row[x] = src[l.colours * x + c];
      break;
  }
}

// The image data: compression 1, the byte-count table (filled in once the rows are written), then
// every row of every channel PackBits-coded.
bool WritePsdChannels(ByteWriter& out, const TImBitmap& bitmap, const PsdLayout& l,
                      Progress& progress) {
  const int height = bitmap.Height();
  const int countSize = l.large ? 4 : 2;
  const int64_t countsAt = out.Tell();
  const int64_t rows = int64_t{l.channels} * height;
  out.Fill(0, rows * countSize);
  const int64_t rowBytes = (int64_t{bitmap.Width()} * l.depth + 7) / 8;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes)), packed;
  std::vector<uint32_t> counts;
  counts.reserve(static_cast<size_t>(rows));
  progress.SetUnits(rows);
  for (int c = 0; c < l.channels; ++c) {
    for (int y = 0; y < height; ++y) {
      if (progress.Aborting()) return false;
      PsdChannelRow(bitmap, l, c, y, row);
      packed.clear();
      packbits::Encode(row.data(), row.size(), packed);
      if (!l.large && packed.size() > 65535)
        return progress.Fail(FailKind::kTooLarge, fmtPSD, "row too long for a PSD file");
      counts.push_back(static_cast<uint32_t>(packed.size()));
      out.Write(packed.data(), static_cast<int64_t>(packed.size()));
      progress.ReportUnits(static_cast<int64_t>(counts.size()));
    }
  }
  const int64_t end = out.Tell();
  out.Seek(countsAt);
  for (uint32_t count : counts) {
    if (l.large) {
      out.U32BE(count);
    } else {
      out.U16BE(static_cast<uint16_t>(count));
    }
  }
  out.Seek(end);
  return true;
}

}  // namespace

bool WritePsdStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  if (bitmap.IsEmpty())
    return progress.Fail(FailKind::kInternal, fmtPSD, "nothing to write: the image is empty");
  PsdLayout l;
  l.format = bitmap.PixelFormat();
  if (!PsdModeOf(l.format, l.mode, l.depth)) {
    return progress.Fail(FailKind::kUnsupported, fmtPSD,
                         std::string("no colour mode for ") + PixelFormatName(l.format));
  }
  l.large = params.PsdLargeDocument;
  const int maxSide = l.large ? 300000 : 30000;
  if (bitmap.Width() > maxSide || bitmap.Height() > maxSide) {
    return progress.Fail(
        FailKind::kTooLarge, fmtPSD,
        l.large ? "image too large for a PSB file" : "image too large for a PSD file");
  }
  l.colours = l.mode == kRgb || l.mode == kLab ? 3 : l.mode == kCmyk ? 4 : 1;
  l.alpha = bitmap.AlphaChannelIfAny();
  l.transparentIndex = l.format == im8p ? TransparentIndex(bitmap) : -1;
  // An alpha channel travels as one more channel (palette and bitmap images have none).
  const bool withAlpha = l.alpha != nullptr && l.format != im8p && l.format != im1g;
  l.channels = l.colours + (withAlpha ? 1 : 0);

  std::vector<uint8_t> b;
  PutPsdHeader(b, bitmap, l);
  PutPsdResources(b, bitmap, params, l);
  // No layers.
  if (l.large) Put32(b, 0);
  Put32(b, 0);
  Put16(b, 1);  // PackBits
  out.Write(b.data(), static_cast<int64_t>(b.size()));
  if (!WritePsdChannels(out, bitmap, l, progress)) return false;
  if (out.Failed()) return progress.Fail(FailKind::kIo, fmtPSD, "write error");
  progress.Report(100);
  return true;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  return ReadPsdStream(in, bitmap, params, paramsOnly, progress);
}

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  return WritePsdStream(out, bitmap, params, progress);
}

bool IsPsd(ByteReader& in) {
  uint8_t h[6];
  if (!in.Seek(0) || in.Size() < 6 || !in.Read(h, 6) || std::memcmp(h, "8BPS", 4) != 0) {
    return false;
  }
  const int version = h[4] << 8 | h[5];
  return version == 1 || version == 2;
}

}  // namespace qv::psd
