/*
 * Builds lcms2 colour transforms between blue, green, red rows and stored CMYK or CIE Lab rows,
 * and produces ICC profile bytes for writers. A CMYK output profile is synthesized once by
 * sampling the plain inverted-byte rule through sRGB and Lab into lookup tables; it stands in
 * whenever an image has no usable CMYK profile of its own. TransformFor finds or builds a
 * transform keyed by direction plus a hash and size of the CMYK profile bytes, in a mutex-guarded
 * cache of at most eight; the public Cms functions all pass through Apply. ProfileToSrgb owns one
 * perceptual transform per image, and RgbProfileBytes writes matrix-and-curve RGB profiles for
 * Adobe RGB and nclx descriptions.
 */
#include "image/color_management.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "image/icc.h"

namespace qv {
namespace {

// The built-in CMYK profile describes the same device as the plain rule of the buffer: the
// stored (inverted) bytes scale sRGB, R = C' × K', so converting to CMYK and back keeps the
// picture, and a CMYK image made without colour management looks the same with it. Its tables
// are sampled from that rule through sRGB and CIE Lab (D50), as an ICC output profile needs.
constexpr int kCmykToLabGrid = 17;
// The CMYK table has 17^4 = 83521 nodes of four inputs; the Lab table, with three inputs, can
// afford 33^3 = 35937.
constexpr int kLabToCmykGrid = 33;

// Passed as cargo to both samplers; created in MakeBuiltInCmykProfile and deleted there once
// sampling is done.
struct SrgbLabTransforms {
  cmsHTRANSFORM rgbToLab = nullptr;
  cmsHTRANSFORM labToRgb = nullptr;
};

// Example: no ink at all gives k = 1 and rgb (1, 1, 1), white; in[3] = 65535 gives k = 0, black
// whatever the other inks. Returning 1 lets lcms go on sampling the next node.
int SampleCmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  auto* t = static_cast<SrgbLabTransforms*>(cargo);
  // `in` holds ink amounts (0 no ink); the stored bytes of imCMYK are their complements.
  const double k = 1.0 - in[3] / 65535.0;
  const double rgb[3] = {(1.0 - in[0] / 65535.0) * k, (1.0 - in[1] / 65535.0) * k,
                         (1.0 - in[2] / 65535.0) * k};
  cmsCIELab lab;
  cmsDoTransform(t->rgbToLab, rgb, &lab, 1);
  // The table's outputs are lcms's 16-bit encoded Lab.
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

// Inverts the plain rule: K' is the largest channel and the others are scaled by it. Example: rgb
// (0.5, 0.25, 0) gives stored (1, 0.5, 0, 0.5) and inks (0, 32768, 65535, 32768).
int SampleLabToCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  auto* t = static_cast<SrgbLabTransforms*>(cargo);
  cmsCIELab lab;
  cmsLabEncoded2Float(&lab, in);
  double rgb[3];
  cmsDoTransform(t->labToRgb, &lab, rgb, 1);
  // Lab nodes outside the sRGB gamut come back below 0 or above 1; clamping keeps every stored
  // value, and so every ink, within 0 … 65535.
  for (double& v : rgb) v = std::clamp(v, 0.0, 1.0);
  const double k = std::max({rgb[0], rgb[1], rgb[2]});
  double stored[4];
  if (k > 0) {
    stored[0] = rgb[0] / k;
    stored[1] = rgb[1] / k;
    stored[2] = rgb[2] / k;
    stored[3] = k;
  } else {
    stored[0] = stored[1] = stored[2] = 1.0;
    stored[3] = 0.0;
  }
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<cmsUInt16Number>(std::lround((1.0 - stored[i]) * 65535.0));
  }
  return 1;
}

// Returns an empty vector when any transform, the placeholder profile or the save fails; callers
// treat empty as no built-in profile.
std::vector<uint8_t> MakeBuiltInCmykProfile() {
  std::vector<uint8_t> bytes;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  SrgbLabTransforms t;
  t.rgbToLab =
      cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                         cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  t.labToRgb =
      cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                         cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  // Cleanup below runs whether or not the profile was built.
  if (t.rgbToLab != nullptr && t.labToRgb != nullptr && profile != nullptr) {
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsSetHeaderRenderingIntent(profile, INTENT_RELATIVE_COLORIMETRIC);

    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Quorvane CMYK (plain)");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());

    cmsPipeline* aToB = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* clutA = cmsStageAllocCLut16bit(nullptr, kCmykToLabGrid, 4, 3, nullptr);
    cmsStageSampleCLut16bit(clutA, SampleCmykToLab, &t, 0);
    cmsPipelineInsertStage(aToB, cmsAT_BEGIN, clutA);
    cmsPipeline* bToA = cmsPipelineAlloc(nullptr, 3, 4);
    cmsStage* clutB = cmsStageAllocCLut16bit(nullptr, kLabToCmykGrid, 3, 4, nullptr);
    cmsStageSampleCLut16bit(clutB, SampleLabToCmyk, &t, 0);
    cmsPipelineInsertStage(bToA, cmsAT_BEGIN, clutB);
    // The same table goes under all three intents, so any rendering intent a reader picks gives
    // the plain rule.
    for (cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag}) {
      cmsWriteTag(profile, tag, aToB);
    }
    for (cmsTagSignature tag : {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag}) {
      cmsWriteTag(profile, tag, bToA);
    }
    cmsPipelineFree(aToB);
    cmsPipelineFree(bToA);
    // Sets the profile ID in the header before the bytes are written out.
    cmsMD5computeID(profile);
    cmsUInt32Number size = 0;
    // The first call with a null buffer only asks for the size; a failed second call clears the
    // bytes so callers see the empty result.
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
      bytes.resize(size);
      if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
  }
  if (profile != nullptr) cmsCloseProfile(profile);
  if (t.rgbToLab != nullptr) cmsDeleteTransform(t.rgbToLab);
  if (t.labToRgb != nullptr) cmsDeleteTransform(t.labToRgb);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return bytes;
}

// Built on first use under the language's guarantee for static locals, then shared for the
// program's life.
const std::vector<uint8_t>& BuiltInCmykBytes() {
  static const std::vector<uint8_t> bytes = MakeBuiltInCmykProfile();
  return bytes;
}

enum class Direction { kCmykToBgr, kBgrToCmyk, kLabToBgr, kBgrToLab };

// A few transforms kept for reuse: a conversion runs row by row, and building a transform costs
// far more than applying it to a row. Keyed by direction and the CMYK profile's bytes.
struct CachedTransform {
  Direction direction;
  // Hash and size of the CMYK profile bytes; both are 0 for the Lab directions, which use no CMYK
  // profile.
  std::size_t profileHash;
  std::size_t profileSize;
  // Owned by the cache: deleted on eviction or when the cache is destroyed.
  cmsHTRANSFORM transform;
};

// The mutex guards entries; the destructor runs at static destruction and deletes every transform
// still held.
struct TransformCache {
  std::mutex mutex;
  std::vector<CachedTransform> entries;
  ~TransformCache() {
    for (const CachedTransform& c : entries) cmsDeleteTransform(c.transform);
  }
};
TransformCache gCache;

// Returns nullptr when either profile or the transform cannot be made; both profiles are closed
// here whatever the outcome.
cmsHTRANSFORM MakeTransform(Direction direction, const std::vector<uint8_t>& cmykBytes) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  const bool lab = direction == Direction::kLabToBgr || direction == Direction::kBgrToLab;
  const bool toSrgb = direction == Direction::kCmykToBgr || direction == Direction::kLabToBgr;
  cmsHPROFILE other =
      lab ? cmsCreateLab4Profile(nullptr)
          : cmsOpenProfileFromMem(cmykBytes.data(), static_cast<cmsUInt32Number>(cmykBytes.size()));
  // The _REV CMYK type reads bytes inverted, matching the stored form where 255 means no ink.
  const cmsUInt32Number otherType = lab ? TYPE_Lab_8 : TYPE_CMYK_8_REV;
  // Lab transforms skip lcms's 8-bit precalculation, which is too coarse to bring black and
  // white back exactly; they are rare enough that the slower float pipeline does not matter.
  const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (lab ? cmsFLAGS_NOOPTIMIZE : 0);
  cmsHTRANSFORM transform = nullptr;
  if (srgb != nullptr && other != nullptr) {
    transform = toSrgb ? cmsCreateTransform(other, otherType, srgb, TYPE_BGR_8,
                                            INTENT_RELATIVE_COLORIMETRIC, flags)
                       : cmsCreateTransform(srgb, TYPE_BGR_8, other, otherType,
                                            INTENT_RELATIVE_COLORIMETRIC, flags);
  }
  if (other != nullptr) cmsCloseProfile(other);
  if (srgb != nullptr) cmsCloseProfile(srgb);
  return transform;
}

// The image's own profile is used only when it is valid and describes CMYK; otherwise the built-in
// bytes are used.
cmsHTRANSFORM TransformFor(Direction direction, const TImICC* cmykProfile) {
  const bool own =
      cmykProfile != nullptr && cmykProfile->IsValid() && cmykProfile->ColorSpace() == kIccSigCmyk;
  const bool needsCmyk = direction == Direction::kCmykToBgr || direction == Direction::kBgrToCmyk;
  const std::vector<uint8_t>& bytes =
      needsCmyk ? (own ? cmykProfile->Raw() : BuiltInCmykBytes()) : BuiltInCmykBytes();
  // Empty bytes mean the built-in profile could not be made or the image's profile has no raw
  // bytes.
  if (needsCmyk && bytes.empty()) return nullptr;
  const std::size_t hash = needsCmyk
                               ? std::hash<std::string_view>{}(std::string_view(
                                     reinterpret_cast<const char*>(bytes.data()), bytes.size()))
                               : 0;
  const std::size_t size = needsCmyk ? bytes.size() : 0;

  // Lookup and insertion happen under one lock, so two threads asking for a missing key do not
  // both add it.
  std::lock_guard<std::mutex> lock(gCache.mutex);
  for (const CachedTransform& c : gCache.entries) {
    if (c.direction == direction && c.profileHash == hash && c.profileSize == size) {
      return c.transform;
    }
  }
  cmsHTRANSFORM transform = MakeTransform(direction, bytes);
  if (transform == nullptr) return nullptr;
  // Entries stay in insertion order and a hit does not move one, so the oldest built is evicted
  // first: the ninth distinct key deletes the first.
  constexpr std::size_t kMaxCached = 8;
  if (gCache.entries.size() >= kMaxCached) {
    cmsDeleteTransform(gCache.entries.front().transform);
    gCache.entries.erase(gCache.entries.begin());
  }
  gCache.entries.push_back({direction, hash, size, transform});
  return transform;
}

// A count of zero or less succeeds without building anything; false means no transform, so callers
// fall back to the plain rules.
bool Apply(Direction direction, const TImICC* profile, const uint8_t* in, uint8_t* out, int count) {
  if (count <= 0) return true;
  cmsHTRANSFORM transform = TransformFor(direction, profile);
  if (transform == nullptr) return false;
  cmsDoTransform(transform, in, out, static_cast<cmsUInt32Number>(count));
  return true;
}

}  // namespace

bool CmsCmykToBgr(const uint8_t* cmyk, uint8_t* bgr, int count, const TImICC* cmykProfile) {
  return Apply(Direction::kCmykToBgr, cmykProfile, cmyk, bgr, count);
}
bool CmsBgrToCmyk(const uint8_t* bgr, uint8_t* cmyk, int count, const TImICC* cmykProfile) {
  return Apply(Direction::kBgrToCmyk, cmykProfile, bgr, cmyk, count);
}
// Lab conversions pass no profile; their key uses hash and size 0.
bool CmsLabToBgr(const uint8_t* lab, uint8_t* bgr, int count) {
  return Apply(Direction::kLabToBgr, nullptr, lab, bgr, count);
}
bool CmsBgrToLab(const uint8_t* bgr, uint8_t* lab, int count) {
  return Apply(Direction::kBgrToLab, nullptr, bgr, lab, count);
}

// Returns nullptr with size 0 when the built-in profile could not be made; otherwise the pointer
// lives as long as the static vector.
const uint8_t* BuiltInCmykProfile(uint32_t* size) {
  const std::vector<uint8_t>& bytes = BuiltInCmykBytes();
  if (size != nullptr) *size = static_cast<uint32_t>(bytes.size());
  return bytes.empty() ? nullptr : bytes.data();
}

ProfileToSrgb::~ProfileToSrgb() {
  if (transform_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

// Deletes any earlier transform first, so a failed Create leaves Valid false. The space check
// demands CMYK for CMYK input and RGB otherwise; unlike the cached transforms, this one renders
// perceptually.
bool ProfileToSrgb::Create(const TImICC& profile, bool cmykInput) {
  if (transform_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
  transform_ = nullptr;
  const uint32_t space = profile.ColorSpace();
  if (space != (cmykInput ? kIccSigCmyk : kIccSigRgb)) return false;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  if (srgb == nullptr) return false;
  transform_ = cmsCreateTransform(static_cast<cmsHPROFILE>(profile.Handle()),
                                  cmykInput ? TYPE_CMYK_8_REV : TYPE_BGR_8, srgb, TYPE_BGR_8,
                                  INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(srgb);
  return transform_ != nullptr;
}

// Leaves `bgr` untouched when there is no transform or nothing to convert.
void ProfileToSrgb::Apply(const uint8_t* src, uint8_t* bgr, int count) const {
  if (transform_ == nullptr || count <= 0) return;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), src, bgr,
                 static_cast<cmsUInt32Number>(count));
}

namespace {

// The bytes of a matrix-and-curve RGB profile with these primaries, white point and curve (one
// for all three channels), and a description; empty when lcms cannot make it.
std::vector<uint8_t> RgbProfileBytes(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries,
                                     cmsToneCurve* curve, const std::string& name) {
  // Takes ownership of `curve`: it is freed right after the profile is made, even if that fails.
  // One curve serves all three channels.
  std::vector<uint8_t> bytes;
  if (curve == nullptr) return bytes;
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (profile == nullptr) return bytes;
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  if (description != nullptr) {
    cmsMLUsetASCII(description, "en", "US", name.c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
  }
  cmsUInt32Number size = 0;
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(profile);
  return bytes;
}

// A tone curve of an H.273 transfer code, or nullptr when it has no parametric form here.
cmsToneCurve* TransferCurve(int transfer) {
  // Codes without a case, among them the PQ and HLG curves, give nullptr, which makes
  // RgbProfileBytes return empty bytes.
  switch (transfer) {
    case 1:
    case 6:
    case 14:
    case 15: {
      // BT.709: V = 1.099 L^0.45 - 0.099, linear below 0.018; inverted for the profile.
      const double p[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
      return cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    case 4:
      return cmsBuildGamma(nullptr, 2.2);
    case 5:
      return cmsBuildGamma(nullptr, 2.8);
    case 8:
      return cmsBuildGamma(nullptr, 1.0);
    case 2:
    case 13: {
      // The sRGB decoding curve in the same form: exponent 2.4 above 0.04045, X / 12.92 below.
      const double p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
      return cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    default:
      return nullptr;
  }
}

// Compares CIE x and y each within 0.002.
bool Near(const double a[2], double x, double y) {
  return std::abs(a[0] - x) < 0.002 && std::abs(a[1] - y) < 0.002;
}

}  // namespace

// D65 white; the gamma 563/256 is 2.19921875.
std::vector<uint8_t> AdobeRgbProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  return RgbProfileBytes(white, primaries, cmsBuildGamma(nullptr, 563.0 / 256.0),
                         "Adobe RGB (1998)");
}

// Primaries and white must all match within 0.002; one point outside, such as red x at 0.68,
// forces a profile.
std::vector<uint8_t> RgbProfileOfNclx(const NclxColour& colour) {
  const bool srgbPrimaries = Near(colour.red, 0.64, 0.33) && Near(colour.green, 0.30, 0.60) &&
                             Near(colour.blue, 0.15, 0.06) && Near(colour.white, 0.3127, 0.3290);
  const int t = colour.transfer;
  // With sRGB primaries, the BT.709 codes count as needing no profile just as the sRGB codes do.
  if (srgbPrimaries && (t == 1 || t == 2 || t == 6 || t == 13 || t == 14 || t == 15)) return {};
  const cmsCIExyY white = {colour.white[0], colour.white[1], 1.0};
  const cmsCIExyYTRIPLE primaries = {{colour.red[0], colour.red[1], 1.0},
                                     {colour.green[0], colour.green[1], 1.0},
                                     {colour.blue[0], colour.blue[1], 1.0}};
  std::string name =
      "nclx primaries " + std::to_string(colour.primaries) + ", transfer " + std::to_string(t);
  // Otherwise the name lists both codes, e.g. primaries 9 with transfer 8 gives "nclx primaries 9,
  // transfer 8".
  if (colour.primaries == 12 && (t == 13 || t == 2)) name = "Display P3";
  // A transfer code with no curve gives nullptr here, and so an empty result.
  return RgbProfileBytes(white, primaries, TransferCurve(t), name);
}

}  // namespace qv
