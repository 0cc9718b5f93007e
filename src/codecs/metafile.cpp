/*
 * Turns WMF and EMF files into a 24-bit bitmap with an alpha plane. ReadLayout reads the header to
 * get the metafile type, the picture size in 96-dpi pixels, the frame in record coordinates and
 * where the records begin; ReadInfo and Read both start with it. Read sizes the raster with
 * RasterSize and fills it with the key colour, or leaves it transparent for EMF+ only. It passes
 * all records to the metafile player, with DecodeDib and DecodeImage as callbacks for embedded
 * bitmaps. TakeRaster then turns the drawn raster into colours and alpha. IsWmf and IsEmf are
 * content tests on the first bytes.
 */
#include "codecs/metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/bmp.h"
#include "codecs/byte_reader.h"
#include "codecs/gif.h"
#include "codecs/jpeg.h"
#include "codecs/png.h"
#include "codecs/tiff.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "platform/metafile_player.h"

namespace qv::metafile {

namespace {

// First little-endian word of a placeable WMF; its 22-byte header comes before the standard one.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;    // " EMF"
constexpr uint32_t kEmfPlusComment = 0x2B464D45;  // "EMF+"
// Density at which picture sizes in pixels are computed.
constexpr double kPixelsPerInch = 96.0;
// Colour a drawing never needs, painted first; what still has it afterwards was not drawn.
constexpr uint8_t kKeyRed = 255, kKeyGreen = 254, kKeyBlue = 253;
// Bitmaps inside a picture larger than this many pixels are not drawn.
constexpr int64_t kMaxDibPixels = int64_t{1} << 24;

// Rounds to nearest with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int64_t Round(double v) {
  return static_cast<int64_t>(std::llround(v));
}

// What the player needs besides the records: where the records start and the frame.
struct Layout {
  // Type and size in pixels; a size of 0 makes Read refuse the picture.
  MetafileInfo info;
  // Input offset of the data handed to the player: the standard WMF header, or the EMF header
  // record.
  int64_t recordsStart = 0;
  // Picture rectangle in the records' own coordinates, passed to the player.
  metafile_player::Frame frame;
};

// Checks 18 bytes at `at`: type 1 or 2, a header of 9 words, and version 0x0100 or 0x0300. Input
// that is too short fails through h.Failed().
bool WmfHeaderAt(ByteReader& in, int64_t at) {
  ByteReader h = in.Sub(at, 18);
  const uint16_t type = h.U16LE(), headerWords = h.U16LE(), version = h.U16LE();
  return !h.Failed() && (type == 1 || type == 2) && headerWords == 9 &&
         (version == 0x0100 || version == 0x0300);
}

// A plain WMF carries no size: its first window origin and extent are the picture.
bool PlainWmfWindow(ByteReader& in, int64_t start, metafile_player::Frame& frame) {
  // The origin from an earlier SETWINDOWORG; it stays zero when the extent comes first.
  double orgX = 0, orgY = 0;
  int64_t at = start + 18;
  // Each record starts with its length in 16-bit words and a 16-bit function.
  while (at + 6 <= in.Size()) {
    ByteReader rec = in.Sub(at, 10);
    const uint32_t words = rec.U32LE();
    const uint16_t function = rec.U16LE();
    // Stops on a record shorter than 3 words, one running past the end, or a zero function. Since
    // every step moves at least 6 bytes, the loop always ends.
    if (rec.Failed() || words < 3 || words > (in.Size() - at) / 2 || function == 0) return false;
    if (function == 0x020B || function == 0x020C) {  // SETWINDOWORG, SETWINDOWEXT: y, x
      // Both records store y before x.
      const int16_t y = rec.I16LE(), x = rec.I16LE();
      if (rec.Failed()) return false;
      if (function == 0x020B) {
        orgX = x;
        orgY = y;
      } else {
        // Origin (100, 50) with extent (200, -300) gives the frame 100,50 to 300,-250. A negative
        // extent is kept, so the frame may be flipped.
        frame = {orgX, orgY, orgX + x, orgY + y};
        return x != 0 && y != 0;
      }
    }
    // Record length is in 16-bit words, hence the doubling.
    at += int64_t{words} * 2;
  }
  return false;
}

// Tells the header forms apart by the first 32-bit word: the placeable key, 1 for an EMF header
// record, or else a plain WMF header. Anything else fails through progress.Fail.
bool ReadLayout(ByteReader& in, Layout& layout, Progress& progress, int format) {
  const int64_t start = in.Tell();
  // 88 bytes cover every EMF header field read below; the placeable branch reads fewer.
  ByteReader head = in.Sub(start, 88);
  const uint32_t first = head.U32LE();
  if (head.Failed()) {
    return progress.Fail(FailKind::kTruncated, format, "no metafile header", in.Origin() + start);
  }
  if (first == kPlaceableKey) {
    // Seeks on head are offsets from the header start: the bounding box is at 6 to 13 and the
    // units per inch at 14.
    head.Seek(6);
    const int16_t left = head.I16LE(), top = head.I16LE(), right = head.I16LE(),
                  bottom = head.I16LE();
    uint16_t inch = head.U16LE();
    if (head.Failed() || !WmfHeaderAt(in, start + 22)) {
      return progress.Fail(FailKind::kCorrupt, format, "no metafile header after the placeable one",
                           in.Origin() + start + 22);
    }
    // Zero units per inch falls back to 1440.
    if (inch == 0) inch = 1440;
    layout.info.type = 2;
    // A box 2880 units wide at 1440 units per inch gives 2880 × 96 / 1440 = 192 pixels.
    layout.info.width = Round(std::abs(right - left) * kPixelsPerInch / inch);
    layout.info.height = Round(std::abs(bottom - top) * kPixelsPerInch / inch);
    layout.frame = {double(left), double(top), double(right), double(bottom)};
    // Records start at the standard header, after the 22-byte placeable header.
    layout.recordsStart = start + 22;
    return true;
  }
  if (first == 1) {
    // EMF header fields: bounds at 8, frame at 24 (in 0.01 mm), signature at 40, header size at 4,
    // reference device pixels at 72 and its millimetres at 80.
    head.Seek(8);
    const int32_t bl = head.I32LE(), bt = head.I32LE(), br = head.I32LE(), bb = head.I32LE();
    const int32_t fl = head.I32LE(), ft = head.I32LE(), fr = head.I32LE(), fb = head.I32LE();
    const uint32_t signature = head.U32LE();
    head.Seek(4);
    const uint32_t headerSize = head.U32LE();
    head.Seek(72);
    const int32_t devX = head.I32LE(), devY = head.I32LE(), mmX = head.I32LE(), mmY = head.I32LE();
    // The header size must cover the 88 bytes read and fit inside the input from start.
    if (head.Failed() || signature != kEmfSignature || headerSize < 88 ||
        headerSize > in.Size() - start) {
      return progress.Fail(head.Failed() ? FailKind::kTruncated : FailKind::kCorrupt, format,
                           "no enhanced metafile header", in.Origin() + start);
    }
    layout.info.type = 3;
    // EMF+ records come first, in a comment after the header; the EMF+ header says whether EMF
    // records follow them (dual) or not.
    ByteReader comment = in.Sub(start + headerSize, 20);
    // The record just after the header is read as a comment: type at 0, identifier at 12, EMF+
    // record type at 16 and EMF+ flags at 18.
    const uint32_t ctype = comment.U32LE();
    comment.Skip(4);
    comment.Skip(4);
    const uint32_t ident = comment.U32LE();
    const uint16_t plusType = comment.U16LE();
    ByteReader flagsAt = in.Sub(start + headerSize + 18, 2);
    const uint16_t plusFlags = flagsAt.U16LE();
    if (!comment.Failed() && !flagsAt.Failed() && ctype == 70 && ident == kEmfPlusComment &&
        plusType == 0x4001) {
      // Flag bit 0 set gives type 5, with EMF records after the EMF+ ones; clear gives type 4,
      // EMF+ only.
      layout.info.type = (plusFlags & 1) ? 5 : 4;
    }
    // Reference device pixels per 0.01 mm of the frame.
    const double sx = devX > 0 && mmX > 0 ? double(devX) / (mmX * 100.0) : kPixelsPerInch / 2540.0;
    const double sy = devY > 0 && mmY > 0 ? double(devY) / (mmY * 100.0) : kPixelsPerInch / 2540.0;
    const double fw = double(fr) - fl, fh = double(fb) - ft;
    // When neither the frame nor the bounds are usable, the size stays 0 and Read refuses the
    // picture.
    if (fw > 0 && fh > 0) {
      // A frame 21000 wide (210 mm) gives 21000 × 96 / 2540 ≈ 793.7, rounded to 794 pixels.
      layout.info.width = Round(fw * kPixelsPerInch / 2540.0);
      layout.info.height = Round(fh * kPixelsPerInch / 2540.0);
      // The frame is given to the player in reference-device pixels, scaled by sx and sy.
      layout.frame = {fl * sx, ft * sy, fr * sx, fb * sy};
    } else if (double(br) >= bl && double(bb) >= bt) {
      // No frame: the bounds (inclusive, in reference-device pixels) are the picture.
      layout.info.width = int64_t{br} - bl + 1;
      // Bounds from 10 to 59 are inclusive, so the height is 50.
      layout.info.height = int64_t{bb} - bt + 1;
      layout.frame = {double(bl), double(bt), double(br) + 1, double(bb) + 1};
    }
    // For EMF, the player's data starts at the header record itself.
    layout.recordsStart = start;
    return true;
  }
  if (WmfHeaderAt(in, start)) {
    layout.info.type = 1;
    layout.recordsStart = start;
    // Without a window extent record the size stays 0, so ReadInfo succeeds but Read refuses the
    // picture.
    if (PlainWmfWindow(in, start, layout.frame)) {
      layout.info.width = Round(std::fabs(layout.frame.right - layout.frame.left));
      layout.info.height = Round(std::fabs(layout.frame.bottom - layout.frame.top));
    }
    return true;
  }
  return progress.Fail(FailKind::kCorrupt, format, "not a metafile", in.Origin() + start);
}

// Decodes a packed DIB of a blit record with the BMP reader.
bool DecodeDib(const uint8_t* data, std::size_t size, metafile_player::DibPixels& out) {
  // The reader covers only this record's DIB bytes.
  ByteReader in = ByteReader::FromMemory(data, size);
  // Refuse large bitmaps before the BMP reader allocates: width and height of the info header
  // (16-bit in the 12-byte core header).
  const uint32_t headerSize = in.U32LE();
  int64_t w, h;
  // A 12-byte core header stores width and height as unsigned 16-bit values; larger headers store
  // them as signed 32-bit, where a negative height means top-down rows.
  if (headerSize == 12) {
    w = in.U16LE();
    h = in.U16LE();
  } else {
    w = in.I32LE();
    h = in.I32LE();
  }
  // Height may be negative, so its magnitude is used. 4096 × -4096 is exactly 2^24 pixels and
  // still allowed; one more row is refused.
  if (in.Failed() || w <= 0 || h == 0 || w * std::abs(h) > kMaxDibPixels) return false;
  // Rewinds so the BMP reader sees the info header.
  in.Seek(0);
  TImBitmap bitmap;
  TIOParams params;
  Progress progress;
  BmpReadOptions options;
  // A packed DIB has no file header, and dataLength bounds the BMP reader to this record's bytes.
  options.noFileHeader = true;
  options.dataLength = static_cast<int64_t>(size);
  if (!ReadBmpStream(in, bitmap, options, nullptr, params, progress) || bitmap.Width() <= 0 ||
      bitmap.Height() <= 0) {
    return false;
  }
  if (bitmap.PixelFormat() != im24RGB) bitmap.ConvertTo(im24RGB);
  // ConvertTo may leave the format unchanged, so the format is checked again.
  if (bitmap.PixelFormat() != im24RGB) return false;
  out.width = bitmap.Width();
  out.height = bitmap.Height();
  out.hasAlpha = false;
  // Every byte starts at 255, so the fourth byte of each pixel stays opaque.
  out.bgra.assign(static_cast<std::size_t>(out.width) * out.height * 4, 255);
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* s = bitmap.Scanline(y);
    uint8_t* d = out.bgra.data() + static_cast<std::size_t>(y) * out.width * 4;
    for (int x = 0; x < out.width; ++x) {
      // The bitmap's byte order is kept as is in the first three bytes of each four.
      d[4 * x] = s[3 * x];
      d[4 * x + 1] = s[3 * x + 1];
      d[4 * x + 2] = s[3 * x + 2];
    }
  }
  return true;
}

// Decodes the compressed image of an EMF+ image object (PNG, JPEG, GIF, BMP or TIFF data, told by
// its signature) with our readers, refusing large pictures before their pixels are read.
bool DecodeImage(const uint8_t* data, std::size_t size, metafile_player::DibPixels& out) {
  using Reader = bool (*)(ByteReader&, TImBitmap&, TIOParams&, Progress&, bool);
  struct Kind {
    const char* signature;
    std::size_t length;
    Reader read;
  };
  // Each entry is tested, and the last match is kept. The TIFF literals hold an embedded zero, so
  // their lengths are given explicitly.
  static const Kind kKinds[] = {{"\x89PNG", 4, png::Read}, {"\xFF\xD8\xFF", 3, jpeg::Read},
                                {"GIF8", 4, gif::Read},    {"BM", 2, bmp::Read},
                                {"II*\0", 4, tiff::Read},  {"MM\0*", 4, tiff::Read}};
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds) {
    if (size >= k.length && std::memcmp(data, k.signature, k.length) == 0) kind = &k;
  }
  if (kind == nullptr) return false;
  TImBitmap bitmap;
  TIOParams params;
  Progress progress;
  ByteReader in = ByteReader::FromMemory(data, size);
  // The first pass reads only parameters, so an oversized picture is refused before any pixels are
  // allocated.
  if (!kind->read(in, bitmap, params, progress, true) || params.Width <= 0 || params.Height <= 0 ||
      int64_t{params.Width} * params.Height > kMaxDibPixels)
    return false;
  // Rewinds for the second, full read.
  in.Seek(0);
  TIOParams pixelParams;
  // The size is checked again on the decoded bitmap, since it need not equal what the parameters
  // reported.
  if (!kind->read(in, bitmap, pixelParams, progress, false) || bitmap.Width() <= 0 ||
      bitmap.Height() <= 0 || int64_t{bitmap.Width()} * bitmap.Height() > kMaxDibPixels)
    return false;
  if (bitmap.PixelFormat() != im24RGB && !bitmap.ConvertTo(im24RGB)) return false;
  const TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  out.width = bitmap.Width();
  out.height = bitmap.Height();
  // An alpha plane counts only when it is not marked fully opaque.
  out.hasAlpha = alpha != nullptr && !alpha->AlphaFull;
  out.bgra.assign(static_cast<std::size_t>(out.width) * out.height * 4, 255);
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* s = bitmap.Scanline(y);
    const uint8_t* a = alpha != nullptr ? alpha->Scanline(y) : nullptr;
    uint8_t* d = out.bgra.data() + static_cast<std::size_t>(y) * out.width * 4;
    for (int x = 0; x < out.width; ++x) {
      // Three colour bytes are copied in bitmap order; the fourth stays 255 unless an alpha plane
      // exists.
      std::memcpy(d + 4 * x, s + 3 * x, 3);
      if (a != nullptr) d[4 * x + 3] = a[x];
    }
  }
  return true;
}

// Moves the drawn raster into the bitmap, 24-bit with alpha. A keyed raster: pixels still of the
// key colour were not drawn and become black with alpha 0, the rest opaque. An alpha raster
// (premultiplied): its own alpha, the colours divided out, black where nothing shows.
bool TakeRaster(const std::vector<uint8_t>& raster, int64_t stride, bool keyed, TImBitmap& bitmap) {
  // Without an alpha plane nothing is written and the caller reports failure.
  TImBitmap* alpha = bitmap.AlphaChannel();
  if (alpha == nullptr) return false;
  bool full = true;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* s = raster.data() + static_cast<std::size_t>(y) * stride;
    uint8_t* d = bitmap.Scanline(y);
    uint8_t* a = alpha->Scanline(y);
    for (int x = 0; x < bitmap.Width(); ++x, s += 4, d += 3) {
      const bool key = s[0] == kKeyBlue && s[1] == kKeyGreen && s[2] == kKeyRed;
      // Keyed: the key colour gets 0 and any other colour 255. Otherwise the raster's fourth byte
      // is used.
      const int value = keyed ? (key ? 0 : 255) : s[3];
      a[x] = static_cast<uint8_t>(value);
      full = full && value == 255;
      // Divides the premultiplication out with rounding. Alpha 128 with a stored 64 gives (64 ×
      // 255 + 64) / 128 = 128. The min caps channels stored above their alpha at 255, and alpha 0
      // gives black.
      for (int c = 0; c < 3; ++c)
        d[c] =
            value == 0 ? 0 : static_cast<uint8_t>(std::min(255, (s[c] * 255 + value / 2) / value));
    }
  }
  // AlphaFull is true only when every pixel ended at 255.
  alpha->AlphaFull = full;
  return true;
}

}  // namespace

// With w 800, h 600, rw -1 and rh 300, width is 800 × 300 / 600 = 400. Any other combination, such
// as both negative, a zero, or one side negative with a zero source side, keeps w × h.
void RasterSize(int64_t w, int64_t h, int64_t rw, int64_t rh, int64_t* outW, int64_t* outH) {
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  int64_t width = w, height = h;
  if (rw > 0 && rh > 0) {
    width = rw;
    height = rh;
  } else if (rw < 0 && rh > 0 && h != 0) {
    width = w * rh / h;
    height = rh;
  } else if (rh < 0 && rw > 0 && w != 0) {
    width = rw;
    height = h * rw / w;
  }
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  const double maxPixels = static_cast<double>(settings.MetafileMaxPixels);
  // 4000 × 3000 with a limit of 3,000,000 gives divisor √4 = 2, so 2000 × 1500. A limit of 0
  // disables this step.
  if (maxPixels > 0 && pixels > maxPixels) {
    const double divisor = std::sqrt(pixels / maxPixels);
    width = Round(width / divisor);
    height = Round(height / divisor);
  }
  const int64_t side = settings.MetafileMaxSide;
  // 2000 × 1500 with side 1000 gives 1000 × 750. Integer division truncates and can reach 0 for
  // very thin pictures.
  if (side > 0 && (width > side || height > side)) {
    if (width >= height) {
      height = side * height / width;
      width = side;
    } else {
      width = side * width / height;
      height = side;
    }
  }
  *outW = width;
  *outH = height;
}

// info is left unchanged when the header cannot be read.
bool ReadInfo(ByteReader& in, MetafileInfo& info, Progress& progress, int format) {
  Layout layout;
  if (!ReadLayout(in, layout, progress, format)) return false;
  info = layout.info;
  return true;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  const int64_t start = in.Tell();
  progress.Report(0);
  // The format for failure messages before the type is known; the position is set back to start
  // before the header is read.
  const int probeFormat = IsEmf(in) ? fmtEMF : fmtWMF;
  in.Seek(start);
  Layout layout;
  if (!ReadLayout(in, layout, progress, probeFormat)) return false;
  // Types 3, 4 and 5 are all reported as EMF.
  const int format = layout.info.type >= 3 ? fmtEMF : fmtWMF;
  if (layout.info.width <= 0 || layout.info.height <= 0) {
    return progress.Fail(FailKind::kCorrupt, format, "the picture has no size",
                         in.Origin() + start);
  }
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.FileType = format;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  params.SetImageCount(1);
  if (paramsOnly) {
    // Each side is capped at 2^30 so it fits the int fields.
    const int64_t limit = int64_t{1} << 30;
    params.Width = params.OriginalWidth = static_cast<int>(std::min(layout.info.width, limit));
    params.Height = params.OriginalHeight = static_cast<int>(std::min(layout.info.height, limit));
    return true;
  }
  int64_t width = 0, height = 0;
  // -1, -1 requests no size, so only the global limits shrink the picture.
  RasterSize(layout.info.width, layout.info.height, -1, -1, &width, &height);
  // The limits can truncate a thin side to 0; at least one pixel is kept.
  width = std::max<int64_t>(width, 1);
  height = std::max<int64_t>(height, 1);
  if (!CheckImageSize(progress, format, width, height, im24RGB)) return false;
  params.Width = params.OriginalWidth = static_cast<int>(width);
  params.Height = params.OriginalHeight = static_cast<int>(height);

  // The records, from the standard header (WMF) or the header record (EMF) on.
  std::vector<uint8_t> records;
  // Reads from recordsStart to the end of the input in one piece.
  if (!in.Seek(layout.recordsStart) || !in.ReadBytes(records, in.Size() - layout.recordsStart)) {
    return progress.Fail(FailKind::kIo, format, "cannot read the records", layout.recordsStart);
  }

  // Raster of blue, green, red, fourth byte, painted with the key colour, then drawn on; for an
  // EMF+ picture, transparent, and the drawing sets the alpha.
  const bool plus = layout.info.type == 4;
  const int64_t stride = width * 4;
  std::vector<uint8_t> raster;
  try {
    raster.resize(static_cast<std::size_t>(stride * height));
  } catch (const std::bad_alloc&) {
    return progress.Fail(FailKind::kTooLarge, format, "cannot allocate the raster");
  }
  // An EMF+ raster stays all zero, which is transparent black. Every other raster gets the key
  // colour with a fourth byte of 0.
  for (std::size_t i = 0; i < raster.size() && !plus; i += 4) {
    raster[i] = kKeyBlue;
    raster[i + 1] = kKeyGreen;
    raster[i + 2] = kKeyRed;
    raster[i + 3] = 0;
  }
  const metafile_player::Target target{raster.data(), static_cast<int>(width),
                                       static_cast<int>(height), stride, plus};
  const metafile_player::Kind kind = format == fmtWMF ? metafile_player::Kind::kWmf
                                     : plus           ? metafile_player::Kind::kEmfPlus
                                                      : metafile_player::Kind::kEmf;
  metafile_player::Failure failure;
  // Embedded DIBs go to DecodeDib and EMF+ image data to DecodeImage, both bounded by
  // kMaxDibPixels.
  if (!metafile_player::Play(kind, records.data(), records.size(), layout.frame, target,
                             {DecodeDib, DecodeImage}, &failure)) {
    // failure.offset is relative to the records, so recordsStart is added to locate it in the
    // input.
    if (failure.unsupported) {
      return progress.Fail(FailKind::kUnsupported, format, "unsupported: EMF+ records only",
                           layout.recordsStart + static_cast<int64_t>(failure.offset));
    }
    return progress.Fail(FailKind::kCorrupt, format, failure.why, layout.recordsStart);
  }
  progress.Report(50);

  if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), im24RGB))
    return progress.Fail(FailKind::kTooLarge, format, "cannot allocate the image");
  // Keying applies only when the raster started with the key colour, which is everything but EMF+
  // only.
  if (!TakeRaster(raster, stride, !plus, bitmap))
    return progress.Fail(FailKind::kTooLarge, format, "no alpha channel");
  bitmap.Changed();
  progress.Report(100);
  return true;
}

// A placeable key needs at least 18 bytes from start; otherwise a standard WMF header must stand
// at start.
bool IsWmf(ByteReader& in) {
  const int64_t start = in.Tell();
  ByteReader h = in.Sub(start, 4);
  const uint32_t key = h.U32LE();
  if (h.Failed()) return false;
  if (key == kPlaceableKey) return in.Size() - start >= 18;
  return WmfHeaderAt(in, start);
}

// Needs 1 as the first word and the signature at offset 40; shorter input fails through
// h.Failed().
bool IsEmf(ByteReader& in) {
  const int64_t start = in.Tell();
  ByteReader h = in.Sub(start, 44);
  const uint32_t type = h.U32LE();
  h.Seek(40);
  const uint32_t signature = h.U32LE();
  return !h.Failed() && type == 1 && signature == kEmfSignature;
}

}  // namespace qv::metafile
