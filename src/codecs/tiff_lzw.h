// The LZW coder of TIFF (compression 5): codes of 9 to 12 bits, most significant bit first, clear
// code 256, end code 257, the code width growing one code early ("early change").
//
// The coder is reached through the hooks of TImGlobalSettings (TiffLzwDecoder, TiffLzwEncoder),
// which every TIOParams copies when it is reset; InstallTiffLzwCoders() puts these functions
// there. The PDF writer uses the installed encoder for its LZW streams.
#pragma once

class TImGlobalSettings;

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::tifflzw {

// Decoder hook: one row of `rowLen` bytes per call from the coded strip `data` (the same data
// on every call of one strip). `*state` starts as nullptr and is created by the first call. Returns
// the row (valid until the next call), or nullptr when the data cannot give a whole row: they end
// early (the end code or the end of the strip) or are damaged. Bytes of a short strip are zeros.
// A call with `data` nullptr releases the state. Fill order 2: the bits of each byte of the coded
// data are taken least significant first.
const uint8_t* TiffLzwDecode(const uint8_t* data, std::size_t dataLen, int64_t rowLen, void** state,
                             int fillOrder);

// Encoder hook: codes `rowLen` bytes of `row` and appends the code to `out`. The first call of a
// strip (`*state` nullptr) creates the state and writes a clear code; a call with `row` nullptr
// writes the pending code, the end code and the last bits (padded with zeros to a byte), and
// releases the state.
void TiffLzwEncode(const uint8_t* row, int64_t rowLen, std::vector<uint8_t>* out, void** state);

// Decodes a whole strip into `out` (exactly `outLen` bytes; bytes the data do not give are zeros).
// Returns the number of bytes decoded before the end code, the end of the data or damage.
std::size_t DecodeStrip(const uint8_t* data, std::size_t dataLen, uint8_t* out, std::size_t outLen,
                        bool lsbFirst, bool* damaged = nullptr);

// Codes `length` bytes as one LZW stream (clear code first, end code last).
void EncodeStream(const uint8_t* data, std::size_t length, std::vector<uint8_t>& out);

}  // namespace qv::tifflzw

namespace qv {
// Puts the TIFF LZW coder into the hooks of TImGlobalSettings where they are empty (see
// qv::InstallCodecHooks); calling it again does nothing.
void InstallTiffLzwCoders();
// The same, into `settings`.
void InstallTiffLzwCoders(TImGlobalSettings& settings);
}  // namespace qv
