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

// ---- reading: the passes ------------------------------------------------------------------------
//
// Open the reader (ChunksFit and the chunk limits), the header pass (layout, metadata, the
// transforms, the parameters), the pixel budget and the row layout after the transforms, the
// image and alpha allocation, the rows (the whole image data at once, or row by row through
// libpng), the alpha of palette entries, and the chunks after the image data.

// One PNG read: the input, its failure slot, the libpng reader and what the header says.
struct PngRead {
  PngRead(ByteReader& input, Progress& report) : in(input), progress(report) {}

  ByteReader& in;
  Progress& progress;
  Session s{false};
  // The file's header chunks.
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0;
  png_colorp plte = nullptr;
  int plteCount = 0;
  png_bytep trans = nullptr;
  int transCount = 0;
  bool hasTrns = false;
  bool palette = false, grey = false, interlaced = false;
  // What the rows become: the file's own samples (native), packed bits (bilevel, 1-bit grey
  // without transparency), or blue, green, red with alpha when the file has any.
  bool native = false, bilevel = false;
  int passes = 1;
  TImPixelFormat format = im24RGB;
  // Rows as libpng delivers them after the transforms.
  int channels = 0;
  int64_t rowBytes = 0;

  int Rows() const { return static_cast<int>(height); }
  // A palette image read as indexes whose tRNS gives the alpha channel.
  bool NativeTrns() const { return format == im8p && hasTrns && trans != nullptr; }
  bool Fail(qv::FailKind kind, std::string_view what) {
    // The data ran out under libpng: the file is cut short rather than wrong.
    if (kind == qv::FailKind::kCorrupt && in.Failed()) kind = qv::FailKind::kTruncated;
    return progress.Fail(kind, fmtPNG, what, in.Origin() + in.Tell());
  }
};

// Creates the libpng reader over the input, once every chunk is seen to fit in it.
bool OpenPngReader(PngRead& r) {
  Session& s = r.s;
  s.in = &r.in;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (s.png == nullptr) return r.Fail(qv::FailKind::kInternal, "cannot create the PNG reader");
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return r.Fail(qv::FailKind::kInternal, "cannot create the PNG reader");
  png_set_read_fn(s.png, &s, ReadData);
  if (!ChunksFit(r.in))
    return r.Fail(qv::FailKind::kTruncated, "a chunk runs past the end of the file");
  // A compressed text or profile cannot unpack to more than the deflate ratio allows, and
  // ancillary chunks beyond a thousand are dropped: memory stays in proportion to the file.
  const int64_t chunkLimit =
      std::clamp<int64_t>(r.in.Remaining() * kMaxDeflateRatio, 1 << 16, kMaxChunkBytes);
  png_set_chunk_malloc_max(s.png, static_cast<png_alloc_size_t>(chunkLimit));
  png_set_chunk_cache_max(s.png, 1000);
  return true;
}

// IHDR, PLTE and tRNS, and what the rows become.
void ReadLayoutChunks(PngRead& r, bool nativeWanted) {
  Session& s = r.s;
  int interlace = 0;
  png_get_IHDR(s.png, s.info, &r.width, &r.height, &r.depth, &r.colorType, &interlace, nullptr,
               nullptr);
  png_get_PLTE(s.png, s.info, &r.plte, &r.plteCount);
  png_color_16p transColor = nullptr;
  r.hasTrns =
      png_get_tRNS(s.png, s.info, &r.trans, &r.transCount, &transColor) != 0 && r.transCount > 0;
  r.palette = r.colorType == PNG_COLOR_TYPE_PALETTE;
  r.grey = r.colorType == PNG_COLOR_TYPE_GRAY;
  r.interlaced = interlace != PNG_INTERLACE_NONE;
  r.native = nativeWanted && (r.depth == 8 || r.depth == 16) && (r.grey || r.palette);
  r.bilevel = r.depth == 1 && !r.palette && !r.hasTrns;
  if (r.bilevel) {
    r.format = im1g;
  } else if (r.native) {
    r.format = r.palette ? im8p : r.depth == 8 ? im8g : im16g;
  }
}

// Texts, metadata, colour profile and background.
void ReadPngMetadata(const PngRead& r, TIOParams& params) {
  const Session& s = r.s;
  CollectTexts(s, params);
  ReadMetadataChunks(s, params);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  params.InputICCProfile.Clear();
  if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &length) != 0 &&
      profile != nullptr && length > 0) {
    params.InputICCProfile.LoadFromBuffer(profile, length);
  }
  png_color_16p background = nullptr;
  if (png_get_bKGD(s.png, s.info, &background) != 0 && background != nullptr) {
    params.PngBackground = BackgroundOf(*background, r.colorType, r.depth, r.plte, r.plteCount);
  }
}

// libpng's transforms from the file's rows to the bitmap's.
bool SetPngTransforms(PngRead& r) {
  Session& s = r.s;
  return Guarded(s, [&] {
    if (!r.native && !r.bilevel) {
      if (r.palette) png_set_palette_to_rgb(s.png);
      if (r.grey && r.depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
      if (r.depth == 16) png_set_strip_16(s.png);
      if (r.depth < 8) png_set_packing(s.png);
      if ((r.colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(s.png);
      png_set_bgr(s.png);
      if (r.hasTrns) png_set_tRNS_to_alpha(s.png);
    }
    if (r.native && r.depth == 16) png_set_swap(s.png);
    if (r.interlaced) r.passes = png_set_interlace_handling(s.png);
  });
}

int SamplesOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// Size, depth, samples, resolution, palette and interlacing.
void FillPngParams(const PngRead& r, TIOParams& params) {
  const Session& s = r.s;
  params.SetImageCount(1);
  params.Width = params.OriginalWidth = static_cast<int>(std::min<png_uint_32>(r.width, INT32_MAX));
  params.Height = params.OriginalHeight =
      static_cast<int>(std::min<png_uint_32>(r.height, INT32_MAX));
  params.BitsPerSample = r.palette ? 8 : r.depth;
  params.SamplesPerPixel = SamplesOf(r.colorType);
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
  if (r.palette && r.plte != nullptr) {
    for (int i = 0; i < r.plteCount; ++i) {
      params.ColorMap.push_back(MakeRGB(r.plte[i].red, r.plte[i].green, r.plte[i].blue));
    }
    params.ColorMapCount = r.plteCount;
  }
  params.PngInterlaced = r.interlaced;
}

// The header pass: everything up to the image data, into `params`, and the transforms set.
bool ReadPngHeader(PngRead& r, TIOParams& params) {
  if (!Guarded(r.s, [&] { png_read_info(r.s.png, r.s.info); }))
    return r.Fail(qv::FailKind::kCorrupt, r.s.message);
  ReadLayoutChunks(r, params.NativePixelFormat);
  ReadPngMetadata(r, params);
  if (!SetPngTransforms(r)) return r.Fail(qv::FailKind::kCorrupt, r.s.message);
  FillPngParams(r, params);
  return true;
}

// The limits before any pixel is allocated, and the row layout libpng gives after the transforms.
bool CheckPngPixels(PngRead& r) {
  Session& s = r.s;
  if (!qv::CheckImageSize(r.progress, fmtPNG, r.width, r.height, r.format)) return false;
  // The compressed pixel data must at least be able to hold the image.
  const int samplesInFile = png_get_channels(s.png, s.info);
  const int64_t fileRow = RowLength(r.width, r.depth * samplesInFile, 8);
  int64_t raw = 0;
  if (fileRow < 0 || !qv::CheckedMul(fileRow + 1, r.height, &raw))
    return r.Fail(qv::FailKind::kTooLarge, "image too large");
  if (!qv::CheckCompressedAvailable(r.progress, fmtPNG, raw, kMaxDeflateRatio, r.in.Remaining(),
                                    r.in.Origin() + r.in.Tell())) {
    return false;
  }
  if (!Guarded(s, [&] { png_read_update_info(s.png, s.info); }))
    return r.Fail(qv::FailKind::kCorrupt, s.message);
  r.channels = png_get_channels(s.png, s.info);
  r.rowBytes = static_cast<int64_t>(png_get_rowbytes(s.png, s.info));
  const int64_t expected =
      r.channels == 4 ? int64_t{r.width} * 4 : RowLength(r.width, PixelFormatBitCount(r.format), 8);
  const bool layoutOk = (r.channels == 4 && r.format == im24RGB) ||
                        (r.channels == 3 && r.format == im24RGB) ||
                        (r.channels == 1 && r.format != im24RGB);
  if (!layoutOk || r.rowBytes != expected)
    return r.Fail(qv::FailKind::kInternal, "unexpected row layout after the transforms");
  return true;
}

// The bitmap (with the file's palette for im8p) and, for alpha or a native palette's tRNS, the
// alpha channel.
bool AllocatePngImage(PngRead& r, TImBitmap& bitmap, std::unique_ptr<TImBitmap>& alpha) {
  const int width = static_cast<int>(r.width), height = static_cast<int>(r.height);
  if (!bitmap.Allocate(width, height, r.format)) {
    return r.Fail(qv::FailKind::kTooLarge, "cannot allocate the image");
  }
  if (r.format == im8p) {
    for (int i = 0; i < r.plteCount; ++i) {
      bitmap.SetPaletteEntry(i, MakeRGB(r.plte[i].red, r.plte[i].green, r.plte[i].blue));
    }
    bitmap.SetPaletteUsed(1 << r.depth);
  }
  if (r.channels == 4 || r.NativeTrns()) {
    alpha = std::make_unique<TImBitmap>();
    if (!alpha->Allocate(width, height, im8g)) {
      return r.Fail(qv::FailKind::kTooLarge, "cannot allocate the alpha channel");
    }
  }
  return true;
}

// Plain RGB and RGBA images: the whole image data at once, when they are clean. libpng has read
// the header of the first IDAT chunk; it is left there for the row path when this declines.
bool ReadWholePngImage(PngRead& r, TImBitmap& bitmap, TImBitmap* alpha) {
  if (!qv::png::WholeImageReading() || r.interlaced || r.hasTrns ||
      (r.depth != 8 && r.depth != 16) ||
      (r.colorType != PNG_COLOR_TYPE_RGB && r.colorType != PNG_COLOR_TYPE_RGB_ALPHA) ||
      r.in.Tell() < 8) {
    return false;
  }
  const int64_t start = r.in.Tell() - 8;
  const int64_t end = qv::png::ReadWholeImageData(r.in.Sub(start, r.in.Size() - start), r.width,
                                                  r.height, r.depth, r.channels, bitmap, alpha);
  if (end < 0) return false;
  const bool whole = r.in.Seek(start + end);
  if (whole) r.progress.ReportUnits(r.Rows());
  return whole;
}

// The rows through libpng, pass by pass. Four-channel rows go through a buffer: one row, or the
// whole image when the passes fill it bit by bit. Sets `extraData` when the compressed data go on
// after the image is complete (the image is whole then).
bool ReadPngRowsByLibpng(PngRead& r, TImBitmap& bitmap, TImBitmap* alpha, bool& extraData) {
  const int rows = r.Rows();
  const int width = static_cast<int>(r.width);
  const bool buffered = r.channels == 4;
  std::vector<uint8_t> bgra;
  if (buffered) bgra.resize(static_cast<size_t>(r.rowBytes * (r.interlaced ? r.height : 1)));
  int64_t done = 0;
  for (int pass = 0; pass < r.passes && !extraData && !r.progress.Aborting(); ++pass) {
    for (int y = 0; y < rows && !r.progress.Aborting(); ++y) {
      uint8_t* row = !buffered      ? bitmap.Scanline(y)
                     : r.interlaced ? bgra.data() + r.rowBytes * y
                                    : bgra.data();
      if (!Guarded(r.s, [&] { png_read_row(r.s.png, row, nullptr); })) {
        if (!IsExtraData(r.s)) return r.Fail(qv::FailKind::kCorrupt, r.s.message);
        extraData = true;
        break;
      }
      if (buffered && !r.interlaced) SplitRow(row, bitmap.Scanline(y), alpha->Scanline(y), width);
      r.progress.ReportUnits(++done);
    }
  }
  if (buffered && r.interlaced) {
    for (int y = 0; y < rows; ++y) {
      SplitRow(bgra.data() + r.rowBytes * y, bitmap.Scanline(y), alpha->Scanline(y), width);
    }
  }
  return true;
}

// The alpha of a native palette image: each index's tRNS value (255 beyond the table).
void AlphaFromPaletteTrns(const PngRead& r, const TImBitmap& bitmap, TImBitmap& alpha) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = i < r.transCount ? r.trans[i] : 255;
  for (int y = 0; y < r.Rows(); ++y) {
    const uint8_t* indexes = bitmap.Scanline(y);
    uint8_t* a = alpha.Scanline(y);
    for (uint32_t x = 0; x < r.width; ++x) a[x] = table[indexes[x]];
  }
}

// The pixel pass: the rows into the bitmap and its alpha channel, then the chunks after them.
bool ReadPngPixels(PngRead& r, TImBitmap& bitmap, TIOParams& params) {
  if (!CheckPngPixels(r)) return false;
  std::unique_ptr<TImBitmap> alpha;
  if (!AllocatePngImage(r, bitmap, alpha)) return false;
  r.progress.SetUnits(int64_t{r.Rows()} * r.passes);
  bool extraData = false;
  const bool whole = ReadWholePngImage(r, bitmap, alpha.get());
  if (!whole && !ReadPngRowsByLibpng(r, bitmap, alpha.get(), extraData)) return false;
  if (r.NativeTrns()) AlphaFromPaletteTrns(r, bitmap, *alpha);
  bitmap.Changed();
  if (r.progress.Aborting()) return false;
  if (!extraData && !whole) {
    if (!Guarded(r.s, [&] { png_read_end(r.s.png, r.s.info); }) && !IsExtraData(r.s)) {
      return r.Fail(qv::FailKind::kCorrupt, r.s.message);
    }
    CollectTexts(r.s, params);  // with those after the image data
    ReadMetadataChunks(r.s, params);
  }
  if (alpha) {
    alpha->AlphaFull = false;
    bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
  r.progress.Report(100);
  return true;
}

}  // namespace

namespace qv::png {

bool IsPng(ByteReader& in) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t h[8];
  return in.Seek(0) && in.Size() >= 8 && in.Read(h, 8) && std::memcmp(h, kPng, 8) == 0;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  PngRead r(in, progress);
  if (!OpenPngReader(r) || !ReadPngHeader(r, params)) return false;
  if (paramsOnly) return true;
  return ReadPngPixels(r, bitmap, params);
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

// ---- writing: the passes ------------------------------------------------------------------------
//
// The plan (what kind of rows, their depth, palette and tRNS), the text chunks and the profile,
// the header through libpng, then the rows: filtered and compressed in one go, or through
// libpng's row writer for interlaced and very large images.

enum class Kind { kBits, kPalette, kGrey, kGreyAlpha, kRgb, kRgba };

// What the bitmap becomes in the file.
struct PngPlan {
  Kind kind = Kind::kRgb;
  int depth = 8;
  png_color_16 background{};
  std::vector<png_color> plte;
  std::vector<png_byte> trns;
  const TImBitmap* alpha = nullptr;  // the alpha channel written, or none
  // kBits: the rows as bits (the bitmap's own, or twoColors).
  const TImBitmap* bits = nullptr;
  TImBitmap twoColors;
  // kPalette: the colours, and the entries of partly transparent pixels.
  std::unique_ptr<TImQuantizer> quantizer;
  std::unique_ptr<PartialAlphaEntries> partial;
  int paletteOffset = 0;  // index of the first opaque colour (1 after a transparent entry 0)

  int ColorType() const {
    switch (kind) {
      case Kind::kPalette:
        return PNG_COLOR_TYPE_PALETTE;
      case Kind::kRgb:
        return PNG_COLOR_TYPE_RGB;
      case Kind::kRgba:
        return PNG_COLOR_TYPE_RGB_ALPHA;
      case Kind::kGreyAlpha:
        return PNG_COLOR_TYPE_GRAY_ALPHA;
      default:
        return PNG_COLOR_TYPE_GRAY;
    }
  }
  // The filter's pixel distance.
  int PixelBytes() const {
    if (kind == Kind::kRgba) return 4;
    if (kind == Kind::kRgb) return 3;
    if (kind == Kind::kGreyAlpha || (kind == Kind::kGrey && depth == 16)) return 2;
    return 1;
  }
  int64_t RowBytes(int width) const {
    return kind == Kind::kBits ? (int64_t{width} + 7) / 8 : int64_t{width} * PixelBytes();
  }
};

// One bit holds no alpha: transparent areas are composed over `flatten` first (white unless the
// caller says otherwise), as every writer without alpha does, so the colours hidden under them do
// not show. Two-colour images keep their darker colour as black.
bool PlanBits(const TImBitmap& bitmap, int backGrey, TColor flatten, PngPlan& plan) {
  plan.kind = Kind::kBits;
  TImBitmap composed;
  const TImBitmap* opaque = &bitmap;
  if (plan.alpha != nullptr) {
    composed.Assign(&bitmap, false);
    composed.ConvertTo(im24RGB);
    composed.RemoveAlphaChannel(true, flatten);
    if (composed.IsEmpty()) return false;
    opaque = &composed;
  }
  TRGB two[2];
  if (opaque->PixelFormat() == im1g) {
    plan.bits = opaque;
  } else if (qv::ReduceToTwoColors(*opaque, plan.twoColors, two)) {
    plan.bits = &plan.twoColors;
  } else {
    plan.twoColors.Assign(opaque, false);
    plan.twoColors.ConvertTo(im1g);
    plan.bits = &plan.twoColors;
  }
  plan.background.gray = backGrey >= 128 ? 1 : 0;
  return true;
}

// Entry 0 is the transparent background, the partly transparent entries follow (tRNS holds their
// alpha), then the opaque colours.
void PlanPartialAlphaPalette(const TImBitmap& bitmap, TRGB back, PngPlan& plan) {
  const TImQuantizer& quantizer = *plan.quantizer;
  const int width = bitmap.Width();
  plan.kind = Kind::kPalette;
  plan.depth = 8;
  plan.partial = std::make_unique<PartialAlphaEntries>(quantizer.ColorCount(), kPartialSlots);
  std::vector<uint8_t> indexes(static_cast<size_t>(width));
  for (int y = 0; y < bitmap.Height(); ++y) {
    MapIndexes(quantizer, bitmap, y, indexes.data());
    const uint8_t* a = plan.alpha->Scanline(y);
    for (int x = 0; x < width; ++x) {
      if (a[x] != 0 && a[x] != 255) plan.partial->Count(indexes[x], a[x]);
    }
  }
  plan.partial->Choose(quantizer.Palette());
  plan.plte.push_back(png_color{back.r, back.g, back.b});
  plan.trns.push_back(0);
  for (int k = 0; k < plan.partial->Size(); ++k) {
    const TRGB& c = quantizer.Palette()[static_cast<size_t>(plan.partial->IndexOf(k))];
    plan.plte.push_back(png_color{c.r, c.g, c.b});
    plan.trns.push_back(plan.partial->AlphaOf(k));
  }
  plan.paletteOffset = 1 + plan.partial->Size();
  for (int k = 0; k < quantizer.ColorCount(); ++k) {
    const TRGB& c = quantizer.Palette()[static_cast<size_t>(k)];
    plan.plte.push_back(png_color{c.r, c.g, c.b});
  }
  plan.background.index = 0;
}

// Palettes have at most 8 bits, whatever was asked; with alpha, entry 0 is the transparent
// background.
void PlanOpaquePalette(TRGB back, PngPlan& plan) {
  const TImQuantizer& quantizer = *plan.quantizer;
  plan.kind = Kind::kPalette;
  plan.depth = 8;
  if (plan.alpha != nullptr) {
    plan.paletteOffset = 1;
    plan.plte.push_back(png_color{back.r, back.g, back.b});
    plan.trns.push_back(0);
  }
  for (const TRGB& c : quantizer.Palette()) plan.plte.push_back(png_color{c.r, c.g, c.b});
  plan.background.index = static_cast<png_byte>(
      plan.alpha != nullptr ? 0 : NearestIndex(quantizer.Palette(), quantizer.ColorCount(), back));
}

// One sample: grey when the image is grey, else a palette. Partly transparent pixels need palette
// entries of their own (with their alpha in tRNS), so fewer opaque colours are made then.
void PlanOneSample(const TImBitmap& bitmap, TRGB back, int backGrey, PngPlan& plan) {
  const bool partialAlpha = plan.alpha != nullptr && HasPartialAlpha(*plan.alpha);
  plan.quantizer = std::make_unique<TImQuantizer>(bitmap, plan.alpha == nullptr ? 256
                                                          : partialAlpha ? 256 - 1 - kPartialSlots
                                                                         : 255);
  if (plan.alpha == nullptr && plan.quantizer->IsGrey()) {
    plan.kind = Kind::kGrey;
    plan.background.gray = static_cast<png_uint_16>(plan.depth == 16 ? backGrey * 257 : backGrey);
  } else if (partialAlpha && plan.quantizer->IsGrey()) {
    // Grey with partial alpha: grey and alpha samples keep every alpha value.
    plan.kind = Kind::kGreyAlpha;
    plan.depth = 8;
    plan.background.gray = static_cast<png_uint_16>(backGrey);
  } else if (partialAlpha) {
    PlanPartialAlphaPalette(bitmap, back, plan);
  } else {
    PlanOpaquePalette(back, plan);
  }
}

// Kind, depth and palette from BitsPerSample and SamplesPerPixel. False when the bitmap cannot be
// copied for composing.
bool PlanPngImage(const TImBitmap& bitmap, const TIOParams& params, PngPlan& plan) {
  plan.alpha = AlphaSource(bitmap);
  const TRGB back = params.PngBackground;
  const int backGrey = qv::GreyWeights::Current().Grey(back.r, back.g, back.b);
  plan.depth = params.BitsPerSample > 8 ? 16 : params.BitsPerSample;
  const bool oneSample = params.SamplesPerPixel == 1;
  if (oneSample && plan.depth != 1 && plan.depth != 8 && plan.depth != 16) plan.depth = 8;
  plan.background.red = back.r;
  plan.background.green = back.g;
  plan.background.blue = back.b;
  if (plan.depth == 1) {
    return PlanBits(bitmap, backGrey, RGBToColor(params.AlphaBackground), plan);
  }
  if (oneSample) {
    PlanOneSample(bitmap, back, backGrey, plan);
  } else {
    plan.kind = plan.alpha != nullptr ? Kind::kRgba : Kind::kRgb;
    plan.depth = 8;
  }
  return true;
}

// Text chunks: Latin-1 texts as tEXt, others as uncompressed iTXt. A pair whose key holds no
// character a PNG keyword may have (one read from a damaged file, say) is left out, and so is one
// that the metadata fields write (XMP, raw profiles); their chunks follow the texts, and the
// EXIF block waits for its eXIf chunk.
struct PngTexts {
  explicit PngTexts(const TIOParams& params) : metadata(qv::png::MetadataChunksOf(params)) {
    const size_t pairs = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
    keys.resize(pairs);  // sized once: the chunks point into them
    values.resize(pairs);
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
      chunks.push_back(t);
    }
    AddMetadataTexts(metadata, chunks);
  }
  PngTexts(const PngTexts&) = delete;
  PngTexts& operator=(const PngTexts&) = delete;

  qv::png::MetadataChunks metadata;  // what the metadata chunks point into
  std::vector<std::string> keys, values;
  std::vector<png_text> chunks;
};

// The source's colour profile, when it describes what is written (colour or grey samples) and is
// not plain sRGB.
const TImICC* ProfileToEmbed(const TIOParams& params, Kind kind) {
  const TImICC& icc = params.InputICCProfile;
  const bool greySamples = kind == Kind::kGrey || kind == Kind::kGreyAlpha;
  const uint32_t wanted = greySamples ? kIccSigGray : kIccSigRgb;
  if (kind != Kind::kBits && icc.IsValid() && icc.ColorSpace() == wanted &&
      icc.Raw() != params.DefaultICCProfile.Raw()) {
    return &icc;
  }
  return nullptr;
}

// The filter the options ask for (libpng's mask), when they ask for a known one.
struct FilterChoice {
  explicit FilterChoice(int option) { mask = FilterFlags(option, &known); }
  bool known = false;
  png_byte mask = 0;
};

// Creates libpng's writer; raises EImException when it cannot.
void StartPngWriter(Session& s, ByteWriter& out) {
  s.out = &out;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (s.png != nullptr) s.info = png_create_info_struct(s.png);
  if (s.png == nullptr || s.info == nullptr) throw EImException("Error on creating PNG");
  png_set_write_fn(s.png, &s, WriteData, FlushData);
  // A profile libpng finds fault with is left out with a warning rather than failing the file.
  png_set_benign_errors(s.png, 1);
}

// The chunks before the image data, and the row transforms. `passes` gets the number of passes
// of the rows (7 when interlaced).
bool WritePngHeader(Session& s, const TImBitmap& bitmap, const TIOParams& params,
                    const PngPlan& plan, const PngTexts& texts, FilterChoice filter, int& passes) {
  const TImICC* profile = ProfileToEmbed(params, plan.kind);
  const bool interlaced = params.PngInterlaced;
  return Guarded(s, [&] {
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(bitmap.Width()),
                 static_cast<png_uint_32>(bitmap.Height()), plan.depth, plan.ColorType(),
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!plan.plte.empty()) {
      png_set_PLTE(s.png, s.info, plan.plte.data(), static_cast<int>(plan.plte.size()));
    }
    if (!plan.trns.empty()) {
      png_set_tRNS(s.png, s.info, plan.trns.data(), static_cast<int>(plan.trns.size()), nullptr);
    }
    if (params.DpiX() > 0 && params.DpiY() > 0) {
      png_set_pHYs(s.png, s.info, PixelsPerMetre(params.DpiX()), PixelsPerMetre(params.DpiY()),
                   PNG_RESOLUTION_METER);
    }
    png_set_bKGD(s.png, s.info, &plan.background);
    if (profile != nullptr) {
      png_set_iCCP(s.png, s.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, profile->Raw().data(),
                   static_cast<png_uint_32>(profile->Raw().size()));
    }
    if (filter.known) png_set_filter(s.png, PNG_FILTER_TYPE_BASE, filter.mask);
    png_set_compression_level(s.png, params.PngCompressionLevel);
    if (!texts.chunks.empty()) {
      png_set_text(s.png, s.info, texts.chunks.data(), static_cast<int>(texts.chunks.size()));
    }
    if (const std::vector<uint8_t>& exif = texts.metadata.exif; !exif.empty()) {
      // libpng copies the block.
      png_set_eXIf_1(s.png, s.info, static_cast<png_uint_32>(exif.size()),
                     const_cast<png_bytep>(exif.data()));
    }
    png_write_info(s.png, s.info);
    if (plan.kind == Kind::kRgb || plan.kind == Kind::kRgba) png_set_bgr(s.png);
    if (plan.kind == Kind::kGrey && plan.depth == 16) png_set_swap(s.png);  // little-endian rows
    if (interlaced) passes = png_set_interlace_handling(s.png);
  });
}

// The rows of the plan: as libpng takes them after its transforms (blue, green, red order,
// little-endian 16-bit grey), or as the file stores them (FileRow).
class PngRows {
 public:
  PngRows(const TImBitmap& bitmap, const PngPlan& plan)
      : bitmap_(bitmap),
        plan_(plan),
        width_(bitmap.Width()),
        source_(bitmap.PixelFormat()),
        context_(qv::RowContextOf(bitmap)),
        bgr_(source_ == im24RGB ? 0 : static_cast<size_t>(width_) * 3),
        row_(static_cast<size_t>(width_) * (plan.kind == Kind::kRgba ? 4 : 2) + 8) {}

  const uint8_t* Row(int y) {
    switch (plan_.kind) {
      case Kind::kBits:
        return BitsRow(y);
      case Kind::kPalette:
        return PaletteRow(y);
      case Kind::kGreyAlpha:
        return GreyAlphaRow(y);
      case Kind::kGrey:
        return GreyRow(y);
      case Kind::kRgb:
        return Colors(y);
      case Kind::kRgba:
        return RgbaRow(y);
    }
    return row_.data();
  }

  // In the file's order: red first, big-endian 16-bit samples.
  const uint8_t* FileRow(int y) {
    const uint8_t* r = Row(y);
    const int64_t rowBytes = plan_.RowBytes(width_);
    const int pixelBytes = plan_.PixelBytes();
    ordered_.resize(static_cast<size_t>(rowBytes));
    if (plan_.kind == Kind::kRgb || plan_.kind == Kind::kRgba) {
      for (int64_t i = 0; i < rowBytes; i += pixelBytes) {
        ordered_[i] = r[i + 2];
        ordered_[i + 1] = r[i + 1];
        ordered_[i + 2] = r[i];
        if (pixelBytes == 4) ordered_[i + 3] = r[i + 3];
      }
      return ordered_.data();
    }
    if (plan_.kind == Kind::kGrey && plan_.depth == 16) {
      for (int64_t i = 0; i < rowBytes; i += 2) {
        ordered_[i] = r[i + 1];
        ordered_[i + 1] = r[i];
      }
      return ordered_.data();
    }
    return r;
  }

 private:
  // Blue, green, red.
  const uint8_t* Colors(int y) {
    const uint8_t* row = bitmap_.Scanline(y);
    if (source_ == im24RGB) return row;
    qv::RowToBGR(source_, row, bgr_.data(), width_, context_);
    return bgr_.data();
  }

  const uint8_t* BitsRow(int y) {
    const int64_t bytes = (width_ + 7) / 8;
    std::memcpy(row_.data(), plan_.bits->Scanline(y), static_cast<size_t>(bytes));
    if (width_ % 8 != 0) row_[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width_ % 8));
    return row_.data();
  }

  // Indexes of opaque pixels after the transparent and partly transparent entries; transparent
  // pixels take entry 0, partly transparent ones their chosen entry.
  const uint8_t* PaletteRow(int y) {
    uint8_t* indexes = row_.data();
    MapIndexes(*plan_.quantizer, bitmap_, y, indexes);
    if (plan_.alpha == nullptr) return indexes;
    const uint8_t* a = plan_.alpha->Scanline(y);
    for (int x = 0; x < width_; ++x) {
      if (a[x] == 255) {
        indexes[x] = static_cast<uint8_t>(indexes[x] + plan_.paletteOffset);
      } else if (a[x] == 0 || plan_.partial == nullptr) {
        indexes[x] = 0;
      } else {
        indexes[x] = static_cast<uint8_t>(1 + plan_.partial->SlotOf(indexes[x], a[x]));
      }
    }
    return indexes;
  }

  const uint8_t* GreyRow(int y) {
    const uint8_t* src = bitmap_.Scanline(y);
    if (plan_.depth == 16) {
      if (source_ == im16g) return src;
      const uint8_t* c = Colors(y);
      for (int x = 0; x < width_; ++x) row_[2 * x] = row_[2 * x + 1] = c[3 * x];
      return row_.data();
    }
    if (source_ == im8g) return src;
    if (source_ == im16g) {
      for (int x = 0; x < width_; ++x) row_[x] = src[2 * x + 1];
      return row_.data();
    }
    const uint8_t* c = Colors(y);
    for (int x = 0; x < width_; ++x) row_[x] = c[3 * x];
    return row_.data();
  }

  // The grey (the colour's first sample) and alpha.
  const uint8_t* GreyAlphaRow(int y) {
    const uint8_t* c = Colors(y);
    const uint8_t* a = plan_.alpha->Scanline(y);
    for (int x = 0; x < width_; ++x) {
      row_[2 * x] = c[3 * x];
      row_[2 * x + 1] = a[x];
    }
    return row_.data();
  }

  const uint8_t* RgbaRow(int y) {
    const uint8_t* c = Colors(y);
    const uint8_t* a = plan_.alpha->Scanline(y);
    for (int x = 0; x < width_; ++x) {
      std::memcpy(&row_[4 * x], c + 3 * x, 3);
      row_[4 * x + 3] = a[x];
    }
    return row_.data();
  }

  const TImBitmap& bitmap_;
  const PngPlan& plan_;
  const int width_;
  const TImPixelFormat source_;
  const qv::RowConvertContext context_;
  std::vector<uint8_t> bgr_;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> ordered_;
};

// Non-interlaced images of a reasonable size: filtered and compressed in one go.
bool WriteWholePngImage(ByteWriter& out, int height, const PngPlan& plan, PngRows& rows,
                        FilterChoice filter, int level, int64_t rowBytes, Progress& progress) {
  // libpng's choice when none is given: no filter for palettes and depths below 8, else the
  // adaptive choice.
  unsigned filters = kAllFilters;
  if (filter.known) {
    filters = filter.mask;
  } else if (plan.kind == Kind::kPalette || plan.kind == Kind::kBits || plan.depth < 8) {
    filters = kFilterNone;
  }
  auto fileRow = [&rows](int y) { return rows.FileRow(y); };
  return WriteImageData(out, height, rowBytes, plan.PixelBytes(), filters, level, fileRow,
                        progress);
}

// Interlaced or very large images: row by row through libpng, pass by pass, then the chunks after
// the image data (not when the run is cancelled). False when libpng failed.
bool WritePngRowsByLibpng(Session& s, int height, int passes, PngRows& rows, Progress& progress) {
  progress.SetUnits(int64_t{height} * passes);
  int64_t done = 0;
  for (int pass = 0; pass < passes && !progress.Aborting(); ++pass) {
    for (int y = 0; y < height && !progress.Aborting(); ++y) {
      auto* data = const_cast<png_bytep>(rows.Row(y));
      if (!Guarded(s, [&] { png_write_row(s.png, data); })) return false;
      progress.ReportUnits(++done);
    }
  }
  if (progress.Aborting()) return true;
  return Guarded(s, [&] { png_write_end(s.png, nullptr); });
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
  PngPlan plan;
  if (!PlanPngImage(bitmap, params, plan))
    return fail(qv::FailKind::kTooLarge, "cannot copy the image");
  const PngTexts texts(params);
  Session s(true);
  StartPngWriter(s, out);
  const FilterChoice filter(params.PngFilter);
  int passes = 1;
  if (!WritePngHeader(s, bitmap, params, plan, texts, filter, passes))
    return fail(qv::FailKind::kInternal, s.message);

  PngRows rows(bitmap, plan);
  const int height = bitmap.Height();
  const int64_t rowBytes = plan.RowBytes(bitmap.Width());
  if (!params.PngInterlaced && (rowBytes + 1) * height <= kWholeImageDataLimit) {
    return WriteWholePngImage(out, height, plan, rows, filter, level, rowBytes, progress);
  }
  if (!WritePngRowsByLibpng(s, height, passes, rows, progress))
    return fail(qv::FailKind::kInternal, s.message);
  if (progress.Aborting()) return false;
  if (out.Failed()) return fail(qv::FailKind::kIo, "write error");
  return true;
}

}  // namespace qv::png
