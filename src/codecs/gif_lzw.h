// The LZW coder of GIF: variable code widths up to 12 bits, clear and end codes, data sub-blocks
// and the four-pass interlace order. The GIF codec calls it through the hooks of the global image
// settings (copied into every TIOParams), so a caller can put another coder in its place.
#pragma once

#include <cstdint>

#include "image/global_settings.h"

namespace qv {
class ByteReader;
class ByteWriter;
}  // namespace qv

// What the GIF codec hands its LZW coder for one frame.
struct TImGifLzwContext {
  // Decoding: positioned at the minimum-code-size byte. A successful decode leaves it after the
  // block terminator; a failed one leaves it where it started.
  qv::ByteReader* in = nullptr;
  // Encoding: receives the minimum-code-size byte, the data sub-blocks and the terminator.
  qv::ByteWriter* out = nullptr;
  int width = 0;
  int height = 0;
  // Encoding: bits of one index (raised to at least 2 for the minimum code size).
  int bitsPerPixel = 8;
  // width × height indices, rows top to bottom. Decoding fills them (indices the data do not
  // reach stay as they were); encoding reads them.
  uint8_t* pixels = nullptr;
  bool interlaced = false;
  // Decoding, set by the decoder: how many pixels it delivered, in stream order (rows as they are
  // stored, interlaced or not), also when it fails at an invalid code. -1: the decoder does not
  // say.
  int64_t decoded = -1;
};

namespace qv::gif {

// The default coders. Decode: false (stream back at its start) when the minimum code size is
// outside 2 … 9 or a code is invalid; data that end early leave the remaining pixels untouched.
// Either way `decoded` tells how far the pixels got.
bool GifLzwDecode(TImGifLzwContext& context);
bool GifLzwEncode(TImGifLzwContext& context);

// Puts the two coders into the global settings' slots where they are empty (see
// qv::InstallCodecHooks).
void InstallGifLzw(TImGlobalSettings& settings);

// Row of the image stored as the `n`-th row of the stream (the four interlace passes when
// `interlaced`).
int InterlacedRow(int n, int height);

}  // namespace qv::gif
