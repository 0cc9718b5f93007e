/*
 * Decodes a JPEG XR image through jxrlib into a 24-bit bitmap, with a separate alpha plane when
 * the coded format has alpha. Read loads all remaining input into a Session and wraps it in a
 * jxrlib memory stream. It then creates and initializes the decoder and copies size, pixel format
 * and resolution into the parameters, stopping there when only parameters are wanted. Otherwise it
 * checks the coded data ranges against the file size. jxrlib's converter turns the pixels into 24-
 * or 32-bit RGB in a padded buffer, and the rows are copied into the bitmap. Session's destructor
 * frees whatever was created on every return path.
 */
#include "codecs/jxr.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "codecs/byte_reader.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"

// jxrlib's header defines min, max and Failed as macros: it comes after every other header, and
// min and max go again at once.
#include <JXRGlue.h>
#undef min
#undef max

namespace {

using qv::ByteReader;
using qv::FailKind;
using qv::Progress;

// Files above this many bytes are not read into memory.
constexpr int64_t kMaxFileBytes = int64_t{1} << 31;

// The decoder, its converter and the memory stream, released in order on every way out.
struct Session {
  // Holds the file bytes that the memory stream reads in place. Members are destroyed after the
  // destructor body runs, so the bytes outlive the Release calls.
  std::vector<uint8_t> bytes;
  WMPStream* stream = nullptr;
  PKImageDecode* decoder = nullptr;
  PKFormatConverter* converter = nullptr;
  // Frees in the reverse order of creation: the converter was initialized with the decoder, and
  // the decoder with the stream.
  ~Session() {
    if (converter != nullptr) converter->Release(&converter);
    if (decoder != nullptr) decoder->Release(&decoder);
    if (stream != nullptr) CloseWS_Memory(&stream);
  }
};

}  // namespace

namespace qv::jxr {

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  // Drops any alpha plane left from an earlier image, so a picture without alpha does not keep a
  // stale one.
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  // Absolute position of the data, used only in failure reports.
  const int64_t origin = in.Origin() + in.Tell();
  Session s;
  const int64_t size = in.Remaining();
  // Input above 2^31 bytes is refused before anything is allocated.
  if (size > kMaxFileBytes) return progress.Fail(FailKind::kTooLarge, fmtHDP, "file too large");
  if (!in.ReadBytes(s.bytes, size)) {
    return progress.Fail(FailKind::kIo, fmtHDP, "cannot read the file", origin);
  }
  // Under 32 bytes counts as a cut header and is never handed to jxrlib.
  if (s.bytes.size() < 32) {
    return progress.Fail(FailKind::kTruncated, fmtHDP, "header cut off", origin);
  }
  // The stream reads the vector's storage directly, so s.bytes must not be resized while the
  // stream exists.
  if (Failed(CreateWS_Memory(&s.stream, s.bytes.data(), s.bytes.size())) ||
      Failed(PKImageDecode_Create_WMP(&s.decoder))) {
    return progress.Fail(FailKind::kInternal, fmtHDP, "cannot create the decoder");
  }
  if (Failed(s.decoder->Initialize(s.decoder, s.stream))) {
    return progress.Fail(FailKind::kCorrupt, fmtHDP, "the header cannot be read", origin);
  }
  I32 width = 0, height = 0;
  PKPixelFormatGUID format;
  if (Failed(s.decoder->GetSize(s.decoder, &width, &height)) ||
      Failed(s.decoder->GetPixelFormat(s.decoder, &format)) || width <= 0 || height <= 0) {
    return progress.Fail(FailKind::kCorrupt, fmtHDP, "the image has no size", origin);
  }
  PKPixelInfo info{};
  info.pGUIDPixFmt = &format;
  // Fills channel count, bits per sample and the alpha flag for the GUID the decoder reported.
  if (Failed(PixelFormatLookup(&info, LOOKUP_FORWARD))) {
    return progress.Fail(FailKind::kUnsupported, fmtHDP, "pixel format not supported", origin);
  }
  const bool alpha = (info.grBit & PK_pixfmtHasAlpha) != 0;
  params.SetImageCount(1);
  params.Width = params.OriginalWidth = width;
  params.Height = params.OriginalHeight = height;
  // A lookup that gives zero bits per sample is reported as 8.
  params.BitsPerSample = info.uBitsPerSample > 0 ? static_cast<int>(info.uBitsPerSample) : 8;
  params.SamplesPerPixel = static_cast<int>(info.cChannel);
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  Float dpiX = 0, dpiY = 0;
  // The file's resolution replaces the defaults only when both axes lie in [1, 1e6); for example
  // 95.6 dpi is rounded to 96.
  if (!Failed(s.decoder->GetResolution(s.decoder, &dpiX, &dpiY)) && dpiX >= 1 && dpiY >= 1 &&
      dpiX < 1e6 && dpiY < 1e6) {
    params.SetDpiX(static_cast<int>(std::lround(dpiX)));
    params.SetDpiY(static_cast<int>(std::lround(dpiY)));
  }
  if (paramsOnly) return true;

  // The size check is for the 24-bit output, whatever the coded format.
  if (!qv::CheckImageSize(progress, fmtHDP, width, height, im24RGB)) return false;
  // The coded image (and alpha plane) must lie inside the file: jxrlib leaks what it set up when
  // the data ends early, and a cut file is better refused before it starts.
  const WmpDEMisc& misc = s.decoder->WMP.wmiDEMisc;
  const uint64_t fileSize = s.bytes.size();
  // The sums are taken in 64 bits so a large offset plus count cannot wrap. For example, offset
  // 1000 with count 500 in a 1400-byte file is refused.
  if (uint64_t{misc.uImageOffset} + misc.uImageByteCount > fileSize ||
      uint64_t{misc.uAlphaOffset} + misc.uAlphaByteCount > fileSize) {
    return progress.Fail(FailKind::kTruncated, fmtHDP, "image data cut off", origin);
  }
  // The converter's target is 32-bit RGBA when the format has alpha, otherwise 24-bit RGB,
  // matching pixelBytes below.
  if (Failed(PKCodecFactory_CreateFormatConverter(&s.converter)) ||
      Failed(s.converter->Initialize(
          s.converter, s.decoder, nullptr,
          alpha ? GUID_PKPixelFormat32bppRGBA : GUID_PKPixelFormat24bppRGB))) {
    return progress.Fail(FailKind::kUnsupported, fmtHDP, "pixel format cannot be converted",
                         origin);
  }
  const int pixelBytes = alpha ? 4 : 3;
  // jxrlib writes whole macroblock rows of 16: the buffer is padded to them.
  const int64_t stride = (int64_t{width} * pixelBytes + 15) / 16 * 16;
  // A height of 17 becomes 32 rows, so the converter may write the whole last macroblock row.
  const int64_t paddedHeight = (int64_t{height} + 15) / 16 * 16;
  std::vector<uint8_t> pixels;
  pixels.resize(static_cast<size_t>(stride * paddedHeight));
  const PKRect rect{0, 0, width, height};
  // Only the visible rectangle is requested; padding rows and bytes are left untouched.
  if (Failed(s.converter->Copy(s.converter, &rect, pixels.data(), static_cast<U32>(stride)))) {
    return progress.Fail(FailKind::kCorrupt, fmtHDP, "the image data cannot be decoded", origin);
  }
  if (!bitmap.Allocate(width, height, im24RGB)) {
    return progress.Fail(FailKind::kTooLarge, fmtHDP, "cannot allocate the image");
  }
  TImBitmap* alphaChannel = nullptr;
  if (alpha) {
    alphaChannel = bitmap.AlphaChannel();
    // A width that differs from the image means the alpha plane does not match the bitmap.
    if (alphaChannel == nullptr || alphaChannel->Width() != width) {
      return progress.Fail(FailKind::kTooLarge, fmtHDP, "cannot allocate the alpha channel");
    }
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = pixels.data() + y * stride;
    uint8_t* row = bitmap.Scanline(y);
    uint8_t* alphaRow = alphaChannel != nullptr ? alphaChannel->Scanline(y) : nullptr;
    for (int x = 0; x < width; ++x, src += pixelBytes) {
      // The three colour bytes are stored in reverse order, the third converted byte first. The
      // fourth byte, present only with alpha, goes to the alpha plane.
      row[3 * x] = src[2];
      row[3 * x + 1] = src[1];
      row[3 * x + 2] = src[0];
      if (alphaRow != nullptr) alphaRow[x] = src[3];
    }
  }
  // Marks the alpha plane as not entirely opaque without scanning its values.
  if (alphaChannel != nullptr) bitmap.AlphaFull = false;
  return true;
}

}  // namespace qv::jxr
