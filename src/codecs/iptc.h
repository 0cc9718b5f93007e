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

// IPTC as a block of Photoshop image resources holds it (resource 0x0404), as PNG's raw profile
// texts and other containers carry it: the records of the first such resource, with or without
// the "Photoshop 3.0" header before the blocks. Plain records (starting with 0x1C) are taken as
// they are. False when neither is there.
bool ParseResourceBlock(const std::vector<uint8_t>& data, std::vector<TImIptcItem>* items);
// The records of `items` as one image resource: "8BIM", 0x0404, an empty name, the size and the
// records (padded to an even size).
std::vector<uint8_t> EncodeResourceBlock(const std::vector<TImIptcItem>& items);

}  // namespace qv::iptc
