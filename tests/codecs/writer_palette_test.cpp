// The writers' palettes with dithering: a reduced palette takes the pixels by error diffusion, an
// image that keeps its colours is mapped as without it, and a GIF of a gradient keeps its local
// means.
#include "codecs/writer_palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "codecs/byte_reader.h"
#include "image/bitmap.h"
#include "image/dither.h"
#include "image/io_params.h"
#include "io/image_io.h"

namespace {

void Gradient(TImBitmap& b, int w, int h) {
  b.Allocate(w, h, im24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.SetPixel(x, y, MakeRGB(static_cast<uint8_t>(x * 255 / (w - 1)),
                               static_cast<uint8_t>(y * 255 / (h - 1)), 90));
    }
  }
}

std::vector<uint8_t> Indexes(qv::WriterPalette& palette, const TImBitmap& image) {
  std::vector<uint8_t> all(static_cast<size_t>(image.Width()) * image.Height());
  for (int y = 0; y < image.Height(); ++y) {
    palette.IndexRow(image, y, all.data() + static_cast<size_t>(y) * image.Width());
  }
  return all;
}

TEST(WriterPalette, DitheringTakesTheReducedPaletteByErrorDiffusion) {
  TImBitmap image;
  Gradient(image, 100, 60);
  qv::WriterPalette plain(image, 16), dithered(image, 16, true);
  EXPECT_EQ(plain.Colors(), dithered.Colors());  // the same palette
  std::vector<uint8_t> expected;
  qv::DitherToPalette(image, dithered.Colors().data(), 16, expected, 128);
  EXPECT_EQ(Indexes(dithered, image), expected);
  EXPECT_NE(Indexes(plain, image), expected);

  // Few enough colours: every pixel keeps its own.
  TImBitmap few(30, 10, im24RGB);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 30; ++x) few.SetPixel(x, y, MakeRGB(static_cast<uint8_t>(x / 3 * 25), 0, 0));
  }
  qv::WriterPalette exact(few, 16), exactDithered(few, 16, true);
  EXPECT_EQ(Indexes(exactDithered, few), Indexes(exact, few));
}

// A dithered GIF of a gradient at 16 colours: the means of 10 × 10 blocks stay within a few levels
// of the source's, where the plain mapping's bands are far off.
TEST(WriterPalette, DitheredGifKeepsTheLocalMeans) {
  TImBitmap image;
  Gradient(image, 120, 80);
  auto blockError = [&](bool dither) {
    TImageIO io(&image);
    io.Params().BitsPerSample = 4;
    io.Params().Dither = dither;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(io.SaveToMemory(bytes, fmtGIF));
    TImBitmap back;
    TImageIO reader(&back);
    qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
    EXPECT_TRUE(reader.LoadFromStream(in, fmtGIF));
    double worst = 0;
    for (int by = 0; by < 80; by += 10) {
      for (int bx = 0; bx < 120; bx += 10) {
        double sum = 0;
        for (int y = by; y < by + 10; ++y) {
          for (int x = bx; x < bx + 10; ++x) {
            const TRGB p = image.Pixel(x, y), q = back.Pixel(x, y);
            sum += (q.r - p.r) + (q.g - p.g) + (q.b - p.b);
          }
        }
        worst = std::max(worst, std::abs(sum) / 100);
      }
    }
    return worst;
  };
  const double plain = blockError(false), dithered = blockError(true);
  EXPECT_LT(dithered, 12) << "plain " << plain;
  EXPECT_LT(dithered * 2, plain);
}

}  // namespace
