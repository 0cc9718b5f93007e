#include "codecs/psd.h"

#include "codecs/iptc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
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
        // Format 1 (JFIF), then 24 more bytes of sizes before the JPEG data.
        if (bytes.size() > 28 && U32BE(&bytes[0]) == 1) {
          found.thumbnail.assign(bytes.begin() + 28, bytes.end());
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

}  // namespace

bool ReadPsdStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   Progress& progress) {
  const int64_t start = in.Tell();
  auto fail = [&](FailKind kind, std::string_view what, int64_t at) {
    return progress.Fail(kind, fmtPSD, what, in.Origin() + at);
  };
  progress.Report(0);
  uint8_t h[kHeaderSize];
  if (!in.Read(h, kHeaderSize)) return fail(FailKind::kTruncated, "header truncated", start);
  const int version = h[4] << 8 | h[5];
  const int channels = h[12] << 8 | h[13];
  const uint32_t height = U32BE(h + 14), width = U32BE(h + 18);
  const int depth = h[22] << 8 | h[23];
  const int mode = h[24] << 8 | h[25];
  if (std::memcmp(h, "8BPS", 4) != 0 || (version != 1 && version != 2))
    return fail(FailKind::kCorrupt, "no 8BPS signature of version 1 or 2", start);
  if (channels < 1 || channels > 24 || depth < 1 || depth > 16 || mode >= 10)
    return fail(FailKind::kCorrupt, "header values outside the accepted ranges", start + 12);
  const bool large = version == 2;
  params.SetImageCount(1);
  params.Width = params.OriginalWidth = static_cast<int>(std::min<uint32_t>(width, INT32_MAX));
  params.Height = params.OriginalHeight = static_cast<int>(std::min<uint32_t>(height, INT32_MAX));
  params.BitsPerSample = depth;
  params.SamplesPerPixel = channels;
  params.SetDpiX(kDefaultDpi);
  params.SetDpiY(kDefaultDpi);
  params.PsdHasMergedData = true;
  params.PsdMergedAlpha = false;
  params.InputICCProfile.Clear();

  // Colour-mode data: the palette of indexed images.
  const uint32_t modeDataLength = in.U32BE();
  const int64_t modeDataAt = in.Tell();
  std::vector<uint8_t> modeData;
  if (in.Failed() || !in.ReadBytes(modeData, modeDataLength))
    return fail(FailKind::kTruncated, "colour-mode data truncated", modeDataAt);
  TRGB palette[256] = {};
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  if (modeDataLength == 768) {
    for (int i = 0; i < 256; ++i)
      palette[i] = MakeRGB(modeData[i], modeData[256 + i], modeData[512 + i]);
    params.ColorMap.assign(palette, palette + 256);
    params.ColorMapCount = 256;
  }

  // Image resources.
  const uint32_t resourcesLength = in.U32BE();
  const int64_t resourcesAt = in.Tell();
  if (in.Failed() || resourcesLength > in.Remaining())
    return fail(FailKind::kTruncated, "image resources truncated", resourcesAt);
  Resources found;
  ReadResources(in.Take(resourcesLength), params, found);

  if (params.GetThumbnail && !found.thumbnail.empty()) {
    // The embedded thumbnail becomes the image.
    ByteReader thumbnail = ByteReader::FromMemory(found.thumbnail.data(), found.thumbnail.size());
    TIOParams thumbnailParams;
    jpeg::ReadOptions options;
    options.paramsOnly = paramsOnly;
    options.metadata = false;
    if (!jpeg::ReadJpegStream(thumbnail, bitmap, thumbnailParams, progress, options)) return false;
    params.Width = thumbnailParams.Width;
    params.Height = thumbnailParams.Height;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    return true;
  }

  // Layer and mask information: skipped.
  const uint64_t layersLength = large ? in.U64BE() : in.U32BE();
  const int64_t layersAt = in.Tell();
  if (in.Failed() || layersLength > static_cast<uint64_t>(in.Remaining()))
    return fail(FailKind::kTruncated, "layer section truncated", layersAt);
  in.Skip(static_cast<int64_t>(layersLength));
  if (paramsOnly) return true;

  // Composite image.
  const TImPixelFormat format = FormatOf(mode, depth);
  if (format == imNone) {
    return fail(FailKind::kUnsupported,
                "colour mode " + std::to_string(mode) + " at " + std::to_string(depth) +
                    " bits not supported",
                start + 22);
  }
  const int64_t dataAt = in.Tell();
  const int compression = in.U16BE();
  if (in.Failed()) return fail(FailKind::kTruncated, "image data missing", dataAt);
  if (compression != 0 && compression != 1) {
    return fail(FailKind::kUnsupported,
                "compression " + std::to_string(compression) + " not supported", dataAt);
  }
  const int colours = ColourChannels(format);
  if (channels < colours)
    return fail(FailKind::kCorrupt, "too few channels for the mode", start + 12);
  const bool withAlpha = channels > colours && format != im1g;
  const int used = colours + (withAlpha ? 1 : 0);
  if (!CheckImageSize(progress, fmtPSD, width, height, format)) return false;
  const int64_t rowBytes = (int64_t{width} * depth + 7) / 8;

  // Where each row of each channel starts and how long it is.
  const int64_t rows = int64_t{channels} * height;
  std::vector<uint32_t> counts;
  if (compression == 1) {
    const int countSize = large ? 4 : 2;
    if (!CheckDataAvailable(progress, fmtPSD, rows * countSize, in.Remaining(), in.Tell()))
      return false;
    counts.resize(static_cast<size_t>(rows));
    for (uint32_t& c : counts) c = large ? in.U32BE() : in.U16BE();
    // The rows of the channels used must be there; each one takes at least 2 bytes per 128.
    int64_t needed = 0;
    for (int64_t i = 0; i < int64_t{used} * height; ++i) {
      needed += std::max<int64_t>(counts[i], (rowBytes + 127) / 128 * 2);
    }
    if (!CheckDataAvailable(progress, fmtPSD, needed, in.Remaining(), in.Tell())) return false;
  } else if (!CheckDataAvailable(progress, fmtPSD, rowBytes * height * used, in.Remaining(),
                                 in.Tell())) {
    return false;
  }

  if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), format))
    return fail(FailKind::kTooLarge, "cannot allocate the image", dataAt);
  if (format == im8p) {
    for (int i = 0; i < 256; ++i) bitmap.SetPaletteEntry(i, palette[i]);
    bitmap.SetPaletteUsed(256);
  }
  TImBitmap* alpha = nullptr;
  if (withAlpha) {
    alpha = bitmap.AlphaChannel();
    if (alpha == nullptr)
      return fail(FailKind::kTooLarge, "cannot allocate the alpha channel", dataAt);
  }

  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  progress.SetUnits(int64_t{used} * height);
  int64_t rowAt = in.Tell();
  for (int c = 0; c < used; ++c) {
    for (int64_t y = 0; y < height; ++y) {
      if (progress.Aborting()) return false;
      const int64_t index = int64_t{c} * height + y;
      if (compression == 1) {
        ByteReader packed = in.Sub(rowAt, counts[index]);
        rowAt += counts[index];
        if (!packbits::Decode(packed, row.data(), row.size()))
          return fail(FailKind::kTruncated, "compressed row cut short", packed.Origin());
      } else if (!in.Read(row.data(), rowBytes)) {
        return fail(FailKind::kTruncated, "pixel data truncated", in.Tell());
      }
      if (c < colours) {
        PutChannelRow(row.data(), bitmap.Scanline(static_cast<int>(y)), static_cast<int>(width), c,
                      depth, format);
      } else {
        uint8_t* a = alpha->Scanline(static_cast<int>(y));
        for (uint32_t x = 0; x < width; ++x) a[x] = row[x * (depth / 8)];
      }
      progress.ReportUnits(index + 1);
    }
  }
  if (format == im8p && found.transparentIndex >= 0 && found.transparentIndex < 256) {
    alpha = bitmap.AlphaChannel();
    if (alpha == nullptr)
      return fail(FailKind::kTooLarge, "cannot allocate the alpha channel", dataAt);
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* p = bitmap.Scanline(static_cast<int>(y));
      uint8_t* a = alpha->Scanline(static_cast<int>(y));
      for (uint32_t x = 0; x < width; ++x) {
        if (p[x] == found.transparentIndex) a[x] = 0;
      }
    }
  }
  if (alpha != nullptr) alpha->AlphaFull = false;
  bitmap.Changed();

  if (params.InputICCProfile.IsValid()) bitmap.ImageProfile() = params.InputICCProfile;
  if (!params.NativePixelFormat && format != im24RGB) {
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

}  // namespace

bool WritePsdStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  if (bitmap.IsEmpty())
    return progress.Fail(FailKind::kInternal, fmtPSD, "nothing to write: the image is empty");
  TImPixelFormat format = bitmap.PixelFormat();
  int mode, depth;
  switch (format) {
    case im1g:
      mode = kBitmap, depth = 1;
      break;
    case im8p:
      mode = kIndexed, depth = 8;
      break;
    case im8g:
      mode = kGrey, depth = 8;
      break;
    case im16g:
      mode = kGrey, depth = 16;
      break;
    case im24RGB:
    case im32RGB:
      mode = kRgb, depth = 8;
      break;
    case imRGB48:
      mode = kRgb, depth = 16;
      break;
    case imCMYK:
      mode = kCmyk, depth = 8;
      break;
    case imCIELab:
      mode = kLab, depth = 8;
      break;
    default:
      return progress.Fail(FailKind::kUnsupported, fmtPSD,
                           std::string("no colour mode for ") + PixelFormatName(format));
  }
  const bool large = params.PsdLargeDocument;
  const int width = bitmap.Width(), height = bitmap.Height();
  const int maxSide = large ? 300000 : 30000;
  if (width > maxSide || height > maxSide) {
    return progress.Fail(
        FailKind::kTooLarge, fmtPSD,
        large ? "image too large for a PSB file" : "image too large for a PSD file");
  }
  const int colours = mode == kRgb || mode == kLab ? 3 : mode == kCmyk ? 4 : 1;
  const TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  const int transparentIndex = format == im8p ? TransparentIndex(bitmap) : -1;
  // An alpha channel travels as one more channel (palette and bitmap images have none).
  const bool withAlpha = alpha != nullptr && format != im8p && format != im1g;
  const int channels = colours + (withAlpha ? 1 : 0);

  std::vector<uint8_t> b = {'8', 'B', 'P', 'S'};
  Put16(b, large ? 2 : 1);
  b.insert(b.end(), 6, 0);
  Put16(b, static_cast<uint32_t>(channels));
  Put32(b, static_cast<uint32_t>(height));
  Put32(b, static_cast<uint32_t>(width));
  Put16(b, static_cast<uint32_t>(depth));
  Put16(b, static_cast<uint32_t>(mode));

  // Colour-mode data.
  if (format == im8p) {
    Put32(b, 768);
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < 256; ++i) {
        const TRGB e = bitmap.PaletteEntry(i);
        b.push_back(c == 0 ? e.r : c == 1 ? e.g : e.b);
      }
    }
  } else {
    Put32(b, 0);
  }

  // Image resources.
  std::vector<uint8_t> r, data;
  Put32(data, static_cast<uint32_t>(std::clamp(params.DpiX(), 1, 32767)) << 16);
  Put16(data, 1);
  Put16(data, 1);
  Put32(data, static_cast<uint32_t>(std::clamp(params.DpiY(), 1, 32767)) << 16);
  Put16(data, 1);
  Put16(data, 1);
  PutResource(r, kResolution, data);
  if (transparentIndex >= 0) {
    data.clear();
    Put16(data, static_cast<uint32_t>(transparentIndex));
    PutResource(r, kTransparencyIndex, data);
  }
  if (!params.IptcItems.empty()) PutResource(r, kIptc, qv::iptc::Encode(params.IptcItems));
  // A profile of the image's colour space: the bitmap's own, else the one read with it.
  const uint32_t space = mode == kRgb    ? kIccSigRgb
                         : mode == kCmyk ? kIccSigCmyk
                         : mode == kLab  ? kIccSigLab
                                         : kIccSigGray;
  const TImICC& profile =
      bitmap.ImageProfile().IsValid() ? bitmap.ImageProfile() : params.InputICCProfile;
  if (profile.IsValid() && profile.ColorSpace() == space && mode != kIndexed && mode != kBitmap)
    PutResource(r, kIcc, profile.Raw());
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
  // No layers.
  if (large) Put32(b, 0);
  Put32(b, 0);
  Put16(b, 1);  // PackBits
  out.Write(b.data(), static_cast<int64_t>(b.size()));

  // Byte counts, filled in as the rows are written.
  const int countSize = large ? 4 : 2;
  const int64_t countsAt = out.Tell();
  const int64_t rows = int64_t{channels} * height;
  out.Fill(0, rows * countSize);
  const int64_t rowBytes = (int64_t{width} * depth + 7) / 8;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes)), packed;
  std::vector<uint32_t> counts;
  counts.reserve(static_cast<size_t>(rows));
  progress.SetUnits(rows);
  for (int c = 0; c < channels; ++c) {
    for (int y = 0; y < height; ++y) {
      if (progress.Aborting()) return false;
      const uint8_t* src = bitmap.Scanline(y);
      if (c == colours) {
        std::memcpy(row.data(), alpha->Scanline(y), static_cast<size_t>(width));
      } else {
        switch (format) {
          case im1g:
            for (int64_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~src[i]);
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
            for (int x = 0; x < width; ++x) row[x] = src[colours * x + c];
            break;
        }
      }
      packed.clear();
      packbits::Encode(row.data(), row.size(), packed);
      if (!large && packed.size() > 65535)
        return progress.Fail(FailKind::kTooLarge, fmtPSD, "row too long for a PSD file");
      counts.push_back(static_cast<uint32_t>(packed.size()));
      out.Write(packed.data(), static_cast<int64_t>(packed.size()));
      progress.ReportUnits(static_cast<int64_t>(counts.size()));
    }
  }
  const int64_t end = out.Tell();
  out.Seek(countsAt);
  for (uint32_t count : counts) {
    if (large) {
      out.U32BE(count);
    } else {
      out.U16BE(static_cast<uint16_t>(count));
    }
  }
  out.Seek(end);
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
