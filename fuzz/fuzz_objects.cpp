// Fuzz target of the objects file reader: every input must read or be refused without crashing,
// hanging or taking unbounded memory; what was read must write and read back to the same bytes,
// and its objects must draw onto the canvas.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/global_settings.h"
#include "vect/text_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{64} << 20;
  const std::vector<uint8_t> bytes(data, data + size);
  TVectorView view;
  if (!view.LoadObjectsFromBytes(bytes)) {
    if (view.ReadFailure.empty()) __builtin_trap();
    return 0;
  }
  const std::vector<uint8_t> once = view.SaveObjectsToBytes();
  TVectorView again;
  if (!again.LoadObjectsFromBytes(once)) __builtin_trap();
  if (again.SaveObjectsToBytes() != once) __builtin_trap();
  if (view.ObjectsCount() <= 8) view.DrawObjectsOntoBackground(true, true);
  return 0;
}
