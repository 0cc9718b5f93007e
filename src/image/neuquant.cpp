#include "image/neuquant.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "image/bitmap.h"

namespace qv {

namespace {

// Colour components are learned in 1/16 units.
constexpr int kNetBiasShift = 4;
// Frequencies and biases are fixed-point with 16 fraction bits.
constexpr int kIntBiasShift = 16;
constexpr int32_t kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int32_t kBeta = kIntBias >> kBetaShift;                       // 64
constexpr int32_t kBetaGamma = kIntBias << (kGammaShift - kBetaShift);  // 65536
// Learning rate, 10 fraction bits.
constexpr int kAlphaBiasShift = 10;
constexpr int32_t kInitAlpha = 1 << kAlphaBiasShift;
// Neighbourhood radius, 6 fraction bits, shrinking by 1/30 per step.
constexpr int kRadiusBiasShift = 6;
constexpr int32_t kRadiusBias = 1 << kRadiusBiasShift;
constexpr int32_t kRadiusDec = 30;
// Neighbourhood weights, 8 fraction bits on top of alpha's 10.
constexpr int kRadBiasShift = 8;
constexpr int32_t kRadBias = 1 << kRadBiasShift;
constexpr int32_t kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);  // 262144
// The learning rate and radius shrink 100 times over the samples.
constexpr int kCycles = 100;
constexpr int kPrimes[4] = {499, 491, 487, 503};

int32_t Abs(int32_t v) {
  return v < 0 ? -v : v;
}

// The distance of every neuron to a colour, with and without the neuron's bias; every frequency
// decays by 1/1024 and the bias rises by as much. The arrays never overlap: saying so lets the
// compiler run the loop on vectors.
void MeasureNeurons(int count, const int32_t* __restrict nb, const int32_t* __restrict ng,
                    const int32_t* __restrict nr, int32_t b, int32_t g, int32_t r,
                    int32_t* __restrict freq, int32_t* __restrict bias, int32_t* __restrict dist,
                    int32_t* __restrict biasDist) {
  for (int i = 0; i < count; ++i) {
    const int32_t d = Abs(nb[i] - b) + Abs(ng[i] - g) + Abs(nr[i] - r);
    dist[i] = d;
    biasDist[i] = d - (bias[i] >> (kIntBiasShift - kNetBiasShift));
    const int32_t betaFreq = freq[i] >> kBetaShift;
    freq[i] -= betaFreq;
    bias[i] += betaFreq << kGammaShift;
  }
}

// Position of the first smallest value.
int FirstMinimum(const int32_t* values, int count) {
  int32_t smallest = INT32_MAX;
  for (int i = 0; i < count; ++i) smallest = std::min(smallest, values[i]);
  int i = 0;
  while (values[i] != smallest) ++i;
  return i;
}

}  // namespace

int NeuQuantSamplingFactor(int64_t pixels, int quality) {
  if (quality >= 0) {
    quality = std::min(quality, 100);
    return (100 - quality) * 29 / 100 + 1;
  }
  if (pixels < 2000) return 1;
  // Rounded half to even, like every rounding of the quantizers.
  const double f = std::nearbyint(static_cast<double>(pixels - 2000) * 13.0 / 148000.0 + 2.0);
  return static_cast<int>(std::clamp(f, 1.0, 30.0));
}

int NeuQuantStep(int64_t pixels) {
  const int64_t lengthCount = pixels * 3;
  for (int i = 0; i < 3; ++i) {
    if (lengthCount % kPrimes[i] != 0) return kPrimes[i];
  }
  return kPrimes[3];
}

int NeuQuantInitialRadius(int colors) {
  return (colors / 8) * kRadiusBias;
}

NeuQuant::NeuQuant(int colors)
    : colors_(std::max(colors, 1)),
      blue_(static_cast<size_t>(colors_)),
      green_(static_cast<size_t>(colors_)),
      red_(static_cast<size_t>(colors_)),
      freq_(static_cast<size_t>(colors_), kIntBias / colors_),
      bias_(static_cast<size_t>(colors_), 0),
      dist_(static_cast<size_t>(colors_)),
      biasDist_(static_cast<size_t>(colors_)),
      radPower_(static_cast<size_t>(colors_ / 8 + 1), 0),
      network_(static_cast<size_t>(colors_)),
      palette_(static_cast<size_t>(colors_)) {
  for (int i = 0; i < colors_; ++i) {
    const int32_t v = (i << (kNetBiasShift + 8)) / colors_;
    blue_[static_cast<size_t>(i)] = green_[static_cast<size_t>(i)] = red_[static_cast<size_t>(i)] =
        v;
  }
}

void NeuQuant::Build(const TImBitmap& bitmap, int quality) {
  Learn(bitmap, quality);
  Unbias();
  BuildIndex();
}

// Finds the neuron nearest to the colour and the neuron that wins once each neuron's bias is taken
// off its distance (neurons that win often are handicapped, so rarely used ones get a chance), and
// updates the frequencies and biases. Returns the biased winner. The distances are taken for all
// neurons first and searched afterwards.
int NeuQuant::Contest(int32_t b, int32_t g, int32_t r) {
  MeasureNeurons(colors_, blue_.data(), green_.data(), red_.data(), b, g, r, freq_.data(),
                 bias_.data(), dist_.data(), biasDist_.data());
  const int bestPos = FirstMinimum(dist_.data(), colors_);
  const int bestBiasPos = FirstMinimum(biasDist_.data(), colors_);
  freq_[static_cast<size_t>(bestPos)] += kBeta;
  bias_[static_cast<size_t>(bestPos)] -= kBetaGamma;
  return bestBiasPos;
}

void NeuQuant::MoveWinner(int winner, int32_t alpha, int32_t b, int32_t g, int32_t r) {
  const auto w = static_cast<size_t>(winner);
  blue_[w] -= (blue_[w] - b) * alpha / kInitAlpha;
  green_[w] -= (green_[w] - g) * alpha / kInitAlpha;
  red_[w] -= (red_[w] - r) * alpha / kInitAlpha;
}

void NeuQuant::MoveNeighbours(int winner, int rad, int32_t b, int32_t g, int32_t r) {
  for (int k = 1; k < rad; ++k) {
    const int32_t a = radPower_[static_cast<size_t>(k)];
    for (int j : {winner + k, winner - k}) {
      if (j < 0 || j >= colors_) continue;
      const auto n = static_cast<size_t>(j);
      blue_[n] -= (blue_[n] - b) * a / kAlphaRadBias;
      green_[n] -= (green_[n] - g) * a / kAlphaRadBias;
      red_[n] -= (red_[n] - r) * a / kAlphaRadBias;
    }
  }
}

void NeuQuant::SetRadPower(int32_t alpha, int rad) {
  const int32_t rad2 = rad * rad;
  for (int k = 0; k < rad; ++k) {
    radPower_[static_cast<size_t>(k)] = alpha * (((rad2 - k * k) * kRadBias) / rad2);
  }
}

void NeuQuant::Learn(const TImBitmap& bitmap, int quality) {
  const int64_t width = bitmap.Width();
  const int64_t pixels = width * bitmap.Height();
  if (pixels <= 0) return;
  const int f = NeuQuantSamplingFactor(pixels, quality);
  const int64_t lengthCount = pixels * 3;
  const int64_t samplePixels = lengthCount / (3 * f);
  const int64_t delta = std::max<int64_t>(samplePixels / kCycles, 1);
  const int32_t alphaDec = 30 + (f - 1) / 3;
  int32_t alpha = kInitAlpha;
  int32_t radius = NeuQuantInitialRadius(colors_);
  int rad = radius >> kRadiusBiasShift;
  if (rad <= 1) rad = 0;
  SetRadPower(alpha, rad);

  const int64_t step = NeuQuantStep(pixels);
  int64_t p = 0;
  for (int64_t i = 0; i < samplePixels;) {
    const uint8_t* px = bitmap.Scanline(static_cast<int>(p / width)) + 3 * (p % width);
    const int32_t b = px[0] << kNetBiasShift;
    const int32_t g = px[1] << kNetBiasShift;
    const int32_t r = px[2] << kNetBiasShift;
    const int winner = Contest(b, g, r);
    MoveWinner(winner, alpha, b, g, r);
    if (rad > 0) MoveNeighbours(winner, rad, b, g, r);

    // The stride is a prime that does not divide the byte count, so the walk spreads over the
    // whole image. It wraps by the remainder: an image smaller than the stride (a small icon)
    // would otherwise be read past its end; for larger images one subtraction does the same.
    p += step;
    if (p >= pixels) p %= pixels;

    ++i;
    if (i % delta == 0) {
      alpha -= alpha / alphaDec;
      radius -= radius / kRadiusDec;
      rad = radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
      SetRadPower(alpha, rad);
    }
  }
}

void NeuQuant::Unbias() {
  constexpr int32_t kHalf = 1 << (kNetBiasShift - 1);
  // A component at 4088 or more (1/16 units) would round to 256.
  auto unbias = [](int32_t v) { return std::min<int32_t>(255, (v + kHalf) >> kNetBiasShift); };
  for (size_t i = 0; i < static_cast<size_t>(colors_); ++i) {
    Neuron& n = network_[i];
    n = Neuron{unbias(blue_[i]), unbias(green_[i]), unbias(red_[i]), static_cast<int32_t>(i)};
    palette_[i] =
        TRGB{static_cast<uint8_t>(n.b), static_cast<uint8_t>(n.g), static_cast<uint8_t>(n.r)};
  }
}

// Sorts the neurons by green (selection sort, so equal greens keep a fixed order) and records for
// every green value where the lookup starts searching.
void NeuQuant::BuildIndex() {
  int previous = 0, start = 0;
  for (int i = 0; i < colors_; ++i) {
    int smallPos = i;
    int32_t smallVal = network_[static_cast<size_t>(i)].g;
    for (int j = i + 1; j < colors_; ++j) {
      if (network_[static_cast<size_t>(j)].g < smallVal) {
        smallPos = j;
        smallVal = network_[static_cast<size_t>(j)].g;
      }
    }
    if (smallPos != i) {
      std::swap(network_[static_cast<size_t>(i)], network_[static_cast<size_t>(smallPos)]);
    }
    if (smallVal != previous) {
      netIndex_[previous] = (start + i) >> 1;
      for (int k = previous + 1; k < smallVal; ++k) netIndex_[k] = i;
      previous = smallVal;
      start = i;
    }
  }
  const int maxPos = colors_ - 1;
  netIndex_[previous] = (start + maxPos) >> 1;
  for (int k = previous + 1; k < 256; ++k) netIndex_[k] = maxPos;
}

int NeuQuant::Lookup(int blue, int green, int red) const {
  int bestD = 1000;
  int best = 0;
  int i = netIndex_[green & 255];
  int j = i - 1;
  while (i < colors_ || j >= 0) {
    if (i < colors_) {
      const Neuron& n = network_[static_cast<size_t>(i)];
      const int dist = n.g - green;
      if (dist >= bestD) {
        i = colors_;
      } else {
        ++i;
        const int d = Abs(dist) + Abs(n.b - blue) + Abs(n.r - red);
        if (d < bestD) {
          bestD = d;
          best = n.index;
        }
      }
    }
    if (j >= 0) {
      const Neuron& n = network_[static_cast<size_t>(j)];
      const int dist = green - n.g;
      if (dist >= bestD) {
        j = -1;
      } else {
        --j;
        const int d = Abs(dist) + Abs(n.b - blue) + Abs(n.r - red);
        if (d < bestD) {
          bestD = d;
          best = n.index;
        }
      }
    }
  }
  return best;
}

}  // namespace qv
