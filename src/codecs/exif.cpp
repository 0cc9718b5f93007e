/*
 * Converts between the EXIF fields of TIOParams and TIFF directories. Tables tie each tag to its
 * directory, its TIOParams member and its TIFF type, so one table-driven reader and one writer can
 * walk them directory by directory. ParseExif checks the six-byte header, reads IFD 0 and the
 * EXIF, interoperability and GPS sub-directories, and can also decode the JPEG thumbnail of IFD 1.
 * BuildExif goes the other way: AddExifFields fills IFD 0 and its sub-directories, and the result
 * is written little-endian, with an optional thumbnail directory linked after IFD 0. Throughout,
 * -1 marks an absent number and an empty string an absent text.
 */
#include "codecs/exif.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/jpeg.h"
#include "codecs/tiff_ifd.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/orientation.h"

namespace qv::exif {

namespace {

// Tags of the structure itself.
constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagGpsIfd = 34853;
constexpr uint16_t kTagInteropIfd = 40965;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagXResolution = 282;
constexpr uint16_t kTagYResolution = 283;
constexpr uint16_t kTagResolutionUnit = 296;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagJpegOffset = 513;
constexpr uint16_t kTagJpegLength = 514;
constexpr uint16_t kTagUserComment = 37510;
constexpr uint16_t kTagMakerNote = 37500;
constexpr uint16_t kTagIsoSpeed = 34855;
constexpr uint16_t kTagSubjectArea = 37396;
constexpr uint16_t kTagSubjectLocation = 41492;
// GPS tags are numbered within the GPS directory, where the version tag is 0.
constexpr uint16_t kTagGpsVersion = 0;
constexpr uint16_t kTagGpsProcessingMethod = 27;
constexpr uint16_t kTagGpsAreaInformation = 28;

// The directory a field lives in.
enum Dir : uint8_t { kIfd0, kExifDir, kGpsDir, kInteropDir };

// Texts: ASCII, or UNDEFINED for the four-character versions.
struct TextTag {
  Dir dir;
  uint16_t tag;
  // A pointer to member, so one loop can read or write any row's field as p.*field.
  std::string TIOParams::*field;
  // kTiffUndefined rows are written as the text's bytes through AddBytes, the others through
  // AddString.
  TImTiffType type;
};
// The same number can occur in two directories (1 is both the interoperability index and the GPS
// latitude reference), so `dir` must be checked along with `tag`.
const TextTag kTexts[] = {
    {kIfd0, 270, &TIOParams::ExifImageDescription, kTiffAscii},
    {kIfd0, 271, &TIOParams::ExifMake, kTiffAscii},
    {kIfd0, 272, &TIOParams::ExifModel, kTiffAscii},
    {kIfd0, 305, &TIOParams::ExifSoftware, kTiffAscii},
    {kIfd0, 306, &TIOParams::ExifDateTime, kTiffAscii},
    {kIfd0, 315, &TIOParams::ExifArtist, kTiffAscii},
    {kIfd0, 33432, &TIOParams::ExifCopyright, kTiffAscii},
    {kExifDir, 36864, &TIOParams::ExifVersion, kTiffUndefined},
    {kExifDir, 36867, &TIOParams::ExifDateTimeOriginal, kTiffAscii},
    {kExifDir, 36868, &TIOParams::ExifDateTimeDigitized, kTiffAscii},
    {kExifDir, 37520, &TIOParams::ExifSubsecTime, kTiffAscii},
    {kExifDir, 37521, &TIOParams::ExifSubsecTimeOriginal, kTiffAscii},
    {kExifDir, 37522, &TIOParams::ExifSubsecTimeDigitized, kTiffAscii},
    {kExifDir, 40960, &TIOParams::ExifFlashPixVersion, kTiffUndefined},
    {kExifDir, 40964, &TIOParams::ExifRelatedSoundFile, kTiffAscii},
    {kExifDir, 42016, &TIOParams::ExifImageUniqueID, kTiffAscii},
    {kExifDir, 42032, &TIOParams::ExifCameraOwnerName, kTiffAscii},
    {kExifDir, 42033, &TIOParams::ExifBodySerialNumber, kTiffAscii},
    {kExifDir, 42035, &TIOParams::ExifLensMake, kTiffAscii},
    {kExifDir, 42036, &TIOParams::ExifLensModel, kTiffAscii},
    {kExifDir, 42037, &TIOParams::ExifLensSerialNumber, kTiffAscii},
    {kInteropDir, 1, &TIOParams::ExifInteropIndex, kTiffAscii},
    {kInteropDir, 2, &TIOParams::ExifInteropVersion, kTiffUndefined},
    {kGpsDir, 1, &TIOParams::GpsLatitudeRef, kTiffAscii},
    {kGpsDir, 3, &TIOParams::GpsLongitudeRef, kTiffAscii},
    {kGpsDir, 8, &TIOParams::GpsSatellites, kTiffAscii},
    {kGpsDir, 9, &TIOParams::GpsStatus, kTiffAscii},
    {kGpsDir, 10, &TIOParams::GpsMeasureMode, kTiffAscii},
    {kGpsDir, 12, &TIOParams::GpsSpeedRef, kTiffAscii},
    {kGpsDir, 14, &TIOParams::GpsTrackRef, kTiffAscii},
    {kGpsDir, 16, &TIOParams::GpsImgDirectionRef, kTiffAscii},
    {kGpsDir, 18, &TIOParams::GpsMapDatum, kTiffAscii},
    {kGpsDir, 19, &TIOParams::GpsDestLatitudeRef, kTiffAscii},
    {kGpsDir, 21, &TIOParams::GpsDestLongitudeRef, kTiffAscii},
    {kGpsDir, 23, &TIOParams::GpsDestBearingRef, kTiffAscii},
    {kGpsDir, 25, &TIOParams::GpsDestDistanceRef, kTiffAscii},
    {kGpsDir, 29, &TIOParams::GpsDateStamp, kTiffAscii},
};

// The Windows XP texts (UCS-2 in BYTE entries).
struct WideTag {
  uint16_t tag;
  std::string TIOParams::*field;
};
// These are IFD 0 tags only; they are read with ReadUcs2 and written with AddUcs2.
const WideTag kWideTexts[] = {
    {40091, &TIOParams::ExifXPTitle},   {40092, &TIOParams::ExifXPComment},
    {40093, &TIOParams::ExifXPAuthor},  {40094, &TIOParams::ExifXPKeywords},
    {40095, &TIOParams::ExifXPSubject},
};

// Whole numbers; -1 means absent.
struct IntTag {
  Dir dir;
  uint16_t tag;
  int TIOParams::*field;
  TImTiffType type;
};
const IntTag kInts[] = {
    {kIfd0, 18246, &TIOParams::ExifRating, kTiffShort},
    {kIfd0, 531, &TIOParams::ExifYCbCrPositioning, kTiffShort},
    {kExifDir, 34850, &TIOParams::ExifExposureProgram, kTiffShort},
    {kExifDir, 37383, &TIOParams::ExifMeteringMode, kTiffShort},
    {kExifDir, 37384, &TIOParams::ExifLightSource, kTiffShort},
    {kExifDir, 37385, &TIOParams::ExifFlash, kTiffShort},
    {kExifDir, 40961, &TIOParams::ExifColorSpace, kTiffShort},
    {kExifDir, 40962, &TIOParams::ExifPixelXDimension, kTiffLong},
    {kExifDir, 40963, &TIOParams::ExifPixelYDimension, kTiffLong},
    {kExifDir, 41488, &TIOParams::ExifFocalPlaneResolutionUnit, kTiffShort},
    {kExifDir, 41495, &TIOParams::ExifSensingMethod, kTiffShort},
    {kExifDir, 41728, &TIOParams::ExifFileSource, kTiffUndefined},
    {kExifDir, 41729, &TIOParams::ExifSceneType, kTiffUndefined},
    {kExifDir, 41986, &TIOParams::ExifExposureMode, kTiffShort},
    {kExifDir, 41987, &TIOParams::ExifWhiteBalance, kTiffShort},
    {kExifDir, 41989, &TIOParams::ExifFocalLengthIn35mmFilm, kTiffShort},
    {kExifDir, 41990, &TIOParams::ExifSceneCaptureType, kTiffShort},
    {kExifDir, 41991, &TIOParams::ExifGainControl, kTiffShort},
    {kExifDir, 41992, &TIOParams::ExifContrast, kTiffShort},
    {kExifDir, 41993, &TIOParams::ExifSaturation, kTiffShort},
    {kExifDir, 41994, &TIOParams::ExifSharpness, kTiffShort},
    {kExifDir, 41996, &TIOParams::ExifSubjectDistanceRange, kTiffShort},
    {kGpsDir, 5, &TIOParams::GpsAltitudeRef, kTiffByte},
    {kGpsDir, 30, &TIOParams::GpsDifferential, kTiffShort},
};

// Real numbers written as (signed) rationals; -1 means absent.
struct RealTag {
  Dir dir;
  uint16_t tag;
  double TIOParams::*field;
  // Selects SRATIONAL on writing, and lets a -1 in a signed EXIF-directory field count as a real
  // value.
  bool isSigned;
};
const RealTag kReals[] = {
    {kExifDir, 33434, &TIOParams::ExifExposureTime, false},
    {kExifDir, 33437, &TIOParams::ExifFNumber, false},
    {kExifDir, 37122, &TIOParams::ExifCompressedBitsPerPixel, false},
    {kExifDir, 37377, &TIOParams::ExifShutterSpeedValue, true},
    {kExifDir, 37378, &TIOParams::ExifApertureValue, false},
    {kExifDir, 37379, &TIOParams::ExifBrightnessValue, true},
    {kExifDir, 37380, &TIOParams::ExifExposureBiasValue, true},
    {kExifDir, 37381, &TIOParams::ExifMaxApertureValue, false},
    {kExifDir, 37382, &TIOParams::ExifSubjectDistance, false},
    {kExifDir, 37386, &TIOParams::ExifFocalLength, false},
    {kExifDir, 41486, &TIOParams::ExifFocalPlaneXResolution, false},
    {kExifDir, 41487, &TIOParams::ExifFocalPlaneYResolution, false},
    {kExifDir, 41493, &TIOParams::ExifExposureIndex, false},
    {kExifDir, 41988, &TIOParams::ExifDigitalZoomRatio, false},
    {kExifDir, 42240, &TIOParams::ExifGamma, false},
    {kGpsDir, 6, &TIOParams::GpsAltitude, false},
    {kGpsDir, 11, &TIOParams::GpsDOP, false},
    {kGpsDir, 13, &TIOParams::GpsSpeed, false},
    {kGpsDir, 15, &TIOParams::GpsTrack, false},
    {kGpsDir, 17, &TIOParams::GpsImgDirection, false},
    {kGpsDir, 24, &TIOParams::GpsDestBearing, false},
    {kGpsDir, 26, &TIOParams::GpsDestDistance, false},
    {kGpsDir, 31, &TIOParams::GpsHPositioningError, false},
};

// GPS triples (degrees, minutes, seconds; hours, minutes, seconds): written when the first is set.
struct TripleTag {
  uint16_t tag;
  double TIOParams::*first;
  double TIOParams::*second;
  double TIOParams::*third;
};
// Each row writes three rationals into the GPS directory when its first member is set.
const TripleTag kTriples[] = {
    {2, &TIOParams::GpsLatitudeDegrees, &TIOParams::GpsLatitudeMinutes,
     &TIOParams::GpsLatitudeSeconds},
    {4, &TIOParams::GpsLongitudeDegrees, &TIOParams::GpsLongitudeMinutes,
     &TIOParams::GpsLongitudeSeconds},
    {7, &TIOParams::GpsTimeStampHour, &TIOParams::GpsTimeStampMinute,
     &TIOParams::GpsTimeStampSecond},
    {20, &TIOParams::GpsDestLatitudeDegrees, &TIOParams::GpsDestLatitudeMinutes,
     &TIOParams::GpsDestLatitudeSeconds},
    {22, &TIOParams::GpsDestLongitudeDegrees, &TIOParams::GpsDestLongitudeMinutes,
     &TIOParams::GpsDestLongitudeSeconds},
};

// Rational arrays of IFD 0 (white point, primaries, YCbCr coefficients, reference black/white).
template <size_t N>
struct ArrayTag {
  uint16_t tag;
  std::array<double, N> TIOParams::*field;
};
// One constant per array, because their element counts differ.
const ArrayTag<2> kWhitePoint = {318, &TIOParams::ExifWhitePoint};
const ArrayTag<6> kPrimaries = {319, &TIOParams::ExifPrimaryChromaticities};
const ArrayTag<3> kYCbCrCoefficients = {529, &TIOParams::ExifYCbCrCoefficients};
const ArrayTag<6> kReferenceBlackWhite = {532, &TIOParams::ExifReferenceBlackWhite};

template <size_t N>
void ReadArray(const TImTIFFIFDReader& ifd, const ArrayTag<N>& a, TIOParams& params) {
  const std::vector<double> values = ifd.ReadReals(a.tag);
  // Fewer than N stored values leave the member as it was; values past N are ignored.
  if (values.size() < N) return;
  std::copy_n(values.begin(), N, (params.*a.field).begin());
}

template <size_t N>
void WriteArray(TImTIFFIFDWriter& ifd, const ArrayTag<N>& a, const TIOParams& params) {
  const std::array<double, N>& values = params.*a.field;
  // A single -1 element marks the whole array as absent, so a partly filled array is not written.
  if (std::any_of(values.begin(), values.end(), [](double v) { return v == -1; })) return;
  ifd.AddRationals(a.tag, std::vector<double>(values.begin(), values.end()));
}

// Text with an 8-byte character code in front (user comment, GPS processing method and area).
void ReadCodedText(const TImTIFFIFDReader& ifd, uint16_t tag, std::string* text,
                   std::string* code) {
  std::vector<uint8_t> raw;
  // Fewer than 8 bytes cannot hold the character code, so both outputs stay unchanged.
  if (!ifd.ReadRawBytes(tag, raw) || raw.size() < 8) return;
  std::string c(raw.begin(), raw.begin() + 8);
  // The code is cut at its first NUL and its trailing spaces are dropped, so "ASCII\0\0\0" becomes
  // "ASCII".
  c.resize(std::min(c.find('\0'), c.size()));
  while (!c.empty() && c.back() == ' ') c.pop_back();
  if (c == "UNICODE") {
    std::vector<uint16_t> units;
    // 16-bit units are read in the directory's byte order and reading stops at a NUL unit; an odd
    // last byte is dropped. For example, little-endian bytes 0x41 0x00 give unit 0x0041.
    for (size_t k = 8; k + 1 < raw.size(); k += 2) {
      const auto unit = static_cast<uint16_t>(ifd.LittleEndian() ? raw[k] | raw[k + 1] << 8
                                                                 : raw[k + 1] | raw[k] << 8);
      if (unit == 0) break;
      units.push_back(unit);
    }
    *text = qv::Utf16ToUtf8(units);
  } else {
    // Any other code, including an empty one, is taken as bytes up to the first NUL.
    std::string t(raw.begin() + 8, raw.end());
    t.resize(std::min(t.find('\0'), t.size()));
    *text = t;
  }
  if (code != nullptr) *code = c;
}

std::vector<uint8_t> CodedText(const std::string& text, const std::string& code) {
  // The code occupies 8 bytes padded with NULs, and a longer code is cut to 8.
  std::vector<uint8_t> raw(8, 0);
  std::copy_n(code.begin(), std::min<size_t>(code.size(), 8), raw.begin());
  if (code == "UNICODE") {
    // UNICODE text is stored as little-endian UTF-16 units, which matches the "II" byte order that
    // BuildExif writes.
    for (uint16_t unit : qv::Utf8ToUtf16(text)) {
      raw.push_back(static_cast<uint8_t>(unit));
      raw.push_back(static_cast<uint8_t>(unit >> 8));
    }
  } else {
    // Other texts are copied byte for byte, with no terminator.
    raw.resize(8 + text.size());
    std::copy(text.begin(), text.end(), raw.begin() + 8);
  }
  return raw;
}

// Decides whether AddExifFields writes a GPS directory at all: true as soon as any GPS member is
// set.
bool GpsPresent(const TIOParams& p) {
  for (const TextTag& t : kTexts) {
    if (t.dir == kGpsDir && !(p.*t.field).empty()) return true;
  }
  for (const IntTag& t : kInts) {
    if (t.dir == kGpsDir && p.*t.field != -1) return true;
  }
  for (const RealTag& t : kReals) {
    if (t.dir == kGpsDir && p.*t.field != -1) return true;
  }
  for (const TripleTag& t : kTriples) {
    // A triple counts as set by its first member alone, the same test the writer uses.
    if (p.*t.first != -1) return true;
  }
  return !p.GpsVersionID.empty() || !p.GpsProcessingMethod.empty() || !p.GpsAreaInformation.empty();
}

// Reads the fields of directory `dir` from `ifd`.
void ReadDirectoryFields(const TImTIFFIFDReader& ifd, Dir dir, TIOParams& p) {
  // Only tags present in the directory are assigned; members of missing tags keep the value they
  // had before.
  for (const TextTag& t : kTexts) {
    if (t.dir == dir && ifd.HasTag(t.tag)) p.*t.field = ifd.ReadString(t.tag);
  }
  for (const IntTag& t : kInts) {
    if (t.dir == dir && ifd.HasTag(t.tag)) {
      // The value is clamped to -1 … INT32_MAX, so a stored 5000000000 becomes INT32_MAX.
      p.*t.field = static_cast<int>(std::clamp<int64_t>(ifd.ReadInteger(t.tag, -1), -1, INT32_MAX));
    }
  }
  for (const RealTag& t : kReals) {
    if (t.dir == dir && ifd.HasTag(t.tag)) p.*t.field = ifd.ReadRational(t.tag, -1);
  }
}

// Adds the fields of directory `dir` to `ifd`; `exifTags` filters the EXIF directory's fields.
void WriteDirectoryFields(TImTIFFIFDWriter& ifd, Dir dir, const TIOParams& p) {
  // A row is written only in its own directory. EXIF-directory rows are written only when ExifTags
  // lists them; rows of other directories are written whenever they are set.
  auto wanted = [&](Dir d, uint16_t tag) {
    if (d != dir) return false;
    if (d != kExifDir) return true;
    return std::find(p.ExifTags.begin(), p.ExifTags.end(), tag) != p.ExifTags.end();
  };
  for (const TextTag& t : kTexts) {
    const std::string& text = p.*t.field;
    if (!wanted(t.dir, t.tag) || text.empty()) continue;
    if (t.type == kTiffUndefined) {
      ifd.AddBytes(t.tag, kTiffUndefined, std::vector<uint8_t>(text.begin(), text.end()));
    } else {
      ifd.AddString(t.tag, text);
    }
  }
  for (const IntTag& t : kInts) {
    if (wanted(t.dir, t.tag) && p.*t.field != -1) ifd.AddInteger(t.tag, t.type, p.*t.field);
  }
  for (const RealTag& t : kReals) {
    // A signed value of the EXIF directory that was read (an exposure bias of -1 EV, say) is a
    // value, not the mark of an absent one.
    const bool value = p.*t.field != -1 || (t.dir == kExifDir && t.isSigned);
    if (wanted(t.dir, t.tag) && value) ifd.AddRational(t.tag, p.*t.field, t.isSigned);
  }
}

// The same ExifTags test as `wanted`, used for the EXIF fields that AddExifFields writes by hand.
bool Seen(const TIOParams& p, uint16_t tag) {
  return std::find(p.ExifTags.begin(), p.ExifTags.end(), tag) != p.ExifTags.end();
}

// The JPEG thumbnail of IFD 1, upright.
void ReadThumbnail(TImTIFFIFDReader& ifd, TIOParams& params) {
  // Reset first, so that a failed read leaves no thumbnail from an earlier call.
  params.ExifThumbnail.reset();
  // ParseExif calls this last, after IFD 0 has been read through the same reader.
  if (!ifd.LoadDirectory(1)) return;
  const int64_t offset = ifd.ReadInteger(kTagJpegOffset, 0);
  const int64_t length = ifd.ReadInteger(kTagJpegLength, 0);
  // Offsets count from the TIFF header (BasePosition). The checks subtract instead of add, so the
  // sums cannot overflow; with size 1000 and base 6, offset 900 and length 100 fail because 100 >
  // 94.
  if (offset <= 0 || length <= 0) return;
  const qv::ByteReader& stream = ifd.Stream();
  if (offset > stream.Size() - ifd.BasePosition() ||
      length > stream.Size() - ifd.BasePosition() - offset) {
    return;
  }
  qv::ByteReader data = stream.Sub(ifd.BasePosition() + offset, length);
  auto thumbnail = std::make_unique<TImBitmap>();
  TIOParams thumbParams;
  // Only the pixels are wanted, so metadata reading is off and the side is capped at
  // kMaxThumbnailSide.
  thumbParams.ReadMetadata = false;
  thumbParams.JpegScale = 1;
  qv::Progress progress;
  qv::jpeg::ReadOptions options;
  options.metadata = false;
  options.maxSide = kMaxThumbnailSide;
  // A decoding failure leaves ExifThumbnail empty.
  if (!qv::jpeg::ReadJpegStream(data, *thumbnail, thumbParams, progress, options)) return;
  // Kept as stored: it is written back with the orientation tag that describes it.
  params.ExifThumbnail = std::move(thumbnail);
}

}  // namespace

bool IsExifPayload(const uint8_t* data, std::size_t size) {
  // The payload must begin with the same header that BuildExif writes.
  return size >= kHeaderSize && std::memcmp(data, "Exif\0\0", kHeaderSize) == 0;
}

namespace {

// The image tags of IFD 0 (texts, orientation, resolution, colour tags).
void ReadIfd0Fields(const TImTIFFIFDReader& ifd0, TIOParams& p, Resolution* resolution) {
  // The table rows come first; orientation, resolution, the UCS-2 texts and the arrays are handled
  // outside the tables.
  ReadDirectoryFields(ifd0, kIfd0, p);
  if (ifd0.HasTag(kTagOrientation)) {
    p.ExifOrientation = static_cast<int>(ifd0.ReadInteger(kTagOrientation, 1));
  }
  if (ifd0.HasTag(kTagResolutionUnit)) {
    p.ExifResolutionUnit = static_cast<int>(ifd0.ReadInteger(kTagResolutionUnit, -1));
  }
  // Resolution goes to the caller, not to params, and is -1 where absent. Its unit is
  // ExifResolutionUnit, either just read or as it was before.
  if (resolution != nullptr) {
    resolution->x = ifd0.ReadRational(kTagXResolution, -1);
    resolution->y = ifd0.ReadRational(kTagYResolution, -1);
    resolution->unit = p.ExifResolutionUnit;
  }
  for (const WideTag& t : kWideTexts) {
    if (ifd0.HasTag(t.tag)) p.*t.field = ifd0.ReadUcs2(t.tag);
  }
  ReadArray(ifd0, kWhitePoint, p);
  ReadArray(ifd0, kPrimaries, p);
  ReadArray(ifd0, kYCbCrCoefficients, p);
  ReadArray(ifd0, kReferenceBlackWhite, p);
}

// The GPS directory of IFD 0; false when there is none.
bool ReadGpsFields(const TImTIFFIFDReader& ifd0, TIOParams& p) {
  TImTIFFIFDReader gps;
  if (!ifd0.LoadSubDirectory(kTagGpsIfd, gps)) return false;
  ReadDirectoryFields(gps, kGpsDir, p);
  // A triple with fewer than three values fills only its leading members.
  for (const TripleTag& t : kTriples) {
    const std::vector<double> v = gps.ReadReals(t.tag);
    if (v.size() >= 1) p.*t.first = v[0];
    if (v.size() >= 2) p.*t.second = v[1];
    if (v.size() >= 3) p.*t.third = v[2];
  }
  const std::vector<int64_t> version = gps.ReadIntegers(kTagGpsVersion);
  if (!version.empty()) {
    std::string text;
    for (size_t k = 0; k < version.size() && k < 4; ++k) {
      if (k > 0) text += '.';
      text += std::to_string(version[k]);
    }
    p.GpsVersionID = text;
  }
  // The character codes of these two texts are discarded; on writing they always get "ASCII".
  ReadCodedText(gps, kTagGpsProcessingMethod, &p.GpsProcessingMethod, nullptr);
  ReadCodedText(gps, kTagGpsAreaInformation, &p.GpsAreaInformation, nullptr);
  return true;
}

}  // namespace

void ReadExifFields(const TImTIFFIFDReader& ifd0, TIOParams& params, Resolution* resolution) {
  TIOParams& p = params;
  ReadIfd0Fields(ifd0, p, resolution);
  TImTIFFIFDReader exifDir;
  if (ifd0.LoadSubDirectory(kTagExifIfd, exifDir)) {
    // ExifTags is replaced only when an EXIF directory exists. It then records every tag of that
    // directory, in order, and writing keeps to them.
    p.ExifTags.clear();
    for (int i = 0; i < exifDir.Count(); ++i) p.ExifTags.push_back(exifDir.EntryAt(i).tag);
    ReadDirectoryFields(exifDir, kExifDir, p);
    const std::vector<int64_t> iso = exifDir.ReadIntegers(kTagIsoSpeed);
    // ISO takes up to two values and the subject area up to four; extra values are ignored and
    // missing ones leave the members unchanged.
    for (size_t k = 0; k < std::min<size_t>(iso.size(), 2); ++k) {
      p.ExifISOSpeedRatings[k] = static_cast<int>(std::clamp<int64_t>(iso[k], -1, INT32_MAX));
    }
    const std::vector<int64_t> area = exifDir.ReadIntegers(kTagSubjectArea);
    for (size_t k = 0; k < std::min<size_t>(area.size(), 4); ++k) {
      p.ExifSubjectArea[k] = static_cast<int>(std::clamp<int64_t>(area[k], -1, INT32_MAX));
    }
    const std::vector<int64_t> location = exifDir.ReadIntegers(kTagSubjectLocation);
    if (location.size() >= 2) {
      p.ExifSubjectLocationX = static_cast<int>(std::clamp<int64_t>(location[0], -1, INT32_MAX));
      p.ExifSubjectLocationY = static_cast<int>(std::clamp<int64_t>(location[1], -1, INT32_MAX));
    }
    ReadCodedText(exifDir, kTagUserComment, &p.ExifUserComment, &p.ExifUserCommentCode);
    // The maker note is kept as raw bytes; MakerNoteIsSelfContained later decides whether it can
    // be written back.
    exifDir.ReadRawBytes(kTagMakerNote, p.ExifMakerNote);
    TImTIFFIFDReader interop;
    if (exifDir.LoadSubDirectory(kTagInteropIfd, interop)) {
      ReadDirectoryFields(interop, kInteropDir, p);
    }
  }

  ReadGpsFields(ifd0, p);
  // HasExif is set whenever this runs, even without EXIF or GPS directories, since IFD 0 was read.
  p.HasExif = true;
}

void ReadImageFields(const TImTIFFIFDReader& ifd0, TIOParams& params) {
  ReadIfd0Fields(ifd0, params, nullptr);
  // The EXIF directory is not read here, and HasExif is set only when a GPS directory is found.
  if (ReadGpsFields(ifd0, params)) params.HasExif = true;
}

bool ParseExif(const uint8_t* data, std::size_t size, TIOParams& params, Resolution* resolution,
               bool readThumbnail) {
  if (!IsExifPayload(data, size)) return false;
  // TIFF offsets count from just after the header, so the reader starts there at position 0.
  const qv::ByteReader stream = qv::ByteReader::FromMemory(data + kHeaderSize, size - kHeaderSize);
  TImTIFFIFDReader ifd0;
  // Once IFD 0 loads, the result is true whether or not a thumbnail is found.
  if (!ifd0.ReadHeader(stream, 0) || !ifd0.LoadDirectory(0)) return false;
  ReadExifFields(ifd0, params, resolution);
  if (readThumbnail) ReadThumbnail(ifd0, params);
  return true;
}

// A maker note is copied into a new block only when its layout keeps offsets relative to the note
// itself, so moving it leaves them valid.
bool MakerNoteIsSelfContained(const std::vector<uint8_t>& note) {
  auto startsWith = [&note](std::string_view prefix) {
    return note.size() >= prefix.size() &&
           std::memcmp(note.data(), prefix.data(), prefix.size()) == 0;
  };
  // Nikon type 3: "Nikon", 0, version 2.x, then a TIFF header its offsets count from.
  if (startsWith(std::string_view("Nikon\0\x02", 7)) && note.size() >= 18) {
    // Bytes 10 … 13 must be a TIFF byte-order mark followed by 42 in that order: "II" 42 0 or "MM"
    // 0 42.
    return (note[10] == 'I' && note[11] == 'I' && note[12] == 42 && note[13] == 0) ||
           (note[10] == 'M' && note[11] == 'M' && note[12] == 0 && note[13] == 42);
  }
  // Offsets from the note's own start.
  for (std::string_view prefix :
       {std::string_view("OLYMPUS\0II", 10), std::string_view("OLYMPUS\0MM", 10),
        std::string_view("OM SYSTEM\0", 10), std::string_view("FUJIFILM", 8),
        std::string_view("Apple iOS\0", 10)}) {
    if (startsWith(prefix)) return true;
  }
  // Any other note, an empty one included, counts as not self-contained.
  return false;
}

void AddExifFields(TImTIFFIFDWriter& ifd0, const TIOParams& p, std::string* note) {
  // `note` is cleared first and set only when the maker note is left out.
  if (note != nullptr) note->clear();
  WriteDirectoryFields(ifd0, kIfd0, p);
  // Resolution is written only when nonzero. Orientation (1 when not positive) and unit 2 (inch)
  // are written in every case, whatever ExifResolutionUnit holds.
  if (p.ExifXResolution() != 0) ifd0.AddRational(kTagXResolution, p.ExifXResolution());
  if (p.ExifYResolution() != 0) ifd0.AddRational(kTagYResolution, p.ExifYResolution());
  ifd0.AddInteger(kTagOrientation, kTiffShort, p.ExifOrientation > 0 ? p.ExifOrientation : 1);
  ifd0.AddInteger(kTagResolutionUnit, kTiffShort, 2);
  for (const WideTag& t : kWideTexts) {
    if (!(p.*t.field).empty()) ifd0.AddUcs2(t.tag, p.*t.field);
  }
  WriteArray(ifd0, kWhitePoint, p);
  WriteArray(ifd0, kPrimaries, p);
  WriteArray(ifd0, kYCbCrCoefficients, p);
  WriteArray(ifd0, kReferenceBlackWhite, p);

  // The EXIF directory is added in every case, even when it holds no entries.
  auto exifDir = std::make_unique<TImTIFFIFDWriter>();
  WriteDirectoryFields(*exifDir, kExifDir, p);
  // ISO is written with one or two values; a -1 in the second slot stops it at one.
  if (Seen(p, kTagIsoSpeed) && p.ExifISOSpeedRatings[0] != -1) {
    std::vector<int64_t> iso = {p.ExifISOSpeedRatings[0]};
    if (p.ExifISOSpeedRatings[1] != -1) iso.push_back(p.ExifISOSpeedRatings[1]);
    exifDir->AddIntegers(kTagIsoSpeed, kTiffShort, iso);
  }
  if (Seen(p, kTagSubjectArea)) {
    std::vector<int64_t> area;
    // Subject-area values stop at the first -1 and need at least two; {10, 20, -1, -1} writes two
    // values.
    for (int v : p.ExifSubjectArea) {
      if (v == -1) break;
      area.push_back(v);
    }
    if (area.size() >= 2) exifDir->AddIntegers(kTagSubjectArea, kTiffShort, area);
  }
  if (Seen(p, kTagSubjectLocation) && p.ExifSubjectLocationX != -1 &&
      p.ExifSubjectLocationY != -1) {
    exifDir->AddIntegers(kTagSubjectLocation, kTiffShort,
                         {p.ExifSubjectLocationX, p.ExifSubjectLocationY});
  }
  if (Seen(p, kTagUserComment) && !p.ExifUserComment.empty()) {
    exifDir->AddBytes(kTagUserComment, kTiffUndefined,
                      CodedText(p.ExifUserComment, p.ExifUserCommentCode));
  }
  if (Seen(p, kTagMakerNote) && !p.ExifMakerNote.empty()) {
    if (MakerNoteIsSelfContained(p.ExifMakerNote)) {
      exifDir->AddBytes(kTagMakerNote, kTiffUndefined, p.ExifMakerNote);
    } else if (note != nullptr) {
      *note = "maker note left out: its offsets would not hold in the new EXIF block";
    }
  }
  // The interoperability directory nests inside the EXIF directory. It is written only when it has
  // an index text, and its rows are not filtered by ExifTags.
  if (!p.ExifInteropIndex.empty()) {
    auto interop = std::make_unique<TImTIFFIFDWriter>();
    WriteDirectoryFields(*interop, kInteropDir, p);
    exifDir->AddSubDirectory(kTagInteropIfd, std::move(interop));
  }
  ifd0.AddSubDirectory(kTagExifIfd, std::move(exifDir));

  if (GpsPresent(p)) {
    auto gps = std::make_unique<TImTIFFIFDWriter>();
    WriteDirectoryFields(*gps, kGpsDir, p);
    // The default is 2.2.0.0. A text such as "2.3" is split at its dots into bytes and padded with
    // zeros to 2, 3, 0, 0; a part that is not a number becomes 0.
    std::vector<uint8_t> version = {2, 2, 0, 0};
    if (!p.GpsVersionID.empty()) {
      version.clear();
      size_t at = 0;
      // The test `at <= size` lets a trailing dot yield a final part of 0.
      while (at <= p.GpsVersionID.size() && version.size() < 4) {
        const size_t dot = std::min(p.GpsVersionID.find('.', at), p.GpsVersionID.size());
        version.push_back(
            static_cast<uint8_t>(std::atoi(p.GpsVersionID.substr(at, dot - at).c_str())));
        at = dot + 1;
      }
      version.resize(4, 0);
    }
    gps->AddBytes(kTagGpsVersion, kTiffByte, version);
    for (const TripleTag& t : kTriples) {
      if (p.*t.first == -1) continue;
      // Minutes and seconds still at -1 are written as 0.
      gps->AddRationals(t.tag, {p.*t.first, std::max(p.*t.second, 0.0), std::max(p.*t.third, 0.0)});
    }
    if (!p.GpsProcessingMethod.empty()) {
      gps->AddBytes(kTagGpsProcessingMethod, kTiffUndefined,
                    CodedText(p.GpsProcessingMethod, "ASCII"));
    }
    if (!p.GpsAreaInformation.empty()) {
      gps->AddBytes(kTagGpsAreaInformation, kTiffUndefined,
                    CodedText(p.GpsAreaInformation, "ASCII"));
    }
    ifd0.AddSubDirectory(kTagGpsIfd, std::move(gps));
  }
}

// Returns the block including its "Exif\0\0" header. It is empty when a directory cannot be
// written or when the block exceeds kMaxPayload.
std::vector<uint8_t> BuildExif(const TIOParams& p, std::string* note) {
  TImTIFFIFDWriter ifd0;
  AddExifFields(ifd0, p, note);

  qv::ByteWriter out;
  out.Write("Exif\0\0", kHeaderSize);
  // All offsets written below are relative to `base`, the position of the TIFF header.
  const int64_t base = out.Tell();
  out.Write("II*\0", 4);
  // IFD 0 starts right after the 8-byte TIFF header.
  out.U32LE(8);
  // Receives the position of IFD 0's next-directory link, which is patched once IFD 1 is placed.
  int64_t nextPos = -1;
  if (ifd0.Write(out, base, 0, &nextPos) < 0) return {};

  // IFD 1: the thumbnail as JPEG (TIFF compression 6).
  if (p.ExifThumbnail && !p.ExifThumbnail->IsEmpty()) {
    qv::ByteWriter jpegData;
    TIOParams thumbParams;
    qv::Progress progress;
    // A thumbnail that fails to encode is skipped, not treated as an error.
    if (qv::jpeg::WriteJpegStream(jpegData, *p.ExifThumbnail, thumbParams, progress)) {
      TImTIFFIFDWriter ifd1;
      ifd1.AddInteger(kTagCompression, kTiffShort, 6);
      ifd1.AddRational(kTagXResolution, 72);
      ifd1.AddRational(kTagYResolution, 72);
      ifd1.AddInteger(kTagResolutionUnit, kTiffShort, 2);
      ifd1.AddDataBlock(kTagJpegOffset, kTagJpegLength, jpegData.TakeBytes());
      // Write returns IFD 1's offset. The code seeks back to store it in IFD 0's link, then
      // returns to the end.
      const int64_t at = ifd1.Write(out, base);
      if (at < 0) return {};
      const int64_t end = out.Tell();
      out.Seek(nextPos);
      out.U32LE(static_cast<uint32_t>(at));
      out.Seek(end);
    }
  }
  if (out.Size() > static_cast<int64_t>(kMaxPayload)) return {};
  return out.TakeBytes();
}

}  // namespace qv::exif
