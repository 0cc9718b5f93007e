// Colour-managed conversions between sRGB and CMYK or CIE Lab rows.
#pragma once

#include <cstdint>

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

}  // namespace qv
