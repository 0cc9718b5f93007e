// Palette building: exact palettes, grey ramps, the median cut and the neural net.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "image/bitmap.h"
#include "image/median_cut.h"
#include "image/neuquant.h"
#include "image/quantizer.h"

#include "colour_fixtures.h"
#include "test_util.h"

namespace {

using Method = TImQuantizer::TMethod;

using qvtest::Distance;
using qvtest::MakeColourful;

TEST(Quantizer, FewColoursGiveTheExactPaletteInOrderOfAppearance) {
  TImBitmap b(4, 4, im24RGB);
  for (int i = 0; i < 16; ++i) {
    b.SetPixel(i % 4, i / 4,
               MakeRGB(static_cast<uint8_t>(i * 10), 7, static_cast<uint8_t>(200 - i)));
  }
  const TImQuantizer q(b, 16);
  EXPECT_EQ(q.Method(), Method::kExact);
  EXPECT_FALSE(q.IsGrey());
  ASSERT_EQ(q.ColorCount(), 16);
  for (int i = 0; i < 16; ++i) {
    const TRGB c = b.Pixel(i % 4, i / 4);
    EXPECT_EQ(q.Palette()[static_cast<size_t>(i)], c);
    EXPECT_EQ(q.Lookup(c), i);
  }
  // One colour more than asked for: no exact palette.
  b.SetPixel(0, 0, MakeRGB(1, 2, 3));
  b.SetPixel(1, 0, MakeRGB(1, 2, 4));
  EXPECT_NE(TImQuantizer(b, 15).Method(), Method::kExact);
}

TEST(Quantizer, GreyImagesGetTheUniformRamp) {
  // Two grey levels, far fewer than 16: still the ramp.
  TImBitmap b(2, 1, im24RGB);
  b.SetPixel(0, 0, MakeRGB(255, 255, 255));
  b.SetPixel(1, 0, MakeRGB(8, 8, 8));
  const TImQuantizer q(b, 16);
  EXPECT_EQ(q.Method(), Method::kGreyRamp);
  EXPECT_TRUE(q.IsGrey());
  for (int i = 0; i < 16; ++i) {
    const auto v = static_cast<uint8_t>(16 * i);
    EXPECT_EQ(q.Palette()[static_cast<size_t>(i)], MakeRGB(v, v, v));
  }
  EXPECT_EQ(q.Lookup(MakeRGB(255, 255, 255)), 15);
  EXPECT_EQ(q.Lookup(MakeRGB(8, 8, 8)), 0);

  // A count that does not divide 256: entry i is 256 × i / n without rounding errors.
  const TImQuantizer six(b, 6);
  EXPECT_EQ(six.Palette()[3], MakeRGB(128, 128, 128));
  EXPECT_EQ(six.Lookup(MakeRGB(128, 128, 128)), 3);
  EXPECT_EQ(six.Lookup(MakeRGB(127, 127, 127)), 2);

  TImBitmap g(3, 3, im8g);
  EXPECT_EQ(TImQuantizer(g, 256).Method(), Method::kGreyRamp);
}

TEST(Quantizer, MethodFollowsTheCountAndTheSetting) {
  TImBitmap b;
  MakeColourful(b, 64, 64);
  struct Case {
    int algorithm, colors;
    Method method;
  } const cases[] = {
      {-1, 16, Method::kMedianCut},  {-1, 64, Method::kMedianCut},  {-1, 127, Method::kMedianCut},
      {-1, 128, Method::kNeuralNet}, {-1, 256, Method::kNeuralNet}, {0, 16, Method::kNeuralNet},
      {1, 256, Method::kMedianCut},  {7, 64, Method::kMedianCut},   {7, 256, Method::kNeuralNet},
  };
  for (const Case& c : cases) {
    qvtest::ScopedGlobalSettings settings;
    settings->QuantizerAlgorithm = c.algorithm;
    const TImQuantizer q(b, c.colors);
    EXPECT_EQ(q.Method(), c.method) << c.algorithm << " " << c.colors;
    ASSERT_EQ(static_cast<int>(q.Palette().size()), c.colors);
    EXPECT_LE(q.ColorCount(), c.colors);
  }
}

TEST(Quantizer, OwnPaletteIsSearchedForTheEqualEntry) {
  TImBitmap b(2, 2, im8p);
  b.SetPaletteEntry(0, MakeRGB(10, 20, 30));
  b.SetPaletteEntry(1, MakeRGB(40, 50, 60));
  b.SetPaletteEntry(2, MakeRGB(10, 20, 30));  // a duplicate: the first entry is found
  const TImQuantizer q(b, 4);
  EXPECT_EQ(q.Method(), Method::kOwnPalette);
  EXPECT_FALSE(q.IsGrey());
  EXPECT_EQ(q.Lookup(MakeRGB(40, 50, 60)), 1);
  EXPECT_EQ(q.Lookup(MakeRGB(10, 20, 30)), 0);
  EXPECT_EQ(q.Palette()[3], TRGB{});
}

TEST(Quantizer, OtherColourFormatsAreQuantizedAsTrueColour) {
  TImBitmap b(3, 1, im32RGB);
  const uint8_t pixels[] = {1, 2, 3, 0, 4, 5, 6, 0, 1, 2, 3, 0};
  std::memcpy(b.Scanline(0), pixels, sizeof pixels);
  const TImQuantizer q(b, 16);
  EXPECT_EQ(q.Method(), Method::kExact);
  EXPECT_EQ(q.ColorCount(), 2);
  EXPECT_EQ(q.Palette()[1], (TRGB{4, 5, 6}));
}

// --- median cut ---------------------------------------------------------------------------

TEST(MedianCut, SmallCases) {
  struct Case {
    const char* what;
    std::vector<TRGB> pixels;
    int colors;
    std::vector<TRGB> palette;
    std::vector<int> boxes;  // of each pixel
  } const cases[] = {
      // No box with a positive variance is left after the first cut; white becomes 248.
      {"black and white",
       {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)},
       64,
       {MakeRGB(0, 0, 0), MakeRGB(248, 248, 248)},
       {0, 1}},
      // Red bins 0, 0, 10 and 31: mean 10.25. The criterion is largest at bin 10, so the bins 0
      // and 10 share a box whose mean 3.33 rounds to bin 3, and 31 is alone.
      {"criterion",
       {MakeRGB(0, 0, 0), MakeRGB(0, 0, 0), MakeRGB(80, 0, 0), MakeRGB(248, 0, 0)},
       2,
       {MakeRGB(24, 0, 0), MakeRGB(248, 0, 0)},
       {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    TImBitmap b(static_cast<int>(c.pixels.size()), 1, im24RGB);
    for (size_t i = 0; i < c.pixels.size(); ++i) b.SetPixel(static_cast<int>(i), 0, c.pixels[i]);
    const qv::MedianCut cut(b, c.colors);
    EXPECT_EQ(cut.Palette(), c.palette) << c.what;
    for (size_t i = 0; i < c.pixels.size(); ++i) {
      const TRGB p = c.pixels[i];
      EXPECT_EQ(cut.Lookup(p.b, p.g, p.r), c.boxes[i]) << c.what << " " << i;
    }
  }
}

TEST(MedianCut, PaletteOfAColourfulImage) {
  TImBitmap b;
  MakeColourful(b, 96, 64);
  const qv::MedianCut cut(b, 64);
  ASSERT_EQ(cut.Palette().size(), 64u);
  std::set<uint32_t> distinct;
  for (const TRGB& c : cut.Palette()) {
    EXPECT_EQ(c.r % 8 + c.g % 8 + c.b % 8, 0);
    distinct.insert(RGBToColor(c));
  }
  EXPECT_GT(distinct.size(), 40u);
  // Every colour of the image falls in a box whose mean is not far on average.
  int64_t error = 0;
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.Pixel(x, y);
      error += Distance(c, cut.Palette()[static_cast<size_t>(cut.Lookup(c.b, c.g, c.r))]);
    }
  }
  EXPECT_LT(static_cast<double>(error) / (96 * 64), 40.0);
}

// The palette of a fixed small image, from a plain transcription of the median cut
// (tests/data/quantize/make_goldens.py): a wrong split choice, cut position or box statistic
// changes it.
TEST(MedianCut, GoldenPaletteOfASmallImage) {
  TImBitmap b;
  MakeColourful(b, 24, 16);
  const std::vector<TRGB> golden = {
      {24, 40, 32},    {104, 224, 96},  {72, 184, 32}, {64, 32, 200},
      {104, 112, 232}, {48, 40, 128},   {56, 112, 48}, {112, 184, 192},
      {80, 176, 104},  {144, 232, 232}, {80, 96, 184}, {40, 40, 88},
      {80, 112, 128},  {112, 200, 152}, {80, 240, 16}, {128, 184, 232}};
  const qv::MedianCut cut(b, 16);
  EXPECT_EQ(cut.Palette(), golden);
}

// --- neural net ---------------------------------------------------------------------------

TEST(NeuQuant, SamplingFactor) {
  struct Case {
    int64_t pixels;
    int quality, factor;
  } const cases[] = {
      {1999, -1, 1},    {16 * 16, -1, 1},  {2000, -1, 2},      {150000, -1, 15},
      {322000, -1, 30}, {1000000, -1, 30}, {12000000, -1, 30}, {100, 0, 30},
      {100, 100, 1},    {100, 50, 15},     {100, 150, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::NeuQuantSamplingFactor(c.pixels, c.quality), c.factor)
        << c.pixels << " " << c.quality;
  }
}

TEST(NeuQuant, StrideAndRadius) {
  EXPECT_EQ(qv::NeuQuantStep(1000), 499);
  EXPECT_EQ(qv::NeuQuantStep(499), 491);
  EXPECT_EQ(qv::NeuQuantStep(499 * 491), 487);
  EXPECT_EQ(qv::NeuQuantInitialRadius(256), 2048);  // rad 32
  EXPECT_EQ(qv::NeuQuantInitialRadius(128), 1024);
  EXPECT_EQ(qv::NeuQuantInitialRadius(7), 0);
}

TEST(NeuQuant, LearnsTwoPixelsExactly) {
  // Two neurons at 0 and 2048 (1/16 units), one sample per pixel. The first sample pulls neuron 0
  // onto (10, 20, 30) with alpha 1024; the second pulls neuron 1 towards (200, 100, 50) with
  // alpha 990. The image is far smaller than the stride, which wraps by the remainder.
  TImBitmap b(2, 1, im24RGB);
  b.SetPixel(0, 0, MakeRGB(30, 20, 10));
  b.SetPixel(1, 0, MakeRGB(50, 100, 200));
  qv::NeuQuant net(2);
  net.Build(b, -1);
  ASSERT_EQ(net.Palette().size(), 2u);
  EXPECT_EQ(net.Palette()[0], (TRGB{10, 20, 30}));
  EXPECT_EQ(net.Palette()[1], (TRGB{198, 101, 53}));
  EXPECT_EQ(net.Lookup(10, 20, 30), 0);
  EXPECT_EQ(net.Lookup(200, 100, 50), 1);
}

TEST(NeuQuant, ComponentsAtTheTopAreWrittenAs255) {
  // With 1024 neurons the last one starts at 4092 (1/16 units); dark pixels never reach it, and
  // (4092 + 8) shr 4 = 256 must be written as 255, not wrap to 0.
  TImBitmap b(50, 50, im24RGB);
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 50; ++x) {
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                         static_cast<uint8_t>((x + y) / 2)));
    }
  }
  qv::NeuQuant net(1024);
  net.Build(b, -1);
  EXPECT_EQ(net.Palette()[1023], MakeRGB(255, 255, 255));
}

TEST(NeuQuant, LookupFindsTheNearestPaletteEntry) {
  TImBitmap b;
  MakeColourful(b, 80, 60);
  qv::NeuQuant net(256);
  net.Build(b, -1);
  const std::vector<TRGB>& palette = net.Palette();
  // Entries are in neuron order: unsorted by green.
  EXPECT_FALSE(
      std::is_sorted(palette.begin(), palette.end(), [](TRGB a, TRGB c) { return a.g < c.g; }));
  srand(7);
  for (int k = 0; k < 3000; ++k) {
    const TRGB c = MakeRGB(static_cast<uint8_t>(rand()), static_cast<uint8_t>(rand()),
                           static_cast<uint8_t>(rand()));
    int nearest = 1000;
    for (const TRGB& p : palette) nearest = std::min(nearest, Distance(c, p));
    const int index = net.Lookup(c.b, c.g, c.r);
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 256);
    EXPECT_EQ(Distance(c, palette[static_cast<size_t>(index)]), nearest);
  }
}

TEST(NeuQuant, LearnsAnImageWell) {
  TImBitmap b;
  MakeColourful(b, 120, 90);  // above 2000 pixels: one sample in three
  const TImQuantizer q(b, 256);
  ASSERT_EQ(q.Method(), Method::kNeuralNet);
  int64_t error = 0;
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.Pixel(x, y);
      error += Distance(c, q.Palette()[static_cast<size_t>(q.Lookup(c))]);
    }
  }
  EXPECT_LT(static_cast<double>(error) / (120 * 90), 28.0);
  // The same image gives the same palette.
  const TImQuantizer again(b, 256);
  EXPECT_EQ(again.Palette(), q.Palette());
}

TEST(NeuQuant, RowMappingOfALargeImageAgreesWithLookup) {
  // Large images remember the answers of the network per colour.
  TImBitmap b;
  MakeColourful(b, 640, 420);
  const TImQuantizer q(b, 256);
  ASSERT_EQ(q.Method(), Method::kNeuralNet);
  std::vector<uint8_t> indexes(640), colours(640 * 3);
  for (int y = 0; y < b.Height(); y += 3) {
    q.MapRow(b.Scanline(y), indexes.data(), 640);
    std::memcpy(colours.data(), b.Scanline(y), colours.size());
    q.MapRowToPalette(colours.data(), 640);
    for (int x = 0; x < 640; ++x) {
      const int expected = q.Lookup(b.Pixel(x, y));
      ASSERT_EQ(indexes[static_cast<size_t>(x)], expected) << x << "," << y;
      ASSERT_EQ((TRGB{colours[3 * x], colours[3 * x + 1], colours[3 * x + 2]}),
                q.Palette()[static_cast<size_t>(expected)]);
    }
  }
}

// The palette of a fixed small image, from a plain transcription of the network's learning
// (tests/data/quantize/make_goldens.py): a wrong schedule, contest or neighbourhood changes it.
TEST(NeuQuant, GoldenPaletteOfASmallImage) {
  TImBitmap b;
  MakeColourful(b, 24, 16);
  const std::vector<TRGB> golden = {
      {22, 63, 6},     {23, 68, 5},     {24, 71, 5},     {24, 74, 5},     {25, 77, 4},
      {27, 83, 5},     {32, 93, 7},     {36, 102, 9},    {38, 107, 9},    {39, 107, 11},
      {41, 100, 18},   {42, 93, 29},    {43, 87, 35},    {45, 85, 45},    {44, 82, 43},
      {43, 77, 42},    {38, 67, 38},    {36, 61, 39},    {34, 56, 38},    {28, 48, 31},
      {24, 41, 27},    {20, 36, 24},    {16, 24, 24},    {14, 14, 30},    {18, 13, 43},
      {26, 22, 55},    {33, 33, 55},    {39, 44, 65},    {43, 49, 72},    {48, 53, 84},
      {49, 50, 95},    {45, 39, 101},   {44, 28, 108},   {48, 32, 119},   {49, 25, 132},
      {51, 23, 145},   {53, 20, 155},   {57, 21, 165},   {57, 17, 178},   {60, 20, 189},
      {60, 16, 198},   {62, 16, 206},   {64, 10, 218},   {69, 15, 228},   {73, 24, 232},
      {80, 34, 236},   {81, 41, 233},   {83, 49, 229},   {88, 62, 232},   {92, 73, 232},
      {94, 82, 231},   {97, 97, 225},   {93, 95, 213},   {91, 100, 200},  {83, 88, 190},
      {79, 85, 173},   {78, 90, 164},   {75, 87, 150},   {74, 93, 133},   {76, 109, 122},
      {72, 113, 107},  {75, 130, 95},   {71, 130, 81},   {70, 140, 70},   {68, 145, 61},
      {64, 142, 51},   {60, 138, 42},   {57, 138, 37},   {58, 151, 25},   {60, 162, 22},
      {63, 173, 21},   {66, 184, 21},   {70, 199, 20},   {75, 219, 20},   {79, 227, 22},
      {81, 233, 20},   {85, 239, 25},   {89, 242, 35},   {91, 241, 43},   {94, 230, 59},
      {94, 224, 66},   {95, 220, 77},   {95, 215, 89},   {92, 205, 93},   {94, 196, 104},
      {95, 186, 117},  {93, 171, 121},  {93, 165, 134},  {94, 159, 145},  {98, 163, 157},
      {101, 162, 165}, {102, 160, 173}, {102, 155, 185}, {104, 153, 196}, {107, 147, 210},
      {109, 149, 220}, {112, 153, 228}, {117, 160, 231}, {122, 173, 229}, {123, 181, 222},
      {125, 189, 223}, {127, 198, 223}, {130, 209, 226}, {137, 225, 232}, {131, 228, 217},
      {132, 233, 206}, {127, 234, 194}, {122, 227, 180}, {122, 228, 169}, {119, 229, 156},
      {116, 228, 147}, {116, 231, 139}, {115, 234, 133}, {116, 237, 131}, {119, 243, 130},
      {125, 247, 143}, {137, 252, 158}, {155, 249, 175}, {185, 245, 204}, {226, 240, 233},
      {240, 240, 240}, {242, 242, 242}, {244, 244, 244}, {246, 246, 246}, {248, 248, 248},
      {250, 250, 250}, {252, 252, 252}, {254, 254, 254}};
  qv::NeuQuant net(128);
  net.Build(b, -1);
  EXPECT_EQ(net.Palette(), golden);
}

TEST(NeuQuant, SmallIconIsSampledInsideTheImage) {
  // 256 pixels, each of its own colour, reduced to 128: the stride of 499 pixels is longer than
  // the image.
  TImBitmap b(16, 16, im24RGB);
  for (int i = 0; i < 256; ++i) {
    b.SetPixel(i % 16, i / 16,
               MakeRGB(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                       static_cast<uint8_t>(i * 7)));
  }
  const TImQuantizer q(b, 128);
  ASSERT_EQ(q.Method(), Method::kNeuralNet);
  for (int i = 0; i < 256; ++i) {
    const TRGB c = b.Pixel(i % 16, i / 16);
    EXPECT_LT(Distance(c, q.Palette()[static_cast<size_t>(q.Lookup(c))]), 120) << i;
  }
}

}  // namespace
