#include "codecs/ccitt.h"

#include <cstring>

// Placeholder until the coder lands: encodes nothing and decodes no rows.
namespace qv::ccitt {

void Encode(const uint8_t*, int, int, std::ptrdiff_t, const Options&, std::vector<uint8_t>&) {}

int Decode(const uint8_t*, std::size_t, uint8_t* rows, int, int height, std::ptrdiff_t stride,
           const Options&) {
  if (height > 0 && stride > 0) std::memset(rows, 0, static_cast<std::size_t>(stride) * height);
  return 0;
}

}  // namespace qv::ccitt
