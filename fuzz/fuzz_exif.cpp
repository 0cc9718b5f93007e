// Fuzz target of the EXIF parser (the TIFF directory reader underneath, and the thumbnail it
// decodes): any block must parse or be refused without crashing, hanging or taking unbounded
// memory, and what parsed must build a block that parses again with the same fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/exif.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{16} << 20;
  // The input is the TIFF structure; the header is put in front of it.
  std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), data, data + size);
  TIOParams params;
  qv::exif::Resolution resolution;
  if (!qv::exif::ParseExif(block.data(), block.size(), params, &resolution)) return 0;
  if (!params.HasExif) __builtin_trap();
  const std::vector<uint8_t> built = qv::exif::BuildExif(params);
  if (built.size() > qv::exif::kMaxPayload) __builtin_trap();
  if (built.empty()) return 0;
  TIOParams again;
  if (!qv::exif::ParseExif(built.data(), built.size(), again, nullptr)) __builtin_trap();
  const bool orientationKept = params.ExifOrientation < 1 || params.ExifOrientation > 8 ||
                               again.ExifOrientation == params.ExifOrientation;
  if (again.ExifMake != params.ExifMake || !orientationKept ||
      again.GpsLatitudeRef != params.GpsLatitudeRef || again.ExifXPTitle != params.ExifXPTitle) {
    __builtin_trap();
  }
  return 0;
}
