#include "image/global_settings.h"

#include <algorithm>

#include "platform/memory.h"
#include "platform/temp_file.h"

TImGlobalSettings& TImGlobalSettings::Instance() {
  static TImGlobalSettings instance;
  return instance;
}

namespace {

// When the machine does not say how much memory it has.
constexpr int64_t kUnknownMemory = int64_t{4} << 30;

}  // namespace

// Physical memory, and half the address space the process may have (a limit set with ulimit).
// The temporary pixel files are mapped into the address space too, so that half bounds them
// as well.
int64_t TImGlobalSettings::MemoryByteLimit() const {
  if (MaxBitmapBytes >= 0) return MaxBitmapBytes;
  return std::min(PhysicalBytes(), AddressSpaceBytes());
}

int64_t TImGlobalSettings::BitmapByteLimit() const {
  if (MaxBitmapBytes >= 0) return MaxBitmapBytes;
  const std::string folder =
      TempFolder.empty() ? qv::TempPixelFile::SystemTempFolder() : TempFolder;
  return std::min(std::max(PhysicalBytes(), qv::FreeDiskBytesAt(folder)), AddressSpaceBytes());
}

int64_t TImGlobalSettings::PhysicalBytes() {
  static const int64_t bytes = [] {
    const int64_t physical = qv::PhysicalMemoryBytes();
    return physical > 0 ? physical : kUnknownMemory;
  }();
  return bytes;
}

int64_t TImGlobalSettings::AddressSpaceBytes() {
  const int64_t limit = qv::AddressSpaceLimitBytes();
  return limit > 0 ? limit / 2 : INT64_MAX;
}
