/*
 * Reads and writes WBMP type 0 images: one bit per pixel, a header of two zero fields, then width
 * and height as multi-byte integers, then rows padded to whole bytes. ReadWbmpStream fills
 * TIOParams from the header and stops there when only parameters are asked for. Otherwise it
 * checks the size and the available data and copies the rows straight into a 1-bit bitmap.
 * WriteWbmpStream converts to 1-bit when needed, shrinks images with a side over 255 through a
 * box-scaled copy, and writes the rows with their pad bits cleared. IsWbmp accepts a stream only
 * when its header parses and the bytes left exactly match the pixel data.
 */
#include "codecs/wbmp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/box_scale.h"
#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace qv::wbmp {

namespace {

constexpr int kMaxSide = 255;

// A multi-byte integer: 7 bits per byte, most significant group first, bit 7 set on every byte but
// the last; at most 4 bytes. -1 when longer or cut off.
int64_t MultiByte(ByteReader& in) {
  // Four 7-bit groups hold at most 28 bits, so v stays well inside int64. For example, the bytes
  // 0x81 0x00 give 128.
  int64_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (in.AtEnd()) return -1;
    const uint8_t b = in.U8();
    v = (v << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) return v;
  }
  return -1;
}

// Groups are collected least significant first and written in reverse, with the continuation bit
// on all but the last. For example, 300 gives 0x82 0x2C. Five groups cover any 32-bit value.
void PutMultiByte(ByteWriter& out, uint32_t v) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out.U8(static_cast<uint8_t>(groups[--n] | 0x80));
  out.U8(groups[0]);
}

struct Header {
  // Stays -1 until read. MultiByte's -1 for bad input then fails the positive check in ReadHeader.
  int64_t width = -1, height = -1;
};

// Type 0 and fixed header 0, then the size; false when the header is not that.
bool ReadHeader(ByteReader& in, Header& h) {
  if (MultiByte(in) != 0 || MultiByte(in) != 0) return false;
  h.width = MultiByte(in);
  h.height = MultiByte(in);
  return h.width > 0 && h.height > 0;
}

}  // namespace

bool ReadWbmpStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool paramsOnly,
                    Progress& progress) {
  // The header's offset, used as the error location when the header does not parse.
  const int64_t start = in.Tell();
  progress.Report(0);
  Header h;
  if (!ReadHeader(in, h)) {
    // A header cut off by the end of the data counts as truncated; anything else counts as
    // corrupt.
    return progress.Fail(in.AtEnd() ? FailKind::kTruncated : FailKind::kCorrupt, fmtWBMP,
                         "not a type 0 header with a size", in.Origin() + start);
  }
  params.Width = params.OriginalWidth = static_cast<int>(h.width);
  params.Height = params.OriginalHeight = static_cast<int>(h.height);
  params.BitsPerSample = params.SamplesPerPixel = 1;
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  params.SetImageCount(1);
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  // The parameters are set before this return, so a params-only read gives size and depth without
  // checking the pixel data.
  if (paramsOnly) return true;

  if (!CheckImageSize(progress, fmtWBMP, h.width, h.height, im1g)) return false;
  // Each row is padded to whole bytes: width 10 takes 2 bytes, so a 10 × 3 image needs 6 bytes of
  // pixel data.
  const int64_t rowBytes = (h.width + 7) / 8;
  if (!CheckDataAvailable(progress, fmtWBMP, rowBytes * h.height, in.Remaining(),
                          in.Origin() + in.Tell())) {
    return false;
  }
  if (!bitmap.Allocate(static_cast<int>(h.width), static_cast<int>(h.height), im1g))
    return progress.Fail(FailKind::kTooLarge, fmtWBMP, "cannot allocate the image");
  progress.SetUnits(h.height);
  for (int y = 0; y < h.height; ++y) {
    if (progress.Aborting()) return false;
    // WBMP rows go into the scanline unchanged. The writer's 0x80 >> (x & 7) shows that im1g also
    // keeps the leftmost pixel in the top bit.
    if (!in.Read(bitmap.Scanline(y), rowBytes))
      return progress.Fail(FailKind::kTruncated, fmtWBMP, "pixel data truncated", in.Tell());
    progress.ReportUnits(y + 1);
  }
  bitmap.Changed();
  progress.Report(100);
  return true;
}

bool WriteWbmpStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& /*params*/,
                     Progress& progress) {
  if (bitmap.IsEmpty())
    return progress.Fail(FailKind::kInternal, fmtWBMP, "nothing to write: the image is empty");
  // Black and white first (the bitmap's own conversion rule), then, when a side exceeds the size
  // limit, a scaled copy whose longer side is 255 and whose other side keeps the aspect; the
  // scaled grey levels are thresholded at the middle.
  TImBitmap bits;
  const TImBitmap* image = &bitmap;
  if (bitmap.PixelFormat() != im1g) {
    bits.Assign(&bitmap, false);
    bits.RemoveAlphaChannel();
    bits.ConvertTo(im1g);
    image = &bits;
  }
  TImBitmap scaledBits;
  const int width = image->Width(), height = image->Height();
  if (width > kMaxSide || height > kMaxSide) {
    const int larger = std::max(width, height), other = std::min(width, height);
    // The shorter side scales by 255 / longer, is rounded, and is at least 1. For example, 1000 ×
    // 400 becomes 255 × 102.
    const int otherSide =
        std::max(1, static_cast<int>(std::lround(static_cast<double>(other) * kMaxSide / larger)));
    const int w = width >= height ? kMaxSide : otherSide;
    const int h = width >= height ? otherSide : kMaxSide;
    TImBitmap grey;
    // BoxScale's result is read as three bytes per pixel. A middle byte of 128 or more sets the
    // pixel's bit.
    if (!BoxScale(*image, w, h, grey) || !scaledBits.Allocate(w, h, im1g))
      return progress.Fail(FailKind::kTooLarge, fmtWBMP, "cannot allocate the scaled image");
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = grey.Scanline(y);
      uint8_t* dst = scaledBits.Scanline(y);
      for (int x = 0; x < w; ++x) {
        if (src[3 * x + 1] >= 128) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
    image = &scaledBits;
  }

  const int w = image->Width(), h = image->Height();
  // The type 0 and the fixed header 0 each fit in one byte.
  out.U8(0);
  out.U8(0);
  PutMultiByte(out, static_cast<uint32_t>(w));
  PutMultiByte(out, static_cast<uint32_t>(h));
  const int rowBytes = (w + 7) / 8;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  progress.SetUnits(h);
  for (int y = 0; y < h; ++y) {
    if (progress.Aborting()) return false;
    std::memcpy(row.data(), image->Scanline(y), row.size());
    // Pad bits past the width are cleared. With w 10, 2 bits remain in the last byte, and the mask
    // 0xFF << 6, cut to a byte, is 0xC0.
    if (w % 8 != 0) row.back() &= static_cast<uint8_t>(0xFF << (8 - w % 8));
    out.Write(row.data(), rowBytes);
    progress.ReportUnits(y + 1);
  }
  // Write errors are checked once, after all rows.
  if (out.Failed()) return progress.Fail(FailKind::kIo, fmtWBMP, "write error");
  progress.Report(100);
  return true;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  // Only a full read touches the bitmap, so the alpha channel is removed only then.
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  return ReadWbmpStream(in, bitmap, params, paramsOnly, progress);
}

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  return WriteWbmpStream(out, bitmap, params, progress);
}

bool IsWbmp(ByteReader& in) {
  if (!in.Seek(0)) return false;
  Header h;
  if (!ReadHeader(in, h)) return false;
  // Seeks to 0 so the test starts at the beginning of the stream. Trailing bytes or a short stream
  // reject it, since the remaining bytes must equal the padded pixel data exactly.
  return in.Remaining() == (h.width + 7) / 8 * h.height;
}

}  // namespace qv::wbmp
