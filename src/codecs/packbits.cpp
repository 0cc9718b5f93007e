/*
 * Decodes and encodes PackBits data. Decode reads control bytes from a ByteReader into a
 * fixed-size buffer, clips any run at the buffer's end and zero-fills whatever the input fails to
 * supply. Encode appends codes to a vector and makes repeat codes only for runs of four or more
 * bytes.
 */
#include "codecs/packbits.h"

#include <algorithm>
#include <cstring>

#include "codecs/byte_reader.h"

namespace qv::packbits {

bool Decode(ByteReader& in, uint8_t* out, std::size_t outLength, std::size_t* produced) {
  std::size_t done = 0;
  // Shared exit for input that runs short: it zeroes the unfilled tail, reports the count so far
  // and returns false.
  auto endsEarly = [&] {
    std::memset(out + done, 0, outLength - done);
    if (produced != nullptr) *produced = done;
    return false;
  };
  while (done < outLength) {
    if (in.AtEnd()) return endsEarly();
    const auto n = static_cast<int8_t>(in.U8());
    if (n >= 0) {
      const std::size_t count = static_cast<std::size_t>(n) + 1;
      const std::size_t take = std::min(count, outLength - done);
      if (!in.Read(out + done, static_cast<int64_t>(take))) return endsEarly();
      done += take;
      // Literal bytes beyond the end of the output are skipped.
      if (take < count) in.Skip(static_cast<int64_t>(count - take));
    } else if (n != -128) {
      // For n of -1 … -127 this gives 2 … 128 copies; for example 0xFD is -3, so 1 - (-3) = 4.
      const std::size_t count = static_cast<std::size_t>(1 - n);
      if (in.AtEnd()) return endsEarly();
      const uint8_t value = in.U8();
      const std::size_t take = std::min(count, outLength - done);
      std::memset(out + done, value, take);
      done += take;
    }
  }
  if (produced != nullptr) *produced = done;
  return true;
}

void Encode(const uint8_t* data, std::size_t length, std::vector<uint8_t>& out) {
  std::size_t i = 0;
  while (i < length) {
    // Length of the run starting at i (at most 128).
    std::size_t run = 1;
    while (i + run < length && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= 4) {
      // A run of 5 gives 1 - 5 = -4, stored as 0xFC.
      out.push_back(static_cast<uint8_t>(static_cast<int8_t>(1 - static_cast<int>(run))));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    // A literal stretch up to the next run of 4 (or 128 bytes).
    std::size_t start = i;
    std::size_t count = 0;
    while (i < length && count < 128) {
      if (i + 3 < length && data[i] == data[i + 1] && data[i] == data[i + 2] &&
          data[i] == data[i + 3]) {
        break;
      }
      ++i;
      ++count;
    }
    // count is at least 1 here, since a run of four at i would have taken the branch above, so the
    // first pass never breaks; the control therefore lies in 0 … 127.
    out.push_back(static_cast<uint8_t>(count - 1));
    out.insert(out.end(), data + start, data + start + count);
  }
}

}  // namespace qv::packbits
