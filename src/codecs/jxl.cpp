#include "codecs/jxl.h"

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/resizable_parallel_runner.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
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

// Files above this many bytes are not read into memory.
constexpr int64_t kMaxFileBytes = int64_t{1} << 31;
// Metadata boxes whose contents (decompressed) exceed this are passed over.
constexpr size_t kMaxBoxBytes = size_t{16} << 20;
// libjxl holds a frame it decodes as one plane of 32-bit floats per channel.
constexpr int64_t kWorkingBytesPerSample = 4;

struct DecoderDeleter {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct RunnerDeleter {
  void operator()(void* r) const { JxlResizableParallelRunnerDestroy(r); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderDeleter>;
using RunnerPtr = std::unique_ptr<void, RunnerDeleter>;

// What the header pass learns without decoding pixels.
struct Header {
  JxlBasicInfo info{};
  int pages = 0;
  // Pixels of the largest frame as coded (frames may be larger than the image).
  int64_t largestFrame = 0;
  // The profile of the pixels the decoder gives, unless they are sRGB.
  std::vector<uint8_t> icc;
  std::vector<uint8_t> exif;  // the "Exif" box: a 4-byte offset, then the TIFF structure
  std::string xmp;
};

// A decoder over the whole file, using every core.
struct Decoder {
  DecoderPtr dec;
  RunnerPtr runner;
};

// Boxes are only read from input marked complete (`closed`); input left open makes a file that
// ends early report so (JXL_DEC_NEED_MORE_INPUT) instead of an error.
bool MakeDecoder(const std::vector<uint8_t>& bytes, int events, bool closed, Decoder& decoder,
                 Progress& progress) {
  decoder.dec.reset(JxlDecoderCreate(nullptr));
  decoder.runner.reset(JxlResizableParallelRunnerCreate(nullptr));
  if (!decoder.dec || !decoder.runner ||
      JxlDecoderSetParallelRunner(decoder.dec.get(), JxlResizableParallelRunner,
                                  decoder.runner.get()) != JXL_DEC_SUCCESS ||
      JxlDecoderSubscribeEvents(decoder.dec.get(), events) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder.dec.get(), bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) {
    return progress.Fail(FailKind::kInternal, fmtJXL, "cannot set up the decoder");
  }
  if (closed) JxlDecoderCloseInput(decoder.dec.get());
  return true;
}

// The threads for an image of this size: what libjxl suggests, at most one per core.
void SetThreads(Decoder& decoder, const JxlBasicInfo& info) {
  const uint32_t suggested = JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize);
  const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
  JxlResizableParallelRunnerSetThreads(decoder.runner.get(), std::min(suggested, cores));
}

// A decoder status other than the events asked for: the input ends early (truncated), or the data
// is not a JPEG XL image libjxl reads (corrupt).
bool FailOn(JxlDecoderStatus status, const char* what, Progress& progress) {
  return progress.Fail(status == JXL_DEC_NEED_MORE_INPUT ? FailKind::kTruncated : FailKind::kCorrupt,
                       fmtJXL, what);
}

// After a failure on complete input: the status of reading the headers and frames again with the
// input left open, which tells a file that ends early from a damaged one.
JxlDecoderStatus StatusOnOpenInput(const std::vector<uint8_t>& bytes) {
  Decoder decoder;
  Progress ignored;
  if (!MakeDecoder(bytes, JXL_DEC_BASIC_INFO | JXL_DEC_FRAME, false, decoder, ignored)) {
    return JXL_DEC_ERROR;
  }
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.dec.get());
    if (status != JXL_DEC_BASIC_INFO && status != JXL_DEC_FRAME) return status;
  }
}

bool ReadFile(ByteReader& in, std::vector<uint8_t>& bytes, Progress& progress) {
  const int64_t size = in.Remaining();
  if (size > kMaxFileBytes) return progress.Fail(FailKind::kTooLarge, fmtJXL, "file too large");
  if (!in.ReadBytes(bytes, size)) {
    return progress.Fail(FailKind::kIo, fmtJXL, "cannot read the file", in.Origin() + in.Tell());
  }
  return true;
}

// True for the sRGB colour space (or its grey), which every reader assumes without a profile.
bool IsSrgb(const JxlColorEncoding& c) {
  const bool grey = c.color_space == JXL_COLOR_SPACE_GRAY;
  return (grey || (c.color_space == JXL_COLOR_SPACE_RGB && c.primaries == JXL_PRIMARIES_SRGB)) &&
         c.white_point == JXL_WHITE_POINT_D65 && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// Lossily coded pixels (XYB) are given in the colour space of the original when that is a named
// one; an original known only by its ICC profile would come out as linear sRGB, which eight bits
// cannot hold without banding: such images are asked for in sRGB. Called at the colour event.
void ChooseOutputColour(JxlDecoder* dec, const JxlBasicInfo& info) {
  JxlColorEncoding original;
  if (info.uses_original_profile || JxlDecoderGetColorAsEncodedProfile(
                                        dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                        &original) == JXL_DEC_SUCCESS) {
    return;
  }
  JxlColorEncoding srgb;
  JxlColorEncodingSetToSRGB(&srgb, info.num_color_channels == 1 ? JXL_TRUE : JXL_FALSE);
  JxlDecoderSetPreferredColorProfile(dec, &srgb);
}

// The profile of the pixels as the decoder gives them (the file's own for lossless images),
// unless they are sRGB.
void ReadProfile(JxlDecoder* dec, Header& header) {
  JxlColorEncoding encoding;
  if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
          JXL_DEC_SUCCESS &&
      IsSrgb(encoding)) {
    return;
  }
  size_t size = 0;
  if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
          JXL_DEC_SUCCESS ||
      size == 0 || size > kMaxBoxBytes) {
    return;
  }
  header.icc.resize(size);
  if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                     header.icc.data(), size) != JXL_DEC_SUCCESS) {
    header.icc.clear();
  }
}

// Collects the contents of the first "Exif" and "xml " boxes (Brotli-compressed ones unpacked by
// libjxl), growing the buffer as the decoder asks, up to kMaxBoxBytes.
class BoxReader {
 public:
  explicit BoxReader(JxlDecoder* dec) : dec_(dec) {}

  // A box begins: keep it when it is one we want.
  void Begin(Header& header) {
    End(header);
    JxlBoxType type;
    if (JxlDecoderGetBoxType(dec_, type, JXL_TRUE) != JXL_DEC_SUCCESS) return;
    const bool exif = std::memcmp(type, "Exif", 4) == 0 && header.exif.empty();
    const bool xmp = std::memcmp(type, "xml ", 4) == 0 && header.xmp.empty();
    uint64_t raw = 0;
    if ((!exif && !xmp) || JxlDecoderGetBoxSizeRaw(dec_, &raw) != JXL_DEC_SUCCESS ||
        raw > kMaxBoxBytes) {
      return;
    }
    kind_ = exif ? Kind::kExif : Kind::kXmp;
    buffer_.resize(std::max<size_t>(static_cast<size_t>(raw), 64));
    if (JxlDecoderSetBoxBuffer(dec_, buffer_.data(), buffer_.size()) != JXL_DEC_SUCCESS) Drop();
  }

  // The buffer is full: twice as large, or the box is passed over beyond the limit.
  void Grow() {
    if (kind_ == Kind::kNone) return;
    const size_t used = buffer_.size() - JxlDecoderReleaseBoxBuffer(dec_);
    if (buffer_.size() * 2 > kMaxBoxBytes) {
      Drop();
      return;
    }
    buffer_.resize(buffer_.size() * 2);
    if (JxlDecoderSetBoxBuffer(dec_, buffer_.data() + used, buffer_.size() - used) !=
        JXL_DEC_SUCCESS) {
      Drop();
    }
  }

  // The box ended (another begins, or the file ends): its contents go to the header.
  void End(Header& header) {
    if (kind_ == Kind::kNone) return;
    const size_t used = buffer_.size() - JxlDecoderReleaseBoxBuffer(dec_);
    buffer_.resize(used);
    if (kind_ == Kind::kExif) {
      header.exif = std::move(buffer_);
    } else {
      header.xmp.assign(buffer_.begin(), buffer_.end());
    }
    Drop();
  }

 private:
  enum class Kind { kNone, kExif, kXmp };
  void Drop() {
    JxlDecoderReleaseBoxBuffer(dec_);
    kind_ = Kind::kNone;
    std::vector<uint8_t>().swap(buffer_);
  }

  JxlDecoder* dec_;
  Kind kind_ = Kind::kNone;
  std::vector<uint8_t> buffer_;
};

// A frame is shown on its own when it is the last one, or a frame of an animation that lasts;
// other frames are layers that the next shown frame is composed with.
bool IsShown(const JxlBasicInfo& info, const JxlFrameHeader& frame) {
  return frame.is_last || (info.have_animation && frame.duration > 0);
}

// The header pass: basic information, the colour profile, every frame's header (frames are
// reported one by one, without composing, so that each one's coded size is seen) and the
// metadata boxes. No pixels are decoded.
bool ReadHeaderPass(const std::vector<uint8_t>& bytes, Header& header, Progress& progress) {
  Decoder decoder;
  if (!MakeDecoder(bytes, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME | JXL_DEC_BOX,
                   true, decoder, progress)) {
    return false;
  }
  JxlDecoder* dec = decoder.dec.get();
  JxlDecoderSetCoalescing(dec, JXL_FALSE);
  // Without Brotli in the library, compressed boxes are passed over.
  JxlDecoderSetDecompressBoxes(dec, JXL_TRUE);
  BoxReader boxes(dec);
  bool haveInfo = false;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    switch (status) {
      case JXL_DEC_BASIC_INFO:
        if (JxlDecoderGetBasicInfo(dec, &header.info) != JXL_DEC_SUCCESS) {
          return progress.Fail(FailKind::kCorrupt, fmtJXL, "the image header cannot be read");
        }
        haveInfo = true;
        break;
      case JXL_DEC_COLOR_ENCODING:
        ChooseOutputColour(dec, header.info);
        ReadProfile(dec, header);
        break;
      case JXL_DEC_FRAME: {
        JxlFrameHeader frame;
        if (JxlDecoderGetFrameHeader(dec, &frame) != JXL_DEC_SUCCESS) {
          return progress.Fail(FailKind::kCorrupt, fmtJXL, "a frame header cannot be read");
        }
        header.largestFrame =
            std::max(header.largestFrame,
                     int64_t{frame.layer_info.xsize} * int64_t{frame.layer_info.ysize});
        if (IsShown(header.info, frame)) ++header.pages;
        break;
      }
      case JXL_DEC_BOX:
        boxes.Begin(header);
        break;
      case JXL_DEC_BOX_NEED_MORE_OUTPUT:
        boxes.Grow();
        break;
      case JXL_DEC_SUCCESS:
        boxes.End(header);
        if (!haveInfo || header.pages == 0) {
          return progress.Fail(FailKind::kCorrupt, fmtJXL, "the file holds no image");
        }
        return true;
      default:
        return FailOn(StatusOnOpenInput(bytes), "the file cannot be read", progress);
    }
  }
}

// Where the decoded rows go: the bitmap's rows (and the alpha channel's), found before decoding,
// so that libjxl's threads write them straight.
struct RowSink {
  std::vector<uint8_t*> rows;
  std::vector<uint8_t*> alphaRows;
  int channels = 3;  // of the decoder's output: 1 grey, 3 RGB, 4 RGBA
  bool deep = false;  // 16-bit samples
};

void StoreRun(void* opaque, size_t x, size_t y, size_t count, const void* pixels) {
  const RowSink& sink = *static_cast<const RowSink*>(opaque);
  uint8_t* row = sink.rows[y];
  uint8_t* alpha = sink.alphaRows.empty() ? nullptr : sink.alphaRows[y] + x;
  if (sink.deep) {
    // imRGB48 and im16g rows are 16-bit words in the order libjxl gives them (red first).
    const uint16_t* src = static_cast<const uint16_t*>(pixels);
    uint16_t* words = reinterpret_cast<uint16_t*>(row) + x * (sink.channels == 1 ? 1 : 3);
    if (sink.channels != 4) {
      std::memcpy(words, src, count * static_cast<size_t>(sink.channels) * 2);
      return;
    }
    for (size_t i = 0; i < count; ++i, src += 4, words += 3) {
      words[0] = src[0];
      words[1] = src[1];
      words[2] = src[2];
      alpha[i] = static_cast<uint8_t>((uint32_t{src[3]} + 128) / 257);
    }
    return;
  }
  const uint8_t* src = static_cast<const uint8_t*>(pixels);
  if (sink.channels == 1) {
    std::memcpy(row + x, src, count);
    return;
  }
  // im24RGB rows are blue, green, red.
  uint8_t* dst = row + 3 * x;
  const size_t step = static_cast<size_t>(sink.channels);
  for (size_t i = 0; i < count; ++i, src += step, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    if (alpha != nullptr) alpha[i] = src[3];
  }
}

// What the pixels come in as: im24RGB unless the caller takes the file's own kind of samples.
struct Shape {
  TImPixelFormat format = im24RGB;
  int channels = 3;  // asked of the decoder
  bool deep = false;
  bool alpha = false;
};

Shape ShapeOf(const JxlBasicInfo& info, bool native) {
  Shape shape;
  shape.alpha = info.alpha_bits > 0;
  const bool grey = info.num_color_channels == 1;
  shape.deep = native && (info.bits_per_sample > 8 || info.exponent_bits_per_sample > 0);
  if (native && grey && !shape.alpha) {
    shape.format = shape.deep ? im16g : im8g;
    shape.channels = 1;
  } else {
    shape.format = shape.deep ? imRGB48 : im24RGB;
    shape.channels = shape.alpha ? 4 : 3;
  }
  return shape;
}

// libjxl's own working memory, a float plane per channel of the largest frame and of the image,
// must fit where the bitmap's limits allow.
bool CheckWorkingMemory(const Header& header, Progress& progress) {
  const JxlBasicInfo& info = header.info;
  const int64_t channels = int64_t{info.num_color_channels} + info.num_extra_channels;
  const int64_t pixels =
      std::max(header.largestFrame, int64_t{info.xsize} * int64_t{info.ysize});
  int64_t bytes = 0;
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  if (!qv::CheckedMul(pixels, channels, kWorkingBytesPerSample, &bytes) ||
      bytes > std::max(settings.MemoryByteLimit(), settings.BitmapByteLimit())) {
    return progress.Fail(FailKind::kTooLarge, fmtJXL, "image too large for the memory limit");
  }
  return true;
}

// The pixel pass: the page-th shown frame, composed, into the bitmap.
bool DecodePage(const std::vector<uint8_t>& bytes, const Header& header, int page,
                const Shape& shape, TImBitmap& bitmap, Progress& progress) {
  const JxlBasicInfo& info = header.info;
  if (!bitmap.Allocate(static_cast<int>(info.xsize), static_cast<int>(info.ysize), shape.format)) {
    return progress.Fail(FailKind::kTooLarge, fmtJXL, "cannot allocate the image");
  }
  RowSink sink;
  sink.channels = shape.channels;
  sink.deep = shape.deep;
  TImBitmap* alpha = shape.alpha ? bitmap.AlphaChannel() : nullptr;
  if (shape.alpha && (alpha == nullptr || alpha->Width() != bitmap.Width() ||
                      alpha->Height() != bitmap.Height())) {
    return progress.Fail(FailKind::kTooLarge, fmtJXL, "cannot allocate the alpha channel");
  }
  for (int y = 0; y < bitmap.Height(); ++y) {
    sink.rows.push_back(bitmap.Scanline(y));
    if (alpha != nullptr) sink.alphaRows.push_back(alpha->Scanline(y));
  }

  Decoder decoder;
  if (!MakeDecoder(bytes, JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE, false, decoder, progress)) {
    return false;
  }
  JxlDecoder* dec = decoder.dec.get();
  SetThreads(decoder, info);
  JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE);
  if (page > 0) JxlDecoderSkipFrames(dec, static_cast<size_t>(page));
  const JxlPixelFormat format = {static_cast<uint32_t>(shape.channels),
                                 shape.deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                 JXL_LITTLE_ENDIAN, 0};
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    switch (status) {
      case JXL_DEC_COLOR_ENCODING:
        ChooseOutputColour(dec, info);
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
        if (JxlDecoderSetImageOutCallback(dec, &format, StoreRun, &sink) != JXL_DEC_SUCCESS) {
          return progress.Fail(FailKind::kUnsupported, fmtJXL, "unsupported pixel layout");
        }
        break;
      case JXL_DEC_FULL_IMAGE:
        if (alpha != nullptr) bitmap.AlphaFull = false;
        return true;
      case JXL_DEC_SUCCESS:
        return progress.Fail(FailKind::kCorrupt, fmtJXL, "no such page");
      default:
        return FailOn(status, "the image data cannot be decoded", progress);
    }
  }
}

// The EXIF box into the EXIF fields (with the DPI of its resolution tags). The box stores the
// offset of the TIFF header (4 bytes, big-endian) before the data; ParseExif takes the APP1 form.
void ReadExif(const std::vector<uint8_t>& box, TIOParams& params) {
  if (box.size() < 4) return;
  const uint32_t skip =
      (uint32_t{box[0]} << 24) | (uint32_t{box[1]} << 16) | (uint32_t{box[2]} << 8) | box[3];
  if (skip > box.size() - 4) return;
  std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), box.begin() + 4 + skip, box.end());
  qv::exif::Resolution resolution;
  if (!qv::exif::ParseExif(payload.data(), payload.size(), params, &resolution,
                           params.GetThumbnail)) {
    return;
  }
  if (resolution.x > 0 && resolution.y > 0 && resolution.unit != 1) {
    const double factor = resolution.unit == 3 ? 2.54 : 1.0;
    params.SetDpiX(static_cast<int>(std::min(resolution.x * factor, 2147483647.0)));
    params.SetDpiY(static_cast<int>(std::min(resolution.y * factor, 2147483647.0)));
  }
}

void FillParams(const Header& header, TIOParams& params) {
  const JxlBasicInfo& info = header.info;
  params.SetImageCount(header.pages);
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  params.BitsPerSample = static_cast<int>(info.bits_per_sample);
  params.SamplesPerPixel = static_cast<int>(info.num_color_channels) + (info.alpha_bits > 0 ? 1 : 0);
  params.Width = params.OriginalWidth = static_cast<int>(std::min<uint32_t>(info.xsize, INT32_MAX));
  params.Height = params.OriginalHeight =
      static_cast<int>(std::min<uint32_t>(info.ysize, INT32_MAX));
  if (!header.icc.empty()) {
    params.InputICCProfile.LoadFromBuffer(header.icc.data(), header.icc.size());
  }
  ReadExif(header.exif, params);
  // The decoder turns the picture by the codestream's orientation, which rules over the EXIF one.
  params.ExifOrientation = 1;
  if (!header.xmp.empty()) params.SetXmp(header.xmp);
}

}  // namespace

namespace qv::jxl {

bool IsJxl(ByteReader& in) {
  uint8_t head[12];
  const int64_t got = in.Peek(head, sizeof head);
  if (got >= 2 && head[0] == 0xFF && head[1] == 0x0A) return true;
  static constexpr uint8_t kBox[12] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return got == 12 && std::memcmp(head, kBox, 12) == 0;
}

int PageCount(ByteReader& in) {
  std::vector<uint8_t> bytes;
  Header header;
  Progress progress;
  if (!ReadFile(in, bytes, progress) || !ReadHeaderPass(bytes, header, progress)) return 0;
  return header.pages;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  std::vector<uint8_t> bytes;
  Header header;
  if (!ReadFile(in, bytes, progress) || !ReadHeaderPass(bytes, header, progress)) return false;
  const int page = params.PageIndex();
  if (page < 0 || page >= header.pages) {
    return progress.Fail(FailKind::kCorrupt, fmtJXL, "no such page");
  }
  FillParams(header, params);
  if (paramsOnly) return true;

  const Shape shape = ShapeOf(header.info, params.NativePixelFormat);
  if (!qv::CheckImageSize(progress, fmtJXL, header.info.xsize, header.info.ysize, shape.format) ||
      !CheckWorkingMemory(header, progress)) {
    return false;
  }
  progress.Report(0);
  if (progress.Aborting() || !DecodePage(bytes, header, page, shape, bitmap, progress)) {
    return false;
  }
  progress.Report(100);
  if (params.InputICCProfile.IsValid()) bitmap.ImageProfile() = params.InputICCProfile;
  return true;
}

}  // namespace qv::jxl
