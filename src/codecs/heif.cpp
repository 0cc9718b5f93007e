#include "codecs/heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/embedded_metadata.h"
#include "codecs/exif.h"
#include "image/bitmap.h"
#include "image/color_management.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "image/orientation.h"

namespace {

using qv::ByteReader;
using qv::FailKind;
using qv::Progress;

// Brands of still images and image sequences coded with HEVC or AV1 (and the general HEIF ones).
constexpr std::string_view kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                        "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
// Files above this many bytes are not read into memory.
constexpr int64_t kMaxFileBytes = int64_t{1} << 31;
// The widest image libheif may set up before we see its size (both sides), well above the
// central limit of 1 << 20 pixels a side for sides, so our own check gives the failure text.
constexpr int kMaxSide = 1 << 20;

bool IsBrand(const uint8_t* b) {
  const std::string_view brand(reinterpret_cast<const char*>(b), 4);
  return std::find(std::begin(kBrands), std::end(kBrands), brand) != std::end(kBrands);
}

struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextDeleter>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleDeleter>;
using ImagePtr = std::unique_ptr<heif_image, ImageDeleter>;
using OptionsPtr = std::unique_ptr<heif_decoding_options, OptionsDeleter>;

// libheif's error as a failure kind: data that ends early is truncated, features the decoders
// lack are unsupported, memory is too large, everything else in the data is corrupt.
FailKind KindOf(const heif_error& error) {
  switch (error.code) {
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
      return FailKind::kUnsupported;
    case heif_error_Memory_allocation_error:
      return FailKind::kTooLarge;
    case heif_error_Usage_error:
    case heif_error_Encoder_plugin_error:
      return FailKind::kInternal;
    default:
      break;
  }
  switch (error.subcode) {
    case heif_suberror_End_of_data:
      return FailKind::kTruncated;
    case heif_suberror_Security_limit_exceeded:
      return FailKind::kTooLarge;
    case heif_suberror_Unsupported_codec:
    case heif_suberror_Unsupported_image_type:
    case heif_suberror_Unsupported_data_version:
    case heif_suberror_Unsupported_color_conversion:
    case heif_suberror_Unsupported_bit_depth:
      return FailKind::kUnsupported;
    default:
      return FailKind::kCorrupt;
  }
}

std::string WithLibraryText(std::string_view what, const heif_error& error) {
  std::string text(what);
  if (error.message != nullptr && error.message[0] != '\0') {
    text += " (";
    text += error.message;
    text += ")";
  }
  return text;
}

// The file in memory and libheif's view of it. libheif reads from our copy without copying it
// again; the copy lives as long as the context.
struct File {
  std::vector<uint8_t> bytes;
  ContextPtr context;
  std::vector<heif_item_id> pages;
};

bool OpenFile(ByteReader& in, File& file, Progress& progress) {
  const int64_t size = in.Remaining();
  if (size > kMaxFileBytes) {
    return progress.Fail(FailKind::kTooLarge, fmtHEIF, "file too large", -1);
  }
  if (!in.ReadBytes(file.bytes, size)) {
    return progress.Fail(FailKind::kIo, fmtHEIF, "cannot read the file", in.Origin() + in.Tell());
  }
  file.context.reset(heif_context_alloc());
  if (!file.context) return progress.Fail(FailKind::kInternal, fmtHEIF, "cannot create a context");
  heif_context_set_maximum_image_size_limit(file.context.get(), kMaxSide);
  heif_context_set_max_decoding_threads(
      file.context.get(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  const heif_error error = heif_context_read_from_memory_without_copy(
      file.context.get(), file.bytes.data(), file.bytes.size(), nullptr);
  if (error.code != heif_error_Ok) {
    return progress.Fail(KindOf(error), fmtHEIF, WithLibraryText("cannot read the file", error));
  }
  const int count = heif_context_get_number_of_top_level_images(file.context.get());
  if (count <= 0) return progress.Fail(FailKind::kCorrupt, fmtHEIF, "the file holds no image");
  file.pages.resize(static_cast<size_t>(count));
  const int listed =
      heif_context_get_list_of_top_level_image_IDs(file.context.get(), file.pages.data(), count);
  file.pages.resize(static_cast<size_t>(std::max(0, listed)));
  if (file.pages.empty())
    return progress.Fail(FailKind::kCorrupt, fmtHEIF, "the file holds no image");
  return true;
}

// The EXIF blocks of the image: HEIF stores the offset of the TIFF header (4 bytes, big-endian)
// before the data; ParseExif takes the APP1 form ("Exif", two zeros, the TIFF structure).
void ReadExif(heif_image_handle* handle, TIOParams& params, bool readThumbnail) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return;
  const size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size < 4 || size > (size_t{64} << 20)) return;
  std::vector<uint8_t> block(size);
  if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return;
  const uint32_t skip = (uint32_t{block[0]} << 24) | (uint32_t{block[1]} << 16) |
                        (uint32_t{block[2]} << 8) | block[3];
  if (skip > size - 4) return;
  std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), block.begin() + 4 + skip, block.end());
  qv::exif::Resolution resolution;
  if (!qv::exif::ParseExif(payload.data(), payload.size(), params, &resolution, readThumbnail)) {
    return;
  }
  if (resolution.x > 0 && resolution.y > 0 && resolution.unit != 1) {
    const double factor = resolution.unit == 3 ? 2.54 : 1.0;
    params.SetDpiX(static_cast<int>(std::min(resolution.x * factor, 2147483647.0)));
    params.SetDpiY(static_cast<int>(std::min(resolution.y * factor, 2147483647.0)));
  }
}

// True when the container turns or mirrors its images itself (an "irot" or "imir" property in the
// top-level "meta" box; both boxes are 9 bytes long). Then the EXIF orientation only describes what
// the container already does; without them, the EXIF orientation is what turns the picture upright.
bool HasTransformProperty(const std::vector<uint8_t>& bytes) {
  ByteReader in = ByteReader::FromMemory(bytes.data(), bytes.size());
  while (in.Remaining() >= 8) {
    const int64_t start = in.Tell();
    uint64_t size = in.U32BE();
    uint8_t type[4];
    if (!in.Read(type, 4)) return false;
    if (size == 1) size = in.U64BE();
    if (size == 0) size = static_cast<uint64_t>(in.Size() - start);
    if (in.Failed() || size < 8 || size > static_cast<uint64_t>(in.Size() - start)) return false;
    if (std::memcmp(type, "meta", 4) == 0) {
      const uint8_t* body = bytes.data() + in.Tell();
      const int64_t length = start + static_cast<int64_t>(size) - in.Tell();
      for (int64_t i = 4; i + 4 <= length; ++i) {
        if (body[i - 4] == 0 && body[i - 3] == 0 && body[i - 2] == 0 && body[i - 1] == 9 &&
            (std::memcmp(body + i, "irot", 4) == 0 || std::memcmp(body + i, "imir", 4) == 0)) {
          return true;
        }
      }
      return false;
    }
    if (!in.Seek(start + static_cast<int64_t>(size))) return false;
  }
  return false;
}

void ReadXmp(heif_image_handle* handle, TIOParams& params) {
  heif_item_id ids[8];
  const int count = heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", ids, 8);
  for (int i = 0; i < count; ++i) {
    const char* type = heif_image_handle_get_metadata_content_type(handle, ids[i]);
    if (type == nullptr || std::strcmp(type, "application/rdf+xml") != 0) continue;
    const size_t size = heif_image_handle_get_metadata_size(handle, ids[i]);
    if (size == 0 || size > (size_t{16} << 20)) return;
    std::string text(size, '\0');
    if (heif_image_handle_get_metadata(handle, ids[i], text.data()).code == heif_error_Ok) {
      params.SetXmp(text);
    }
    return;
  }
}

// A colour description of code points (nclx, as phones and AVIF encoders write it) becomes an
// ICC profile, so that the outputs which hold profiles say the same (Display P3 photos are common)
// and the others get their colours converted; sRGB needs none.
void ReadNclxProfile(heif_image_handle* handle, TIOParams& params) {
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok ||
      nclx == nullptr) {
    return;
  }
  qv::NclxColour colour;
  colour.primaries = static_cast<int>(nclx->color_primaries);
  colour.transfer = static_cast<int>(nclx->transfer_characteristics);
  colour.red[0] = nclx->color_primary_red_x;
  colour.red[1] = nclx->color_primary_red_y;
  colour.green[0] = nclx->color_primary_green_x;
  colour.green[1] = nclx->color_primary_green_y;
  colour.blue[0] = nclx->color_primary_blue_x;
  colour.blue[1] = nclx->color_primary_blue_y;
  colour.white[0] = nclx->color_primary_white_x;
  colour.white[1] = nclx->color_primary_white_y;
  heif_nclx_color_profile_free(nclx);
  const std::vector<uint8_t> profile = qv::RgbProfileOfNclx(colour);
  if (!profile.empty()) params.InputICCProfile.LoadFromBuffer(profile.data(), profile.size());
}

void ReadProfile(heif_image_handle* handle, TIOParams& params) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type == heif_color_profile_type_nclx) {
    ReadNclxProfile(handle, params);
    return;
  }
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return;
  const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
  if (size == 0 || size > (size_t{16} << 20)) return;
  std::vector<uint8_t> profile(size);
  if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code == heif_error_Ok) {
    params.InputICCProfile.LoadFromBuffer(profile.data(), profile.size());
  }
}

// For a reduced-size decode: the smallest of the image's thumbnails that is at least the size the
// picture takes within the target (sides swapped when we turn the picture a quarter), or none.
HandlePtr PreviewThumbnail(heif_image_handle* image, const TIOParams& params, bool turned) {
  int width = heif_image_handle_get_width(image), height = heif_image_handle_get_height(image);
  if (turned) std::swap(width, height);
  int fitWidth = 0, fitHeight = 0;
  if (!qv::ReducedDecodeSize(params, width, height, fitWidth, fitHeight)) return nullptr;
  heif_item_id ids[16];
  const int count = std::min(heif_image_handle_get_list_of_thumbnail_IDs(image, ids, 16), 16);
  HandlePtr best;
  int64_t bestArea = 0;
  for (int i = 0; i < count; ++i) {
    heif_image_handle* raw = nullptr;
    if (heif_image_handle_get_thumbnail(image, ids[i], &raw).code != heif_error_Ok) continue;
    HandlePtr thumb(raw);
    if (!thumb) continue;
    int w = heif_image_handle_get_width(thumb.get()), h = heif_image_handle_get_height(thumb.get());
    if (turned) std::swap(w, h);
    const int64_t area = int64_t{w} * h;
    // A thumbnail larger than its image is not one; the size check of the decode guards the rest.
    if (w < fitWidth || h < fitHeight || w > width || h > height) continue;
    if (!best || area < bestArea) {
      best = std::move(thumb);
      bestArea = area;
    }
  }
  return best;
}

// The handle of page PageIndex, or nullptr (failed through `progress`).
HandlePtr OpenPage(const File& file, const TIOParams& params, Progress& progress) {
  const int pageCount = static_cast<int>(file.pages.size());
  const int page = params.PageIndex();
  if (page < 0 || page >= pageCount) {
    progress.Fail(FailKind::kCorrupt, fmtHEIF, "no such page");
    return nullptr;
  }
  heif_image_handle* raw = nullptr;
  const heif_error error = heif_context_get_image_handle(
      file.context.get(), file.pages[static_cast<size_t>(page)], &raw);
  HandlePtr handle(raw);
  if (error.code != heif_error_Ok || !handle) {
    progress.Fail(KindOf(error), fmtHEIF, WithLibraryText("cannot open the image", error));
    return nullptr;
  }
  return handle;
}

// The header pass: page count, size, depth, alpha, resolution and metadata of the page into
// `params`. Returns the EXIF orientation the decoded picture still needs (1: none).
int ReadHeifHeader(const File& file, heif_image_handle* handle, TIOParams& params) {
  params.SetImageCount(static_cast<int>(file.pages.size()));
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  const int depth = heif_image_handle_get_luma_bits_per_pixel(handle);
  params.BitsPerSample = depth > 0 ? depth : 8;
  const bool hasAlpha = heif_image_handle_has_alpha_channel(handle) != 0;
  params.SamplesPerPixel = hasAlpha ? 4 : 3;
  const int width = heif_image_handle_get_width(handle);
  const int height = heif_image_handle_get_height(handle);
  params.Width = params.OriginalWidth = width;
  params.Height = params.OriginalHeight = height;
  ReadProfile(handle, params);
  ReadExif(handle, params, params.GetThumbnail);
  ReadXmp(handle, params);
  // The container's transforms are applied on decoding, and then the EXIF value would turn the
  // picture twice. A file without them (as some encoders write) is turned by its EXIF value.
  int orientation = 1;
  if (!HasTransformProperty(file.bytes) && params.ExifOrientation >= 2 &&
      params.ExifOrientation <= 8) {
    orientation = params.ExifOrientation;
    if (orientation >= 5) std::swap(params.Width, params.Height);
    // The size as shown is the size of the picture: callers scale by it.
    params.OriginalWidth = params.Width;
    params.OriginalHeight = params.Height;
  }
  params.ExifOrientation = 1;
  return orientation;
}

// What is decoded: the file's own thumbnail when asked for one; for a reduced-size decode (a
// preview), the smallest thumbnail at least as large as the picture is shown there, when the file
// has one; else the image itself.
HandlePtr ChooseDecodeSource(HandlePtr image, const TIOParams& params, int orientation) {
  if (params.GetThumbnail) {
    heif_item_id thumbId = 0;
    if (heif_image_handle_get_list_of_thumbnail_IDs(image.get(), &thumbId, 1) == 1) {
      heif_image_handle* thumb = nullptr;
      if (heif_image_handle_get_thumbnail(image.get(), thumbId, &thumb).code == heif_error_Ok &&
          thumb != nullptr) {
        return HandlePtr(thumb);
      }
    }
    return image;
  }
  if (HandlePtr thumb = PreviewThumbnail(image.get(), params, orientation >= 5)) return thumb;
  return image;
}

// How the chosen image is decoded and stored.
struct DecodeShape {
  bool deep = false;   // 16-bit samples (imRGB48)
  bool alpha = false;  // an alpha plane comes with the colour
  TImPixelFormat format = im24RGB;
  int PixelBytes() const { return (deep ? 2 : 1) * (alpha ? 4 : 3); }
};

// Deeper samples stay 16 bits wide when the caller takes the file's own pixel format.
DecodeShape DecodeShapeOf(heif_image_handle* source, const TIOParams& params) {
  DecodeShape shape;
  const int sourceDepth = heif_image_handle_get_luma_bits_per_pixel(source);
  shape.deep = params.NativePixelFormat && sourceDepth > 8 && sourceDepth <= 16;
  shape.format = shape.deep ? imRGB48 : im24RGB;
  shape.alpha = heif_image_handle_has_alpha_channel(source) != 0;
  return shape;
}

// Decodes to interleaved RGB or RGBA (8 bits, or 16-bit little-endian words when deep), with the
// container's transforms applied; nullptr on failure (through `progress`).
ImagePtr DecodeImage(heif_image_handle* source, const DecodeShape& shape, Progress& progress) {
  OptionsPtr options(heif_decoding_options_alloc());
  if (!options) {
    progress.Fail(FailKind::kInternal, fmtHEIF, "cannot set up the decoder");
    return nullptr;
  }
  options->ignore_transformations = 0;
  options->convert_hdr_to_8bit = shape.deep ? 0 : 1;
  const heif_chroma chroma =
      shape.deep
          ? (shape.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
          : (shape.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* decoded = nullptr;
  const heif_error error =
      heif_decode_image(source, &decoded, heif_colorspace_RGB, chroma, options.get());
  ImagePtr image(decoded);
  if (error.code != heif_error_Ok || !image) {
    progress.Fail(KindOf(error), fmtHEIF,
                  WithLibraryText("the image data cannot be decoded", error));
    return nullptr;
  }
  return image;
}

// The range of 16-bit samples (the coded depth, e.g. 10 bits give 0 … 1023), 255 for 8 bits;
// 0 for a depth we do not take.
int SampleRange(heif_image* image, const DecodeShape& shape) {
  if (!shape.deep) return 255;
  const int bits = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
  return bits <= 8 || bits > 16 ? 0 : (1 << bits) - 1;
}

// Copies a decoded row into the bitmap's row (and alpha row): deep samples to the full 16-bit
// range through `wide` (v × 65535 / range, rounded; alpha to 8 bits), else 8-bit samples.
void StoreRow(const uint8_t* src, int width, const DecodeShape& shape,
              const std::vector<uint16_t>& wide, uint8_t* row, uint8_t* alphaRow) {
  const int pixelBytes = shape.PixelBytes();
  if (shape.deep) {
    const uint32_t top = static_cast<uint32_t>(wide.size() - 1);
    const auto sample = [&wide, top](const uint8_t* p) -> uint16_t {
      const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
      return wide[std::min(v, top)];
    };
    // imRGB48 rows are 16-bit words red, green, blue.
    uint16_t* words = reinterpret_cast<uint16_t*>(row);
    for (int x = 0; x < width; ++x, src += pixelBytes) {
      words[3 * x] = sample(src);
      words[3 * x + 1] = sample(src + 2);
      words[3 * x + 2] = sample(src + 4);
      if (alphaRow != nullptr) alphaRow[x] = static_cast<uint8_t>((sample(src + 6) + 128) / 257);
    }
    return;
  }
  // im24RGB rows are blue, green, red.
  for (int x = 0; x < width; ++x, src += pixelBytes) {
    row[3 * x] = src[2];
    row[3 * x + 1] = src[1];
    row[3 * x + 2] = src[0];
    if (alphaRow != nullptr) alphaRow[x] = src[3];
  }
}

// The decoded pixels into the bitmap (allocated here) and its alpha channel.
bool StorePixels(heif_image* image, const DecodeShape& shape, TImBitmap& bitmap,
                 Progress& progress) {
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  const int outWidth = heif_image_get_width(image, heif_channel_interleaved);
  const int outHeight = heif_image_get_height(image, heif_channel_interleaved);
  if (plane == nullptr || outWidth <= 0 || outHeight <= 0 ||
      stride < int64_t{outWidth} * shape.PixelBytes()) {
    return progress.Fail(FailKind::kInternal, fmtHEIF, "the decoder gave no pixels");
  }
  const int range = SampleRange(image, shape);
  if (range == 0) return progress.Fail(FailKind::kUnsupported, fmtHEIF, "unsupported sample depth");
  if (!qv::CheckImageSize(progress, fmtHEIF, outWidth, outHeight, shape.format)) return false;
  if (!bitmap.Allocate(outWidth, outHeight, shape.format)) {
    return progress.Fail(FailKind::kTooLarge, fmtHEIF, "cannot allocate the image");
  }
  TImBitmap* alpha = nullptr;
  if (shape.alpha) {
    alpha = bitmap.AlphaChannel();
    if (alpha == nullptr || alpha->Width() != outWidth || alpha->Height() != outHeight) {
      return progress.Fail(FailKind::kTooLarge, fmtHEIF, "cannot allocate the alpha channel");
    }
  }
  // A table keeps the per-sample work of deep samples to a lookup.
  std::vector<uint16_t> wide;
  if (shape.deep) {
    wide.resize(static_cast<size_t>(range) + 1);
    for (uint32_t v = 0; v <= static_cast<uint32_t>(range); ++v) {
      wide[v] = static_cast<uint16_t>((v * 65535u + static_cast<uint32_t>(range) / 2) /
                                      static_cast<uint32_t>(range));
    }
  }
  progress.SetUnits(outHeight);
  for (int y = 0; y < outHeight && !progress.Aborting(); ++y) {
    StoreRow(plane + static_cast<ptrdiff_t>(y) * stride, outWidth, shape, wide, bitmap.Scanline(y),
             alpha != nullptr ? alpha->Scanline(y) : nullptr);
    progress.ReportUnits(y + 1);
  }
  if (progress.Aborting()) return false;
  if (alpha != nullptr) bitmap.AlphaFull = false;
  return true;
}

// ---- writing -----------------------------------------------------------------------------------

struct EncoderDeleter {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct EncodingOptionsDeleter {
  void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};
using EncoderPtr = std::unique_ptr<heif_encoder, EncoderDeleter>;
using EncodingOptionsPtr = std::unique_ptr<heif_encoding_options, EncodingOptionsDeleter>;

// The HEVC encoder's presets, for efforts 0 … 9.
constexpr const char* kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                    "medium",    "slow",      "slower",   "veryslow", "placebo"};
// HEVC codes at most 16888 pixels a side; larger pictures would need a grid of images.
constexpr int kMaxWriteSide = 16888;

EncoderPtr MakeHevcEncoder(heif_context* context, const TIOParams& params, Progress& progress) {
  heif_encoder* raw = nullptr;
  heif_error error = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &raw);
  EncoderPtr encoder(raw);
  if (error.code != heif_error_Ok || !encoder) {
    progress.Fail(FailKind::kUnsupported, fmtHEIF,
                  WithLibraryText("no HEVC encoder is available", error));
    return nullptr;
  }
  const int effort = std::clamp(params.HeicEffort, 0, 9);
  error = heif_encoder_set_lossy_quality(encoder.get(), std::clamp(params.HeicQuality, 1, 100));
  if (error.code == heif_error_Ok) {
    error = heif_encoder_set_parameter_string(encoder.get(), "preset", kPresets[effort]);
  }
  if (error.code != heif_error_Ok) {
    progress.Fail(FailKind::kInternal, fmtHEIF,
                  WithLibraryText("cannot set up the encoder", error));
    return nullptr;
  }
  return encoder;
}

// The bitmap (im24RGB, blue green red, and its alpha channel) as libheif's interleaved RGB(A).
ImagePtr MakeHeifImage(TImBitmap& bitmap, const std::vector<uint8_t>& icc, Progress& progress) {
  const TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  const int width = bitmap.Width(), height = bitmap.Height();
  heif_image* raw = nullptr;
  heif_error error = heif_image_create(
      width, height, heif_colorspace_RGB,
      alpha != nullptr ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &raw);
  ImagePtr image(raw);
  if (error.code == heif_error_Ok) {
    error = heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8);
  }
  int stride = 0;
  uint8_t* plane = error.code == heif_error_Ok
                       ? heif_image_get_plane(image.get(), heif_channel_interleaved, &stride)
                       : nullptr;
  if (plane == nullptr) {
    progress.Fail(FailKind::kTooLarge, fmtHEIF,
                  WithLibraryText("cannot allocate the image", error));
    return nullptr;
  }
  const int channels = alpha != nullptr ? 4 : 3;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = bitmap.Scanline(y);
    const uint8_t* a = alpha != nullptr ? alpha->Scanline(y) : nullptr;
    uint8_t* dst = plane + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, src += 3, dst += channels) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      if (a != nullptr) dst[3] = a[x];
    }
  }
  if (!icc.empty()) heif_image_set_raw_color_profile(image.get(), "prof", icc.data(), icc.size());
  return image;
}

// Codes the image into the context, with the EXIF orientation as the container's rotation and
// mirroring; the handle of the coded image, or nullptr.
HandlePtr EncodeHeifImage(heif_context* context, heif_image* image, heif_encoder* encoder,
                          int orientation, Progress& progress) {
  EncodingOptionsPtr options(heif_encoding_options_alloc());
  if (!options) {
    progress.Fail(FailKind::kTooLarge, fmtHEIF, "cannot set up the encoder");
    return nullptr;
  }
  if (options->version >= 5 && orientation >= 1 && orientation <= 8) {
    options->image_orientation = static_cast<heif_orientation>(orientation);
  }
  heif_image_handle* raw = nullptr;
  const heif_error error = heif_context_encode_image(context, image, encoder, options.get(), &raw);
  HandlePtr handle(raw);
  if (error.code != heif_error_Ok || !handle) {
    progress.Fail(KindOf(error), fmtHEIF, WithLibraryText("the picture cannot be coded", error));
    return nullptr;
  }
  return handle;
}

bool AddHeifMetadata(heif_context* context, heif_image_handle* handle,
                     const qv::EmbeddedMetadata& metadata, Progress& progress) {
  heif_error error{heif_error_Ok, heif_suberror_Unspecified, ""};
  if (!metadata.exif.empty()) {
    error = heif_context_add_exif_metadata(context, handle, metadata.exif.data(),
                                           static_cast<int>(metadata.exif.size()));
  }
  if (error.code == heif_error_Ok && !metadata.xmp.empty()) {
    error = heif_context_add_XMP_metadata(context, handle, metadata.xmp.data(),
                                          static_cast<int>(metadata.xmp.size()));
  }
  if (error.code == heif_error_Ok) return true;
  return progress.Fail(KindOf(error), fmtHEIF, WithLibraryText("cannot add the metadata", error));
}

heif_error WriteToByteWriter(heif_context* /*context*/, const void* data, size_t size, void* user) {
  auto* out = static_cast<qv::ByteWriter*>(user);
  if (out->Write(data, static_cast<int64_t>(size)))
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
  return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "cannot write"};
}

}  // namespace

namespace qv::heif {

bool IsHeif(ByteReader& in) {
  uint8_t head[64];
  const int64_t got = in.Peek(head, sizeof head);
  if (got < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
  const uint32_t boxSize =
      (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
  if (boxSize < 16) return false;
  if (IsBrand(head + 8)) return true;
  // Compatible brands follow the minor version.
  const int64_t end = std::min<int64_t>(got, boxSize);
  for (int64_t at = 16; at + 4 <= end; at += 4) {
    if (IsBrand(head + at)) return true;
  }
  return false;
}

int PageCount(ByteReader& in) {
  File file;
  Progress progress;
  if (!OpenFile(in, file, progress)) return 0;
  return static_cast<int>(file.pages.size());
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  File file;
  if (!OpenFile(in, file, progress)) return false;
  HandlePtr handle = OpenPage(file, params, progress);
  if (!handle) return false;
  const int orientation = ReadHeifHeader(file, handle.get(), params);
  if (paramsOnly) return true;

  HandlePtr source = ChooseDecodeSource(std::move(handle), params, orientation);
  const DecodeShape shape = DecodeShapeOf(source.get(), params);
  if (!qv::CheckImageSize(progress, fmtHEIF, heif_image_handle_get_width(source.get()),
                          heif_image_handle_get_height(source.get()), shape.format)) {
    return false;
  }
  ImagePtr image = DecodeImage(source.get(), shape, progress);
  if (!image || !StorePixels(image.get(), shape, bitmap, progress)) return false;
  if (params.InputICCProfile.IsValid()) bitmap.ImageProfile() = params.InputICCProfile;
  if (orientation != 1 && !qv::ApplyExifOrientation(bitmap, orientation)) {
    return progress.Fail(FailKind::kTooLarge, fmtHEIF, "cannot turn the image upright");
  }
  params.Width = bitmap.Width();
  params.Height = bitmap.Height();
  return true;
}

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  if (bitmap.PixelFormat() != im24RGB) {
    return progress.Fail(FailKind::kInternal, fmtHEIF, "the picture is not 24-bit colour");
  }
  if (bitmap.Width() > kMaxWriteSide || bitmap.Height() > kMaxWriteSide) {
    return progress.Fail(FailKind::kUnsupported, fmtHEIF, "HEIC holds at most 16888 pixels a side");
  }
  ContextPtr context(heif_context_alloc());
  if (!context) return progress.Fail(FailKind::kInternal, fmtHEIF, "cannot create a context");
  EncoderPtr encoder = MakeHevcEncoder(context.get(), params, progress);
  if (!encoder) return false;
  const qv::EmbeddedMetadata metadata = qv::MetadataToEmbed(params, true);
  ImagePtr image = MakeHeifImage(bitmap, metadata.icc, progress);
  if (!image) return false;
  progress.Report(0);
  HandlePtr handle =
      EncodeHeifImage(context.get(), image.get(), encoder.get(), params.ExifOrientation, progress);
  if (!handle || !AddHeifMetadata(context.get(), handle.get(), metadata, progress)) return false;
  image.reset();
  heif_writer writer{1, WriteToByteWriter};
  const heif_error error = heif_context_write(context.get(), &writer, &out);
  if (error.code != heif_error_Ok) {
    return progress.Fail(FailKind::kIo, fmtHEIF, WithLibraryText("cannot write the file", error));
  }
  progress.Report(100);
  return true;
}

}  // namespace qv::heif
