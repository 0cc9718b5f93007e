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

// The colour description of HEIF and AVIF files (their "nclx" colour box, the code points of
// ITU-T H.273): primaries and white point as CIE xy, and the transfer characteristics code.
struct NclxColour {
  int primaries = 2;  // code point, for the profile's name (12 Display P3, 9 BT.2020, 1 BT.709)
  int transfer = 2;   // code point: 1, 6, 14, 15 BT.709; 4 gamma 2.2; 5 gamma 2.8; 8 linear;
                      // 13 (and 2, unspecified) sRGB
  double red[2] = {0.64, 0.33};
  double green[2] = {0.30, 0.60};
  double blue[2] = {0.15, 0.06};
  double white[2] = {0.3127, 0.3290};
};

// An ICC profile of RGB samples that says what `colour` says, for writers of formats that carry
// ICC profiles. Empty when no profile is needed (BT.709/sRGB primaries with an sRGB-like curve:
// what every reader assumes) or none can say it (the PQ and HLG curves of HDR pictures).
std::vector<uint8_t> RgbProfileOfNclx(const NclxColour& colour);

}  // namespace qv
