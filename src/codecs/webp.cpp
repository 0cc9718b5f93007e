/*
 * Reads WebP stills and animation frames into 24-bit bitmaps with an optional alpha channel.
 * OpenFile loads the rest of the stream into a File and parses its chunks with libwebp's demuxer,
 * so a File must stay alive for as long as its demuxer is used. Read fills the parameters from the
 * canvas size and format flags, copies the metadata chunks, and then decodes. An animated file
 * goes through DecodeFrame, which composes frames with WebPAnimDecoder; a still goes through
 * DecodeStill, which runs WebPDecode on the first frame and may scale it. Both end in Store, which
 * turns RGBA rows into blue, green, red plus alpha. Every failure is reported through
 * progress.Fail, with the FailKind taken from libwebp's status where there is one.
 */
#include "codecs/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/exif.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace {

using qv::ByteReader;
using qv::FailKind;
using qv::Progress;

// A RIFF chunk's length field is 32 bits: no WebP file is larger.
constexpr int64_t kMaxFileBytes = int64_t{1} << 32;
// Metadata chunks above this are ignored.
constexpr uint32_t kMaxMetadataBytes = 16u << 20;

// These deleters let unique_ptr free the demuxer and the animation decoder on every return path,
// including the early failure returns.
struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, DemuxDeleter>;
using AnimPtr = std::unique_ptr<WebPAnimDecoder, AnimDeleter>;

// The file in memory and the demuxer's view of it (the demuxer points into the bytes).
struct File {
  std::vector<uint8_t> bytes;
  DemuxPtr demux;
  // The frame count comes from the demuxer; Read rejects any PageIndex at or above it.
  int frames = 0;
  int canvasWidth = 0, canvasHeight = 0;
  // Set from ANIMATION_FLAG; it alone chooses between DecodeFrame and DecodeStill.
  bool animated = false;
};

bool OpenFile(ByteReader& in, File& file, Progress& progress) {
  // The absolute offset of the file's start, which the failure reports give as the position.
  const int64_t origin = in.Origin() + in.Tell();
  const int64_t size = in.Remaining();
  // Rejected before reading, so an oversized stream is never copied into memory.
  if (size > kMaxFileBytes) return progress.Fail(FailKind::kTooLarge, fmtWEBP, "file too large");
  if (!in.ReadBytes(file.bytes, size)) {
    return progress.Fail(FailKind::kIo, fmtWEBP, "cannot read the file", origin);
  }
  const WebPData data{file.bytes.data(), file.bytes.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  // WebPDemuxPartial also accepts incomplete data and reports how far it got in `state`, so a
  // cut-off file can be reported as truncated instead of corrupt.
  file.demux.reset(WebPDemuxPartial(&data, &state));
  if (!file.demux || state == WEBP_DEMUX_PARSE_ERROR) {
    // A file too short for its header is truncated; anything else that does not parse is not
    // a WebP file the demuxer can read.
    return progress.Fail(file.bytes.size() < 30 ? FailKind::kTruncated : FailKind::kCorrupt,
                         fmtWEBP, "the chunks cannot be read", origin);
  }
  // Any state other than DONE means the chunks parsed so far are valid but the data stops early.
  if (state != WEBP_DEMUX_DONE) {
    return progress.Fail(FailKind::kTruncated, fmtWEBP, "the file ends inside a chunk", origin);
  }
  file.frames = static_cast<int>(WebPDemuxGetI(file.demux.get(), WEBP_FF_FRAME_COUNT));
  file.canvasWidth = static_cast<int>(WebPDemuxGetI(file.demux.get(), WEBP_FF_CANVAS_WIDTH));
  file.canvasHeight = static_cast<int>(WebPDemuxGetI(file.demux.get(), WEBP_FF_CANVAS_HEIGHT));
  file.animated = (WebPDemuxGetI(file.demux.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
  // A file that parses but has no frame or a zero canvas side has nothing to show.
  if (file.frames <= 0 || file.canvasWidth <= 0 || file.canvasHeight <= 0) {
    return progress.Fail(FailKind::kCorrupt, fmtWEBP, "the file holds no image", origin);
  }
  return true;
}

// The first chunk of `fourcc`, or an empty view.
std::basic_string_view<uint8_t> Chunk(WebPDemuxer* demux, const char* fourcc) {
  // WebPDemuxGetChunk counts chunks from 1, so index 1 is the first chunk with that fourcc. A
  // chunk that is empty or larger than kMaxMetadataBytes gives an empty view, and the caller then
  // skips it.
  WebPChunkIterator it;
  std::basic_string_view<uint8_t> view;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
    if (it.chunk.size > 0 && it.chunk.size <= kMaxMetadataBytes) {
      view = {it.chunk.bytes, it.chunk.size};
    }
    WebPDemuxReleaseChunkIterator(&it);
  }
  return view;
}

void ReadMetadata(WebPDemuxer* demux, TIOParams& params) {
  const auto icc = Chunk(demux, "ICCP");
  if (!icc.empty()) params.InputICCProfile.LoadFromBuffer(icc.data(), icc.size());
  const auto exifChunk = Chunk(demux, "EXIF");
  if (!exifChunk.empty()) {
    // The chunk holds the TIFF structure; some writers put the APP1 header before it.
    std::vector<uint8_t> payload;
    // Without the APP1 header, "Exif" and two zero bytes are put in front so that ParseExif always
    // gets the same layout.
    if (!qv::exif::IsExifPayload(exifChunk.data(), exifChunk.size())) {
      payload = {'E', 'x', 'i', 'f', 0, 0};
    }
    payload.insert(payload.end(), exifChunk.begin(), exifChunk.end());
    qv::exif::Resolution resolution;
    if (qv::exif::ParseExif(payload.data(), payload.size(), params, &resolution, false) &&
        resolution.x > 0 && resolution.y > 0 && resolution.unit != 1) {
      // Centimetres become inches: for example, 118 pixels per cm × 2.54 = 299.72, stored as 299
      // DPI.
      const double factor = resolution.unit == 3 ? 2.54 : 1.0;
      // The value is capped at the largest int before the cast, so a huge rational cannot overflow
      // the conversion.
      params.SetDpiX(static_cast<int>(std::min(resolution.x * factor, 2147483647.0)));
      params.SetDpiY(static_cast<int>(std::min(resolution.y * factor, 2147483647.0)));
    }
  }
  const auto xmp = Chunk(demux, "XMP ");
  if (!xmp.empty()) params.SetXmp(std::string(xmp.begin(), xmp.end()));
}

// Copies RGBA rows into the bitmap (blue, green, red) and, with `alpha`, its alpha channel.
bool Store(const uint8_t* rgba, int width, int height, size_t stride, bool alpha, TImBitmap& bitmap,
           Progress& progress) {
  // Always im24RGB, whatever the source; alpha goes into the separate channel below.
  if (!bitmap.Allocate(width, height, im24RGB)) {
    return progress.Fail(FailKind::kTooLarge, fmtWEBP, "cannot allocate the image");
  }
  TImBitmap* alphaChannel = nullptr;
  if (alpha) {
    alphaChannel = bitmap.AlphaChannel();
    // The channel is made on demand and must match the image; a null or mismatched channel means
    // it could not be allocated.
    if (alphaChannel == nullptr || alphaChannel->Width() != width) {
      return progress.Fail(FailKind::kTooLarge, fmtWEBP, "cannot allocate the alpha channel");
    }
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = rgba + static_cast<size_t>(y) * stride;
    uint8_t* row = bitmap.Scanline(y);
    uint8_t* alphaRow = alphaChannel != nullptr ? alphaChannel->Scanline(y) : nullptr;
    for (int x = 0; x < width; ++x, src += 4) {
      // libwebp gives R, G, B, A; the bitmap stores B, G, R, so bytes 0 and 2 swap places.
      row[3 * x] = src[2];
      row[3 * x + 1] = src[1];
      row[3 * x + 2] = src[0];
      if (alphaRow != nullptr) alphaRow[x] = src[3];
    }
  }
  if (alphaChannel != nullptr) bitmap.AlphaFull = false;
  return true;
}

// NOT_ENOUGH_DATA is a truncation, OUT_OF_MEMORY means too large, UNSUPPORTED_FEATURE means
// unsupported; every other status counts as corrupt.
FailKind KindOf(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return FailKind::kTruncated;
    case VP8_STATUS_OUT_OF_MEMORY:
      return FailKind::kTooLarge;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return FailKind::kUnsupported;
    default:
      return FailKind::kCorrupt;
  }
}

bool DecodeStill(const File& file, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  WebPIterator frame;
  // A still has exactly one frame, numbered 1 by the demuxer.
  if (!WebPDemuxGetFrame(file.demux.get(), 1, &frame)) {
    return progress.Fail(FailKind::kCorrupt, fmtWEBP, "the file holds no image");
  }
  const uint8_t* data = frame.fragment.bytes;
  const size_t size = frame.fragment.size;
  WebPDemuxReleaseIterator(&frame);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    return progress.Fail(FailKind::kInternal, fmtWEBP, "cannot set up the decoder");
  }
  // WebPGetFeatures fills config.input with the stored width, height and has_alpha without
  // decoding any pixels.
  VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
  if (status != VP8_STATUS_OK) {
    return progress.Fail(KindOf(status), fmtWEBP, "the image header cannot be read");
  }
  // The limit is checked against the stored size, before any reduction for previews.
  if (!qv::CheckImageSize(progress, fmtWEBP, config.input.width, config.input.height, im24RGB)) {
    return false;
  }
  // A preview asks for a reduced size: libwebp scales while decoding (area-averaging rows as
  // they come), which costs far less than decoding in full and scaling afterwards.
  int width = config.input.width, height = config.input.height;
  int fitWidth = 0, fitHeight = 0;
  // When ReducedDecodeSize gives a smaller fit, libwebp is asked for that size, and the buffer
  // below is sized for it.
  if (qv::ReducedDecodeSize(params, width, height, fitWidth, fitHeight)) {
    config.options.use_scaling = 1;
    config.options.scaled_width = fitWidth;
    config.options.scaled_height = fitHeight;
    width = fitWidth;
    height = fitHeight;
  }
  std::vector<uint8_t> rgba;
  // The stride is four bytes per pixel with no padding; for example, a width of 500 gives 2000
  // bytes per row.
  const size_t stride = static_cast<size_t>(width) * 4;
  rgba.resize(stride * static_cast<size_t>(height));
  config.output.colorspace = MODE_RGBA;
  // With external memory libwebp writes straight into `rgba`, so no copy of its own buffer is
  // needed.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rgba.data();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = rgba.size();
  config.options.use_threads = 1;
  status = WebPDecode(data, size, &config);
  // This frees only what libwebp allocated for the output; the `rgba` vector stays owned here. It
  // runs before the status check so that both paths release it.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    return progress.Fail(KindOf(status), fmtWEBP, "the image data cannot be decoded");
  }
  // Width and Height become the decoded size, which is smaller than OriginalWidth and
  // OriginalHeight when scaled.
  params.Width = width;
  params.Height = height;
  // has_alpha comes from the bitstream's own header, so a still without alpha gets no alpha
  // channel.
  return Store(rgba.data(), width, height, stride, config.input.has_alpha != 0, bitmap, progress);
}

// The animation decoder composes each frame onto the canvas in order, so reaching page n needs
// every frame before it. For page 2, GetNext runs three times, and progress counts those three
// units.
bool DecodeFrame(const File& file, int page, TImBitmap& bitmap, TIOParams& params,
                 Progress& progress) {
  // Every frame is returned at the full canvas size, so the canvas is the size that gets checked.
  if (!qv::CheckImageSize(progress, fmtWEBP, file.canvasWidth, file.canvasHeight, im24RGB)) {
    return false;
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) {
    return progress.Fail(FailKind::kInternal, fmtWEBP, "cannot set up the decoder");
  }
  options.color_mode = MODE_RGBA;
  options.use_threads = 1;
  const WebPData data{file.bytes.data(), file.bytes.size()};
  AnimPtr decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return progress.Fail(FailKind::kCorrupt, fmtWEBP, "the animation cannot be read");
  // The canvas buffer belongs to the decoder and is replaced on each GetNext; Store copies it
  // before `decoder` is destroyed on return.
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  progress.SetUnits(page + 1);
  for (int i = 0; i <= page; ++i) {
    // The abort check runs before each frame, so cancelling stops between frames, not inside one.
    if (progress.Aborting()) return false;
    if (!WebPAnimDecoderHasMoreFrames(decoder.get()) ||
        !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) {
      return progress.Fail(FailKind::kCorrupt, fmtWEBP, "a frame cannot be decoded");
    }
    progress.ReportUnits(i + 1);
  }
  params.Width = file.canvasWidth;
  params.Height = file.canvasHeight;
  // The composed canvas is always RGBA, so the file's ALPHA_FLAG decides whether the alpha channel
  // is kept.
  const bool alpha = (WebPDemuxGetI(file.demux.get(), WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG) != 0;
  return Store(canvas, file.canvasWidth, file.canvasHeight,
               static_cast<size_t>(file.canvasWidth) * 4, alpha, bitmap, progress);
}

}  // namespace

namespace qv::webp {

bool IsWebp(ByteReader& in) {
  uint8_t head[16];
  // Fewer than 16 bytes cannot hold the RIFF header plus the first chunk's fourcc.
  if (in.Peek(head, sizeof head) < 16) return false;
  // Bytes 4 to 7 hold the RIFF length and are not checked; bytes 8 to 11 must read WEBP and bytes
  // 12 to 15 must name the first chunk.
  return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0 &&
         (std::memcmp(head + 12, "VP8 ", 4) == 0 || std::memcmp(head + 12, "VP8L", 4) == 0 ||
          std::memcmp(head + 12, "VP8X", 4) == 0);
}

int PageCount(ByteReader& in) {
  File file;
  // A local Progress takes the failure report, so a file that cannot be read just gives 0 here.
  Progress progress;
  return OpenFile(in, file, progress) ? file.frames : 0;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  // Pixels from an earlier read must not keep an old alpha channel; a parameters-only read leaves
  // the bitmap as it is.
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  File file;
  if (!OpenFile(in, file, progress)) return false;
  const int page = params.PageIndex();
  // PageIndex counts from 0; a still accepts only page 0.
  if (page < 0 || page >= file.frames) {
    return progress.Fail(FailKind::kCorrupt, fmtWEBP, "no such page");
  }
  params.SetImageCount(file.frames);
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  params.BitsPerSample = 8;
  // SamplesPerPixel follows the container's alpha flag, even before any pixels are decoded.
  const bool alpha = (WebPDemuxGetI(file.demux.get(), WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG) != 0;
  params.SamplesPerPixel = alpha ? 4 : 3;
  params.Width = params.OriginalWidth = file.canvasWidth;
  params.Height = params.OriginalHeight = file.canvasHeight;
  ReadMetadata(file.demux.get(), params);
  // A parameters-only read ends here, with Width and Height at the canvas size.
  if (paramsOnly) return true;

  const bool ok = file.animated ? DecodeFrame(file, page, bitmap, params, progress)
                                : DecodeStill(file, bitmap, params, progress);
  if (!ok) return false;
  // The ICC profile read by ReadMetadata is attached to the decoded bitmap only after decoding
  // succeeds.
  if (params.InputICCProfile.IsValid()) bitmap.ImageProfile() = params.InputICCProfile;
  return true;
}

}  // namespace qv::webp
