// Our own player of Windows metafiles (WMF) and enhanced metafiles (EMF, with or without EMF+
// records): walks the records and draws them with QPainter into a 32-bit raster, the way the
// Windows drawing service would.
//
// The player keeps a device context: the object table (pens, brushes, fonts; palettes and regions
// take their slot and draw nothing), mapping mode, window and viewport, the world transform (EMF),
// the current position, the path being built, the clipping area, text colour, alignment,
// background mode and colour, polygon fill mode, and a stack of saved states.
//
// Bad records never crash or hang the player: every field is read inside its record, a record
// whose size runs past the end ends the picture, object indexes outside the table are ignored,
// saved states are capped, and the total drawn area is bounded so that a small file cannot keep
// the painter busy for long. DIB pixels and compressed images are decoded by the caller (codecs/
// own the readers).
//
// An EMF whose drawing is in its EMF+ records (no EMF fallback) is played as kEmfPlus: the EMF+
// records, and the EMF records that follow a GetDC record; the other EMF records are passed over.
// One that carries both draws its EMF records and passes over the EMF+ ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::metafile_player {

enum class Kind { kWmf, kEmf, kEmfPlus };

// A decoded device-independent bitmap: rows top-down, pixels blue, green, red, alpha.
struct DibPixels {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
  bool hasAlpha = false;
};
// Decodes a packed DIB (info header, colour table, bits). False when it cannot.
using DibDecoder = std::function<bool(const uint8_t* data, std::size_t size, DibPixels& out)>;
// Decodes a compressed image of an EMF+ image object (PNG, JPEG, GIF, BMP or TIFF data). False
// when it cannot.
using ImageDecoder = std::function<bool(const uint8_t* data, std::size_t size, DibPixels& out)>;
struct Decoders {
  DibDecoder dib;
  ImageDecoder image;
};

struct Target {
  uint8_t* pixels = nullptr;  // 32-bit pixels, blue, green, red, fourth byte; rows top-down
  int width = 0, height = 0;
  int64_t stride = 0;
  // False: the fourth byte is left as it was. True: the pixels are premultiplied blue, green, red,
  // alpha, and drawing sets alpha (the caller starts from transparent pixels).
  bool alpha = false;
};

// Why the records could not be played.
struct Failure {
  // True: the picture uses records this player does not draw; false: the records cannot be
  // played at all.
  bool unsupported = false;
  std::string why;
  std::size_t offset = 0;  // of the record concerned, from the start of the records
};

// The rectangle of the picture that fills the raster: for a WMF in logical units (the placeable
// header's box, else the first window the records set), for an EMF in reference-device pixels.
struct Frame {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// Draws the records of `data` (a WMF from its standard header on, or an EMF from its header
// record on) so that `frame` fills the target. Returns false, saying why in *failure, when the
// records cannot be played at all or (EMF+) use records that are not drawn; damage after the first
// records stops the drawing and keeps what was drawn.
bool Play(Kind kind, const uint8_t* data, std::size_t size, const Frame& frame,
          const Target& target, const Decoders& decoders, Failure* failure);

}  // namespace qv::metafile_player
