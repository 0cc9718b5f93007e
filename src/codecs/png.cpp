#include "codecs/png.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/png_idat.h"
#include "codecs/png_metadata.h"
#include "codecs/png_whole.h"
#include "codecs/writer_palette.h"
#include "image/bitmap.h"
#include "image/color_convert.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "image/quantizer.h"

namespace {

using qv::ByteReader;
using qv::ByteWriter;
using qv::Progress;

// Deflate never expands data more than 1032 times (a 258-byte match in two bits), so pixel data
// larger than that many times the rest of the file cannot be there.
constexpr int64_t kMaxDeflateRatio = 1032;
// The largest chunk (or decompressed text or profile) the reader allocates for.
constexpr int64_t kMaxChunkBytes = int64_t{64} << 20;

// One libpng reader or writer with its I/O context. Plain data apart from the destructor, which
// runs in the caller's frame: libpng leaves its functions by longjmp, and the jump only ever
// lands in Guarded below.
struct Session {
  explicit Session(bool writing) : writing(writing) {}
  ~Session() {
    if (png == nullptr) return;
    if (writing) {
      png_destroy_write_struct(&png, &info);
    } else {
      png_destroy_read_struct(&png, &info, nullptr);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const bool writing;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ByteReader* in = nullptr;
  ByteWriter* out = nullptr;
  char message[200] = {};  // libpng's last error
};

// Runs `step`, a few libpng calls, and returns false when libpng reported an error (its text is
// then in session.message). The jump back skips `step`'s frame and libpng's: `step` must not own
// objects with destructors.
template <typename Step>
bool Guarded(Session& session, const Step& step) {
  if (setjmp(png_jmpbuf(session.png)) != 0) return false;
  step();
  return true;
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* session = static_cast<Session*>(png_get_error_ptr(png));
  std::snprintf(session->message, sizeof session->message, "%s",
                message != nullptr ? message : "libpng error");
  png_longjmp(png, 1);
}

// Warnings (ancillary chunks with bad CRCs, benign oddities) do not stop reading or writing.
void OnWarning(png_structp /*png*/, png_const_charp /*message*/) {}

void ReadData(png_structp png, png_bytep data, size_t length) {
  auto* session = static_cast<Session*>(png_get_io_ptr(png));
  bool ok = false;
  try {
    ok = session->in->Read(data, static_cast<int64_t>(length));
  } catch (...) {  // nothing may unwind through libpng
  }
  if (!ok) png_error(png, "unexpected end of the file");
}

void WriteData(png_structp png, png_bytep data, size_t length) {
  auto* session = static_cast<Session*>(png_get_io_ptr(png));
  bool ok = false;
  try {
    ok = session->out->Write(data, static_cast<int64_t>(length)) && !session->out->Failed();
  } catch (...) {  // memory running out for a memory writer
  }
  if (!ok) png_error(png, "write error");
}

void FlushData(png_structp /*png*/) {}

// The one error that still leaves a usable image: the compressed pixel data go on after the image
// is complete.
bool IsExtraData(const Session& session) {
  return std::strstr(session.message, "Extra compressed data") != nullptr;
}

// ---- text ---------------------------------------------------------------------------------------

std::string Utf8FromLatin1(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// What a UTF-8 text is in Latin-1: kLatin1 (converted into `latin1`), kWide (valid UTF-8 with
// characters beyond Latin-1) or kNotUtf8 (other bytes, kept as they are).
enum class TextKind { kLatin1, kWide, kNotUtf8 };
TextKind ToLatin1(const std::string& text, std::string& latin1) {
  latin1.clear();
  bool wide = false;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t code = c;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c < 0xE0) {
      extra = 1, code = c & 0x1F;
    } else if (c >= 0xE0 && c < 0xF0) {
      extra = 2, code = c & 0x0F;
    } else if (c >= 0xF0 && c < 0xF5) {
      extra = 3, code = c & 0x07;
    } else {
      return TextKind::kNotUtf8;
    }
    if (text.size() - i <= extra) return TextKind::kNotUtf8;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return TextKind::kNotUtf8;
      code = (code << 6) | (next & 0x3F);
    }
    if (code > 0xFF) {
      wide = true;
    } else {
      latin1.push_back(static_cast<char>(code));
    }
    i += extra + 1;
  }
  return wide ? TextKind::kWide : TextKind::kLatin1;
}

// The text chunks met so far (tEXt and zTXt are Latin-1, iTXt UTF-8), as UTF-8, in file order.
void CollectTexts(const Session& s, TIOParams& params) {
  params.PngTextKeys.clear();
  params.PngTextValues.clear();
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(s.png, s.info, &texts, &count);
  for (int i = 0; i < count; ++i) {
    const png_text& t = texts[i];
    const char* text = t.text != nullptr ? t.text : "";
    const bool international =
        t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
    const size_t length = international ? std::strlen(text) : t.text_length;
    params.PngTextKeys.push_back(Utf8FromLatin1(t.key, std::strlen(t.key)));
    params.PngTextValues.push_back(international ? std::string(text, length)
                                                 : Utf8FromLatin1(text, length));
  }
}

// EXIF of the eXIf chunk, then XMP, IPTC (and older EXIF) of the text chunks read so far.
void ReadMetadataChunks(const Session& s, TIOParams& params) {
  if (!params.ReadMetadata) return;
  png_uint_32 size = 0;
  png_bytep exif = nullptr;
  if (!params.HasExif && png_get_eXIf_1(s.png, s.info, &size, &exif) != 0 && exif != nullptr) {
    qv::png::ReadExifChunk(exif, size, params);
  }
  qv::png::ReadTextMetadata(params);
}

// EXIF, XMP and IPTC of the fields, as chunks beside the texts: XMP in an uncompressed iTXt chunk
// (where XMP readers look for it), IPTC as a compressed raw profile text. `metadata` holds what
// the chunks point into until they are written.
void AddMetadataTexts(qv::png::MetadataChunks& metadata, std::vector<png_text>& texts) {
  if (!metadata.xmp.empty()) {
    png_text t{};
    t.compression = PNG_ITXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(qv::png::kXmpKey);  // libpng copies it
    t.text = metadata.xmp.data();
    t.itxt_length = metadata.xmp.size();
    texts.push_back(t);
  }
  if (!metadata.iptc.empty()) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_zTXt;
    t.key = const_cast<char*>(qv::png::kRawIptcKey);
    t.text = metadata.iptc.data();
    t.text_length = metadata.iptc.size();
    texts.push_back(t);
  }
}

// ---- reading ------------------------------------------------------------------------------------

// True when every chunk up to IEND (or the end of the input) lies within the input. libpng
// allocates and clears a chunk's claimed length before it reads the chunk, so a few bytes that
// claim a gigabyte chunk are refused here first.
bool ChunksFit(const ByteReader& in) {
  constexpr uint32_t kIend = 0x49454E44;
  ByteReader scan = in.Sub(in.Tell(), in.Remaining());
  scan.Skip(8);  // the signature
  while (scan.Remaining() >= 8) {
    const uint32_t length = scan.U32BE();
    const uint32_t type = scan.U32BE();
    if (int64_t{length} + 4 > scan.Remaining()) return false;  // data and CRC
    if (type == kIend) break;
    scan.Skip(int64_t{length} + 4);
  }
  return true;
}

// The bKGD colour as 8-bit blue, green, red.
TRGB BackgroundOf(const png_color_16& c, int colorType, int depth, png_colorp palette,
                  int paletteCount) {
  auto scale = [depth](int v) {
    if (depth == 16) return static_cast<uint8_t>(v >> 8);
    if (depth < 8)
      return static_cast<uint8_t>(std::min(v, (1 << depth) - 1) * 255 / ((1 << depth) - 1));
    return static_cast<uint8_t>(std::min(v, 255));
  };
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    if (c.index >= paletteCount) return TRGB{};
    const png_color& e = palette[c.index];
    return MakeRGB(e.red, e.green, e.blue);
  }
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
    const uint8_t g = scale(c.gray);
    return TRGB{g, g, g};
  }
  return MakeRGB(scale(c.red), scale(c.green), scale(c.blue));
}

int DpiOf(png_uint_32 pixelsPerMetre, int defaultDpi) {
  const auto dpi = static_cast<int64_t>(std::llround(pixelsPerMetre / 100.0 * 2.54));
  return dpi <= 0 || dpi > INT32_MAX ? defaultDpi : static_cast<int>(dpi);
}

// Blue, green, red, alpha pixels to the bitmap row and the alpha row.
void SplitRow(const uint8_t* bgra, uint8_t* bgr, uint8_t* alpha, int width) {
  for (int x = 0; x < width; ++x, bgra += 4, bgr += 3) {
    bgr[0] = bgra[0];
    bgr[1] = bgra[1];
    bgr[2] = bgra[2];
    alpha[x] = bgra[3];
  }
}

// True when some alpha value lies strictly between 0 and 255.
bool HasPartialAlpha(const TImBitmap& alpha) {
  for (int y = 0; y < alpha.Height(); ++y) {
    const uint8_t* a = alpha.Scanline(y);
    if (std::any_of(a, a + alpha.Width(), [](uint8_t v) { return v != 0 && v != 255; })) {
      return true;
    }
  }
  return false;
}

// Palette entries of partly transparent pixels: each such pixel is a pair of its colour's index in
// the opaque palette and its alpha value. The most frequent pairs (at most `slots`) get entries of
// their own; every other pair takes the nearest of those (colour and alpha distance).
class PartialAlphaEntries {
 public:
  PartialAlphaEntries(int colors, int slots) : colors_(colors), slots_(slots) {
    counts_.assign(static_cast<size_t>(colors) * 256, 0);
  }
  void Count(int index, uint8_t alpha) { ++counts_[Key(index, alpha)]; }

  // Chooses the entries; `palette` is the opaque palette.
  void Choose(const std::vector<TRGB>& palette) {
    std::vector<uint32_t> used;
    for (uint32_t k = 0; k < counts_.size(); ++k) {
      if (counts_[k] != 0) used.push_back(k);
    }
    const size_t keep = std::min(used.size(), static_cast<size_t>(slots_));
    std::partial_sort(used.begin(), used.begin() + static_cast<std::ptrdiff_t>(keep), used.end(),
                      [this](uint32_t a, uint32_t b) {
                        return counts_[a] != counts_[b] ? counts_[a] > counts_[b] : a < b;
                      });
    chosen_.assign(used.begin(), used.begin() + static_cast<std::ptrdiff_t>(keep));
    slotOf_.assign(counts_.size(), -1);
    for (size_t s = 0; s < chosen_.size(); ++s) slotOf_[chosen_[s]] = static_cast<int>(s);
    for (uint32_t k : used) {
      if (slotOf_[k] >= 0) continue;
      const TRGB c = palette[k / 256];
      int64_t best = INT64_MAX;
      for (size_t s = 0; s < chosen_.size(); ++s) {
        const TRGB o = palette[chosen_[s] / 256];
        const int64_t da = static_cast<int64_t>(k % 256) - chosen_[s] % 256;
        const int64_t d = (c.r - o.r) * (c.r - o.r) + (c.g - o.g) * (c.g - o.g) +
                          (c.b - o.b) * (c.b - o.b) + 3 * da * da;
        if (d < best) {
          best = d;
          slotOf_[k] = static_cast<int>(s);
        }
      }
    }
  }
  int Size() const { return static_cast<int>(chosen_.size()); }
  int IndexOf(size_t slot) const { return static_cast<int>(chosen_[slot] / 256); }
  uint8_t AlphaOf(size_t slot) const { return static_cast<uint8_t>(chosen_[slot] % 256); }
  int SlotOf(int index, uint8_t alpha) const { return slotOf_[Key(index, alpha)]; }

 private:
  size_t Key(int index, uint8_t alpha) const {
    return static_cast<size_t>(std::clamp(index, 0, colors_ - 1)) * 256 + alpha;
  }
  int colors_;
  int slots_;
  std::vector<uint32_t> counts_;
  std::vector<uint32_t> chosen_;
  std::vector<int> slotOf_;
};

}  // namespace

namespace qv::png {

bool IsPng(ByteReader& in) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t h[8];
  return in.Seek(0) && in.Size() >= 8 && in.Read(h, 8) && std::memcmp(h, kPng, 8) == 0;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  auto fail = [&](qv::FailKind kind, std::string_view what) {
    // The data ran out under libpng: the file is cut short rather than wrong.
    if (kind == qv::FailKind::kCorrupt && in.Failed()) kind = qv::FailKind::kTruncated;
    return progress.Fail(kind, fmtPNG, what, in.Origin() + in.Tell());
  };
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  Session s(false);
  s.in = &in;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (s.png == nullptr) return fail(qv::FailKind::kInternal, "cannot create the PNG reader");
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return fail(qv::FailKind::kInternal, "cannot create the PNG reader");
  png_set_read_fn(s.png, &s, ReadData);
  if (!ChunksFit(in))
    return fail(qv::FailKind::kTruncated, "a chunk runs past the end of the file");
  // A compressed text or profile cannot unpack to more than the deflate ratio allows, and
  // ancillary chunks beyond a thousand are dropped: memory stays in proportion to the file.
  const int64_t chunkLimit =
      std::clamp<int64_t>(in.Remaining() * kMaxDeflateRatio, 1 << 16, kMaxChunkBytes);
  png_set_chunk_malloc_max(s.png, static_cast<png_alloc_size_t>(chunkLimit));
  png_set_chunk_cache_max(s.png, 1000);

  if (!Guarded(s, [&] { png_read_info(s.png, s.info); }))
    return fail(qv::FailKind::kCorrupt, s.message);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
  png_colorp plte = nullptr;
  int plteCount = 0;
  png_get_PLTE(s.png, s.info, &plte, &plteCount);
  png_bytep trans = nullptr;
  int transCount = 0;
  png_color_16p transColor = nullptr;
  const bool hasTrns =
      png_get_tRNS(s.png, s.info, &trans, &transCount, &transColor) != 0 && transCount > 0;
  const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
  const bool grey = colorType == PNG_COLOR_TYPE_GRAY;

  // Texts, metadata, colour profile and background.
  CollectTexts(s, params);
  ReadMetadataChunks(s, params);
  {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    params.InputICCProfile.Clear();
    if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &length) != 0 &&
        profile != nullptr && length > 0) {
      params.InputICCProfile.LoadFromBuffer(profile, length);
    }
  }
  png_color_16p background = nullptr;
  if (png_get_bKGD(s.png, s.info, &background) != 0 && background != nullptr) {
    params.PngBackground = BackgroundOf(*background, colorType, depth, plte, plteCount);
  }

  // What the rows become: the file's own samples (native), packed bits (1-bit grey without
  // transparency), or blue, green, red with alpha when the file has any.
  const bool native = params.NativePixelFormat && (depth == 8 || depth == 16) && (grey || palette);
  const bool bilevel = depth == 1 && !palette && !hasTrns;
  const bool interlaced = interlace != PNG_INTERLACE_NONE;
  int passes = 1;
  const bool transformsSet = Guarded(s, [&] {
    if (!native && !bilevel) {
      if (palette) png_set_palette_to_rgb(s.png);
      if (grey && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
      if (depth == 16) png_set_strip_16(s.png);
      if (depth < 8) png_set_packing(s.png);
      if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(s.png);
      png_set_bgr(s.png);
      if (hasTrns) png_set_tRNS_to_alpha(s.png);
    }
    if (native && depth == 16) png_set_swap(s.png);
    if (interlaced) passes = png_set_interlace_handling(s.png);
  });
  if (!transformsSet) return fail(qv::FailKind::kCorrupt, s.message);

  // Parameters.
  params.SetImageCount(1);
  params.Width = params.OriginalWidth = static_cast<int>(std::min<png_uint_32>(width, INT32_MAX));
  params.Height = params.OriginalHeight =
      static_cast<int>(std::min<png_uint_32>(height, INT32_MAX));
  params.BitsPerSample = palette ? 8 : depth;
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
      params.SamplesPerPixel = 3;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      params.SamplesPerPixel = 2;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      params.SamplesPerPixel = 4;
      break;
    default:
      params.SamplesPerPixel = 1;
      break;
  }
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  png_uint_32 ppmX = 0, ppmY = 0;
  int unit = PNG_RESOLUTION_UNKNOWN;
  // Without the metre unit pHYs gives only the pixels' aspect ratio, no resolution.
  if (png_get_pHYs(s.png, s.info, &ppmX, &ppmY, &unit) == 0 || unit != PNG_RESOLUTION_METER) {
    ppmX = ppmY = 0;
  }
  params.SetDpiX(DpiOf(ppmX, settings.DefaultDpiX));
  params.SetDpiY(DpiOf(ppmY, settings.DefaultDpiY));
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  if (palette && plte != nullptr) {
    for (int i = 0; i < plteCount; ++i) {
      params.ColorMap.push_back(MakeRGB(plte[i].red, plte[i].green, plte[i].blue));
    }
    params.ColorMapCount = plteCount;
  }
  params.PngInterlaced = interlaced;
  if (paramsOnly) return true;

  TImPixelFormat format = im24RGB;
  if (bilevel) {
    format = im1g;
  } else if (native) {
    format = palette ? im8p : depth == 8 ? im8g : im16g;
  }
  if (!qv::CheckImageSize(progress, fmtPNG, width, height, format)) return false;
  // The compressed pixel data must at least be able to hold the image.
  const int samplesInFile = png_get_channels(s.png, s.info);
  const int64_t fileRow = RowLength(width, depth * samplesInFile, 8);
  int64_t raw = 0;
  if (fileRow < 0 || !qv::CheckedMul(fileRow + 1, height, &raw))
    return fail(qv::FailKind::kTooLarge, "image too large");
  if (!qv::CheckCompressedAvailable(progress, fmtPNG, raw, kMaxDeflateRatio, in.Remaining(),
                                    in.Origin() + in.Tell())) {
    return false;
  }

  if (!Guarded(s, [&] { png_read_update_info(s.png, s.info); }))
    return fail(qv::FailKind::kCorrupt, s.message);
  const int channels = png_get_channels(s.png, s.info);
  const int64_t rowBytes = static_cast<int64_t>(png_get_rowbytes(s.png, s.info));
  const int64_t expected =
      channels == 4 ? int64_t{width} * 4 : RowLength(width, PixelFormatBitCount(format), 8);
  const bool layoutOk = (channels == 4 && format == im24RGB) ||
                        (channels == 3 && format == im24RGB) ||
                        (channels == 1 && format != im24RGB);
  if (!layoutOk || rowBytes != expected)
    return fail(qv::FailKind::kInternal, "unexpected row layout after the transforms");

  if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), format)) {
    return fail(qv::FailKind::kTooLarge, "cannot allocate the image");
  }
  if (format == im8p) {
    for (int i = 0; i < plteCount; ++i) {
      bitmap.SetPaletteEntry(i, MakeRGB(plte[i].red, plte[i].green, plte[i].blue));
    }
    bitmap.SetPaletteUsed(1 << depth);
  }
  std::unique_ptr<TImBitmap> alpha;
  const bool nativeTrns = format == im8p && hasTrns && trans != nullptr;
  if (channels == 4 || nativeTrns) {
    alpha = std::make_unique<TImBitmap>();
    if (!alpha->Allocate(static_cast<int>(width), static_cast<int>(height), im8g)) {
      return fail(qv::FailKind::kTooLarge, "cannot allocate the alpha channel");
    }
  }

  // Rows, pass by pass. Four-channel rows go through a buffer: one row, or the whole image when
  // the passes fill it bit by bit.
  std::vector<uint8_t> bgra;
  if (channels == 4) bgra.resize(static_cast<size_t>(rowBytes * (interlaced ? height : 1)));
  const int rows = static_cast<int>(height);
  progress.SetUnits(int64_t{rows} * passes);
  int64_t done = 0;
  bool extraData = false;
  // Plain RGB and RGBA images: the whole image data at once, when they are clean. libpng has read
  // the header of the first IDAT chunk; it is left there for the row path when this declines.
  bool whole = false;
  if (qv::png::WholeImageReading() && !interlaced && !hasTrns && (depth == 8 || depth == 16) &&
      (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA) &&
      in.Tell() >= 8) {
    const int64_t start = in.Tell() - 8;
    const int64_t end = qv::png::ReadWholeImageData(
        in.Sub(start, in.Size() - start), width, height, depth, channels, bitmap, alpha.get());
    if (end >= 0) {
      whole = in.Seek(start + end);
      progress.ReportUnits(rows);
    }
  }
  for (int pass = 0; pass < passes && !whole && !extraData && !progress.Aborting(); ++pass) {
    for (int y = 0; y < rows && !progress.Aborting(); ++y) {
      uint8_t* row = channels != 4 ? bitmap.Scanline(y)
                     : interlaced  ? bgra.data() + rowBytes * y
                                   : bgra.data();
      if (!Guarded(s, [&] { png_read_row(s.png, row, nullptr); })) {
        if (!IsExtraData(s)) return fail(qv::FailKind::kCorrupt, s.message);
        extraData = true;
        break;
      }
      if (channels == 4 && !interlaced) {
        SplitRow(row, bitmap.Scanline(y), alpha->Scanline(y), static_cast<int>(width));
      }
      progress.ReportUnits(++done);
    }
  }
  if (channels == 4 && interlaced) {
    for (int y = 0; y < rows; ++y) {
      SplitRow(bgra.data() + rowBytes * y, bitmap.Scanline(y), alpha->Scanline(y),
               static_cast<int>(width));
    }
  }
  if (nativeTrns) {
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = i < transCount ? trans[i] : 255;
    for (int y = 0; y < rows; ++y) {
      const uint8_t* indexes = bitmap.Scanline(y);
      uint8_t* a = alpha->Scanline(y);
      for (uint32_t x = 0; x < width; ++x) a[x] = table[indexes[x]];
    }
  }
  bitmap.Changed();
  if (progress.Aborting()) return false;
  if (!extraData && !whole) {
    if (!Guarded(s, [&] { png_read_end(s.png, s.info); }) && !IsExtraData(s)) {
      return fail(qv::FailKind::kCorrupt, s.message);
    }
    CollectTexts(s, params);  // with those after the image data
    ReadMetadataChunks(s, params);
  }
  if (alpha) {
    alpha->AlphaFull = false;
    bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
  progress.Report(100);
  return true;
}

}  // namespace qv::png

// ---- writing ------------------------------------------------------------------------------------

namespace {

// The bitmap's alpha channel when it has one worth writing: one whose full flag is not set, or
// whose values show that the flag went stale after rows were written directly.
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

// Index of the palette colour nearest to `c` among the first `count` entries.
int NearestIndex(const std::vector<TRGB>& palette, int count, TRGB c) {
  int best = 0;
  int bestDistance = INT32_MAX;
  for (int i = 0; i < count; ++i) {
    const int dr = palette[i].r - c.r, dg = palette[i].g - c.g, db = palette[i].b - c.b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

png_byte FilterFlags(int filter, bool* known) {
  *known = true;
  switch (filter) {
    case 0:
      return PNG_FILTER_NONE;
    case 1:
      return PNG_FILTER_SUB;
    case 2:
      return PNG_FILTER_PAETH;
    case 3:
      return PNG_FILTER_UP;
    case 4:
      return PNG_FILTER_AVG;
    case 5:
      return PNG_ALL_FILTERS;
    default:
      *known = false;
      return 0;
  }
}

// Pixels per metre of a resolution, within what pHYs can hold.
png_uint_32 PixelsPerMetre(int dpi) {
  return static_cast<png_uint_32>(
      std::clamp(std::llround(dpi * 100.0 / 2.54), 0LL, static_cast<long long>(PNG_UINT_31_MAX)));
}

// Printable Latin-1, which libpng keeps in a keyword (it turns others into spaces).
bool IsKeywordCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u > 32 && u < 127) || u > 160;
}

}  // namespace

namespace qv::png {

namespace {

// Entries at most given to partly transparent pixels in palette output.
constexpr int kPartialSlots = 63;

// Palette indexes of row `y`: an im8p image's own indexes (entries beyond the quantizer's palette
// take the nearest of it), else the quantizer's answer for each colour.
void MapIndexes(const TImQuantizer& quantizer, const TImBitmap& bitmap, int y, uint8_t* indexes) {
  const int width = bitmap.Width();
  if (quantizer.Method() == TImQuantizer::TMethod::kOwnPalette) {
    const uint8_t* src = bitmap.Scanline(y);
    const int count = quantizer.ColorCount();
    for (int x = 0; x < width; ++x) {
      indexes[x] = src[x] < count ? src[x]
                                  : static_cast<uint8_t>(NearestIndex(quantizer.Palette(), count,
                                                                      bitmap.PaletteEntry(src[x])));
    }
    return;
  }
  std::vector<uint8_t> bgr;
  const uint8_t* colors = bitmap.Scanline(y);
  if (bitmap.PixelFormat() != im24RGB) {
    bgr.resize(static_cast<size_t>(width) * 3);
    qv::RowToBGR(bitmap.PixelFormat(), colors, bgr.data(), width, qv::RowContextOf(bitmap));
    colors = bgr.data();
  }
  quantizer.MapRow(colors, indexes, width);
}

}  // namespace

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  if (bitmap.IsEmpty()) {
    return progress.Fail(qv::FailKind::kInternal, fmtPNG, "nothing to write: the image is empty");
  }
  auto fail = [&](qv::FailKind kind, std::string_view what) {
    return progress.Fail(kind, fmtPNG, what, out.Tell());
  };
  const int level = params.PngCompressionLevel;
  if (level < -1 || level > 9)
    return fail(qv::FailKind::kInternal, "compression level outside 0 to 9");
  const int width = bitmap.Width(), height = bitmap.Height();
  const TImPixelFormat source = bitmap.PixelFormat();
  const TImBitmap* alpha = AlphaSource(bitmap);
  const TRGB back = params.PngBackground;
  const int backGrey = qv::GreyWeights::Current().Grey(back.r, back.g, back.b);

  // Kind, depth and palette.
  enum class Kind { kBits, kPalette, kGrey, kGreyAlpha, kRgb, kRgba };
  Kind kind;
  int depth = params.BitsPerSample > 8 ? 16 : params.BitsPerSample;
  const bool oneSample = params.SamplesPerPixel == 1;
  if (oneSample && depth != 1 && depth != 8 && depth != 16) depth = 8;
  png_color_16 background{};
  background.red = back.r;
  background.green = back.g;
  background.blue = back.b;
  std::vector<png_color> plte;
  std::vector<png_byte> trns;
  TImBitmap twoColors;
  const TImBitmap* bits = nullptr;
  std::unique_ptr<TImQuantizer> quantizer;
  bool partialAlpha = false;
  std::unique_ptr<PartialAlphaEntries> partial;
  int paletteOffset = 0;  // index of the first opaque colour (1 after a transparent entry 0)
  if (depth == 1) {
    kind = Kind::kBits;
    // One bit holds no alpha: transparent areas are composed over white first, as every writer
    // without alpha does, so the colours hidden under them do not show.
    TImBitmap composed;
    const TImBitmap* opaque = &bitmap;
    if (alpha != nullptr) {
      composed.Assign(&bitmap, false);
      composed.ConvertTo(im24RGB);
      composed.RemoveAlphaChannel(true, 0xFFFFFF);
      if (composed.IsEmpty()) return fail(qv::FailKind::kTooLarge, "cannot copy the image");
      opaque = &composed;
    }
    TRGB two[2];
    if (opaque->PixelFormat() == im1g) {
      bits = opaque;
    } else if (qv::ReduceToTwoColors(*opaque, twoColors, two)) {
      bits = &twoColors;
    } else {
      twoColors.Assign(opaque, false);
      twoColors.ConvertTo(im1g);
      bits = &twoColors;
    }
    background.gray = backGrey >= 128 ? 1 : 0;
  } else if (oneSample) {
    // Partly transparent pixels need palette entries of their own (with their alpha in tRNS), so
    // fewer opaque colours are made then.
    partialAlpha = alpha != nullptr && HasPartialAlpha(*alpha);
    quantizer = std::make_unique<TImQuantizer>(bitmap, alpha == nullptr ? 256
                                                       : partialAlpha   ? 256 - 1 - kPartialSlots
                                                                        : 255);
    if (alpha == nullptr && quantizer->IsGrey()) {
      kind = Kind::kGrey;
      background.gray = static_cast<png_uint_16>(depth == 16 ? backGrey * 257 : backGrey);
    } else if (partialAlpha && quantizer->IsGrey()) {
      // Grey with partial alpha: grey and alpha samples keep every alpha value.
      kind = Kind::kGreyAlpha;
      depth = 8;
      background.gray = static_cast<png_uint_16>(backGrey);
    } else if (partialAlpha) {
      // Entry 0 is the transparent background, the partly transparent entries follow (tRNS holds
      // their alpha), then the opaque colours.
      kind = Kind::kPalette;
      depth = 8;
      partial = std::make_unique<PartialAlphaEntries>(quantizer->ColorCount(), kPartialSlots);
      std::vector<uint8_t> indexes(static_cast<size_t>(width));
      for (int y = 0; y < height; ++y) {
        MapIndexes(*quantizer, bitmap, y, indexes.data());
        const uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < width; ++x) {
          if (a[x] != 0 && a[x] != 255) partial->Count(indexes[x], a[x]);
        }
      }
      partial->Choose(quantizer->Palette());
      plte.push_back(png_color{back.r, back.g, back.b});
      trns.push_back(0);
      for (int k = 0; k < partial->Size(); ++k) {
        const TRGB& c = quantizer->Palette()[static_cast<size_t>(partial->IndexOf(k))];
        plte.push_back(png_color{c.r, c.g, c.b});
        trns.push_back(partial->AlphaOf(k));
      }
      paletteOffset = 1 + partial->Size();
      for (int k = 0; k < quantizer->ColorCount(); ++k) {
        const TRGB& c = quantizer->Palette()[static_cast<size_t>(k)];
        plte.push_back(png_color{c.r, c.g, c.b});
      }
      background.index = 0;
    } else {
      // Palettes have at most 8 bits, whatever was asked.
      kind = Kind::kPalette;
      depth = 8;
      if (alpha != nullptr) {
        paletteOffset = 1;
        plte.push_back(png_color{back.r, back.g, back.b});
        trns.push_back(0);
      }
      for (const TRGB& c : quantizer->Palette()) plte.push_back(png_color{c.r, c.g, c.b});
      background.index = static_cast<png_byte>(
          alpha != nullptr ? 0 : NearestIndex(quantizer->Palette(), quantizer->ColorCount(), back));
    }
  } else {
    kind = alpha != nullptr ? Kind::kRgba : Kind::kRgb;
    depth = 8;
  }
  int colorType = PNG_COLOR_TYPE_GRAY;
  if (kind == Kind::kPalette) colorType = PNG_COLOR_TYPE_PALETTE;
  if (kind == Kind::kRgb) colorType = PNG_COLOR_TYPE_RGB;
  if (kind == Kind::kRgba) colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  if (kind == Kind::kGreyAlpha) colorType = PNG_COLOR_TYPE_GRAY_ALPHA;

  // Text chunks: Latin-1 texts as tEXt, others as uncompressed iTXt. A pair whose key holds no
  // character a PNG keyword may have (one read from a damaged file, say) is left out.
  const size_t pairs = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
  std::vector<std::string> keys(pairs), values(pairs);  // sized once: texts point into them
  std::vector<png_text> texts;
  for (size_t i = 0; i < pairs; ++i) {
    if (ToLatin1(params.PngTextKeys[i], keys[i]) != TextKind::kLatin1) {
      keys[i] = params.PngTextKeys[i];
    }
    if (std::none_of(keys[i].begin(), keys[i].end(), IsKeywordCharacter)) continue;
    if (qv::png::WrittenFromFields(params.PngTextKeys[i], params)) continue;
    const TextKind kindOfText = ToLatin1(params.PngTextValues[i], values[i]);
    if (kindOfText != TextKind::kLatin1) values[i] = params.PngTextValues[i];
    const bool wide = kindOfText == TextKind::kWide;
    png_text t{};
    t.compression = wide ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
    t.key = keys[i].data();
    t.text = values[i].data();
    t.text_length = wide ? 0 : values[i].size();
    t.itxt_length = wide ? values[i].size() : 0;
    texts.push_back(t);
  }
  qv::png::MetadataChunks metadata = qv::png::MetadataChunksOf(params);
  AddMetadataTexts(metadata, texts);

  // The source's colour profile, when it describes what is written (colour or grey samples) and
  // is not plain sRGB.
  const TImICC* profile = nullptr;
  {
    const TImICC& icc = params.InputICCProfile;
    const bool greySamples = kind == Kind::kGrey || kind == Kind::kGreyAlpha;
    const uint32_t wanted = greySamples ? kIccSigGray : kIccSigRgb;
    if (kind != Kind::kBits && icc.IsValid() && icc.ColorSpace() == wanted &&
        icc.Raw() != params.DefaultICCProfile.Raw()) {
      profile = &icc;
    }
  }

  Session s(true);
  s.out = &out;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (s.png != nullptr) s.info = png_create_info_struct(s.png);
  if (s.png == nullptr || s.info == nullptr) throw EImException("Error on creating PNG");
  png_set_write_fn(s.png, &s, WriteData, FlushData);
  // A profile libpng finds fault with is left out with a warning rather than failing the file.
  png_set_benign_errors(s.png, 1);

  bool filterKnown = false;
  const png_byte filter = FilterFlags(params.PngFilter, &filterKnown);
  const bool interlaced = params.PngInterlaced;
  int passes = 1;
  const bool header = Guarded(s, [&] {
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 depth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!plte.empty()) png_set_PLTE(s.png, s.info, plte.data(), static_cast<int>(plte.size()));
    if (!trns.empty()) {
      png_set_tRNS(s.png, s.info, trns.data(), static_cast<int>(trns.size()), nullptr);
    }
    if (params.DpiX() > 0 && params.DpiY() > 0) {
      png_set_pHYs(s.png, s.info, PixelsPerMetre(params.DpiX()), PixelsPerMetre(params.DpiY()),
                   PNG_RESOLUTION_METER);
    }
    png_set_bKGD(s.png, s.info, &background);
    if (profile != nullptr) {
      png_set_iCCP(s.png, s.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, profile->Raw().data(),
                   static_cast<png_uint_32>(profile->Raw().size()));
    }
    if (filterKnown) png_set_filter(s.png, PNG_FILTER_TYPE_BASE, filter);
    png_set_compression_level(s.png, level);
    if (!texts.empty()) {
      png_set_text(s.png, s.info, texts.data(), static_cast<int>(texts.size()));
    }
    if (!metadata.exif.empty()) {
      png_set_eXIf_1(s.png, s.info, static_cast<png_uint_32>(metadata.exif.size()),
                     metadata.exif.data());
    }
    png_write_info(s.png, s.info);
    if (kind == Kind::kRgb || kind == Kind::kRgba) png_set_bgr(s.png);
    if (kind == Kind::kGrey && depth == 16) png_set_swap(s.png);  // rows are little-endian
    if (interlaced) passes = png_set_interlace_handling(s.png);
  });
  if (!header) return fail(qv::FailKind::kInternal, s.message);

  // Rows.
  const qv::RowConvertContext context = qv::RowContextOf(bitmap);
  std::vector<uint8_t> bgr(source == im24RGB ? 0 : static_cast<size_t>(width) * 3);
  auto colors = [&](int y) -> const uint8_t* {
    const uint8_t* row = bitmap.Scanline(y);
    if (source == im24RGB) return row;
    qv::RowToBGR(source, row, bgr.data(), width, context);
    return bgr.data();
  };
  std::vector<uint8_t> row(static_cast<size_t>(width) * (kind == Kind::kRgba ? 4 : 2) + 8);
  auto rowOf = [&](int y) -> const uint8_t* {
    switch (kind) {
      case Kind::kBits: {
        const int64_t bytes = (width + 7) / 8;
        std::memcpy(row.data(), bits->Scanline(y), static_cast<size_t>(bytes));
        if (width % 8 != 0) row[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
        return row.data();
      }
      case Kind::kPalette: {
        uint8_t* indexes = row.data();
        MapIndexes(*quantizer, bitmap, y, indexes);
        if (alpha != nullptr) {
          const uint8_t* a = alpha->Scanline(y);
          for (int x = 0; x < width; ++x) {
            if (a[x] == 255) {
              indexes[x] = static_cast<uint8_t>(indexes[x] + paletteOffset);
            } else if (a[x] == 0 || partial == nullptr) {
              indexes[x] = 0;
            } else {
              indexes[x] = static_cast<uint8_t>(1 + partial->SlotOf(indexes[x], a[x]));
            }
          }
        }
        return indexes;
      }
      case Kind::kGreyAlpha: {
        const uint8_t* c = colors(y);
        const uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < width; ++x) {
          row[2 * x] = c[3 * x];
          row[2 * x + 1] = a[x];
        }
        return row.data();
      }
      case Kind::kGrey: {
        const uint8_t* src = bitmap.Scanline(y);
        if (depth == 16) {
          if (source == im16g) return src;
          const uint8_t* c = colors(y);
          for (int x = 0; x < width; ++x) row[2 * x] = row[2 * x + 1] = c[3 * x];
          return row.data();
        }
        if (source == im8g) return src;
        if (source == im16g) {
          for (int x = 0; x < width; ++x) row[x] = src[2 * x + 1];
          return row.data();
        }
        const uint8_t* c = colors(y);
        for (int x = 0; x < width; ++x) row[x] = c[3 * x];
        return row.data();
      }
      case Kind::kRgb:
        return colors(y);
      case Kind::kRgba: {
        const uint8_t* c = colors(y);
        const uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < width; ++x) {
          std::memcpy(&row[4 * x], c + 3 * x, 3);
          row[4 * x + 3] = a[x];
        }
        return row.data();
      }
    }
    return row.data();
  };

  // Non-interlaced images of a reasonable size: filtered and compressed in one go.
  const int pixelBytes = kind == Kind::kRgba                  ? 4
                         : kind == Kind::kRgb                 ? 3
                         : kind == Kind::kGreyAlpha           ? 2
                         : kind == Kind::kGrey && depth == 16 ? 2
                                                              : 1;
  const int64_t rowBytes =
      kind == Kind::kBits ? (int64_t{width} + 7) / 8 : int64_t{width} * pixelBytes;
  if (!interlaced && (rowBytes + 1) * height <= kWholeImageDataLimit) {
    // libpng's choice when none is given: no filter for palettes and depths below 8, else the
    // adaptive choice.
    const unsigned filters = filterKnown ? filter
                             : kind == Kind::kPalette || kind == Kind::kBits || depth < 8
                                 ? kFilterNone
                                 : kAllFilters;
    // In the file's order: red first, big-endian 16-bit samples.
    std::vector<uint8_t> ordered(static_cast<size_t>(rowBytes));
    auto fileRow = [&](int y) -> const uint8_t* {
      const uint8_t* r = rowOf(y);
      if (kind == Kind::kRgb || kind == Kind::kRgba) {
        for (int64_t i = 0; i < rowBytes; i += pixelBytes) {
          ordered[i] = r[i + 2];
          ordered[i + 1] = r[i + 1];
          ordered[i + 2] = r[i];
          if (pixelBytes == 4) ordered[i + 3] = r[i + 3];
        }
        return ordered.data();
      }
      if (kind == Kind::kGrey && depth == 16) {
        for (int64_t i = 0; i < rowBytes; i += 2) {
          ordered[i] = r[i + 1];
          ordered[i + 1] = r[i];
        }
        return ordered.data();
      }
      return r;
    };
    return WriteImageData(out, height, rowBytes, pixelBytes, filters, level, fileRow, progress);
  }

  progress.SetUnits(int64_t{height} * passes);
  int64_t done = 0;
  for (int pass = 0; pass < passes && !progress.Aborting(); ++pass) {
    for (int y = 0; y < height && !progress.Aborting(); ++y) {
      auto* data = const_cast<png_bytep>(rowOf(y));
      if (!Guarded(s, [&] { png_write_row(s.png, data); }))
        return fail(qv::FailKind::kInternal, s.message);
      progress.ReportUnits(++done);
    }
  }
  if (progress.Aborting()) return false;
  if (!Guarded(s, [&] { png_write_end(s.png, nullptr); }))
    return fail(qv::FailKind::kInternal, s.message);
  if (out.Failed()) return fail(qv::FailKind::kIo, "write error");
  return true;
}

}  // namespace qv::png
