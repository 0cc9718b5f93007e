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
  const int pageCount = static_cast<int>(file.pages.size());
  const int page = params.PageIndex();
  if (page < 0 || page >= pageCount) {
    return progress.Fail(FailKind::kCorrupt, fmtHEIF, "no such page");
  }
  heif_image_handle* raw = nullptr;
  heif_error error = heif_context_get_image_handle(file.context.get(),
                                                   file.pages[static_cast<size_t>(page)], &raw);
  HandlePtr handle(raw);
  if (error.code != heif_error_Ok || !handle) {
    return progress.Fail(KindOf(error), fmtHEIF, WithLibraryText("cannot open the image", error));
  }

  params.SetImageCount(pageCount);
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  const int depth = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  params.BitsPerSample = depth > 0 ? depth : 8;
  const bool hasAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  params.SamplesPerPixel = hasAlpha ? 4 : 3;
  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  params.Width = params.OriginalWidth = width;
  params.Height = params.OriginalHeight = height;
  ReadProfile(handle.get(), params);
  ReadExif(handle.get(), params, params.GetThumbnail);
  ReadXmp(handle.get(), params);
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
  if (paramsOnly) return true;

  // The file's own thumbnail when asked for one; for a reduced-size decode (a preview), the
  // smallest thumbnail at least as large as the picture is shown there, when the file has one.
  HandlePtr source = std::move(handle);
  if (params.GetThumbnail) {
    heif_item_id thumbId = 0;
    if (heif_image_handle_get_list_of_thumbnail_IDs(source.get(), &thumbId, 1) == 1) {
      heif_image_handle* thumb = nullptr;
      if (heif_image_handle_get_thumbnail(source.get(), thumbId, &thumb).code == heif_error_Ok &&
          thumb != nullptr) {
        source.reset(thumb);
      }
    }
  } else if (HandlePtr thumb = PreviewThumbnail(source.get(), params, orientation >= 5)) {
    source = std::move(thumb);
  }
  const int codedWidth = heif_image_handle_get_width(source.get());
  const int codedHeight = heif_image_handle_get_height(source.get());
  // Deeper samples stay 16 bits wide when the caller takes the file's own pixel format.
  const int sourceDepth = heif_image_handle_get_luma_bits_per_pixel(source.get());
  const bool deep = params.NativePixelFormat && sourceDepth > 8 && sourceDepth <= 16;
  const TImPixelFormat format = deep ? imRGB48 : im24RGB;
  if (!qv::CheckImageSize(progress, fmtHEIF, codedWidth, codedHeight, format)) return false;
  const bool sourceAlpha = heif_image_handle_has_alpha_channel(source.get()) != 0;

  OptionsPtr options(heif_decoding_options_alloc());
  if (!options) return progress.Fail(FailKind::kInternal, fmtHEIF, "cannot set up the decoder");
  options->ignore_transformations = 0;
  options->convert_hdr_to_8bit = deep ? 0 : 1;
  const heif_chroma chroma =
      deep ? (sourceAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
           : (sourceAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* decoded = nullptr;
  error = heif_decode_image(source.get(), &decoded, heif_colorspace_RGB, chroma, options.get());
  ImagePtr image(decoded);
  if (error.code != heif_error_Ok || !image) {
    return progress.Fail(KindOf(error), fmtHEIF,
                         WithLibraryText("the image data cannot be decoded", error));
  }
  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int outWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int outHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
  const int channels = sourceAlpha ? 4 : 3;
  const int pixelBytes = deep ? 2 * channels : channels;
  if (plane == nullptr || outWidth <= 0 || outHeight <= 0 ||
      stride < int64_t{outWidth} * pixelBytes) {
    return progress.Fail(FailKind::kInternal, fmtHEIF, "the decoder gave no pixels");
  }
  // The range of the 16-bit samples (the coded depth, e.g. 10 bits give 0 … 1023).
  int range = 255;
  if (deep) {
    const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    if (bits <= 8 || bits > 16) {
      return progress.Fail(FailKind::kUnsupported, fmtHEIF, "unsupported sample depth");
    }
    range = (1 << bits) - 1;
  }
  if (!qv::CheckImageSize(progress, fmtHEIF, outWidth, outHeight, format)) return false;
  if (!bitmap.Allocate(outWidth, outHeight, format)) {
    return progress.Fail(FailKind::kTooLarge, fmtHEIF, "cannot allocate the image");
  }
  TImBitmap* alpha = nullptr;
  if (sourceAlpha) {
    alpha = bitmap.AlphaChannel();
    if (alpha == nullptr || alpha->Width() != outWidth || alpha->Height() != outHeight) {
      return progress.Fail(FailKind::kTooLarge, fmtHEIF, "cannot allocate the alpha channel");
    }
  }
  // Deep samples to the full 16-bit range (v × 65535 / range, rounded), and to 8 bits for the
  // alpha channel; a table keeps the per-sample work to a lookup.
  std::vector<uint16_t> wide;
  if (deep) {
    wide.resize(static_cast<size_t>(range) + 1);
    for (uint32_t v = 0; v <= static_cast<uint32_t>(range); ++v) {
      wide[v] = static_cast<uint16_t>((v * 65535u + static_cast<uint32_t>(range) / 2) /
                                      static_cast<uint32_t>(range));
    }
  }
  const auto sample = [&wide, range](const uint8_t* p) -> uint16_t {
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
    return wide[std::min(v, static_cast<uint32_t>(range))];
  };
  progress.SetUnits(outHeight);
  for (int y = 0; y < outHeight && !progress.Aborting(); ++y) {
    const uint8_t* src = plane + static_cast<ptrdiff_t>(y) * stride;
    uint8_t* row = bitmap.Scanline(y);
    uint8_t* alphaRow = alpha != nullptr ? alpha->Scanline(y) : nullptr;
    if (deep) {
      // imRGB48 rows are 16-bit words red, green, blue.
      uint16_t* words = reinterpret_cast<uint16_t*>(row);
      for (int x = 0; x < outWidth; ++x, src += pixelBytes) {
        words[3 * x] = sample(src);
        words[3 * x + 1] = sample(src + 2);
        words[3 * x + 2] = sample(src + 4);
        if (alphaRow != nullptr) alphaRow[x] = static_cast<uint8_t>((sample(src + 6) + 128) / 257);
      }
    } else {
      // im24RGB rows are blue, green, red.
      for (int x = 0; x < outWidth; ++x, src += pixelBytes) {
        row[3 * x] = src[2];
        row[3 * x + 1] = src[1];
        row[3 * x + 2] = src[0];
        if (alphaRow != nullptr) alphaRow[x] = src[3];
      }
    }
    progress.ReportUnits(y + 1);
  }
  if (progress.Aborting()) return false;
  if (alpha != nullptr) bitmap.AlphaFull = false;
  if (params.InputICCProfile.IsValid()) bitmap.ImageProfile() = params.InputICCProfile;
  if (orientation != 1 && !qv::ApplyExifOrientation(bitmap, orientation)) {
    return progress.Fail(FailKind::kTooLarge, fmtHEIF, "cannot turn the image upright");
  }
  params.Width = bitmap.Width();
  params.Height = bitmap.Height();
  return true;
}

}  // namespace qv::heif
