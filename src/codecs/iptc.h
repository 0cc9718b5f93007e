// IPTC records (IIM) as JPEG's APP13 and PSD's image resources hold them: 0x1C, record, dataset,
// length (16 bits, or an extended length of up to 4 bytes), data.
#pragma once

#include <cstdint>
#include <vector>

#include "image/io_params.h"

namespace qv::iptc {

// Appends the records of `data` to `items`; false when a record runs past the end (the records
// before it are kept).
bool Parse(const std::vector<uint8_t>& data, std::vector<TImIptcItem>* items);
// The records of `items`, in order.
std::vector<uint8_t> Encode(const std::vector<TImIptcItem>& items);

}  // namespace qv::iptc
