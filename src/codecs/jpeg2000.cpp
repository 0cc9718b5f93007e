#include "codecs/jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "image/bitmap.h"
#include "image/color_convert.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace {

using qv::ByteReader;
using qv::ByteWriter;
using qv::FailKind;
using qv::Progress;

// OpenJPEG reads and writes through buffers of this size.
constexpr OPJ_SIZE_T kStreamBuffer = 8192;
// Decoding keeps every component as 32-bit samples. Any file may claim that much memory; beyond it
// the file must hold at least one byte per this many bytes of samples, so a few bytes that claim a
// gigapixel image are refused before OpenJPEG allocates (and clears) its buffers.
constexpr int64_t kFreeSampleBytes = int64_t{64} << 20;
constexpr int64_t kMaxSampleBytesPerFileByte = 65536;
// Formats the writer takes as they are; others are converted first.
const TImPixelFormatSet kWriterFormats{im1g, im8g, im16g, im24RGB, imRGB48};

// ---- OpenJPEG objects and callbacks
// ---------------------------------------------------------------

struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// OpenJPEG's first error message (without its line end). Nothing may unwind through the library.
void OnError(const char* message, void* user) {
  auto* text = static_cast<std::string*>(user);
  if (message == nullptr || !text->empty()) return;
  try {
    *text = message;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  } catch (...) {
  }
}
void OnQuiet(const char* /*message*/, void* /*user*/) {}

// "what (OpenJPEG's message)", or `what` alone.
std::string WithLibraryText(std::string_view what, const std::string& library) {
  std::string text(what);
  if (!library.empty()) text += " (" + library + ")";
  return text;
}

void SetHandlers(opj_codec_t* codec, std::string* errorText) {
  opj_set_error_handler(codec, OnError, errorText);
  opj_set_warning_handler(codec, OnQuiet, nullptr);
  opj_set_info_handler(codec, OnQuiet, nullptr);
}

void UseAllCores(opj_codec_t* codec) {
  if (opj_has_thread_support() == 0) return;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  opj_codec_set_threads(codec, static_cast<int>(cores));
}

// The input stream, and whether OpenJPEG asked for bytes beyond its end.
struct Input {
  ByteReader view;
  bool ranOut = false;
};
OPJ_SIZE_T ReadBytes(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* in = static_cast<Input*>(user);
  const int64_t got = in->view.ReadSome(buffer, static_cast<int64_t>(count));
  if (got <= 0) in->ranOut = true;
  return got > 0 ? static_cast<OPJ_SIZE_T>(got) : static_cast<OPJ_SIZE_T>(-1);
}
OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void* user) {
  auto* in = static_cast<Input*>(user);
  if (in->view.Seek(in->view.Tell() + count)) return count;
  in->ranOut = true;
  return -1;
}
OPJ_BOOL SeekBytes(OPJ_OFF_T position, void* user) {
  auto* in = static_cast<Input*>(user);
  if (in->view.Seek(position)) return OPJ_TRUE;
  in->ranOut = true;
  return OPJ_FALSE;
}

// The output stream: positions are relative to where the writer stood when encoding began.
struct Output {
  ByteWriter* out;
  int64_t base;
};
OPJ_SIZE_T WriteBytes(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* o = static_cast<Output*>(user);
  bool ok = false;
  try {
    ok = o->out->Write(buffer, static_cast<int64_t>(count)) && !o->out->Failed();
  } catch (...) {  // a memory writer out of memory
  }
  return ok ? count : static_cast<OPJ_SIZE_T>(-1);
}
OPJ_OFF_T SkipOutput(OPJ_OFF_T count, void* user) {
  auto* o = static_cast<Output*>(user);
  return o->out->Seek(o->out->Tell() + count) ? count : -1;
}
OPJ_BOOL SeekOutput(OPJ_OFF_T position, void* user) {
  auto* o = static_cast<Output*>(user);
  return o->out->Seek(o->base + position) ? OPJ_TRUE : OPJ_FALSE;
}

// ---- reading
// --------------------------------------------------------------------------------------

enum class Family { kGrey, kRgb, kYcc, kOther };

// The colour family of a decoded (or header-only) image. Code streams carry no colour space:
// one or two components are grey, more are RGB, and three whose chroma is subsampled are YCbCr,
// which is also how files that claim sRGB over subsampled components are meant.
Family FamilyOf(const opj_image_t& image) {
  switch (image.color_space) {
    case OPJ_CLRSPC_EYCC:
    case OPJ_CLRSPC_CMYK:
      return Family::kOther;
    case OPJ_CLRSPC_GRAY:
      return Family::kGrey;
    case OPJ_CLRSPC_SYCC:
      return image.numcomps >= 3 ? Family::kYcc : Family::kOther;
    default:
      break;
  }
  if (image.numcomps <= 2) return Family::kGrey;
  if (image.numcomps == 3 && image.comps[0].dx == image.comps[0].dy && image.comps[1].dx != 1) {
    return Family::kYcc;
  }
  return Family::kRgb;
}

// One component ready for sampling on the image grid: its samples, which of them each image
// column and row takes, and its value range.
struct Plane {
  const OPJ_INT32* data = nullptr;
  int64_t stride = 0;
  std::vector<int64_t> column;  // image column → sample column
  std::vector<int64_t> row;     // image row → sample row
  int precision = 8;
  int32_t offset = 0;  // added to signed samples
  int32_t max = 255;

  int32_t At(int x, int y) const {
    const int32_t v =
        data[row[static_cast<size_t>(y)] * stride + column[static_cast<size_t>(x)]] + offset;
    return std::clamp(v, 0, max);
  }
};

// Sample index tables of component `c` for an image of `width` × `height` starting at the
// image's origin: each image position takes the sample whose grid area covers it.
bool MakePlane(const opj_image_t& image, int c, int width, int height, Plane& plane) {
  const opj_image_comp_t& comp = image.comps[c];
  if (comp.data == nullptr || comp.w == 0 || comp.h == 0 || comp.dx == 0 || comp.dy == 0 ||
      comp.prec < 1 || comp.prec > 31) {
    return false;
  }
  plane.data = comp.data;
  plane.stride = comp.w;
  plane.precision = static_cast<int>(comp.prec);
  plane.max = static_cast<int32_t>((int64_t{1} << comp.prec) - 1);
  plane.offset = comp.sgnd != 0 ? static_cast<int32_t>(int64_t{1} << (comp.prec - 1)) : 0;
  plane.column.resize(static_cast<size_t>(width));
  plane.row.resize(static_cast<size_t>(height));
  for (int x = 0; x < width; ++x) {
    const int64_t s = (int64_t{image.x0} + x) / comp.dx - comp.x0;
    plane.column[static_cast<size_t>(x)] = std::clamp<int64_t>(s, 0, int64_t{comp.w} - 1);
  }
  for (int y = 0; y < height; ++y) {
    const int64_t s = (int64_t{image.y0} + y) / comp.dy - comp.y0;
    plane.row[static_cast<size_t>(y)] = std::clamp<int64_t>(s, 0, int64_t{comp.h} - 1);
  }
  return true;
}

// A sample of precision p as 8 bits: its top 8 bits.
inline uint8_t To8(int32_t v, int p) {
  return static_cast<uint8_t>(p >= 8 ? v >> (p - 8) : v << (8 - p));
}
// A sample of precision p stretched over 0 … 65535 (0 stays 0, the largest value becomes 65535).
inline uint16_t To16(int32_t v, int32_t max) {
  return static_cast<uint16_t>(int64_t{v} * 65535 / max);
}

// Full-range YCbCr to RGB at the samples' own precision, each result clamped to its range.
inline void YccToRgb(int32_t y, int32_t cb, int32_t cr, int32_t half, int32_t max, int32_t* r,
                     int32_t* g, int32_t* b) {
  cb -= half;
  cr -= half;
  *r = std::clamp(y + static_cast<int32_t>(1.402 * static_cast<float>(cr)), 0, max);
  *g = std::clamp(
      y - static_cast<int32_t>(0.344 * static_cast<float>(cb) + 0.714 * static_cast<float>(cr)), 0,
      max);
  *b = std::clamp(y + static_cast<int32_t>(1.772 * static_cast<float>(cb)), 0, max);
}

int64_t SampleBytes(const opj_image_t& image) {
  int64_t total = 0;
  for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    int64_t bytes = 0;
    if (!qv::CheckedMul(comp.w, comp.h, 4, &bytes) || !qv::CheckedAdd(total, bytes, &total)) {
      return INT64_MAX;
    }
  }
  return total;
}

// True when the code stream at the reader's position stops before its end-of-code-stream marker:
// a marker segment or tile part runs past the end, or the bytes end between them. Tells a file
// that was cut short from one that is damaged, once OpenJPEG has refused it.
bool CodeStreamCutShort(ByteReader in) {
  in.Skip(2);  // SOC
  while (!in.Failed()) {
    const int64_t at = in.Tell();
    const uint16_t marker = in.U16BE();
    if (in.Failed()) return true;
    if (marker == 0xFFD9) return false;  // EOC
    if (marker == 0xFF90) {              // SOT: Lsot, Isot, then the tile part's length
      in.Skip(4);
      const uint32_t length = in.U32BE();
      if (in.Failed()) return true;
      if (length == 0) return false;  // the last tile part, up to the end
      if (!in.Seek(at + length)) return true;
    } else if (marker >= 0xFF30 && marker <= 0xFF3F) {
      // markers without a segment
    } else {
      const uint16_t length = in.U16BE();
      if (in.Failed() || !in.Skip(int64_t{length} - 2)) return true;
    }
  }
  return true;
}

// The same for a JP2 file: a box runs past the end, or the code stream box is cut short.
bool Jp2CutShort(ByteReader in) {
  while (in.Remaining() > 0) {
    const int64_t at = in.Tell();
    uint64_t length = in.U32BE();
    const uint32_t type = in.U32BE();
    int64_t header = 8;
    if (length == 1) {
      length = in.U64BE();
      header = 16;
    }
    if (in.Failed()) return true;
    const int64_t available = in.Size() - at;
    if (length == 0) length = static_cast<uint64_t>(available);
    if (length < static_cast<uint64_t>(header)) return false;  // damaged, not cut
    if (length > static_cast<uint64_t>(available)) return true;
    if (type == 0x6A703263) {  // "jp2c"
      return CodeStreamCutShort(in.Sub(at + header, static_cast<int64_t>(length) - header));
    }
    in.Seek(at + static_cast<int64_t>(length));
  }
  return true;  // no code stream box
}

bool PeekSignature(const ByteReader& in, int64_t count, uint8_t* head) {
  ByteReader view = in.Sub(in.Tell(), count);
  return view.Size() == count && view.Read(head, count);
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// ---- reading: the passes ------------------------------------------------------------------------
//
// The input identified (JP2 box or bare code stream), the decoder opened, the header pass (size,
// components, colour family, precision), the limits before OpenJPEG allocates, the decoding, the
// component planes, the pixel format and the images allocated, and the rows sampled from the
// planes.

// One JPEG 2000 read: the input (and whether OpenJPEG asked for bytes beyond it), OpenJPEG's
// first error message, the decoder, its stream and the image.
struct J2kRead {
  J2kRead(ByteReader& in, Progress& report)
      : input{in.Sub(in.Tell(), in.Remaining())},
        origin(in.Origin() + in.Tell()),
        progress(report) {}
  J2kRead(const J2kRead&) = delete;
  J2kRead& operator=(const J2kRead&) = delete;

  Input input;  // OpenJPEG holds its address
  const int64_t origin;
  Progress& progress;
  int format = fmtJP2;
  std::string errorText;  // OpenJPEG holds its address
  CodecPtr codec;
  StreamPtr stream;
  ImagePtr image;
  Family family = Family::kOther;
  int width = 0, height = 0;

  bool Fail(FailKind kind, std::string_view what) {
    return progress.Fail(kind, format, WithLibraryText(what, errorText), -1);
  }
  // A file that OpenJPEG refused is cut short, or else damaged.
  FailKind CutShortOrCorrupt() const {
    const ByteReader& view = input.view;
    const bool cut =
        input.ranOut || (format == fmtJ2K ? CodeStreamCutShort(view.Sub(0, view.Size()))
                                          : Jp2CutShort(view.Sub(0, view.Size())));
    return cut ? FailKind::kTruncated : FailKind::kCorrupt;
  }
};

// A JP2 file or a bare code stream; anything else fails.
bool IdentifyJpeg2000(J2kRead& r) {
  if (ByteReader probe = r.input.view; qv::jpeg2000::IsJ2k(probe)) {
    r.format = fmtJ2K;
  } else if (!qv::jpeg2000::IsJp2(probe)) {
    return r.progress.Fail(FailKind::kCorrupt, fmtJP2, "not a JPEG 2000 file or code stream",
                           r.origin);
  }
  return true;
}

// The decoder, strict about cut code streams and on every core, and its input stream.
bool OpenJ2kDecoder(J2kRead& r) {
  r.codec.reset(opj_create_decompress(r.format == fmtJ2K ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  if (!r.codec) return r.Fail(FailKind::kInternal, "cannot create the decoder");
  opj_codec_t* codec = r.codec.get();
  SetHandlers(codec, &r.errorText);
  opj_dparameters_t setup;
  opj_set_default_decoder_parameters(&setup);
  if (!opj_setup_decoder(codec, &setup)) {
    return r.Fail(FailKind::kInternal, "cannot set up the decoder");
  }
  // A code stream cut short fails instead of giving a partly decoded picture.
  opj_decoder_set_strict_mode(codec, OPJ_TRUE);
  UseAllCores(codec);
  r.stream.reset(opj_stream_create(kStreamBuffer, OPJ_TRUE));
  if (!r.stream) return r.Fail(FailKind::kInternal, "cannot create the input stream");
  opj_stream_t* stream = r.stream.get();
  opj_stream_set_user_data(stream, &r.input, nullptr);
  opj_stream_set_user_data_length(stream, static_cast<OPJ_UINT64>(r.input.view.Size()));
  opj_stream_set_read_function(stream, ReadBytes);
  opj_stream_set_skip_function(stream, SkipBytes);
  opj_stream_set_seek_function(stream, SeekBytes);
  return true;
}

// The header pass: size, components, colour family and precision into `params`.
bool ReadJ2kHeader(J2kRead& r, TIOParams& params) {
  opj_image_t* header = nullptr;
  const bool headerRead = opj_read_header(r.stream.get(), r.codec.get(), &header) != 0;
  r.image.reset(header);
  if (!headerRead || !r.image) return r.Fail(r.CutShortOrCorrupt(), "the header cannot be read");
  const opj_image_t& image = *r.image;
  if (image.numcomps == 0 || image.comps == nullptr || image.x1 <= image.x0 ||
      image.y1 <= image.y0) {
    return r.Fail(FailKind::kCorrupt, "the image has no size or no components");
  }
  const int64_t width = int64_t{image.x1} - image.x0;
  const int64_t height = int64_t{image.y1} - image.y0;
  r.family = FamilyOf(image);
  if (r.family == Family::kOther) {
    return r.Fail(FailKind::kUnsupported, "colour space other than grey, RGB or YCbCr");
  }
  const int precision = static_cast<int>(image.comps[0].prec);
  if (precision < 1 || precision > 31) return r.Fail(FailKind::kCorrupt, "invalid precision");

  params.SetImageCount(1);
  params.BitsPerSample = precision;
  params.SamplesPerPixel = r.family == Family::kGrey ? 1 : 3;
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  params.Width = params.OriginalWidth = static_cast<int>(std::min<int64_t>(width, INT32_MAX));
  params.Height = params.OriginalHeight = static_cast<int>(std::min<int64_t>(height, INT32_MAX));
  return true;
}

// Limits before OpenJPEG allocates: the widest bitmap this image can give, and its samples
// against what the file can hold.
bool CheckJ2kSamples(J2kRead& r) {
  const opj_image_t& image = *r.image;
  const int64_t width = int64_t{image.x1} - image.x0;
  const int64_t height = int64_t{image.y1} - image.y0;
  if (!qv::CheckImageSize(r.progress, r.format, width, height, im24RGB)) return false;
  const int64_t sampleBytes = SampleBytes(image);
  int64_t sampleLimit = 0;
  if (!qv::CheckedMul(r.input.view.Size(), kMaxSampleBytesPerFileByte, &sampleLimit)) {
    sampleLimit = INT64_MAX;
  }
  if (sampleBytes > std::max(kFreeSampleBytes, sampleLimit)) {
    return r.Fail(FailKind::kTooLarge, "the image is far larger than the file can hold");
  }
  r.width = static_cast<int>(width);
  r.height = static_cast<int>(height);
  return true;
}

// Decodes the components. A palette box turns one component into several: the decoded image
// decides the family.
bool DecodeJ2kImage(J2kRead& r) {
  if (!opj_decode(r.codec.get(), r.stream.get(), r.image.get()) ||
      !opj_end_decompress(r.codec.get(), r.stream.get())) {
    return r.Fail(r.CutShortOrCorrupt(), "the image data cannot be decoded");
  }
  r.family = FamilyOf(*r.image);
  if (r.family == Family::kOther) {
    return r.Fail(FailKind::kUnsupported, "colour space other than grey, RGB or YCbCr");
  }
  const int colourCount = r.family == Family::kGrey ? 1 : 3;
  if (static_cast<int>(r.image->numcomps) < colourCount) {
    return r.Fail(FailKind::kCorrupt, "too few components");
  }
  return true;
}

// The colour planes (one for grey, three for colour) and, for colour with a fourth component,
// the alpha plane.
struct J2kPlanes {
  std::vector<Plane> colour;
  Plane alpha;
  bool hasAlpha = false;
};

bool MakeJ2kPlanes(J2kRead& r, J2kPlanes& planes) {
  const opj_image_t& image = *r.image;
  const int colourCount = r.family == Family::kGrey ? 1 : 3;
  planes.colour.resize(static_cast<size_t>(colourCount));
  for (int c = 0; c < colourCount; ++c) {
    if (!MakePlane(image, c, r.width, r.height, planes.colour[static_cast<size_t>(c)])) {
      return r.Fail(FailKind::kCorrupt, "a component has no samples");
    }
  }
  planes.hasAlpha = r.family != Family::kGrey && image.numcomps >= 4 &&
                    MakePlane(image, 3, r.width, r.height, planes.alpha);
  return true;
}

// Grey at 1, 8 or more bits keeps its own format (not in an operating-system bitmap, which takes
// only bits and colour); everything else becomes im24RGB.
TImPixelFormat J2kPixelFormat(Family family, int greyPrecision, const TImBitmap& bitmap) {
  if (family != Family::kGrey) return im24RGB;
  TImPixelFormat format = im24RGB;
  if (greyPrecision == 1) {
    format = im1g;
  } else if (greyPrecision == 8) {
    format = im8g;
  } else if (greyPrecision > 8) {
    format = im16g;
  }
  if (bitmap.Location() == imTBitmap && format != im1g) format = im24RGB;
  return format;
}

// One row of a grey image in its own format: bits, bytes or little-endian 16-bit words.
void GreyRow(TImPixelFormat format, const Plane& p, int y, int width, uint8_t* row) {
  switch (format) {
    case im1g:
      std::memset(row, 0, static_cast<size_t>((width + 7) / 8));
      for (int x = 0; x < width; ++x) {
        if (p.At(x, y) != 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
      break;
    case im8g:
      for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(p.At(x, y));
      break;
    default:
      for (int x = 0; x < width; ++x) {
        const uint16_t v = To16(p.At(x, y), p.max);
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
      break;
  }
}

// One row of blue, green, red from grey, RGB or YCbCr planes.
void ColourRow(Family family, const std::vector<Plane>& planes, int y, int width, uint8_t* row) {
  const Plane& p0 = planes[0];
  if (family == Family::kGrey) {
    for (int x = 0; x < width; ++x) {
      const uint8_t v = To8(p0.At(x, y), p0.precision);
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
    }
  } else if (family == Family::kRgb) {
    const Plane &r = planes[0], &g = planes[1], &b = planes[2];
    for (int x = 0; x < width; ++x) {
      row[3 * x] = To8(b.At(x, y), b.precision);
      row[3 * x + 1] = To8(g.At(x, y), g.precision);
      row[3 * x + 2] = To8(r.At(x, y), r.precision);
    }
  } else {
    const Plane &cb = planes[1], &cr = planes[2];
    const int32_t half = (p0.max + 1) / 2;
    for (int x = 0; x < width; ++x) {
      int32_t r, g, b;
      YccToRgb(p0.At(x, y), cb.At(x, y), cr.At(x, y), half, p0.max, &r, &g, &b);
      row[3 * x] = To8(b, p0.precision);
      row[3 * x + 1] = To8(g, p0.precision);
      row[3 * x + 2] = To8(r, p0.precision);
    }
  }
}

// The pixel pass: planes, images, rows; the alpha channel goes with the bitmap.
bool ReadJ2kPixels(J2kRead& r, TImBitmap& bitmap) {
  if (!CheckJ2kSamples(r) || !DecodeJ2kImage(r)) return false;
  J2kPlanes planes;
  if (!MakeJ2kPlanes(r, planes)) return false;
  const int width = r.width, height = r.height;
  const TImPixelFormat format = J2kPixelFormat(r.family, planes.colour[0].precision, bitmap);
  if (!qv::CheckImageSize(r.progress, r.format, width, height, format)) return false;
  if (!bitmap.Allocate(width, height, format)) {
    return r.Fail(FailKind::kTooLarge, "cannot allocate the image");
  }
  std::unique_ptr<TImBitmap> alpha;
  if (planes.hasAlpha) {
    alpha = std::make_unique<TImBitmap>();
    if (!alpha->Allocate(width, height, im8g)) {
      return r.Fail(FailKind::kTooLarge, "cannot allocate the alpha channel");
    }
  }
  r.progress.SetUnits(height);
  for (int y = 0; y < height && !r.progress.Aborting(); ++y) {
    uint8_t* row = bitmap.Scanline(y);
    if (format == im24RGB) {
      ColourRow(r.family, planes.colour, y, width, row);
    } else {
      GreyRow(format, planes.colour[0], y, width, row);
    }
    if (alpha) {
      uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < width; ++x) a[x] = To8(planes.alpha.At(x, y), planes.alpha.precision);
    }
    r.progress.ReportUnits(y + 1);
  }
  bitmap.Changed();
  if (r.progress.Aborting()) return false;
  if (alpha) {
    alpha->AlphaFull = false;
    bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
  return true;
}

}  // namespace

namespace qv::jpeg2000 {

bool IsJp2(ByteReader& in) {
  uint8_t h[12];
  return PeekSignature(in, 12, h) && Be32(h) == 12 && Be32(h + 4) == 0x6A502020 &&
         Be32(h + 8) == 0x0D0A870A;
}

bool IsJ2k(ByteReader& in) {
  uint8_t h[4];
  return PeekSignature(in, 4, h) && h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  J2kRead r(in, progress);
  if (!IdentifyJpeg2000(r)) return false;
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  if (!OpenJ2kDecoder(r) || !ReadJ2kHeader(r, params)) return false;
  if (paramsOnly) return true;
  return ReadJ2kPixels(r, bitmap);
}

}  // namespace qv::jpeg2000

// ---- writing
// --------------------------------------------------------------------------------------

namespace {

// The bitmap's alpha channel when it is worth writing: not marked full, or marked full while some
// value says otherwise.
const TImBitmap* AlphaSource(const TImBitmap& bitmap) {
  const TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  if (alpha == nullptr || alpha->Width() != bitmap.Width() || alpha->Height() != bitmap.Height() ||
      alpha->PixelFormat() != im8g) {
    return nullptr;
  }
  if (!alpha->AlphaFull) return alpha;
  for (int y = 0; y < alpha->Height(); ++y) {
    const uint8_t* a = alpha->Scanline(y);
    if (std::any_of(a, a + alpha->Width(), [](uint8_t v) { return v != 255; })) return alpha;
  }
  return nullptr;
}

inline uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The components written: their precision, and whether they are grey (one), colour (three) or
// colour with alpha (four).
struct J2kLayout {
  int bits = 8;
  int64_t max = 255;  // the largest sample
  bool grey = false;
  const TImBitmap* alpha = nullptr;
  int components = 3;
};

// Grey bitmaps are written as grey at their own depth; others as the options ask.
J2kLayout LayoutOf(const TImBitmap& bitmap, const TIOParams& params) {
  J2kLayout layout;
  const TImPixelFormat source = bitmap.PixelFormat();
  layout.bits = params.BitsPerSample;
  layout.grey = params.J2000ColorSpace == 0;
  if (source == im1g || source == im8g || source == im16g) {
    layout.bits = source == im1g ? 1 : source == im8g ? 8 : 16;
    layout.grey = true;
  }
  if (layout.bits < 1 || layout.bits > 16) layout.bits = 8;
  layout.max = (int64_t{1} << layout.bits) - 1;
  layout.alpha = layout.grey ? nullptr : AlphaSource(bitmap);
  layout.components = layout.grey ? 1 : layout.alpha != nullptr ? 4 : 3;
  return layout;
}

// OpenJPEG's image of the layout's components, not yet filled.
ImagePtr CreateJ2kImage(const J2kLayout& layout, int width, int height) {
  std::vector<opj_image_cmptparm_t> parts(static_cast<size_t>(layout.components));
  for (opj_image_cmptparm_t& part : parts) {
    part = opj_image_cmptparm_t{};
    part.dx = part.dy = 1;
    part.w = static_cast<OPJ_UINT32>(width);
    part.h = static_cast<OPJ_UINT32>(height);
    part.prec = static_cast<OPJ_UINT32>(layout.bits);
    part.sgnd = 0;
  }
  ImagePtr image(opj_image_create(static_cast<OPJ_UINT32>(layout.components), parts.data(),
                                  layout.grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (!image) return image;
  image->x0 = image->y0 = 0;
  image->x1 = static_cast<OPJ_UINT32>(width);
  image->y1 = static_cast<OPJ_UINT32>(height);
  if (layout.alpha != nullptr) image->comps[3].alpha = 1;  // an opacity channel
  return image;
}

// The grey samples of one row, scaled to the layout's range (grey of colour by the grey weights).
void GreySamples(const uint8_t* row, TImPixelFormat source, int width, int64_t max,
                 const qv::GreyWeights& weights, OPJ_INT32* c0) {
  for (int x = 0; x < width; ++x) {
    int64_t v = 0;
    switch (source) {
      case im1g:
        v = (row[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case im8g:
      case im16g:
        v = source == im8g ? row[x] : Word(row + 2 * x);
        break;
      case imRGB48: {
        const uint8_t* p = row + 6 * x;
        v = weights.Grey(Word(p), Word(p + 2), Word(p + 4)) * max / 65535;
        break;
      }
      default: {
        const uint8_t* p = row + 3 * x;
        v = weights.Grey(p[2], p[1], p[0]) * max / 255;
        break;
      }
    }
    c0[x] = static_cast<OPJ_INT32>(v);
  }
}

// The red, green and blue samples of one row (of im24RGB or imRGB48), scaled to the range.
void ColourSamples(const uint8_t* row, TImPixelFormat source, int width, int64_t max, OPJ_INT32* c0,
                   OPJ_INT32* c1, OPJ_INT32* c2) {
  for (int x = 0; x < width; ++x) {
    if (source == imRGB48) {
      const uint8_t* p = row + 6 * x;
      c0[x] = static_cast<OPJ_INT32>(Word(p) * max / 65535);
      c1[x] = static_cast<OPJ_INT32>(Word(p + 2) * max / 65535);
      c2[x] = static_cast<OPJ_INT32>(Word(p + 4) * max / 65535);
    } else {
      const uint8_t* p = row + 3 * x;
      c0[x] = static_cast<OPJ_INT32>(p[2] * max / 255);
      c1[x] = static_cast<OPJ_INT32>(p[1] * max / 255);
      c2[x] = static_cast<OPJ_INT32>(p[0] * max / 255);
    }
  }
}

// Fills the components, row by row. False when the run is cancelled.
bool FillJ2kSamples(const TImBitmap& bitmap, const J2kLayout& layout, opj_image_t& image,
                    Progress& progress) {
  const TImPixelFormat source = bitmap.PixelFormat();
  const int width = bitmap.Width(), height = bitmap.Height();
  const qv::GreyWeights weights = qv::GreyWeights::Current();
  progress.SetUnits(height);
  for (int y = 0; y < height && !progress.Aborting(); ++y) {
    const uint8_t* row = bitmap.Scanline(y);
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width);
    OPJ_INT32* c0 = image.comps[0].data + at;
    if (layout.grey) {
      GreySamples(row, source, width, layout.max, weights, c0);
    } else {
      ColourSamples(row, source, width, layout.max, c0, image.comps[1].data + at,
                    image.comps[2].data + at);
      if (layout.alpha != nullptr) {
        const uint8_t* a = layout.alpha->Scanline(y);
        OPJ_INT32* c3 = image.comps[3].data + at;
        for (int x = 0; x < width; ++x) c3[x] = static_cast<OPJ_INT32>(a[x] * layout.max / 255);
      }
    }
    progress.ReportUnits(y + 1);
  }
  return !progress.Aborting();
}

// The encoder's parameters: one quality layer at the rate, the progression order, as many
// resolution levels as the size allows, and the colour transform for colour.
opj_cparameters_t EncoderSetup(const TIOParams& params, int width, int height, int components) {
  opj_cparameters_t setup;
  opj_set_default_encoder_parameters(&setup);
  setup.tcp_numlayers = 1;
  setup.cp_disto_alloc = 1;
  // The rate is the compressed size as a fraction of the raw size; OpenJPEG takes the inverse
  // ratio, and 0 for lossless (also for rates of 1 and above, which ask for no reduction).
  const double rate = params.J2000Rate;
  setup.tcp_rates[0] = rate > 0 && rate < 1 ? static_cast<float>(1.0 / rate) : 0.0f;
  if (params.J2000ProgressionOrder == 1) setup.prog_order = OPJ_RLCP;
  if (params.J2000ProgressionOrder == 0) setup.prog_order = OPJ_LRCP;
  // Every resolution level must keep at least one sample per side.
  const int smaller = std::min(width, height);
  while (setup.numresolution > 1 && (1 << (setup.numresolution - 1)) > smaller) {
    --setup.numresolution;
  }
  setup.tcp_mct = components >= 3 ? 1 : 0;
  return setup;
}

}  // namespace

namespace qv::jpeg2000 {

std::string EncoderOptions(const TIOParams& params) {
  char number[64];
  const auto result = std::to_chars(number, number + sizeof number, params.J2000Rate);
  std::string text = "rate=" + std::string(number, result.ptr);
  if (params.J2000ProgressionOrder == 0) text += " prg=lrcp";
  if (params.J2000ProgressionOrder == 1) text += " prg=rlcp";
  return text;
}

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, int container,
           Progress& progress) {
  const int format = container == 1 ? fmtJ2K : fmtJP2;
  std::string errorText;
  auto fail = [&](FailKind kind, std::string_view what) {
    return progress.Fail(kind, format, WithLibraryText(what, errorText), out.Tell());
  };
  if (bitmap.IsEmpty()) return fail(FailKind::kInternal, "nothing to write: the image is empty");
  bitmap.EnsurePixelFormat(kWriterFormats);
  const int width = bitmap.Width(), height = bitmap.Height();
  const J2kLayout layout = LayoutOf(bitmap, params);
  ImagePtr image = CreateJ2kImage(layout, width, height);
  if (!image) return fail(FailKind::kTooLarge, "cannot allocate the components");
  if (!FillJ2kSamples(bitmap, layout, *image, progress)) return false;

  opj_cparameters_t setup = EncoderSetup(params, width, height, layout.components);
  CodecPtr codec(opj_create_compress(container == 1 ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  if (!codec) return fail(FailKind::kInternal, "cannot create the encoder");
  SetHandlers(codec.get(), &errorText);
  if (!opj_setup_encoder(codec.get(), &setup, image.get())) {
    return fail(FailKind::kInternal, "cannot set up the encoder");
  }
  UseAllCores(codec.get());
  Output output{&out, out.Tell()};
  StreamPtr stream(opj_stream_create(kStreamBuffer, OPJ_FALSE));
  if (!stream) return fail(FailKind::kInternal, "cannot create the output stream");
  opj_stream_set_user_data(stream.get(), &output, nullptr);
  opj_stream_set_write_function(stream.get(), WriteBytes);
  opj_stream_set_skip_function(stream.get(), SkipOutput);
  opj_stream_set_seek_function(stream.get(), SeekOutput);
  if (!opj_start_compress(codec.get(), image.get(), stream.get()) ||
      !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get())) {
    return fail(out.Failed() ? FailKind::kIo : FailKind::kInternal, "the image cannot be encoded");
  }
  if (out.Failed()) return fail(FailKind::kIo, "write error");
  return true;
}

bool WriteJp2(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  return Write(out, bitmap, params, 0, progress);
}

bool WriteJ2k(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  return Write(out, bitmap, params, 1, progress);
}

}  // namespace qv::jpeg2000
