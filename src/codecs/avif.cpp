#include "codecs/avif.h"

#include <avif/avif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/byte_writer.h"
#include "codecs/embedded_metadata.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "platform/work_pool.h"

namespace {

using qv::FailKind;
using qv::Progress;

struct ImageDeleter {
  void operator()(avifImage* i) const { avifImageDestroy(i); }
};
struct EncoderDeleter {
  void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};
using ImagePtr = std::unique_ptr<avifImage, ImageDeleter>;
using EncoderPtr = std::unique_ptr<avifEncoder, EncoderDeleter>;

// AV1 allows 65536 pixels a side; libavif's single-image path codes one frame of that size.
constexpr int kMaxSide = 65536;
// Rows converted to YUV at a time (even, so that 4:2:0 chroma rows never straddle two bands).
constexpr int kBandRows = 64;

// How the picture is stored, from the writer's parameters.
struct Settings {
  int quantizer = 25;
  int speed = 6;
  int depth = 8;
  bool lossless = false;
  avifPixelFormat yuv = AVIF_PIXEL_FORMAT_YUV420;
};

Settings SettingsOf(const TIOParams& params) {
  Settings s;
  s.lossless = params.AvifLossless;
  const int quality = std::clamp(params.AvifQuality, 1, 100);
  s.quantizer = s.lossless ? AVIF_QUANTIZER_LOSSLESS : ((100 - quality) * 63 + 50) / 100;
  s.speed = 10 - std::clamp(params.AvifEffort, 0, 10);
  s.depth = params.AvifBitDepth == 10 ? 10 : 8;
  s.yuv =
      s.lossless || params.AvifChroma == 444 ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420;
  return s;
}

// The image with its planes allocated and its colour description.
ImagePtr MakeImage(const TImBitmap& bitmap, const Settings& s, bool alpha, Progress& progress) {
  ImagePtr image(avifImageCreate(static_cast<uint32_t>(bitmap.Width()),
                                 static_cast<uint32_t>(bitmap.Height()),
                                 static_cast<uint32_t>(s.depth), s.yuv));
  if (!image) {
    progress.Fail(FailKind::kTooLarge, fmtAVIF, "cannot allocate the image");
    return nullptr;
  }
  image->yuvRange = AVIF_RANGE_FULL;
  image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  image->matrixCoefficients =
      s.lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
  avifImageAllocatePlanes(image.get(), alpha ? AVIF_PLANES_ALL : AVIF_PLANES_YUV);
  if (image->yuvPlanes[0] == nullptr || (alpha && image->alphaPlane == nullptr)) {
    progress.Fail(FailKind::kTooLarge, fmtAVIF, "cannot allocate the image");
    return nullptr;
  }
  return image;
}

// A band of rows of `image` as an image of its own: its planes point into the whole image's.
avifImage BandOf(const avifImage& image, int first, int rows) {
  avifImage band = image;
  band.height = static_cast<uint32_t>(rows);
  band.imageOwnsYUVPlanes = AVIF_FALSE;
  band.imageOwnsAlphaPlane = AVIF_FALSE;
  band.icc = band.exif = band.xmp = AVIF_DATA_EMPTY;
  const bool halfRows = image.yuvFormat == AVIF_PIXEL_FORMAT_YUV420;
  for (int plane = 0; plane < AVIF_PLANE_COUNT_YUV; ++plane) {
    const int planeRow = plane > 0 && halfRows ? first / 2 : first;
    band.yuvPlanes[plane] += static_cast<size_t>(planeRow) * image.yuvRowBytes[plane];
  }
  if (band.alphaPlane != nullptr)
    band.alphaPlane += static_cast<size_t>(first) * image.alphaRowBytes;
  return band;
}

// The bitmap's rows (blue, green, red) and alpha channel into the image's YUV and alpha planes,
// a band at a time through libavif's own conversion (from blue, green, red, alpha words).
bool ConvertPixels(TImBitmap& bitmap, avifImage& image, Progress& progress) {
  const TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  const int width = bitmap.Width(), height = bitmap.Height();
  std::vector<uint8_t> rows(static_cast<size_t>(width) * 4 * kBandRows);
  progress.SetUnits(height);
  for (int first = 0; first < height; first += kBandRows) {
    const int count = std::min(kBandRows, height - first);
    for (int r = 0; r < count; ++r) {
      const uint8_t* src = bitmap.Scanline(first + r);
      const uint8_t* a = alpha != nullptr ? alpha->Scanline(first + r) : nullptr;
      uint8_t* dst = rows.data() + static_cast<size_t>(r) * width * 4;
      for (int x = 0; x < width; ++x, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = a != nullptr ? a[x] : 0xFF;
      }
    }
    avifImage band = BandOf(image, first, count);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, &band);
    rgb.depth = 8;
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.ignoreAlpha = alpha == nullptr ? AVIF_TRUE : AVIF_FALSE;
    rgb.pixels = rows.data();
    rgb.rowBytes = static_cast<uint32_t>(width * 4);
    const avifResult result = avifImageRGBToYUV(&band, &rgb);
    if (result != AVIF_RESULT_OK) {
      return progress.Fail(
          FailKind::kInternal, fmtAVIF,
          std::string("cannot convert the colours (") + avifResultToString(result) + ")");
    }
    progress.ReportUnits(first + count);
    if (progress.Aborting()) return false;
  }
  return true;
}

// The EXIF orientation as the container's rotation (anticlockwise quarter turns, applied first) and
// mirroring (mode 0 top and bottom exchanged, 1 left and right). Set after the EXIF block, which
// libavif reads its own transforms from.
void SetOrientation(avifImage& image, int orientation) {
  struct Turn {
    int angle, mirror;  // -1: none
  };
  static const Turn kTurns[9] = {{-1, -1}, {-1, -1}, {-1, 1}, {2, -1}, {-1, 0},
                                 {1, 0},   {3, -1},  {3, 0},  {1, -1}};
  const Turn turn = orientation >= 1 && orientation <= 8 ? kTurns[orientation] : kTurns[1];
  image.transformFlags &=
      ~static_cast<avifTransformFlags>(AVIF_TRANSFORM_IROT | AVIF_TRANSFORM_IMIR);
  if (turn.angle >= 0) {
    image.transformFlags |= AVIF_TRANSFORM_IROT;
    image.irot.angle = static_cast<uint8_t>(turn.angle);
  }
  if (turn.mirror >= 0) {
    image.transformFlags |= AVIF_TRANSFORM_IMIR;
    image.imir.mode = static_cast<uint8_t>(turn.mirror);
  }
}

void AttachMetadata(avifImage& image, const qv::EmbeddedMetadata& metadata) {
  if (!metadata.icc.empty())
    avifImageSetProfileICC(&image, metadata.icc.data(), metadata.icc.size());
  if (!metadata.exif.empty()) {
    avifImageSetMetadataExif(&image, metadata.exif.data(), metadata.exif.size());
  }
  if (!metadata.xmp.empty()) {
    avifImageSetMetadataXMP(&image, reinterpret_cast<const uint8_t*>(metadata.xmp.data()),
                            metadata.xmp.size());
  }
}

FailKind KindOf(avifResult result) {
  switch (result) {
    case AVIF_RESULT_OUT_OF_MEMORY:
      return FailKind::kTooLarge;
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
    case AVIF_RESULT_INVALID_CODEC_SPECIFIC_OPTION:
      return FailKind::kUnsupported;
    default:
      return FailKind::kInternal;
  }
}

bool Encode(const avifImage& image, const Settings& s, std::vector<uint8_t>& coded,
            Progress& progress) {
  EncoderPtr encoder(avifEncoderCreate());
  if (!encoder) return progress.Fail(FailKind::kTooLarge, fmtAVIF, "cannot set up the encoder");
  encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  // Every core, whatever else runs: libaom's output depends on its number of threads, and a
  // file must not change with the number of images converted at a time.
  encoder->maxThreads = qv::ProcessorCount();
  encoder->speed = s.speed;
  encoder->minQuantizer = encoder->maxQuantizer = s.quantizer;
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  avifRWData output = AVIF_DATA_EMPTY;
  const avifResult result = avifEncoderWrite(encoder.get(), &image, &output);
  if (result != AVIF_RESULT_OK) {
    avifRWDataFree(&output);
    std::string why = std::string("the picture cannot be coded (") + avifResultToString(result);
    if (encoder->diag.error[0] != '\0') why += std::string(": ") + encoder->diag.error;
    return progress.Fail(KindOf(result), fmtAVIF, why + ")");
  }
  coded.assign(output.data, output.data + output.size);
  avifRWDataFree(&output);
  return true;
}

}  // namespace

namespace qv::avif {

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  if (bitmap.PixelFormat() != im24RGB) {
    return progress.Fail(FailKind::kInternal, fmtAVIF, "the picture is not 24-bit colour");
  }
  if (bitmap.Width() > kMaxSide || bitmap.Height() > kMaxSide) {
    return progress.Fail(FailKind::kUnsupported, fmtAVIF, "AVIF holds at most 65536 pixels a side");
  }
  const Settings settings = SettingsOf(params);
  const bool alpha = bitmap.HasAlphaChannel();
  ImagePtr image = MakeImage(bitmap, settings, alpha, progress);
  if (!image || !ConvertPixels(bitmap, *image, progress)) return false;
  AttachMetadata(*image, MetadataToEmbed(params, true));
  SetOrientation(*image, params.ExifOrientation);
  std::vector<uint8_t> coded;
  if (!Encode(*image, settings, coded, progress)) return false;
  image.reset();
  return out.Write(coded.data(), static_cast<int64_t>(coded.size())) ||
         progress.Fail(FailKind::kIo, fmtAVIF, "cannot write the file");
}

}  // namespace qv::avif
