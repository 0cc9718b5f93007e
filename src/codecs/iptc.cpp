#include "codecs/iptc.h"

namespace qv::iptc {

bool Parse(const std::vector<uint8_t>& data, std::vector<TImIptcItem>* items) {
  size_t at = 0;
  const size_t n = data.size();
  while (at + 5 <= n && data[at] == 0x1C) {
    TImIptcItem item;
    item.Record = data[at + 1];
    item.Dataset = data[at + 2];
    size_t length = static_cast<size_t>(data[at + 3] << 8 | data[at + 4]);
    at += 5;
    if (length & 0x8000) {
      const size_t lengthBytes = length & 0x7FFF;
      if (lengthBytes > 4 || at + lengthBytes > n) return false;
      length = 0;
      for (size_t k = 0; k < lengthBytes; ++k) length = length << 8 | data[at + k];
      at += lengthBytes;
    }
    if (length > n - at) return false;
    item.Data.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    items->push_back(std::move(item));
  }
  return true;
}

std::vector<uint8_t> Encode(const std::vector<TImIptcItem>& items) {
  std::vector<uint8_t> out;
  for (const TImIptcItem& item : items) {
    out.insert(out.end(),
               {0x1C, static_cast<uint8_t>(item.Record), static_cast<uint8_t>(item.Dataset)});
    const size_t length = item.Data.size();
    if (length < 0x8000) {
      out.insert(out.end(), {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    } else {
      out.insert(out.end(), {0x80, 0x04, static_cast<uint8_t>(length >> 24),
                             static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)});
    }
    out.insert(out.end(), item.Data.begin(), item.Data.end());
  }
  return out;
}

}  // namespace qv::iptc
