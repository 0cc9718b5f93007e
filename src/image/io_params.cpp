/*
 * Holds the reading and writing parameters of an image. It resets and copies them group by group
 * through the field-list macros, keeps coupled fields (page index, resolution, XMP) in step, and
 * saves or loads them as a stream of named, type-tagged records. VisitFields runs one visitor over
 * every listed field, so Saver and Loader cover the same fields. Loading first reads every record
 * into a map, then resets to defaults, then sets each field whose record name and tag match. The
 * dictionary, XMP, profiles and EXIF thumbnail are handled by hand after that.
 */
#include "image/io_params.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <istream>
#include <ostream>
#include <type_traits>

#include "image/bitmap.h"
#include "image/file_time.h"

// ---- small value types --------------------------------------------------------------------------

TImDateTime TImDateTime::Now() {
  // The fields come from SOURCE_DATE_EPOCH in UTC when it is set, else from the local clock;
  // std::tm counts years from 1900 and months from 0.
  const std::tm local = qv::FileTimeFields(qv::FileTimeNow());
  return TImDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec};
}

// Sizes in PostScript points (1/72 inch): A4 is 595 × 842. The last entry, "Auto", has no size,
// and both paper setters leave it alone.
const TImPaperSize kPaperSizes[kPaperCount] = {
    {"A0", 2380, 3368},      {"A1", 1684, 2380},       {"A2", 1190, 1684},
    {"A3", 842, 1190},       {"A4", 595, 842},         {"A5", 421, 595},
    {"A6", 297, 421},        {"B5", 501, 709},         {"US Letter", 612, 792},
    {"US Legal", 612, 1008}, {"US Ledger", 1224, 792}, {"US Tabloid", 792, 1224},
    {"Auto", 0, 0},
};

// Exact match that ignores case: "a4" gives 4, while "A4 " gives defaultCode because its length
// differs.
int PaperIndexFromName(const std::string& name, int defaultCode) {
  for (int i = 0; i < kPaperCount; ++i) {
    const char* candidate = kPaperSizes[i].Name;
    if (name.size() == std::strlen(candidate) &&
        std::equal(name.begin(), name.end(), candidate, [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return i;
    }
  }
  return defaultCode;
}

std::string PaperName(int code) {
  // An empty name for any code outside the table.
  return code >= 0 && code < kPaperCount ? kPaperSizes[code].Name : "";
}

namespace {

// JPEG markers that carry a piece of an ICC profile, or an EXIF block.
bool IsIccMarker(const TImJpegMarker& m) {
  // The 12-byte prefix includes the zero that ends "ICC_PROFILE". 0xE2 is the APP2 marker and 0xE1
  // is APP1.
  return m.Code == 0xE2 && m.Data.size() >= 12 &&
         std::memcmp(m.Data.data(), "ICC_PROFILE\0", 12) == 0;
}
bool IsExifMarker(const TImJpegMarker& m) {
  return m.Code == 0xE1 && m.Data.size() >= 6 && std::memcmp(m.Data.data(), "Exif\0\0", 6) == 0;
}

}  // namespace

// ---- construction, reset, copy ------------------------------------------------------------------

TIOParams::TIOParams(TImBitmap* owner) : owner_(owner) {
  // owner_ is set before SetDefaultParams runs, because that call takes Width and Height from the
  // owner.
  SetDefaultParams();
}

// The owner bitmap is not stored here: OwnerWidthOrHeight asks ownerBitmap for it each time.
TIOParams::TIOParams(TImageIO* owner, TImBitmap* (*ownerBitmap)(const TImageIO*))
    : ownerIO_(owner), ownerBitmap_(ownerBitmap) {
  SetDefaultParams();
}

TIOParams::~TIOParams() = default;

// 0 when there is no owner bitmap at all.
int TIOParams::OwnerWidthOrHeight(bool height) const {
  const TImBitmap* bitmap = owner_;
  if (bitmap == nullptr && ownerIO_ != nullptr && ownerBitmap_ != nullptr) {
    bitmap = ownerBitmap_(ownerIO_);
  }
  if (bitmap == nullptr) return 0;
  return height ? bitmap->Height() : bitmap->Width();
}

// Each field-list macro calls this once per field with (type, name, default), which gives one
// assignment per field.
#define QV_IOPARAMS_RESET(type, name, def) name = def;

// Resets the per-format groups and takes the LZW hooks from the global settings. The metadata
// groups (EXIF, IPTC, annotations, DICOM) are left to ResetInfo.
void TIOParams::ResetGroups() {
  QV_IOPARAMS_GENERAL(QV_IOPARAMS_RESET)
  QV_IOPARAMS_TIFF(QV_IOPARAMS_RESET)
  QV_IOPARAMS_GIF(QV_IOPARAMS_RESET)
  QV_IOPARAMS_JPEG(QV_IOPARAMS_RESET)
  QV_IOPARAMS_J2000(QV_IOPARAMS_RESET)
  QV_IOPARAMS_BMP(QV_IOPARAMS_RESET)
  QV_IOPARAMS_ICON(QV_IOPARAMS_RESET)
  QV_IOPARAMS_PCX(QV_IOPARAMS_RESET)
  QV_IOPARAMS_PNG(QV_IOPARAMS_RESET)
  QV_IOPARAMS_TGA(QV_IOPARAMS_RESET)
  QV_IOPARAMS_PS(QV_IOPARAMS_RESET)
  QV_IOPARAMS_PDF(QV_IOPARAMS_RESET)
  QV_IOPARAMS_PSD(QV_IOPARAMS_RESET)
  QV_IOPARAMS_PXM(QV_IOPARAMS_RESET)
  QV_IOPARAMS_OTHER(QV_IOPARAMS_RESET)
  QV_IOPARAMS_WEBP(QV_IOPARAMS_RESET)
  QV_IOPARAMS_HEIF(QV_IOPARAMS_RESET)
  QV_IOPARAMS_JXL(QV_IOPARAMS_RESET)
  const TImGlobalSettings& g = TImGlobalSettings::Instance();
  TiffLzwDecoder = g.TiffLzwDecoder;
  TiffLzwEncoder = g.TiffLzwEncoder;
  GifLzwDecoder = g.GifLzwDecoder;
  GifLzwEncoder = g.GifLzwEncoder;
  // Set directly rather than through SetPageIndex or SetDpiX, so the per-format indexes and the
  // EXIF resolutions are not touched here.
  pageIndex_ = 0;
  imageCount_ = 0;
  dpiX_ = dpiY_ = 0;
}

void TIOParams::SetDefaultParams() {
  ResetGroups();
  Width = OwnerWidthOrHeight(false);
  Height = OwnerWidthOrHeight(true);
  OutputICCProfile.Clear();
  // Every reset makes the default profile sRGB again; AssignSRGB copies bytes that are built once
  // per process.
  DefaultICCProfile.AssignSRGB();
  // The texts are per-format fields and already have their defaults.
  ResetInfo(kResetAll & ~kResetTexts);
}

// what is a mask of kReset… flags, and 0 means all of them.
void TIOParams::ResetInfo(int what) {
  if (what == 0) what = kResetAll;
  if (what & kResetAnnotations) {
    QV_IOPARAMS_ANNOTATIONS(QV_IOPARAMS_RESET)
  }
  if (what & kResetDicom) {
    QV_IOPARAMS_DICOM(QV_IOPARAMS_RESET)
  }
  if (what & kResetExif) {
    QV_IOPARAMS_EXIF(QV_IOPARAMS_RESET)
    // The EXIF resolution goes without touching DpiX/DpiY.
    exifXResolution_ = exifYResolution_ = 0;
    // The thumbnail and the APP1 markers that start with "Exif" are dropped along with the EXIF
    // fields.
    ExifThumbnail.reset();
    std::erase_if(JpegMarkers, IsExifMarker);
  }
  if (what & kResetInputProfile) InputICCProfile.Clear();
  if (what & kResetIptc) {
    QV_IOPARAMS_IPTC(QV_IOPARAMS_RESET)
  }
  if (what & kResetJpegMarkers) {
    // When the input profile is reset as well, every marker goes. Otherwise the ICC markers stay,
    // because they carry the pieces of that profile.
    if (what & kResetInputProfile) {
      JpegMarkers.clear();
    } else {
      std::erase_if(JpegMarkers, [](const TImJpegMarker& m) { return !IsIccMarker(m); });
    }
  }
  // Goes through SetXmp so that the "XMP" entry of Dict is removed too.
  if (what & kResetXmp) SetXmp(std::string());
  if (what & kResetTexts) {
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
    TiffSoftware.clear();
    PngTextKeys.clear();
    PngTextValues.clear();
    GifComments.clear();
    TgaImageId.clear();
    TgaAuthor.clear();
    TgaJobName.clear();
    PsTitle = "No Title";  // the PostScript title's own default
    PdfTitle.clear();
    PdfAuthor.clear();
    PdfSubject.clear();
    PdfKeywords.clear();
    PdfCreator.clear();
    PdfProducer.clear();
    PxmComments.clear();
  }
}

#undef QV_IOPARAMS_RESET

#define QV_IOPARAMS_COPY(type, name, def) name = source.name;

// Copies every listed field, the coupled private fields, the dictionary, the markers and the
// profiles. owner_ and ownerIO_ are not copied, so the record stays bound to its own owner.
void TIOParams::Assign(const TIOParams& source) {
  // Assigning an object to itself would reset ExifThumbnail before it could be copied from.
  if (&source == this) return;
  QV_IOPARAMS_GENERAL(QV_IOPARAMS_COPY)
  QV_IOPARAMS_EXIF(QV_IOPARAMS_COPY)
  QV_IOPARAMS_IPTC(QV_IOPARAMS_COPY)
  QV_IOPARAMS_ANNOTATIONS(QV_IOPARAMS_COPY)
  QV_IOPARAMS_DICOM(QV_IOPARAMS_COPY)
  QV_IOPARAMS_TIFF(QV_IOPARAMS_COPY)
  QV_IOPARAMS_GIF(QV_IOPARAMS_COPY)
  QV_IOPARAMS_JPEG(QV_IOPARAMS_COPY)
  QV_IOPARAMS_J2000(QV_IOPARAMS_COPY)
  QV_IOPARAMS_BMP(QV_IOPARAMS_COPY)
  QV_IOPARAMS_ICON(QV_IOPARAMS_COPY)
  QV_IOPARAMS_PCX(QV_IOPARAMS_COPY)
  QV_IOPARAMS_PNG(QV_IOPARAMS_COPY)
  QV_IOPARAMS_TGA(QV_IOPARAMS_COPY)
  QV_IOPARAMS_PS(QV_IOPARAMS_COPY)
  QV_IOPARAMS_PDF(QV_IOPARAMS_COPY)
  QV_IOPARAMS_PSD(QV_IOPARAMS_COPY)
  QV_IOPARAMS_PXM(QV_IOPARAMS_COPY)
  QV_IOPARAMS_OTHER(QV_IOPARAMS_COPY)
  QV_IOPARAMS_WEBP(QV_IOPARAMS_COPY)
  QV_IOPARAMS_HEIF(QV_IOPARAMS_COPY)
  QV_IOPARAMS_JXL(QV_IOPARAMS_COPY)
  TiffLzwDecoder = source.TiffLzwDecoder;
  TiffLzwEncoder = source.TiffLzwEncoder;
  GifLzwDecoder = source.GifLzwDecoder;
  GifLzwEncoder = source.GifLzwEncoder;
  pageIndex_ = source.pageIndex_;
  imageCount_ = source.imageCount_;
  dpiX_ = source.dpiX_;
  dpiY_ = source.dpiY_;
  exifXResolution_ = source.exifXResolution_;
  exifYResolution_ = source.exifYResolution_;
  xmp_ = source.xmp_;
  Dict = source.Dict;
  JpegMarkers = source.JpegMarkers;
  InputICCProfile = source.InputICCProfile;
  OutputICCProfile = source.OutputICCProfile;
  DefaultICCProfile = source.DefaultICCProfile;
  // The thumbnail is copied into a new bitmap of its own, so two records never share one.
  ExifThumbnail.reset();
  if (source.ExifThumbnail) {
    ExifThumbnail = std::make_unique<TImBitmap>();
    ExifThumbnail->Assign(source.ExifThumbnail.get(), false);
  }
  // Every per-format page index follows the source's TIFF index.
  GifImageIndex = DcxImageIndex = IcoImageIndex = CurImageIndex = DicomImageIndex =
      SysCodecImageIndex = source.TiffImageIndex;
}

#undef QV_IOPARAMS_COPY

// ---- coupled fields -----------------------------------------------------------------------------

void TIOParams::SetPageIndex(int index) {
  // One page index drives the index of every format: SetPageIndex(2) makes TiffImageIndex,
  // GifImageIndex and the others all 2.
  pageIndex_ = index;
  TiffImageIndex = GifImageIndex = DcxImageIndex = IcoImageIndex = CurImageIndex = DicomImageIndex =
      SysCodecImageIndex = index;
}

void TIOParams::SetDpiX(int dpi) {
  // The DPI and the EXIF resolution are kept equal in both directions.
  dpiX_ = dpi;
  exifXResolution_ = dpi;
}

void TIOParams::SetDpiY(int dpi) {
  dpiY_ = dpi;
  exifYResolution_ = dpi;
}

void TIOParams::SetExifXResolution(double value) {
  exifXResolution_ = value;
  // The double is clamped to the int range before the cast, because casting an out-of-range double
  // to int is undefined.
  dpiX_ = static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0));
}

void TIOParams::SetExifYResolution(double value) {
  exifYResolution_ = value;
  dpiY_ = static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0));
}

void TIOParams::SetXmp(const std::string& xmp) {
  xmp_ = xmp;
  if (xmp.empty()) {
    Dict.erase("XMP");
  } else {
    // Dict mirrors the XMP text under the key "XMP"; an empty packet removes that entry instead of
    // storing an empty one.
    Dict["XMP"] = xmp;
  }
}

void TIOParams::SetPsPaper(int code) {
  // Code 12 is "Auto", which has no size; it and out-of-range codes leave the paper as it is.
  if (code < 0 || code >= kPaperCount || code == 12) return;
  PsPaperWidth = kPaperSizes[code].Width;
  PsPaperHeight = kPaperSizes[code].Height;
}

void TIOParams::SetPdfPaper(int code) {
  if (code < 0 || code >= kPaperCount) return;
  // The test is on the size rather than the index, so any entry with no width and height is
  // skipped.
  if (kPaperSizes[code].Width == 0 && kPaperSizes[code].Height == 0) return;
  PdfPaperWidth = kPaperSizes[code].Width;
  PdfPaperHeight = kPaperSizes[code].Height;
}

// Sets decoding options for a preview of width × height: small sizes choose embedded thumbnails,
// DCT method 1 and half-size raw decoding. A size below 1 restores the defaults and returns false.
// Otherwise the result tells whether the size fits within RawMaxWidth × RawMaxHeight.
bool TIOParams::SetPreviewSettings(int width, int height, bool preferSpeed) {
  const TImParamDefaults& d = TImGlobalSettings::Instance().ParamDefaults;
  if (width < 1 || height < 1) {
    JpegScale = d.JpegScale;
    JpegDCTMethod = d.JpegDCTMethod;
    JpegGetExifThumbnail = false;
    RawGetEmbeddedThumbnail = false;
    RawHalfSize = d.RawHalfSize;
    SysCodecTargetWidth = SysCodecTargetHeight = 0;
    return false;
  }
  Width = width;
  Height = height;
  JpegScale = 0;
  // Example: 100 × 100 with preferSpeed takes the EXIF thumbnail (at most 120 a side) and the raw
  // embedded one (at most 150 × 100). 130 × 100 takes only the raw one, and width + height = 200,
  // below 500, picks DCT method 1.
  JpegGetExifThumbnail = preferSpeed && width <= 120 && height <= 120;
  RawGetEmbeddedThumbnail = preferSpeed && width <= 150 && height <= 100;
  JpegDCTMethod = width + height < 500 ? 1 : d.JpegDCTMethod;
  RawHalfSize = width <= 1400 && height <= 1400;
  SysCodecTargetWidth = width;
  SysCodecTargetHeight = height;
  // With the default 800 × 800 limits, 800 × 600 returns true and 1000 × 600 returns false.
  return width <= d.RawMaxWidth && height <= d.RawMaxHeight;
}

// ---- parameter streams --------------------------------------------------------------------------
//
// Layout: the 10 bytes "QVIOPARAMS", a version byte, then records (u16 name length, name, u8 type,
// u32 payload length, payload) up to a record with an empty name. Integers are little-endian.
// Loading reads every record first and then sets the fields it knows; unknown records are skipped,
// so streams of a later version still load.

namespace {

// The magic has no terminating zero: exactly ten bytes are written and compared.
constexpr char kMagic[10] = {'Q', 'V', 'I', 'O', 'P', 'A', 'R', 'A', 'M', 'S'};
// Loading accepts any version from 1 up and skips records it does not know by name.
constexpr uint8_t kVersion = 1;

[[noreturn]] void InvalidStream() {
  throw EImException(
      "Invalid TIOParams stream. You cannot use TIOParams.LoadFromStream or LoadFromFile to load "
      "parameters from image files.");
}

// These tags are written into the stream, so their values must not change; a new kind goes at the
// end.
enum Kind : uint8_t {
  kInt = 1,
  kBool,
  kReal,
  kText,
  kBytes,
  kInts,
  kReals,
  kTexts,
  kColor,
  kColors,
  kMarkers,
  kIptc,
  kDate,
  kIconSizes,
  kDictionary,
  kBitmap,
  kProfile,
};

// Builds one payload.
class Encoder {
 public:
  // Every integer is written little-endian, one byte at a time, whatever the host's byte order.
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I64(int64_t v) {
    for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  }
  // A double travels as its bit pattern, so every value comes back exactly.
  void Real(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    I64(static_cast<int64_t>(bits));
  }
  void Blob(const void* data, size_t size) {
    U32(static_cast<uint32_t>(size));
    out_.append(static_cast<const char*>(data), size);
  }
  void Text(const std::string& s) { Blob(s.data(), s.size()); }
  std::string& Out() { return out_; }

 private:
  std::string out_;
};

// Reads one payload; every read is checked against the payload's end.
class Decoder {
 public:
  explicit Decoder(const std::string& in) : in_(in) {}
  bool Ok() const { return ok_; }
  // After the first overrun, every read returns 0 and ok_ stays false, so a caller may read a
  // whole structure and check Ok() once.
  uint8_t U8() {
    if (pos_ + 1 > in_.size()) return Bad();
    return static_cast<uint8_t>(in_[pos_++]);
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
    return v;
  }
  int64_t I64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(U8()) << (8 * i);
    return static_cast<int64_t>(v);
  }
  double Real() {
    const uint64_t bits = static_cast<uint64_t>(I64());
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  std::string Text() {
    const uint32_t n = U32();
    // Compared as n against the bytes left, not pos_ + n against the size, so that a huge n cannot
    // overflow.
    if (!ok_ || n > in_.size() - pos_) return Bad(), std::string();
    std::string s = in_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  TIOBytes Bytes() {
    const std::string s = Text();
    return TIOBytes(s.begin(), s.end());
  }
  // A count of items, each at least `minItemSize` bytes: refused when the payload cannot hold it.
  uint32_t Count(size_t minItemSize) {
    const uint32_t n = U32();
    // Multiplied in 64 bits so that 0xFFFFFFFF × 8 cannot wrap. A count of 1000 items of at least
    // 8 bytes needs 8000 bytes left.
    if (!ok_ || static_cast<uint64_t>(n) * minItemSize > in_.size() - pos_) return Bad();
    return n;
  }
  // The next `n` bytes, or nullptr when the payload ends before.
  const char* Raw(size_t n) {
    if (!ok_ || n > in_.size() - pos_) return Bad(), nullptr;
    const char* p = in_.data() + pos_;
    pos_ += n;
    return p;
  }
  // Moving to the end makes every later read fail as well.
  uint8_t Bad() {
    ok_ = false;
    pos_ = in_.size();
    return 0;
  }

 private:
  // Only a reference: the payload string must outlive the Decoder.
  const std::string& in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// int fields are stored as 64 bits, and values outside the int range stop at its limits instead of
// wrapping.
int ClampInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Encoding and decoding of each field type.
void Put(Encoder& e, int v) {
  e.I64(v);
}
void Put(Encoder& e, bool v) {
  e.U8(v ? 1 : 0);
}
void Put(Encoder& e, double v) {
  e.Real(v);
}
void Put(Encoder& e, const std::string& v) {
  e.Text(v);
}
void Put(Encoder& e, const TIOBytes& v) {
  e.Blob(v.data(), v.size());
}
// Colours go in blue, green, red order.
void Put(Encoder& e, const TRGB& v) {
  e.U8(v.b);
  e.U8(v.g);
  e.U8(v.r);
}
void Put(Encoder& e, const TImDateTime& v) {
  for (int x : {v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second}) e.I64(x);
}
template <class T, size_t N>
void Put(Encoder& e, const std::array<T, N>& v) {
  // Fixed arrays carry their length, so a reader with another size rejects the record.
  e.U32(N);
  for (const T& x : v) Put(e, x);
}
void Put(Encoder& e, const TImIconSize& v) {
  e.I64(v.Width);
  e.I64(v.Height);
}
template <class T>
void Put(Encoder& e, const std::vector<T>& v) {
  e.U32(static_cast<uint32_t>(v.size()));
  for (const T& x : v) Put(e, x);
}
void Put(Encoder& e, const TImIptcItem& v) {
  e.I64(v.Record);
  e.I64(v.Dataset);
  Put(e, v.Data);
}

void Get(Decoder& d, int& v) {
  v = ClampInt(d.I64());
}
void Get(Decoder& d, bool& v) {
  v = d.U8() != 0;
}
void Get(Decoder& d, double& v) {
  v = d.Real();
}
void Get(Decoder& d, std::string& v) {
  v = d.Text();
}
void Get(Decoder& d, TIOBytes& v) {
  v = d.Bytes();
}
void Get(Decoder& d, TRGB& v) {
  v.b = d.U8();
  v.g = d.U8();
  v.r = d.U8();
}
void Get(Decoder& d, TImDateTime& v) {
  for (int* x : {&v.Year, &v.Month, &v.Day, &v.Hour, &v.Minute, &v.Second}) *x = ClampInt(d.I64());
}
void Get(Decoder& d, TImIconSize& v) {
  v.Width = ClampInt(d.I64());
  v.Height = ClampInt(d.I64());
}
void Get(Decoder& d, TImIptcItem& v) {
  v.Record = ClampInt(d.I64());
  v.Dataset = ClampInt(d.I64());
  v.Data = d.Bytes();
}
template <class T, size_t N>
void Get(Decoder& d, std::array<T, N>& v) {
  if (d.U32() != N) {
    d.Bad();  // another length: the field keeps its value
    return;
  }
  for (T& x : v) Get(d, x);
}
template <class T>
void Get(Decoder& d, std::vector<T>& v) {
  // Count(1) takes one byte as the smallest element, which bounds n by the size of the payload.
  const uint32_t n = d.Count(1);
  v.clear();
  // When a read fails partway, the vector holds the items read so far plus one default item.
  // Loader then throws the decoded copy away, so the field keeps its value.
  for (uint32_t i = 0; i < n && d.Ok(); ++i) {
    T x{};
    Get(d, x);
    v.push_back(std::move(x));
  }
}
void Put(Encoder& e, const TImJpegMarker& v) {
  e.U8(v.Code);
  Put(e, v.Data);
}
void Get(Decoder& d, TImJpegMarker& v) {
  v.Code = d.U8();
  v.Data = d.Bytes();
}

// Type tags so that a record of another type is not read into a field.
template <class T>
constexpr uint8_t KindOf(const T&) {
  // Kinds that share a tag, such as TIOInt2 and TIOInt4, are told apart by the length check of the
  // array Get.
  if constexpr (std::is_same_v<T, int>) return kInt;
  if constexpr (std::is_same_v<T, bool>) return kBool;
  if constexpr (std::is_same_v<T, double>) return kReal;
  if constexpr (std::is_same_v<T, std::string>) return kText;
  if constexpr (std::is_same_v<T, TIOBytes>) return kBytes;
  if constexpr (std::is_same_v<T, TRGB>) return kColor;
  if constexpr (std::is_same_v<T, TImDateTime>) return kDate;
  if constexpr (std::is_same_v<T, TIOIconSizes>) return kIconSizes;
  if constexpr (std::is_same_v<T, TIOReal2> || std::is_same_v<T, TIOReal3> ||
                std::is_same_v<T, TIOReal6>) {
    return kReals;
  }
  if constexpr (std::is_same_v<T, TIOInt2> || std::is_same_v<T, TIOInt4> ||
                std::is_same_v<T, TIOIconBitCounts> || std::is_same_v<T, std::vector<int>>) {
    return kInts;
  }
  if constexpr (std::is_same_v<T, TIOStrings>) return kTexts;
  if constexpr (std::is_same_v<T, std::vector<TRGB>>) return kColors;
  if constexpr (std::is_same_v<T, std::vector<TImIptcItem>>) return kIptc;
  if constexpr (std::is_same_v<T, std::vector<TImJpegMarker>>) return kMarkers;
  return 0;
}

// Record layout: the name length as u16 little-endian, the name, the kind byte, the payload length
// as u32, then the payload.
void WriteRecord(std::ostream& out, const std::string& name, uint8_t kind,
                 const std::string& payload) {
  Encoder head;
  // The name length is written as its low byte, then its high byte.
  head.U8(static_cast<uint8_t>(name.size()));
  head.U8(static_cast<uint8_t>(name.size() >> 8));
  head.Out() += name;
  head.U8(kind);
  head.U32(static_cast<uint32_t>(payload.size()));
  out.write(head.Out().data(), static_cast<std::streamsize>(head.Out().size()));
  out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
}

struct Record {
  uint8_t kind;
  std::string payload;
};

// Reads exactly `n` bytes in pieces, so that a length claimed by a damaged stream cannot make us
// allocate more than the stream holds.
bool ReadExactly(std::istream& in, size_t n, std::string& out) {
  out.clear();
  // A 64 KiB buffer on the stack; out grows only as bytes actually arrive.
  char chunk[65536];
  while (n > 0) {
    const size_t piece = std::min(n, sizeof chunk);
    in.read(chunk, static_cast<std::streamsize>(piece));
    // A short read means the stream ended early, and the caller treats that as a damaged stream.
    if (static_cast<size_t>(in.gcount()) != piece) return false;
    out.append(chunk, piece);
    n -= piece;
  }
  return true;
}

// Visitor for VisitFields: each field is encoded and written as a record named after the field.
struct Saver {
  std::ostream& out;
  template <class T>
  void operator()(const char* name, const T& value) {
    Encoder e;
    Put(e, value);
    WriteRecord(out, name, KindOf(value), e.Out());
  }
};

// Visitor for VisitFields: a field changes only when a record with its name and its tag decodes in
// full; otherwise it keeps the default set before.
struct Loader {
  const std::map<std::string, Record>& records;
  template <class T>
  void operator()(const char* name, T& value) {
    auto it = records.find(name);
    if (it == records.end() || it->second.kind != KindOf(value)) return;
    Decoder d(it->second.payload);
    // Decoded into a copy of the current value, so a partial decode never leaves the field
    // half-written.
    T decoded = value;
    Get(d, decoded);
    if (d.Ok()) value = std::move(decoded);
  }
};

// Writes the width, height, format byte and palette, then the rows.
void PutBitmap(Encoder& e, const TImBitmap& b) {
  e.I64(b.Width());
  e.I64(b.Height());
  e.U8(b.PixelFormat());
  Put(e, std::vector<TRGB>(b.Palette(), b.Palette() + b.PaletteLength()));
  // Rows padded to 32 bits whatever the bitmap's own alignment.
  const size_t rowLen = static_cast<size_t>(RowLength(b.Width(), b.BitCount(), 32));
  // At most the bitmap's own row length is copied, and the rest of each padded row is zeros. For
  // example, 10 pixels at 24 bits take 30 bytes and are padded to 32.
  const size_t copied = std::min(rowLen, static_cast<size_t>(b.RowLen()));
  for (int y = 0; y < b.Height(); ++y) {
    e.Out().append(reinterpret_cast<const char*>(b.Scanline(y)), copied);
    e.Out().append(rowLen - copied, '\0');
  }
}

bool GetBitmap(Decoder& d, const std::string& payload, TImBitmap& b) {
  const int64_t width = d.I64(), height = d.I64();
  const auto format = static_cast<TImPixelFormat>(d.U8());
  std::vector<TRGB> palette;
  Get(d, palette);
  // The format must be a known one and not imNone.
  if (!d.Ok() || format == imNone || format >= kPixelFormatCount) return false;
  const int64_t rowLen = RowLength(width, PixelFormatBitCount(format), 32);
  // The rows must be in the payload before anything is allocated.
  if (width <= 0 || height <= 0 || rowLen <= 0 ||
      rowLen > static_cast<int64_t>(payload.size()) / height) {
    return false;
  }
  // The division test above keeps rowLen × height within the payload without any multiplication
  // that could overflow: height 1000 with a 2000-byte payload allows rows of at most 2 bytes. Raw
  // still checks against the bytes left after the header.
  const char* rows = d.Raw(static_cast<size_t>(rowLen * height));
  if (rows == nullptr) return false;
  // If the allocation is refused, no thumbnail is kept.
  if (!b.Allocate(static_cast<int>(width), static_cast<int>(height), format)) return false;
  for (int y = 0; y < b.Height(); ++y) {
    std::memcpy(b.Scanline(y), rows + static_cast<size_t>(rowLen) * y, static_cast<size_t>(rowLen));
  }
  // Only as many palette entries as were stored are set.
  for (size_t i = 0; i < palette.size(); ++i) b.SetPaletteEntry(static_cast<int>(i), palette[i]);
  return true;
}

}  // namespace

// One visitor over every stored field, in a fixed order: Saver writes them and Loader reads them,
// so a field added to a group macro joins the stream too.
template <class V>
void TIOParams::VisitFields(V& v) {
// #name turns each field's name into its record name, so renaming a field leaves records saved
// under the old name unread.
#define QV_IOPARAMS_VISIT(type, name, def) v(#name, name);
  QV_IOPARAMS_GENERAL(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_EXIF(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_IPTC(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_ANNOTATIONS(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_DICOM(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_TIFF(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_GIF(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_JPEG(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_J2000(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_BMP(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_ICON(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_PCX(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_PNG(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_TGA(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_PS(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_PDF(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_PSD(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_PXM(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_OTHER(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_WEBP(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_HEIF(QV_IOPARAMS_VISIT)
  QV_IOPARAMS_JXL(QV_IOPARAMS_VISIT)
#undef QV_IOPARAMS_VISIT
  v("PageIndex", pageIndex_);
  v("ImageCount", imageCount_);
  v("DpiX", dpiX_);
  v("DpiY", dpiY_);
  v("ExifXResolution", exifXResolution_);
  v("ExifYResolution", exifYResolution_);
  // JpegMarkers is visited here by name, next to the private fields.
  v("JpegMarkers", JpegMarkers);
}

void TIOParams::SaveToStream(std::ostream& out) const {
  out.write(kMagic, sizeof kMagic);
  out.put(static_cast<char>(kVersion));
  Saver saver{out};
  // VisitFields is non-const because Loader writes through it; Saver only reads, so the const_cast
  // changes nothing.
  const_cast<TIOParams*>(this)->VisitFields(saver);

  // The dictionary, XMP, profiles and thumbnail use tags that KindOf does not give, so they are
  // written here by hand.
  Encoder dict;
  dict.U32(static_cast<uint32_t>(Dict.size()));
  for (const auto& [key, value] : Dict) {
    dict.Text(key);
    dict.Text(value);
  }
  WriteRecord(out, "Dict", kDictionary, dict.Out());
  // The private xmp_ text is written as a kText record; on loading it goes through SetXmp, so the
  // "XMP" entry of Dict follows it.
  WriteRecord(out, "Xmp", kText, [&] {
    Encoder e;
    e.Text(xmp_);
    return e.Out();
  }());
  const std::pair<const char*, const TImICC*> profiles[] = {
      {"InputICCProfile", &InputICCProfile},
      {"OutputICCProfile", &OutputICCProfile},
      {"DefaultICCProfile", &DefaultICCProfile}};
  for (const auto& [name, profile] : profiles) {
    Encoder e;
    Put(e, profile->Raw());
    WriteRecord(out, name, kProfile, e.Out());
  }
  // A missing or empty thumbnail writes no record; loading then keeps none, because
  // SetDefaultParams has already cleared it.
  if (ExifThumbnail && !ExifThumbnail->IsEmpty()) {
    Encoder e;
    PutBitmap(e, *ExifThumbnail);
    WriteRecord(out, "ExifThumbnail", kBitmap, e.Out());
  }
  // A zero name length ends the stream.
  const char end[2] = {0, 0};
  out.write(end, 2);
  // The stream's failbit stays set after any failed write, so a single check at the end covers
  // every write.
  if (!out) throw EImException("Cannot write the parameters");
}

void TIOParams::LoadFromStream(std::istream& in) {
  char magic[sizeof kMagic + 1];
  in.read(magic, sizeof magic);
  if (in.gcount() != static_cast<std::streamsize>(sizeof magic) ||
      std::memcmp(magic, kMagic, sizeof kMagic) != 0 || static_cast<uint8_t>(magic[10]) < 1) {
    InvalidStream();
  }
  std::map<std::string, Record> records;
  for (;;) {
    std::string head;
    if (!ReadExactly(in, 2, head)) InvalidStream();
    const size_t nameLength = static_cast<uint8_t>(head[0]) | (static_cast<uint8_t>(head[1]) << 8);
    if (nameLength == 0) break;
    std::string name, rest, payload;
    if (!ReadExactly(in, nameLength, name) || !ReadExactly(in, 5, rest)) InvalidStream();
    const uint32_t length = static_cast<uint8_t>(rest[1]) | (static_cast<uint8_t>(rest[2]) << 8) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(rest[3])) << 16) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(rest[4])) << 24);
    // ReadExactly grows the payload only as data arrives, so a large claimed length on a short
    // stream fails without a large allocation.
    if (!ReadExactly(in, length, payload)) InvalidStream();
    // A name that comes twice replaces the earlier record, so the last one wins.
    records[name] = Record{static_cast<uint8_t>(rest[0]), std::move(payload)};
  }

  // The defaults are set only after the whole stream has been read, so a damaged stream throws
  // before any field changes.
  SetDefaultParams();
  Loader loader{records};
  VisitFields(loader);
  if (auto it = records.find("Dict"); it != records.end() && it->second.kind == kDictionary) {
    Decoder d(it->second.payload);
    // Count(8): each entry holds two texts, each with a length of at least 4 bytes.
    const uint32_t n = d.Count(8);
    for (uint32_t i = 0; i < n && d.Ok(); ++i) {
      std::string key = d.Text();
      std::string value = d.Text();
      // A pair is stored only when both of its texts decoded.
      if (d.Ok()) Dict[key] = value;
    }
  }
  if (auto it = records.find("Xmp"); it != records.end() && it->second.kind == kText) {
    Decoder d(it->second.payload);
    std::string xmp = d.Text();
    if (d.Ok()) SetXmp(xmp);
  }
  const std::pair<const char*, TImICC*> profiles[] = {{"InputICCProfile", &InputICCProfile},
                                                      {"OutputICCProfile", &OutputICCProfile},
                                                      {"DefaultICCProfile", &DefaultICCProfile}};
  for (const auto& [name, profile] : profiles) {
    auto it = records.find(name);
    if (it == records.end() || it->second.kind != kProfile) continue;
    Decoder d(it->second.payload);
    const TIOBytes raw = d.Bytes();
    // A profile with a record is cleared even when its bytes are empty or fail to load; profiles
    // without a record keep their defaults, sRGB for the default profile.
    profile->Clear();
    if (d.Ok() && !raw.empty()) profile->LoadFromBuffer(raw.data(), raw.size());
  }
  if (auto it = records.find("ExifThumbnail"); it != records.end() && it->second.kind == kBitmap) {
    Decoder d(it->second.payload);
    auto thumbnail = std::make_unique<TImBitmap>();
    // The thumbnail is replaced only when the bitmap decoded in full.
    if (GetBitmap(d, it->second.payload, *thumbnail)) ExifThumbnail = std::move(thumbnail);
  }
}

void TIOParams::SaveToFile(const std::string& fileName) const {
  // trunc: any existing file is overwritten from its start.
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) throw EImException("Cannot create file \"" + fileName + "\"");
  SaveToStream(out);
}

void TIOParams::LoadFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EImException("Cannot open file \"" + fileName + "\"");
  LoadFromStream(in);
}
