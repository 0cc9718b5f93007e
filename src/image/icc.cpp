/*
 * Keeps an ICC profile as its bytes and opens an lcms handle from them only when Handle() is first
 * asked for. Copies take the bytes alone, so each object opens and closes its own handle and none
 * is shared.
 */
#include "image/icc.h"

#include <lcms2.h>

TImICC::~TImICC() {
  Clear();
}

// handle_ starts as nullptr here: the copy opens its own handle on its first Handle() call, and
// destroying either object closes only its own.
TImICC::TImICC(const TImICC& other) : raw_(other.raw_) {}

TImICC& TImICC::operator=(const TImICC& other) {
  if (this != &other) {
    Clear();
    raw_ = other.raw_;
  }
  return *this;
}

bool TImICC::LoadFromBuffer(const void* data, std::size_t size) {
  Clear();
  // An ICC header alone is 128 bytes, so shorter data is refused before lcms sees it.
  if (data == nullptr || size < 128) return false;
  cmsHPROFILE profile = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
  if (profile == nullptr) return false;
  // The handle opened for the check is kept, so Handle() need not open the bytes a second time.
  raw_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  handle_ = profile;
  return true;
}

void TImICC::AssignSRGB() {
  // Built once: every bitmap starts with this profile, and building it takes thousands of pow()
  // calls, far more than a small image's pixels.
  static const std::vector<uint8_t> kSRGB = [] {
    std::vector<uint8_t> raw;
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
      raw.resize(size);
      if (!cmsSaveProfileToMem(profile, raw.data(), &size)) raw.clear();
    }
    if (profile != nullptr) cmsCloseProfile(profile);
    return raw;
  }();
  Clear();
  // Only the bytes are set; Handle() opens them on first use. If building the sRGB bytes failed,
  // kSRGB is empty and the profile is left invalid.
  raw_ = kSRGB;
}

void TImICC::Clear() {
  if (handle_ != nullptr) cmsCloseProfile(static_cast<cmsHPROFILE>(handle_));
  handle_ = nullptr;
  raw_.clear();
}

uint32_t TImICC::ColorSpace() const {
  void* h = Handle();
  return h != nullptr ? static_cast<uint32_t>(cmsGetColorSpace(static_cast<cmsHPROFILE>(h))) : 0;
}

// handle_ is mutable so that a const profile can cache the opened handle. If the bytes fail to
// open, nullptr is returned and the next call tries again.
void* TImICC::Handle() const {
  if (handle_ == nullptr && !raw_.empty()) {
    handle_ = cmsOpenProfileFromMem(raw_.data(), static_cast<cmsUInt32Number>(raw_.size()));
  }
  return handle_;
}
