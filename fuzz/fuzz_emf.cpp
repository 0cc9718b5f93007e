// Fuzz target of the metafile reader on EMF input (and the player it drives): every input must
// load or fail through the aborting flag, without crashing, hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/metafile.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "metafile_text.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::StartOffscreenGui();
  TImGlobalSettings& settings = TImGlobalSettings::Instance();
  settings.MaxBitmapBytes = int64_t{64} << 20;
  // Small rasters keep each input quick; the records are what is being tested.
  settings.MetafileMaxPixels = 1 << 20;
  settings.MetafileMaxSide = 2048;

  TImBitmap bitmap;
  TIOParams params;
  qvfuzz::CheckedRead(qv::metafile::Read, data, size, bitmap, params);
  return 0;
}
