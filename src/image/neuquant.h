// The neural-net colour quantizer: a one-dimensional Kohonen network of n neurons learns the
// colours of a sample of the image's pixels, then serves as the palette and as a nearest-colour
// index searched outward from the green value.
//
// Everything is 32-bit integer arithmetic with fixed constants, so the same image always gives the
// same palette.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pixel_format.h"

class TImBitmap;

namespace qv {

// One sample in every `f` pixels (1 … 30). quality 0 … 100 chooses f directly (100 visits every
// pixel); a negative quality chooses it by the image size: every pixel below 2000 pixels, one in
// 30 from about 322000 pixels on.
int NeuQuantSamplingFactor(int64_t pixels, int quality);
// The prime stride, in pixels, along which the samples are taken.
int NeuQuantStep(int64_t pixels);
// The neighbourhood radius at the start of learning, in 1/64 neuron units.
int NeuQuantInitialRadius(int colors);

class NeuQuant {
 public:
  // A network of `colors` neurons (at least 1) spread evenly along the grey axis.
  explicit NeuQuant(int colors);

  // Learns the colours of an im24RGB bitmap, then fixes the palette and builds the green index.
  // Call once.
  void Build(const TImBitmap& bitmap, int quality);

  int Colors() const { return colors_; }
  // Entry i is the learned colour of neuron i (neuron order, not sorted).
  const std::vector<TRGB>& Palette() const { return palette_; }
  // Palette index of the colour nearest to (blue, green, red), by the sum of the channel
  // differences. Valid after Build.
  int Lookup(int blue, int green, int red) const;

 private:
  struct Neuron {
    int32_t b, g, r;
    int32_t index;  // the neuron's position before sorting: its palette entry
  };

  void Learn(const TImBitmap& bitmap, int quality);
  int Contest(int32_t b, int32_t g, int32_t r);
  void MoveWinner(int winner, int32_t alpha, int32_t b, int32_t g, int32_t r);
  void MoveNeighbours(int winner, int rad, int32_t b, int32_t g, int32_t r);
  void SetRadPower(int32_t alpha, int rad);
  void Unbias();
  void BuildIndex();

  int colors_;
  // While learning: the neurons' colours (1/16 units), one array per channel, their frequencies
  // and biases, and the distances of the current sample.
  std::vector<int32_t> blue_, green_, red_;
  std::vector<int32_t> freq_;
  std::vector<int32_t> bias_;
  std::vector<int32_t> dist_, biasDist_;
  std::vector<int32_t> radPower_;
  // After learning: the neurons sorted by green, and the palette in neuron order.
  std::vector<Neuron> network_;
  std::vector<TRGB> palette_;
  int netIndex_[256] = {};
};

}  // namespace qv
