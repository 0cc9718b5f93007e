// PackBits run-length coding (Apple's scheme, used by TIFF compression 32773, PSD, and the RLE
// filter of PostScript and PDF output differs only in its end code).
//
// A control byte n: 0 … 127 copies the next n + 1 bytes; -1 … -127 repeats the next byte 1 - n
// times; -128 is a no-op.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {
class ByteReader;
}

namespace qv::packbits {

// Decodes from `in` until exactly `outLength` bytes are produced. A run that passes the end of the
// output is clipped. False when the input ends first (the bytes produced so far stay in `out`;
// the rest is zero). `produced` (when given) receives how many bytes were decoded.
bool Decode(ByteReader& in, uint8_t* out, std::size_t outLength, std::size_t* produced = nullptr);

// Appends the PackBits code of `length` bytes to `out`: runs of 4 to 128 equal bytes become repeat
// codes, everything else literal stretches of up to 128 bytes.
void Encode(const uint8_t* data, std::size_t length, std::vector<uint8_t>& out);

}  // namespace qv::packbits
