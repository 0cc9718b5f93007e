// An ICC colour profile held by a bitmap or a parameter record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TImICC {
 public:
  TImICC() = default;
  ~TImICC();
  TImICC(const TImICC& other);
  TImICC& operator=(const TImICC& other);

  // Takes a copy of a profile; false (and empty) when the bytes are not a usable profile.
  bool LoadFromBuffer(const void* data, std::size_t size);
  // Makes this the built-in sRGB profile.
  void AssignSRGB();
  void Clear();
  bool IsValid() const { return !raw_.empty(); }
  const std::vector<uint8_t>& Raw() const { return raw_; }
  // The ICC colour-space signature ('RGB ', 'CMYK', 'GRAY', 'Lab ' …), or 0 when empty.
  uint32_t ColorSpace() const;
  // The opened profile (an lcms cmsHPROFILE), or nullptr when empty.
  void* Handle() const;

 private:
  std::vector<uint8_t> raw_;
  mutable void* handle_ = nullptr;
};

inline constexpr uint32_t kIccSigCmyk = 0x434D594B;  // 'CMYK'
inline constexpr uint32_t kIccSigRgb = 0x52474220;   // 'RGB '
inline constexpr uint32_t kIccSigGray = 0x47524159;  // 'GRAY'
inline constexpr uint32_t kIccSigLab = 0x4C616220;   // 'Lab '
