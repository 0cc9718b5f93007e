// TImQuantizer: builds a palette of at most n colours for an image and finds the palette entry
// for each colour of that image. Used by colour reduction, the buffer's conversion to im8p and
// writers that need a palette.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/pixel_format.h"

class TImBitmap;
namespace qv {
class MedianCut;
class NeuQuant;
}  // namespace qv

class TImQuantizer {
 public:
  // How the palette was made.
  enum class TMethod : uint8_t {
    kExact,       // the image has at most n colours: they are the palette
    kGreyRamp,    // grey image: n evenly spaced greys
    kMedianCut,   // variance-driven median cut (5 bits per channel)
    kNeuralNet,   // the neural-net quantizer
    kOwnPalette,  // an im8p image keeps its palette
  };
  static constexpr int kMaxColors = 1024;

  // Builds the palette of `colors` entries (limited to 1 … kMaxColors) for `bitmap`. An im24RGB
  // image that is not grey and has more than `colors` colours goes to the median cut below 128
  // colours and to the neural net from 128 on, unless the global QuantizerAlgorithm says
  // otherwise. Other colour formats are quantized as their im24RGB form.
  TImQuantizer(const TImBitmap& bitmap, int colors);
  ~TImQuantizer();
  TImQuantizer(const TImQuantizer&) = delete;
  TImQuantizer& operator=(const TImQuantizer&) = delete;

  TMethod Method() const { return method_; }
  // Every pixel (for im8p: every palette entry) has red = green = blue.
  bool IsGrey() const { return grey_; }
  // `colors` entries, blue, green, red; only the first ColorCount() are used by Lookup.
  const std::vector<TRGB>& Palette() const { return palette_; }
  int ColorCount() const { return colorCount_; }

  // Palette index of a colour of the image.
  int Lookup(TRGB color) const;
  // Palette indexes of `count` blue, green, red pixels; for palettes of at most 256 entries.
  void MapRow(const uint8_t* bgr, uint8_t* indexes, int count) const;
  // Replaces `count` blue, green, red pixels by their palette colours.
  void MapRowToPalette(uint8_t* bgr, int count) const;

 private:
  // Colour → first palette index with that colour, for the exact and own-palette methods.
  class ColorIndex;

  void BuildFromColor(const TImBitmap& rgb);
  void BuildOwnPalette(const TImBitmap& bitmap);
  void BuildGreyRamp();
  template <typename Fn>
  void ForEachIndex(const uint8_t* bgr, int count, Fn fn) const;

  int colors_;
  TMethod method_ = TMethod::kGreyRamp;
  bool grey_ = false;
  int colorCount_ = 0;
  std::vector<TRGB> palette_;
  std::unique_ptr<ColorIndex> exact_;
  std::unique_ptr<qv::MedianCut> medianCut_;
  std::unique_ptr<qv::NeuQuant> neuralNet_;
  // For large images, the neural net's answer for every 24-bit colour met so far (index + 1; 0 not
  // yet asked). A photograph has far fewer colours than pixels, and the table is cheaper than the
  // search.
  struct FreeDeleter {
    void operator()(void* p) const;
  };
  std::unique_ptr<uint16_t[], FreeDeleter> lookupCache_;
};
