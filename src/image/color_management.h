// Colour-managed conversions between sRGB and CMYK or CIE Lab rows.
#pragma once

#include <cstdint>
#include <vector>

class TImICC;

namespace qv {

// Each converts `count` pixels. CMYK bytes are stored inverted (255 = no ink), as in imCMYK.
// `cmykProfile` is the image's own CMYK profile, or nullptr for the built-in one. They return
// false when no transform can be made (the caller then uses the plain rules).
bool CmsCmykToBgr(const uint8_t* cmyk, uint8_t* bgr, int count, const TImICC* cmykProfile);
bool CmsBgrToCmyk(const uint8_t* bgr, uint8_t* cmyk, int count, const TImICC* cmykProfile);
bool CmsLabToBgr(const uint8_t* lab, uint8_t* bgr, int count);
bool CmsBgrToLab(const uint8_t* bgr, uint8_t* lab, int count);

// The built-in CMYK profile as ICC bytes (for writers that embed the profile they converted with).
const uint8_t* BuiltInCmykProfile(uint32_t* size);

// A transform of decoded rows from an embedded RGB or CMYK profile to sRGB, made once per image.
// RGB rows are blue, green, red; CMYK rows are stored inverted (255 = no ink), as Adobe writes
// them. Rows come out blue, green, red.
class ProfileToSrgb {
 public:
  ProfileToSrgb() = default;
  ~ProfileToSrgb();
  ProfileToSrgb(const ProfileToSrgb&) = delete;
  ProfileToSrgb& operator=(const ProfileToSrgb&) = delete;
  // False when the profile does not describe that kind of data or no transform can be made.
  bool Create(const TImICC& profile, bool cmykInput);
  bool Valid() const { return transform_ != nullptr; }
  // `src` and `bgr` may be the same row for RGB input.
  void Apply(const uint8_t* src, uint8_t* bgr, int count) const;

 private:
  void* transform_ = nullptr;
};

// The Adobe RGB (1998) profile built from its published primaries, white point and gamma.
std::vector<uint8_t> AdobeRgbProfile();

}  // namespace qv
