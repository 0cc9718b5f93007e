/*
 * Chooses at construction how to build a palette for a bitmap, then maps pixels to palette indexes
 * by that choice. Single-channel formats get an evenly spaced grey ramp, im8p keeps its own
 * palette, and colour images are scanned for up to `colors` distinct colours before falling back
 * to the median cut or the neural net. ColorIndex, a hash table from 24-bit colour to first index,
 * serves the exact and own-palette cases. ForEachIndex picks the method once per row for MapRow
 * and MapRowToPalette.
 */
#include "image/quantizer.h"

#include <algorithm>
#include <cstdlib>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/median_cut.h"
#include "image/neuquant.h"

namespace {

// Images from this many pixels on remember the neural net's lookups.
constexpr int64_t kCacheMinPixels = int64_t{1} << 18;

// Blue, green, red go to bits 0–7, 8–15, 16–23; both overloads pack alike so pixel keys and
// palette keys match.
uint32_t ColorKey(const uint8_t* bgr) {
  return static_cast<uint32_t>(bgr[0]) | (static_cast<uint32_t>(bgr[1]) << 8) |
         (static_cast<uint32_t>(bgr[2]) << 16);
}
uint32_t ColorKey(TRGB c) {
  return static_cast<uint32_t>(c.b) | (static_cast<uint32_t>(c.g) << 8) |
         (static_cast<uint32_t>(c.r) << 16);
}

bool IsGreyPalette(const TImBitmap& bitmap) {
  for (int i = 0; i < bitmap.PaletteLength(); ++i) {
    const TRGB c = bitmap.PaletteEntry(i);
    if (c.r != c.g || c.g != c.b) return false;
  }
  return true;
}

bool IsGreyImage(const TImBitmap& rgb) {
  const int width = rgb.Width();
  for (int y = 0; y < rgb.Height(); ++y) {
    const uint8_t* p = rgb.Scanline(y);
    for (int x = 0; x < width; ++x, p += 3) {
      if (p[0] != p[1] || p[1] != p[2]) return false;
    }
  }
  return true;
}

}  // namespace

// Open addressing on the 24-bit colour; the first index stored for a colour stays.
class TImQuantizer::ColorIndex {
 public:
  explicit ColorIndex(int capacity) {
    while ((size_t{1} << bits_) < static_cast<size_t>(capacity) * 4) ++bits_;
    keys_.assign(size_t{1} << bits_, kEmpty);
    values_.assign(keys_.size(), 0);
  }

  // The index stored for `key`, or -1.
  int Find(uint32_t key) const {
    // Linear probing; the mask wraps because the size is a power of two.
    for (size_t slot = Slot(key);; slot = (slot + 1) & (keys_.size() - 1)) {
      if (keys_[slot] == key) return values_[slot];
      if (keys_[slot] == kEmpty) return -1;
    }
  }
  // Stores `index` for `key` unless the key is there already.
  void Insert(uint32_t key, int index) {
    for (size_t slot = Slot(key);; slot = (slot + 1) & (keys_.size() - 1)) {
      // A repeated colour keeps its first index, so duplicate palette entries resolve to the
      // lowest one.
      if (keys_[slot] == key) return;
      if (keys_[slot] == kEmpty) {
        keys_[slot] = key;
        values_[slot] = index;
        return;
      }
    }
  }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;  // no 24-bit colour has this key
  // Multiplicative hash: the top bits_ bits of the 32-bit product pick the slot.
  size_t Slot(uint32_t key) const { return (key * 0x9E3779B1u) >> (32 - bits_); }

  int bits_ = 4;
  std::vector<uint32_t> keys_;
  std::vector<int> values_;
};

TImQuantizer::TImQuantizer(const TImBitmap& bitmap, int colors)
    : colors_(std::clamp(colors, 1, kMaxColors)), palette_(static_cast<size_t>(colors_)) {
  switch (bitmap.PixelFormat()) {
    case im24RGB:
      BuildFromColor(bitmap);
      break;
    case im8p:
      // Only the palette is examined, and it is kept as it is whether grey or not.
      grey_ = IsGreyPalette(bitmap);
      BuildOwnPalette(bitmap);
      break;
    case imNone:
    case im1g:
    case im8g:
    case im16g:
    case im32f:
      // These formats get the ramp without their pixels being read.
      grey_ = true;
      BuildGreyRamp();
      break;
    default: {
      // The remaining colour formats (CMYK, 48-bit, Lab, 32-bit) are quantized through a temporary
      // im24RGB copy.
      TImBitmap rgb(bitmap.Width(), bitmap.Height(), im24RGB);
      bitmap.CopyRectTo(rgb, 0, 0, 0, 0, bitmap.Width(), bitmap.Height());
      BuildFromColor(rgb);
      break;
    }
  }
}

TImQuantizer::~TImQuantizer() = default;

void TImQuantizer::FreeDeleter::operator()(void* p) const {
  std::free(p);
}

void TImQuantizer::BuildGreyRamp() {
  method_ = TMethod::kGreyRamp;
  colorCount_ = colors_;
  for (int i = 0; i < colors_; ++i) {
    // Entry i is 256·i/n; with n = 4 that is 0, 64, 128, 192, and the lookup r·n/256 sends 0 … 63
    // to entry 0 and 64 … 127 to entry 1.
    const auto v = static_cast<uint8_t>(256 * i / colors_);
    palette_[static_cast<size_t>(i)] = TRGB{v, v, v};
  }
}

void TImQuantizer::BuildOwnPalette(const TImBitmap& bitmap) {
  method_ = TMethod::kOwnPalette;
  colorCount_ = colors_;
  exact_ = std::make_unique<ColorIndex>(colors_);
  for (int i = 0; i < colors_; ++i) {
    // Entries past the source palette's length are black.
    const TRGB c = i < bitmap.PaletteLength() ? bitmap.PaletteEntry(i) : TRGB{};
    palette_[static_cast<size_t>(i)] = c;
    exact_->Insert(ColorKey(c), i);
  }
}

void TImQuantizer::BuildFromColor(const TImBitmap& rgb) {
  grey_ = IsGreyImage(rgb);
  if (grey_) {
    BuildGreyRamp();
    return;
  }

  // The colours in order of first appearance, as long as there are no more than asked for.
  auto exact = std::make_unique<ColorIndex>(colors_);
  int found = 0;
  bool fits = true;
  // A pixel equal to the one before it skips the hash lookup; 0xFFFFFFFF matches no 24-bit key.
  uint32_t last = 0xFFFFFFFF;
  const int width = rgb.Width();
  for (int y = 0; y < rgb.Height() && fits; ++y) {
    const uint8_t* p = rgb.Scanline(y);
    for (int x = 0; x < width; ++x, p += 3) {
      const uint32_t key = ColorKey(p);
      if (key == last) continue;
      last = key;
      if (exact->Find(key) >= 0) continue;
      // One distinct colour more than `colors` ends the scan; `fits` also stops the row loop.
      if (found == colors_) {
        fits = false;
        break;
      }
      exact->Insert(key, found);
      palette_[static_cast<size_t>(found++)] = TRGB{p[0], p[1], p[2]};
    }
  }
  if (fits) {
    method_ = TMethod::kExact;
    colorCount_ = found;
    exact_ = std::move(exact);
    return;
  }
  // Clears the colours the abandoned exact scan left behind.
  std::fill(palette_.begin(), palette_.end(), TRGB{});

  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  const int algorithm = settings.QuantizerAlgorithm;
  // QuantizerAlgorithm 0 forces the neural net, 1 the median cut; any other value chooses by the
  // colour count.
  const bool neural = algorithm == 0 || (algorithm != 1 && colors_ >= 128);
  const std::vector<TRGB>* learned = nullptr;
  if (neural) {
    method_ = TMethod::kNeuralNet;
    neuralNet_ = std::make_unique<qv::NeuQuant>(colors_);
    neuralNet_->Build(rgb, settings.QuantizerQuality);
    learned = &neuralNet_->Palette();
    // From 2^18 pixels on (e.g. 512 × 512) a table of 2^24 16-bit entries, 32 MiB of address
    // space, is added.
    if (static_cast<int64_t>(rgb.Width()) * rgb.Height() >= kCacheMinPixels) {
      // calloc: the pages of the table are only made when a colour on them is met.
      lookupCache_.reset(static_cast<uint16_t*>(std::calloc(size_t{1} << 24, sizeof(uint16_t))));
    }
  } else {
    method_ = TMethod::kMedianCut;
    medianCut_ = std::make_unique<qv::MedianCut>(rgb, colors_);
    learned = &medianCut_->Palette();
  }
  // Only the learned entries count; the rest of palette_ stays black.
  colorCount_ = static_cast<int>(learned->size());
  std::copy(learned->begin(), learned->end(), palette_.begin());
}

int TImQuantizer::Lookup(TRGB color) const {
  switch (method_) {
    case TMethod::kExact:
    case TMethod::kOwnPalette:
      // A colour the index lacks (Find gives -1) maps to entry 0.
      return std::max(exact_->Find(ColorKey(color)), 0);
    case TMethod::kGreyRamp:
      return color.r * colors_ / 256;
    case TMethod::kMedianCut:
      return medianCut_->Lookup(color.b, color.g, color.r);
    case TMethod::kNeuralNet:
      return neuralNet_->Lookup(color.b, color.g, color.r);
  }
  return 0;
}

// Calls fn(i, index) for each of `count` pixels, with the method chosen once per row. Runs of equal
// colours, common in photographs and drawings, are looked up once.
template <typename Fn>
void TImQuantizer::ForEachIndex(const uint8_t* bgr, int count, Fn fn) const {
  switch (method_) {
    case TMethod::kGreyRamp:
      for (int i = 0; i < count; ++i) fn(i, bgr[3 * i + 2] * colors_ / 256);
      return;
    case TMethod::kMedianCut:
      for (int i = 0; i < count; ++i) {
        const uint8_t* p = bgr + 3 * i;
        fn(i, medianCut_->Lookup(p[0], p[1], p[2]));
      }
      return;
    case TMethod::kNeuralNet:
      // Entries hold index + 1 so that 0 marks a colour not yet looked up.
      if (uint16_t* cache = lookupCache_.get()) {
        for (int i = 0; i < count; ++i) {
          const uint8_t* p = bgr + 3 * i;
          uint16_t& entry = cache[ColorKey(p)];
          if (entry == 0) entry = static_cast<uint16_t>(neuralNet_->Lookup(p[0], p[1], p[2]) + 1);
          fn(i, entry - 1);
        }
        return;
      }
      // Without the cache the neural net uses the run-of-equal-colours loop below.
      [[fallthrough]];
    case TMethod::kExact:
    case TMethod::kOwnPalette: {
      // 0xFFFFFFFF matches no pixel, so the first pixel is always looked up.
      uint32_t lastKey = 0xFFFFFFFF;
      int lastIndex = 0;
      for (int i = 0; i < count; ++i) {
        const uint8_t* p = bgr + 3 * i;
        const uint32_t key = ColorKey(p);
        if (key != lastKey) {
          lastKey = key;
          lastIndex = method_ == TMethod::kNeuralNet ? neuralNet_->Lookup(p[0], p[1], p[2])
                                                     : std::max(exact_->Find(key), 0);
        }
        fn(i, lastIndex);
      }
      return;
    }
  }
}

void TImQuantizer::MapRow(const uint8_t* bgr, uint8_t* indexes, int count) const {
  // Indexes are stored as bytes, hence the header's limit of 256 entries.
  ForEachIndex(bgr, count,
               [indexes](int i, int index) { indexes[i] = static_cast<uint8_t>(index); });
}

void TImQuantizer::MapRowToPalette(uint8_t* bgr, int count) const {
  const TRGB* palette = palette_.data();
  ForEachIndex(bgr, count, [bgr, palette](int i, int index) {
    // Writes each pixel's palette colour back over it in place.
    const TRGB c = palette[index];
    bgr[3 * i] = c.b;
    bgr[3 * i + 1] = c.g;
    bgr[3 * i + 2] = c.r;
  });
}
