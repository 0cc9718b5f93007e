// The WebP writer: the picture into libwebp's ARGB picture, coded lossy (VP8, with the alpha
// plane beside it) or lossless (VP8L), then the metadata chunks around it (VP8X container).
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "codecs/byte_writer.h"
#include "codecs/embedded_metadata.h"
#include "codecs/webp.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "platform/work_pool.h"

namespace {

using qv::FailKind;
using qv::Progress;

struct PictureFree {
  void operator()(WebPPicture* p) const {
    WebPPictureFree(p);
    delete p;
  }
};
using PicturePtr = std::unique_ptr<WebPPicture, PictureFree>;
struct MuxDeleter {
  void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};
using MuxPtr = std::unique_ptr<WebPMux, MuxDeleter>;

// libwebp's lossless presets 0 … 9 for our effort 0 … 6: effort 4 is preset 6, libwebp's own
// default (method 4, quality 75).
constexpr int kLosslessPreset[] = {0, 1, 3, 5, 6, 8, 9};

bool SetUpConfig(const TIOParams& params, WebPConfig& config, Progress& progress) {
  const int effort = std::clamp(params.WebpEffort, 0, 6);
  if (!WebPConfigInit(&config)) {
    return progress.Fail(FailKind::kInternal, fmtWEBP, "cannot set up the encoder");
  }
  if (params.WebpLossless) {
    WebPConfigLosslessPreset(&config, kLosslessPreset[effort]);
    // Colours under fully transparent pixels stay as they are: the file holds the same pixels as
    // a PNG of the picture.
    config.exact = 1;
  } else {
    config.quality = static_cast<float>(std::clamp(params.WebpQuality, 1, 100));
    config.method = effort;
  }
  // libwebp's second thread (the analysis pass and the alpha plane beside the colour) when a
  // processor is free for it; the file is the same either way.
  config.thread_level = qv::ThreadsForCaller() > 1 ? 1 : 0;
  if (!WebPValidateConfig(&config)) {
    return progress.Fail(FailKind::kInternal, fmtWEBP, "invalid encoder settings");
  }
  return true;
}

// The picture from the bitmap (im24RGB, blue green red) and its alpha channel. Lossy coding of
// rows at a fixed distance without alpha goes straight from the rows to libwebp's YUV samples, as
// cwebp's does from its RGB buffer; everything else goes through libwebp's ARGB words, which it
// turns into the same samples (lossless coding works on them directly).
PicturePtr MakePicture(TImBitmap& bitmap, bool lossless, Progress& progress) {
  PicturePtr picture(new WebPPicture);
  if (!WebPPictureInit(picture.get())) {
    progress.Fail(FailKind::kInternal, fmtWEBP, "cannot set up the picture");
    return nullptr;
  }
  picture->width = bitmap.Width();
  picture->height = bitmap.Height();
  const int64_t stride = bitmap.RowStride();
  if (!lossless && !bitmap.HasAlphaChannel() && stride != 0 &&
      std::abs(stride) <= std::numeric_limits<int>::max()) {
    picture->use_argb = 0;
    if (WebPPictureImportBGR(picture.get(), bitmap.Scanline(0), static_cast<int>(stride))) {
      return picture;
    }
    progress.Fail(FailKind::kTooLarge, fmtWEBP, "cannot allocate the picture");
    return nullptr;
  }
  picture->use_argb = 1;
  if (!WebPPictureAlloc(picture.get())) {
    progress.Fail(FailKind::kTooLarge, fmtWEBP, "cannot allocate the picture");
    return nullptr;
  }
  const TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  const int width = bitmap.Width();
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* src = bitmap.Scanline(y);
    const uint8_t* a = alpha != nullptr ? alpha->Scanline(y) : nullptr;
    uint32_t* dst = picture->argb + static_cast<ptrdiff_t>(y) * picture->argb_stride;
    for (int x = 0; x < width; ++x, src += 3) {
      const uint32_t opacity = a != nullptr ? a[x] : 0xFFu;
      dst[x] = (opacity << 24) | (uint32_t{src[2]} << 16) | (uint32_t{src[1]} << 8) | src[0];
    }
  }
  return picture;
}

FailKind KindOf(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return FailKind::kTooLarge;
    case VP8_ENC_ERROR_USER_ABORT:
      return FailKind::kCancelled;
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return FailKind::kUnsupported;
    default:
      return FailKind::kInternal;
  }
}

// Reports libwebp's progress; a set aborting flag stops the encoder.
int ReportProgress(int percent, const WebPPicture* picture) {
  auto* progress = static_cast<Progress*>(picture->user_data);
  progress->Report(percent);
  return progress->Aborting() ? 0 : 1;
}

bool Encode(const WebPConfig& config, WebPPicture& picture, WebPMemoryWriter& coded,
            Progress& progress) {
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &coded;
  picture.progress_hook = ReportProgress;
  picture.user_data = &progress;
  if (WebPEncode(&config, &picture)) return true;
  if (progress.Aborting() && picture.error_code == VP8_ENC_ERROR_USER_ABORT) return false;
  return progress.Fail(KindOf(picture.error_code), fmtWEBP, "the picture cannot be coded");
}

// The coded image with the ICC, EXIF and XMP chunks around it, as libwebp's muxer lays them out.
bool WriteWithChunks(qv::ByteWriter& out, const WebPMemoryWriter& coded,
                     const qv::EmbeddedMetadata& metadata, Progress& progress) {
  MuxPtr mux(WebPMuxNew());
  if (!mux) return progress.Fail(FailKind::kTooLarge, fmtWEBP, "cannot set up the chunks");
  const WebPData image{coded.mem, coded.size};
  bool ok = WebPMuxSetImage(mux.get(), &image, 0) == WEBP_MUX_OK;
  const auto chunk = [&](const char* fourcc, const uint8_t* bytes, size_t size) {
    const WebPData data{bytes, size};
    if (size > 0) ok = ok && WebPMuxSetChunk(mux.get(), fourcc, &data, 0) == WEBP_MUX_OK;
  };
  chunk("ICCP", metadata.icc.data(), metadata.icc.size());
  chunk("EXIF", metadata.exif.data(), metadata.exif.size());
  chunk("XMP ", reinterpret_cast<const uint8_t*>(metadata.xmp.data()), metadata.xmp.size());
  WebPData assembled{nullptr, 0};
  ok = ok && WebPMuxAssemble(mux.get(), &assembled) == WEBP_MUX_OK;
  if (ok) ok = out.Write(assembled.bytes, static_cast<int64_t>(assembled.size));
  WebPDataClear(&assembled);
  return ok || progress.Fail(FailKind::kIo, fmtWEBP, "cannot write the file");
}

}  // namespace

namespace qv::webp {

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  if (bitmap.PixelFormat() != im24RGB) {
    return progress.Fail(FailKind::kInternal, fmtWEBP, "the picture is not 24-bit colour");
  }
  if (bitmap.Width() > WEBP_MAX_DIMENSION || bitmap.Height() > WEBP_MAX_DIMENSION) {
    return progress.Fail(FailKind::kUnsupported, fmtWEBP, "WebP holds at most 16383 pixels a side");
  }
  WebPConfig config;
  if (!SetUpConfig(params, config, progress)) return false;
  PicturePtr picture = MakePicture(bitmap, params.WebpLossless, progress);
  if (!picture) return false;
  WebPMemoryWriter coded;
  WebPMemoryWriterInit(&coded);
  struct Clear {
    WebPMemoryWriter& w;
    ~Clear() { WebPMemoryWriterClear(&w); }
  } clear{coded};
  if (!Encode(config, *picture, coded, progress)) return false;
  picture.reset();
  const EmbeddedMetadata metadata = MetadataToEmbed(params);
  if (metadata.Empty()) {
    return out.Write(coded.mem, static_cast<int64_t>(coded.size)) ||
           progress.Fail(FailKind::kIo, fmtWEBP, "cannot write the file");
  }
  return WriteWithChunks(out, coded, metadata, progress);
}

}  // namespace qv::webp
