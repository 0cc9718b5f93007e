// The JPEG XL writer: pixels coded lossy (at a distance) or lossless, with alpha, the colour
// profile, the orientation and the EXIF and XMP boxes; or a JPEG stream recompressed as it is.
#include <jxl/encode.h>
#include <jxl/resizable_parallel_runner.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/embedded_metadata.h"
#include "codecs/jpeg.h"
#include "codecs/jxl.h"
#include "image/bitmap.h"
#include "image/icc.h"
#include "image/io_params.h"
#include "platform/work_pool.h"

namespace {

using qv::FailKind;
using qv::Progress;

// JPEG streams above this many bytes are not read into memory.
constexpr int64_t kMaxJpegBytes = int64_t{1} << 31;

struct EncoderDeleter {
  void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};
struct RunnerDeleter {
  void operator()(void* r) const { JxlResizableParallelRunnerDestroy(r); }
};
using EncoderPtr = std::unique_ptr<JxlEncoder, EncoderDeleter>;
using RunnerPtr = std::unique_ptr<void, RunnerDeleter>;

// An encoder on as many threads as libjxl suggests for the image, within the processors the other
// conversions running leave free (ThreadsForCaller).
struct Encoder {
  // libjxl's working memory (well above 100 MiB for a photo) comes back to the allocator in
  // pieces it keeps for later; returned to the system at once, encodes on parallel workers do not
  // stack up their leftovers.
  ~Encoder() {
    enc.reset();
    runner.reset();
    malloc_trim(0);
  }
  EncoderPtr enc;
  RunnerPtr runner;
  JxlEncoderFrameSettings* frame = nullptr;  // owned by the encoder
};

bool MakeEncoder(uint64_t width, uint64_t height, const TIOParams& params, Encoder& encoder,
                 Progress& progress) {
  encoder.enc.reset(JxlEncoderCreate(nullptr));
  encoder.runner.reset(JxlResizableParallelRunnerCreate(nullptr));
  if (!encoder.enc || !encoder.runner ||
      JxlEncoderSetParallelRunner(encoder.enc.get(), JxlResizableParallelRunner,
                                  encoder.runner.get()) != JXL_ENC_SUCCESS) {
    return progress.Fail(FailKind::kInternal, fmtJXL, "cannot set up the encoder");
  }
  const auto threads = static_cast<uint32_t>(qv::ThreadsForCaller());
  JxlResizableParallelRunnerSetThreads(
      encoder.runner.get(),
      std::min(JxlResizableParallelRunnerSuggestThreads(width, height), threads));
  encoder.frame = JxlEncoderFrameSettingsCreate(encoder.enc.get(), nullptr);
  if (encoder.frame == nullptr ||
      JxlEncoderFrameSettingsSetOption(encoder.frame, JXL_ENC_FRAME_SETTING_EFFORT,
                                       std::clamp(params.JxlEffort, 1, 9)) != JXL_ENC_SUCCESS) {
    return progress.Fail(FailKind::kInternal, fmtJXL, "cannot set up the encoder");
  }
  return true;
}

// Runs the encoder to the end and writes what it makes.
bool Finish(Encoder& encoder, qv::ByteWriter& out, Progress& progress) {
  std::vector<uint8_t> coded(size_t{1} << 16);
  size_t used = 0;
  for (;;) {
    uint8_t* next = coded.data() + used;
    size_t room = coded.size() - used;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.enc.get(), &next, &room);
    used = static_cast<size_t>(next - coded.data());
    if (status == JXL_ENC_SUCCESS) break;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) {
      const JxlEncoderError error = JxlEncoderGetError(encoder.enc.get());
      return progress.Fail(error == JXL_ENC_ERR_OOM ? FailKind::kTooLarge : FailKind::kInternal,
                           fmtJXL, "the picture cannot be coded");
    }
    coded.resize(coded.size() * 2);
  }
  if (!out.Write(coded.data(), static_cast<int64_t>(used))) {
    return progress.Fail(FailKind::kIo, fmtJXL, "cannot write the file");
  }
  return true;
}

// Quality 1 … 100 as a distance, as cjxl maps them: 100 is lossless, 30 … 99 fall in a line from
// distance 0.1 to 6.4 (90 is 1.0, visually lossless), lower ones rise steeply to the largest
// distance libjxl takes.
float DistanceOfQuality(int quality) {
  if (quality >= 100) return 0.0f;
  if (quality >= 30) return 0.1f + static_cast<float>(100 - quality) * 0.09f;
  const double steep = 6.4 + std::pow(2.5, (30 - quality) / 5.0) / 6.25;
  return static_cast<float>(std::min(steep, 25.0));
}

// The metadata of the picture (MetadataToEmbed), the EXIF block as the "Exif" box holds it: the
// TIFF structure after a 4-byte offset of 0. The codestream turns the picture by the EXIF
// orientation, so the block and the XMP packet say 1: no reader turns it twice.
qv::EmbeddedMetadata MetadataOf(TIOParams& params, bool grey) {
  qv::EmbeddedMetadata metadata = qv::MetadataToEmbed(params, true, grey);
  if (!metadata.exif.empty()) metadata.exif.insert(metadata.exif.begin(), 4, 0);
  return metadata;
}

// The layout of the samples handed to libjxl.
struct Layout {
  uint32_t colours = 3;  // 1 grey, 3 RGB
  bool alpha = false;
  bool deep = false;  // 16-bit samples
  uint32_t Channels() const { return colours + (alpha ? 1 : 0); }
};

Layout LayoutOf(const TImBitmap& bitmap) {
  Layout layout;
  const TImPixelFormat format = bitmap.PixelFormat();
  layout.colours = format == im8g || format == im16g ? 1 : 3;
  layout.deep = format == im16g || format == imRGB48;
  layout.alpha = bitmap.HasAlphaChannel();
  return layout;
}

bool DescribeImage(Encoder& encoder, const TImBitmap& bitmap, const Layout& layout,
                   const TIOParams& params, const qv::EmbeddedMetadata& metadata, bool lossless,
                   Progress& progress) {
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(bitmap.Width());
  info.ysize = static_cast<uint32_t>(bitmap.Height());
  info.bits_per_sample = layout.deep ? 16 : 8;
  info.num_color_channels = layout.colours;
  info.num_extra_channels = layout.alpha ? 1 : 0;
  info.alpha_bits = layout.alpha ? info.bits_per_sample : 0;
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
  // The picture is stored as it came; the orientation that its EXIF block gives is the
  // codestream's too, so that viewers turn it as the block says.
  if (params.HasExif && params.ExifOrientation >= 1 && params.ExifOrientation <= 8) {
    info.orientation = static_cast<JxlOrientation>(params.ExifOrientation);
  }
  JxlEncoder* enc = encoder.enc.get();
  if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) {
    return progress.Fail(FailKind::kUnsupported, fmtJXL, "the image cannot be described");
  }
  if (layout.alpha) {
    JxlExtraChannelInfo alpha;
    JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &alpha);
    alpha.bits_per_sample = info.bits_per_sample;
    if (JxlEncoderSetExtraChannelInfo(enc, 0, &alpha) != JXL_ENC_SUCCESS) {
      return progress.Fail(FailKind::kInternal, fmtJXL, "the alpha channel cannot be described");
    }
  }
  JxlColorEncoding srgb;
  JxlColorEncodingSetToSRGB(&srgb, layout.colours == 1 ? JXL_TRUE : JXL_FALSE);
  const bool profileSet =
      !metadata.icc.empty() &&
      JxlEncoderSetICCProfile(enc, metadata.icc.data(), metadata.icc.size()) == JXL_ENC_SUCCESS;
  if (!profileSet && JxlEncoderSetColorEncoding(enc, &srgb) != JXL_ENC_SUCCESS) {
    return progress.Fail(FailKind::kInternal, fmtJXL, "the colour space cannot be described");
  }
  if (lossless) {
    if (JxlEncoderSetFrameLossless(encoder.frame, JXL_TRUE) != JXL_ENC_SUCCESS) {
      return progress.Fail(FailKind::kInternal, fmtJXL, "lossless coding cannot be set");
    }
  } else {
    const float distance = params.JxlDistance > 0
                               ? static_cast<float>(std::clamp(params.JxlDistance, 0.01, 25.0))
                               : DistanceOfQuality(std::clamp(params.JxlQuality, 1, 100));
    if (JxlEncoderSetFrameDistance(encoder.frame, distance) != JXL_ENC_SUCCESS) {
      return progress.Fail(FailKind::kInternal, fmtJXL, "the distance cannot be set");
    }
  }
  return true;
}

// The EXIF and XMP boxes, uncompressed, so that every metadata reader finds them.
bool AddBoxes(Encoder& encoder, const qv::EmbeddedMetadata& metadata, Progress& progress) {
  if (metadata.exif.empty() && metadata.xmp.empty()) return true;
  JxlEncoder* enc = encoder.enc.get();
  if (JxlEncoderUseBoxes(enc) != JXL_ENC_SUCCESS) {
    return progress.Fail(FailKind::kInternal, fmtJXL, "cannot add metadata boxes");
  }
  bool ok = true;
  if (!metadata.exif.empty()) {
    ok = JxlEncoderAddBox(enc, "Exif", metadata.exif.data(), metadata.exif.size(), JXL_FALSE) ==
         JXL_ENC_SUCCESS;
  }
  if (ok && !metadata.xmp.empty()) {
    ok = JxlEncoderAddBox(enc, "xml ", reinterpret_cast<const uint8_t*>(metadata.xmp.data()),
                          metadata.xmp.size(), JXL_FALSE) == JXL_ENC_SUCCESS;
  }
  JxlEncoderCloseBoxes(enc);
  return ok || progress.Fail(FailKind::kInternal, fmtJXL, "cannot add metadata boxes");
}

// The samples, interleaved as libjxl takes them: red first (grey alone), alpha last.
std::vector<uint8_t> Interleave(const TImBitmap& bitmap, const Layout& layout) {
  const size_t width = static_cast<size_t>(bitmap.Width());
  const size_t channels = layout.Channels();
  const size_t sampleBytes = layout.deep ? 2 : 1;
  const size_t rowBytes = width * channels * sampleBytes;
  std::vector<uint8_t> samples(rowBytes * static_cast<size_t>(bitmap.Height()));
  const TImBitmap* alpha = layout.alpha ? bitmap.AlphaChannelIfAny() : nullptr;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* src = bitmap.Scanline(y);
    const uint8_t* a = alpha != nullptr ? alpha->Scanline(y) : nullptr;
    uint8_t* dst = samples.data() + rowBytes * static_cast<size_t>(y);
    if (layout.deep) {
      // imRGB48 and im16g hold 16-bit words, red first; alpha widens from 8 bits.
      const auto* words = reinterpret_cast<const uint16_t*>(src);
      auto* out = reinterpret_cast<uint16_t*>(dst);
      for (size_t x = 0; x < width; ++x) {
        for (uint32_t c = 0; c < layout.colours; ++c) *out++ = *words++;
        if (a != nullptr) *out++ = static_cast<uint16_t>(a[x] * 257);
      }
    } else if (layout.colours == 1) {
      for (size_t x = 0; x < width; ++x) {
        *dst++ = src[x];
        if (a != nullptr) *dst++ = a[x];
      }
    } else {
      // im24RGB rows are blue, green, red.
      for (size_t x = 0; x < width; ++x, src += 3) {
        *dst++ = src[2];
        *dst++ = src[1];
        *dst++ = src[0];
        if (a != nullptr) *dst++ = a[x];
      }
    }
  }
  return samples;
}

bool AddPixels(Encoder& encoder, const TImBitmap& bitmap, const Layout& layout,
               Progress& progress) {
  const std::vector<uint8_t> samples = Interleave(bitmap, layout);
  const JxlPixelFormat format = {layout.Channels(), layout.deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                 JXL_LITTLE_ENDIAN, 0};
  if (JxlEncoderAddImageFrame(encoder.frame, &format, samples.data(), samples.size()) !=
      JXL_ENC_SUCCESS) {
    return progress.Fail(FailKind::kUnsupported, fmtJXL, "the pixels cannot be coded");
  }
  JxlEncoderCloseInput(encoder.enc.get());
  return true;
}

// The JPEG stream decoded and coded from its pixels, for streams libjxl does not recompress.
bool WriteDecoded(const std::vector<uint8_t>& jpeg, qv::ByteWriter& out, TIOParams& params,
                  Progress& progress) {
  TImBitmap bitmap;
  TIOParams readParams;
  qv::ByteReader in = qv::ByteReader::FromMemory(jpeg.data(), jpeg.size());
  if (!qv::jpeg::Read(in, bitmap, readParams, progress, false)) return false;
  if (bitmap.PixelFormat() != im24RGB && bitmap.PixelFormat() != im8g) bitmap.ConvertTo(im24RGB);
  return qv::jxl::Write(out, bitmap, params, progress);
}

// True for the APP segments that hold the picture's metadata: EXIF and XMP (APP1, the extended
// XMP too) and the Photoshop resources that carry IPTC (APP13). `body` follows the length field.
bool IsMetadataSegment(uint8_t marker, const uint8_t* body, size_t size) {
  const auto startsWith = [body, size](const char* text, size_t length) {
    return size >= length && std::memcmp(body, text, length) == 0;
  };
  if (marker == 0xE1) {
    return startsWith("Exif\0", 5) || startsWith("http://ns.adobe.com/xap/1.0/\0", 29) ||
           startsWith("http://ns.adobe.com/xmp/extension/\0", 35);
  }
  return marker == 0xED && startsWith("Photoshop 3.0\0", 14);
}

// The JPEG stream without its metadata segments (those before the first scan); the stream as it is
// when its header cannot be walked (the recompression then decides what to make of it).
std::vector<uint8_t> WithoutMetadata(const std::vector<uint8_t>& jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return jpeg;
  std::vector<uint8_t> kept(jpeg.begin(), jpeg.begin() + 2);
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return jpeg;
    const uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {  // fill byte
      kept.push_back(0xFF);
      ++at;
      continue;
    }
    if (marker == 0xDA) {  // the first scan: the rest goes as it is
      kept.insert(kept.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
      return kept;
    }
    const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) return jpeg;
    if (!IsMetadataSegment(marker, jpeg.data() + at + 4, length - 2)) {
      kept.insert(kept.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                  jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    }
    at += 2 + length;
  }
  return jpeg;
}

}  // namespace

namespace qv::jxl {

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    return progress.Fail(FailKind::kInternal, fmtJXL, "no picture to write");
  }
  const Layout layout = LayoutOf(bitmap);
  const bool lossless = params.JxlLossless || (params.JxlDistance <= 0 && params.JxlQuality >= 100);
  const qv::EmbeddedMetadata metadata = MetadataOf(params, layout.colours == 1);
  Encoder encoder;
  progress.Report(0);
  if (!MakeEncoder(static_cast<uint64_t>(bitmap.Width()), static_cast<uint64_t>(bitmap.Height()),
                   params, encoder, progress) ||
      !DescribeImage(encoder, bitmap, layout, params, metadata, lossless, progress) ||
      !AddBoxes(encoder, metadata, progress) || !AddPixels(encoder, bitmap, layout, progress) ||
      !Finish(encoder, out, progress)) {
    return false;
  }
  progress.Report(100);
  return true;
}

bool WriteFromJpeg(ByteReader& jpeg, ByteWriter& out, TIOParams& params, Progress& progress) {
  if (jpeg.Remaining() > kMaxJpegBytes) {
    return progress.Fail(FailKind::kTooLarge, fmtJXL, "JPEG stream too large");
  }
  std::vector<uint8_t> bytes;
  if (!jpeg.ReadBytes(bytes, jpeg.Remaining())) {
    return progress.Fail(FailKind::kIo, fmtJXL, "cannot read the JPEG stream");
  }
  // Stripped, the JPEG rebuilt from the file is the source without its EXIF, XMP and IPTC.
  if (params.StripMetadata) bytes = WithoutMetadata(bytes);
  // The picture's size from the stream's header: libjxl sizes its threads by it.
  TImBitmap none;
  TIOParams header;
  qv::ByteReader headerIn = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  qv::Progress quiet;
  if (!qv::jpeg::ReadJpegStream(headerIn, none, header, quiet,
                                {.paramsOnly = true, .metadata = false})) {
    header.Width = header.Height = 1;
  }
  Encoder encoder;
  progress.Report(0);
  if (!MakeEncoder(static_cast<uint64_t>(std::max(header.Width, 1)),
                   static_cast<uint64_t>(std::max(header.Height, 1)), params, encoder, progress)) {
    return false;
  }
  // What rebuilds the JPEG file byte for byte (its markers, the order of its data) goes into the
  // file beside the coefficients; libjxl adds the EXIF and XMP boxes of the stream itself.
  if (JxlEncoderStoreJPEGMetadata(encoder.enc.get(), JXL_TRUE) != JXL_ENC_SUCCESS ||
      JxlEncoderAddJPEGFrame(encoder.frame, bytes.data(), bytes.size()) != JXL_ENC_SUCCESS) {
    // Arithmetic coding, 12-bit samples, colour transforms or sampling the recompression does not
    // take: the picture is coded from its pixels instead.
    return WriteDecoded(bytes, out, params, progress);
  }
  JxlEncoderCloseInput(encoder.enc.get());
  if (!Finish(encoder, out, progress)) return false;
  progress.Report(100);
  return true;
}

}  // namespace qv::jxl
