// Floyd–Steinberg error diffusion: checked against a plain transcription of the rule, for its
// properties (palette colours only, the mean kept, exact colours unchanged) and for pixels that
// are written transparent.
#include "image/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/bitmap.h"

namespace {

// The rule as written, with nothing cached or sorted: serpentine rows, the error in sixteenths
// rounded half away from zero, the wanted colour clamped, the nearest entry by squared distance
// with ties to the lower index.
std::vector<uint8_t> PlainDither(const TImBitmap& image, const std::vector<TRGB>& palette) {
  const int w = image.Width(), h = image.Height();
  std::vector<int> error(static_cast<size_t>(w + 2) * (h + 1) * 3, 0);
  auto at = [&](int x, int y, int c) -> int& {
    return error[(static_cast<size_t>(y) * (w + 2) + (x + 1)) * 3 + c];
  };
  std::vector<uint8_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const bool forward = y % 2 == 0;
    for (int i = 0; i < w; ++i) {
      const int x = forward ? i : w - 1 - i;
      const TRGB p = image.Pixel(x, y);
      const int own[3] = {p.b, p.g, p.r};
      int want[3];
      for (int c = 0; c < 3; ++c) {
        const int e = at(x, y, c);
        const int step = e >= 0 ? (e + 8) / 16 : -((-e + 8) / 16);
        want[c] = std::clamp(own[c] + step, 0, 255);
      }
      int best = 0;
      long bestDistance = -1;
      for (size_t k = 0; k < palette.size(); ++k) {
        const long d = (palette[k].b - want[0]) * (palette[k].b - want[0]) +
                       (palette[k].g - want[1]) * (palette[k].g - want[1]) +
                       (palette[k].r - want[2]) * (palette[k].r - want[2]);
        if (bestDistance < 0 || d < bestDistance) {
          best = static_cast<int>(k);
          bestDistance = d;
        }
      }
      out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(best);
      const int got[3] = {palette[best].b, palette[best].g, palette[best].r};
      const int ahead = forward ? 1 : -1;
      for (int c = 0; c < 3; ++c) {
        const int e = want[c] - got[c];
        at(x + ahead, y, c) += 7 * e;
        at(x - ahead, y + 1, c) += 3 * e;
        at(x, y + 1, c) += 5 * e;
        at(x + ahead, y + 1, c) += e;
      }
    }
  }
  return out;
}

void Noise(TImBitmap& b, int w, int h, uint32_t seed) {
  b.Allocate(w, h, im24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < 3 * w; ++x) {
      seed = seed * 1664525 + 1013904223;
      // Smooth ramps with some noise: many colours, errors that build up.
      row[x] = static_cast<uint8_t>(std::clamp((x * 255) / (3 * w) + y + int(seed >> 28) - 8, 0,
                                               255));
    }
  }
}

std::vector<TRGB> Palette(int n, uint32_t seed) {
  std::vector<TRGB> p;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525 + 1013904223;
    p.push_back(TRGB{static_cast<uint8_t>(seed >> 8), static_cast<uint8_t>(seed >> 16),
                     static_cast<uint8_t>(seed >> 24)});
  }
  return p;
}

TEST(Dither, MatchesThePlainRule) {
  struct Case {
    int w, h, colors;
  } cases[] = {{1, 1, 2}, {7, 5, 2}, {64, 33, 16}, {120, 80, 256}, {3, 90, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.colors));
    TImBitmap image;
    Noise(image, c.w, c.h, static_cast<uint32_t>(c.w * 31 + c.colors));
    std::vector<TRGB> palette = Palette(c.colors, static_cast<uint32_t>(c.h));
    if (c.colors >= 5) palette[3] = palette[1];  // a repeated entry: the lower index wins
    std::vector<uint8_t> indexes;
    qv::DitherToPalette(image, palette.data(), c.colors, indexes);
    EXPECT_EQ(indexes, PlainDither(image, palette));
  }
}

// A flat grey halfway between black and white becomes a mix of both whose mean is the grey; a
// colour of the palette stays itself everywhere.
TEST(Dither, KeepsTheMeanAndLeavesPaletteColoursAlone) {
  const std::vector<TRGB> palette = {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255), MakeRGB(255, 0, 0)};
  TImBitmap grey(40, 40, im24RGB);
  grey.Fill(0x808080);
  std::vector<uint8_t> indexes;
  qv::DitherToPalette(grey, palette.data(), 3, indexes);
  const auto white = std::count(indexes.begin(), indexes.end(), 1);
  EXPECT_EQ(std::count(indexes.begin(), indexes.end(), 2), 0);
  EXPECT_NEAR(static_cast<double>(white) / indexes.size(), 128.0 / 255, 0.02);

  TImBitmap red(9, 9, im24RGB);
  red.Fill(0x0000FF);  // 0x00BBGGRR: red, the third entry
  qv::DitherToPalette(red, palette.data(), 3, indexes);
  EXPECT_TRUE(std::all_of(indexes.begin(), indexes.end(), [](uint8_t i) { return i == 2; }));
}

// Pixels below the alpha cut take their nearest entry and hand no error on: a wall of bright
// hidden pixels leaves the flat visible area beside it untouched.
TEST(Dither, TransparentPixelsPassNoErrorOn) {
  const std::vector<TRGB> palette = {{0, 0, 0}, {255, 255, 255}};
  TImBitmap image(16, 8, im24RGB);
  image.Fill(0);
  TImBitmap* alpha = image.AlphaChannel();
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      image.SetPixel(x, y, TRGB{120, 120, 120});  // hidden grey, nearest black, error 120
      alpha->Scanline(y)[x] = 10;
    }
  }
  std::vector<uint8_t> cut, open;
  qv::DitherToPalette(image, palette.data(), 2, cut, 128);
  EXPECT_TRUE(std::all_of(cut.begin(), cut.end(), [](uint8_t i) { return i == 0; }));
  qv::DitherToPalette(image, palette.data(), 2, open);
  EXPECT_GT(std::count(open.begin(), open.end(), 1), 0);  // without the cut the grey dithers
}

// Any pixel format is read through its colours.
TEST(Dither, OtherPixelFormats) {
  TImBitmap grey(20, 10, im8g);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) grey.Scanline(y)[x] = static_cast<uint8_t>(x * 12);
  }
  TImBitmap rgb;
  rgb.Assign(&grey, false);
  ASSERT_TRUE(rgb.ConvertTo(im24RGB));
  const std::vector<TRGB> palette = {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}};
  std::vector<uint8_t> a, b;
  qv::DitherToPalette(grey, palette.data(), 4, a);
  qv::DitherToPalette(rgb, palette.data(), 4, b);
  EXPECT_EQ(a, b);
}

}  // namespace
