/*
 * Reads and writes IPTC records, either plain or inside Photoshop image resources. Parse walks
 * records tagged 0x1C and Encode writes the same layout. ParseResourceBlock skips an optional
 * header, walks the "8BIM" resources and hands the first 0x0404 resource to Parse.
 * EncodeResourceBlock wraps Encode's output in one such resource.
 */
#include "codecs/iptc.h"

#include <algorithm>

namespace qv::iptc {

bool Parse(const std::vector<uint8_t>& data, std::vector<TImIptcItem>* items) {
  size_t at = 0;
  const size_t n = data.size();
  // The loop ends with true at the first byte that is not 0x1C, or when fewer than five bytes are
  // left, so trailing bytes are accepted.
  while (at + 5 <= n && data[at] == 0x1C) {
    TImIptcItem item;
    item.Record = data[at + 1];
    item.Dataset = data[at + 2];
    size_t length = static_cast<size_t>(data[at + 3] << 8 | data[at + 4]);
    at += 5;
    // With the top bit set, the low 15 bits count the length bytes that follow. For example,
    // 0x8004 followed by 00 01 00 00 gives 65536.
    if (length & 0x8000) {
      const size_t lengthBytes = length & 0x7FFF;
      if (lengthBytes > 4 || at + lengthBytes > n) return false;
      length = 0;
      for (size_t k = 0; k < lengthBytes; ++k) length = length << 8 | data[at + k];
      at += lengthBytes;
    }
    // The test is written as n - at so that adding length cannot overflow; at never passes n here.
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
    // Lengths from 0x8000 up would read back as the extended-length flag, so they take the
    // four-byte extended form.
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

namespace {

constexpr uint16_t kIptcResource = 0x0404;
constexpr char kPhotoshopHeader[] = "Photoshop 3.0";  // followed by a NUL

}  // namespace

bool ParseResourceBlock(const std::vector<uint8_t>& data, std::vector<TImIptcItem>* items) {
  if (!data.empty() && data[0] == 0x1C) return Parse(data, items);
  size_t at = 0;
  const size_t n = data.size();
  // sizeof counts the trailing NUL, so 14 bytes must match.
  if (n >= sizeof kPhotoshopHeader &&
      std::equal(kPhotoshopHeader, kPhotoshopHeader + sizeof kPhotoshopHeader, data.begin())) {
    at = sizeof kPhotoshopHeader;
  }
  while (at + 12 <= n && std::equal(data.begin() + static_cast<std::ptrdiff_t>(at),
                                    data.begin() + static_cast<std::ptrdiff_t>(at + 4), "8BIM")) {
    const unsigned id = static_cast<unsigned>(data[at + 4] << 8 | data[at + 5]);
    // A Pascal name is its length byte plus the text, padded to an even total. An empty name takes
    // 1 + 0 = 1, rounded up to 2 bytes.
    size_t nameLength = 1 + data[at + 6];
    nameLength += nameLength & 1;
    at += 6 + nameLength;
    if (at + 4 > n) return false;
    const size_t size = static_cast<size_t>(data[at]) << 24 |
                        static_cast<size_t>(data[at + 1]) << 16 |
                        static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
    at += 4;
    if (size > n - at) return false;
    if (id == kIptcResource) {
      const std::vector<uint8_t> records(data.begin() + static_cast<std::ptrdiff_t>(at),
                                         data.begin() + static_cast<std::ptrdiff_t>(at + size));
      // Parse's result is not checked: damaged records still return true, with the records before
      // the damage kept.
      Parse(records, items);
      return true;
    }
    // Resource data is padded to an even size.
    at += size + (size & 1);
  }
  return false;
}

std::vector<uint8_t> EncodeResourceBlock(const std::vector<TImIptcItem>& items) {
  const std::vector<uint8_t> records = Encode(items);
  const size_t size = records.size();
  // Signature, id, an empty name (its length byte and a pad byte), then the size.
  std::vector<uint8_t> out = {'8', 'B', 'I', 'M', kIptcResource >> 8, kIptcResource & 0xFF, 0, 0};
  for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(size >> shift));
  out.insert(out.end(), records.begin(), records.end());
  // This pad keeps the even size that ParseResourceBlock skips over.
  if (size & 1) out.push_back(0);
  return out;
}

}  // namespace qv::iptc
