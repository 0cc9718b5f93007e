// The per-image pipeline: target sizes, the order and arguments of the operations, and the
// watermark placement and opacity.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "app/core/pipeline.h"
#include "image/bitmap.h"
#include "test_util.h"

namespace {

// Builds a 24-bit RGB bitmap of `w` × `h` filled with one colour and hands ownership to the
// caller. The fill test below shows how a TColor reads: 0x0000FF comes out as MakeRGB(255, 0, 0).
std::unique_ptr<TImBitmap> Solid(int w, int h, TColor color) {
  auto b = std::make_unique<TImBitmap>(w, h, im24RGB);
  b->Fill(color);
  return b;
}

// Options for resizing to a given box (RadioGroupResize 1) of `w` × `h`. By the tests in this
// file, `mode` 0 stretches to the box, 1 scales to cover the box and crops, and 2 fits inside it.
TConvertOptions GivenSize(int w, int h, int mode) {
  TConvertOptions o;
  o.CheckBoxResize = true;
  o.RadioGroupResize = 1;
  o.SpinEditWidth = w;
  o.SpinEditHeight = h;
  o.RadioGroupSize = mode;
  return o;
}

TEST(TargetSize, ResizeRules) {
  TConvertOptions off;
  // With CheckBoxResize left off, the source width passes through untouched.
  EXPECT_EQ(TargetSize(off, 123, 45).Width, 123);
  TConvertOptions percent;
  percent.CheckBoxResize = true;
  percent.RzSpinEditScale = 50;
  EXPECT_EQ(TargetSize(percent, 25, 25).Width, 12);  // 12.5 → 12
  // Together with the line above: 12.5 goes down and 13.5 goes up, so a tie goes to the even
  // neighbour rather than always one way.
  EXPECT_EQ(TargetSize(percent, 27, 25).Width, 14);  // 13.5 → 14
  percent.RzSpinEditScale = 10000;
  // 10000 percent is a factor of 100, so a height of 2 becomes 200.
  EXPECT_EQ(TargetSize(percent, 3, 2).Height, 200);
  // Stretch mode takes the box as it is, however far the 10 × 3000 source is from its aspect.
  const TTargetSize given = TargetSize(GivenSize(640, 480, 0), 10, 3000);
  EXPECT_EQ(given.Width, 640);
  EXPECT_EQ(given.Height, 480);
}

// "Don't enlarge" (-s WxH>) and its reverse (-s WxH<) in every resize mode: a picture the resize
// would not make smaller (or larger) keeps its size, with no crop or fill; stretching judges each
// side on its own. Checked on the processed image, so the resample and canvas steps agree.
TEST(ProcessImage, ResizeOnlyLargerOrOnlySmallerPictures) {
  TConvertOptions percent;
  percent.CheckBoxResize = true;
  // Fit plus fill pads the fitted picture out to the whole 800 × 800 canvas, which is why its
  // "always" sizes are square.
  TConvertOptions fitFill = GivenSize(800, 800, 2);
  fitFill.CheckBoxFill = true;
  struct Case {
    const char* what;
    TConvertOptions options;
    int scale;  // percent, when resizing by percentage
    int w, h;   // the source
    // The expected sizes for ResizeWhen 0, 1 and 2 in that order. Worked case "fit, small":
    // min(800 / 300, 800 / 200) ≈ 2.667 gives 800 × 533. Shrinking-only keeps 300 × 200 because
    // that factor would enlarge.
    int always[2], shrink[2], enlarge[2];
  } cases[] = {
      {"50%", percent, 50, 300, 200, {150, 100}, {150, 100}, {300, 200}},
      {"200%", percent, 200, 300, 200, {600, 400}, {300, 200}, {600, 400}},
      {"fit, small", GivenSize(800, 800, 2), 0, 300, 200, {800, 533}, {300, 200}, {800, 533}},
      {"fit, large", GivenSize(800, 800, 2), 0, 1600, 900, {800, 450}, {800, 450}, {1600, 900}},
      {"fit, one side wider", GivenSize(800, 800, 2), 0, 1000, 300, {800, 240}, {800, 240},
       {1000, 300}},
      {"fit with fill, small", fitFill, 0, 300, 200, {800, 800}, {300, 200}, {800, 800}},
      {"fit with fill, large", fitFill, 0, 1600, 900, {800, 800}, {800, 800}, {1600, 900}},
      {"crop, small", GivenSize(400, 400, 1), 0, 300, 200, {400, 400}, {300, 200}, {400, 400}},
      {"crop, large", GivenSize(400, 400, 1), 0, 1600, 900, {400, 400}, {400, 400}, {1600, 900}},
      // Covering the box takes the larger ratio: this one would be enlarged.
      {"crop, one side short", GivenSize(400, 400, 1), 0, 1000, 300, {400, 400}, {1000, 300},
       {400, 400}},
      {"stretch", GivenSize(800, 100, 0), 0, 300, 200, {800, 100}, {300, 100}, {800, 200}},
      {"one side (800x)", GivenSize(800, 10000, 2), 0, 300, 200, {800, 533}, {300, 200},
       {800, 533}},
      {"one side, large", GivenSize(800, 10000, 2), 0, 1600, 900, {800, 450}, {800, 450},
       {1600, 900}},
  };
  // Not const: each case's options are changed in place for the scale and for ResizeWhen.
  for (Case& c : cases) {
    // A scale of 0 marks the given-size cases, whose options already hold their box.
    if (c.scale > 0) c.options.RzSpinEditScale = c.scale;
    const int* expected[] = {c.always, c.shrink, c.enlarge};
    for (int when = 0; when <= 2; ++when) {
      c.options.ResizeWhen = when;
      // A fresh source on each pass, because ProcessImage resizes the bitmap in place.
      auto image = Solid(c.w, c.h, 0x336699);
      // No watermark. The last argument false is conversion mode rather than preview, and the
      // stored size equals the bitmap's own.
      ASSERT_TRUE(ProcessImage(c.options, *image, nullptr, c.w, c.h, false));
      EXPECT_EQ(image->Width(), expected[when][0]) << c.what << ", when " << when;
      EXPECT_EQ(image->Height(), expected[when][1]) << c.what << ", when " << when;
      const TTargetSize target = TargetSize(c.options, c.w, c.h);
      // Whenever a limited mode leaves the picture at its size, TargetSize must report the source
      // size too, so the size planner and the processing agree.
      if (when > 0 && expected[when][0] == c.w && expected[when][1] == c.h) {
        EXPECT_EQ(target.Width, c.w) << c.what;  // left as it is
        EXPECT_EQ(target.Height, c.h) << c.what;
      }
    }
  }
  // The preview shows the same: a small picture kept at its size, then at most 500 pixels.
  TConvertOptions shrink = GivenSize(800, 800, 2);
  shrink.ResizeWhen = 1;
  // 300 × 200 is under the 800 box, so shrinking-only keeps it; it is also under the preview's 500
  // cap, so it stays 300 × 200.
  const TPreviewSize preview = PreviewTargetSize(shrink, 300, 200);
  EXPECT_EQ(preview.Width, 300);
  EXPECT_EQ(preview.Height, 200);
}

// The summed difference of r + g + b between two pictures over blocks of `side` × `side`
// pixels: how far the local means are apart.
double BlockError(const TImBitmap& a, const TImBitmap& b, int side) {
  // Only the blocks that fit whole are read; both 128 × 32 test images split evenly by 8 and by
  // 16. `b` is indexed with `a`'s size, so the two must match.
  double error = 0;
  for (int by = 0; by + side <= a.Height(); by += side) {
    for (int bx = 0; bx + side <= a.Width(); bx += side) {
      double sum = 0;
      for (int y = by; y < by + side; ++y) {
        for (int x = bx; x < bx + side; ++x) {
          const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
          // Signed, so within a block a pixel too bright and one too dark cancel; a pixel's term
          // is at most ±765.
          sum += (p.r + p.g + p.b) - (q.r + q.g + q.b);
        }
      }
      // The absolute value is taken per block, after summing. Dithering's alternating errors
      // cancel here, while the plain mapping's one-sided bias does not.
      error += std::abs(sum);
    }
  }
  return error;
}

// Dithering spreads the reduction's error: the result still holds only the palette's colours, but
// the local means of a gradient stay far closer to the source's than with the plain mapping; and
// it is the same on every run.
TEST(ProcessImage, DitheredColourReduction) {
  struct Case {
    const char* what;
    bool grey;
    // Side of the square blocks BlockError averages over for this case.
    int blockSide;
    // The dithered block error at most this share of the plain one (the median cut's palette
    // stops at 248, which no dithering makes up for).
    double ratio;
  } cases[] = {{"grey ramp", true, 8, 0.1}, {"colour gradient", false, 16, 0.5}};
  for (const Case& c : cases) {
    // Rebuilds the same gradient on every call, so the plain, dithered, repeated and reference
    // images all start alike. Values stay in range: 2x ≤ 254, x + 3y ≤ 220, 255 − x ≥ 128.
    auto make = [&c]() {
      auto b = std::make_unique<TImBitmap>(128, 32, im24RGB);
      for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 128; ++x) {
          const auto v = static_cast<uint8_t>(x * 2);
          b->SetPixel(x, y, c.grey ? MakeRGB(v, v, v)
                                   : MakeRGB(v, static_cast<uint8_t>(x + y * 3),
                                             static_cast<uint8_t>(255 - x)));
        }
      }
      return b;
    };
    TConvertOptions o;
    o.ComboBoxColor = 2;  // 16 colours
    auto plain = make();
    // The undithered mapping comes first, before CheckBoxDither is set on the shared options.
    ASSERT_TRUE(ProcessImage(o, *plain, nullptr, 128, 32, false));
    o.CheckBoxDither = true;
    auto dithered = make();
    ASSERT_TRUE(ProcessImage(o, *dithered, nullptr, 128, 32, false));
    // A second dithered run, compared pixel by pixel below to show the result is the same on every
    // run.
    auto again = make();
    ASSERT_TRUE(ProcessImage(o, *again, nullptr, 128, 32, false));
    // Left unprocessed as the reference both errors are measured against.
    const auto source = make();

    // Distinct colours are counted by their packed RGBToColor value.
    std::set<uint32_t> colours;
    bool same = true;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 128; ++x) {
        colours.insert(RGBToColor(dithered->Pixel(x, y)));
        same = same && dithered->Pixel(x, y) == again->Pixel(x, y);
      }
    }
    // 16 matches ComboBoxColor 2.
    EXPECT_LE(colours.size(), 16U) << c.what;
    EXPECT_TRUE(same) << c.what;
    const double plainError = BlockError(*plain, *source, c.blockSide);
    const double ditheredError = BlockError(*dithered, *source, c.blockSide);
    // For the grey ramp the dithered error must be under a tenth of the plain one; for the colour
    // gradient, under half.
    EXPECT_LT(ditheredError, plainError * c.ratio) << c.what << ": " << ditheredError << " against "
                                                   << plainError;
  }
}

// The factor is 500 over the larger side, capped at 1. For 4000 × 3000 that is 0.125, giving 500 ×
// 375; for 300 × 1000 it is 0.5, giving 150 × 500; for 500 × 20 it is 1.
TEST(PreviewTargetSize, CapsTheLargerSideAt500) {
  TConvertOptions o;
  TPreviewSize p = PreviewTargetSize(o, 4000, 3000);
  EXPECT_DOUBLE_EQ(p.Factor, 0.125);
  EXPECT_EQ(p.Width, 500);
  EXPECT_EQ(p.Height, 375);
  p = PreviewTargetSize(o, 300, 1000);
  EXPECT_DOUBLE_EQ(p.Factor, 0.5);
  EXPECT_EQ(p.Width, 150);
  p = PreviewTargetSize(o, 500, 20);
  EXPECT_DOUBLE_EQ(p.Factor, 1.0);
  EXPECT_EQ(p.Width, 500);
  // The 10 × 10 source is first stretched to its 1000 × 1000 target, and the preview is capped
  // from that size: 0.5 gives 500.
  p = PreviewTargetSize(GivenSize(1000, 1000, 0), 10, 10);  // equal sides: by the height
  EXPECT_EQ(p.Height, 500);
}

TEST(ProcessImage, StretchAndCropCoversTheBox) {
  // 1000 × 1000 to 640 × 480, stretch and crop: 640 × 640, then rows 80 … 559 kept. The top and
  // bottom quarters are red and blue, so the cut shows in the first and last rows.
  auto imageOwner = Solid(1000, 1000, 0x00FF00);
  TImBitmap& image = *imageOwner;
  // Rows 0 to 249 are painted red and rows 750 to 999 blue. Scaled by 0.64, they cover rows 0 to
  // 160 and 480 to 639 of the 640 × 640 intermediate.
  for (int y = 0; y < 250; ++y) {
    for (int x = 0; x < 1000; ++x) {
      image.SetPixel(x, y, MakeRGB(255, 0, 0));
      image.SetPixel(x, 999 - y, MakeRGB(0, 0, 255));
    }
  }
  ProcessImage(GivenSize(640, 480, 1), image, nullptr, 1000, 1000, false);
  EXPECT_EQ(image.Width(), 640);
  EXPECT_EQ(image.Height(), 480);
  EXPECT_EQ(image.Pixel(320, 0), MakeRGB(255, 0, 0));    // row 80 of 640: still red
  EXPECT_EQ(image.Pixel(320, 479), MakeRGB(0, 0, 255));  // row 559: still blue
  // Output row 240 is intermediate row 320, inside the green band between 160 and 480.
  EXPECT_EQ(image.Pixel(320, 240), MakeRGB(0, 255, 0));
}

TEST(ProcessImage, FitWithAndWithoutFill) {
  TConvertOptions fit = GivenSize(640, 480, 2);
  auto plainOwner = Solid(1000, 1000, 0xFFFFFF);
  TImBitmap& plain = *plainOwner;
  // 1000 × 1000 into 640 × 480 scales by min(0.64, 0.48) = 0.48, giving 480 × 480 with no padding.
  ProcessImage(fit, plain, nullptr, 1000, 1000, false);
  EXPECT_EQ(plain.Width(), 480);
  EXPECT_EQ(plain.Height(), 480);

  fit.CheckBoxFill = true;
  fit.PanelColor = 0x0000FF;  // red
  auto filledOwner = Solid(1000, 1000, 0xFFFFFF);
  TImBitmap& filled = *filledOwner;
  // With fill, the 480-wide picture is centred on a 640-wide canvas: (640 − 480) / 2 = 80 columns
  // of PanelColor on each side.
  ProcessImage(fit, filled, nullptr, 1000, 1000, false);
  ASSERT_EQ(filled.Width(), 640);
  ASSERT_EQ(filled.Height(), 480);
  // The outermost and innermost columns of both margins, 0 to 79 and 560 to 639, are the fill
  // colour.
  for (int x : {0, 79, 560, 639}) EXPECT_EQ(filled.Pixel(x, 10), MakeRGB(255, 0, 0)) << x;
  for (int x : {80, 559}) EXPECT_EQ(filled.Pixel(x, 10), MakeRGB(255, 255, 255)) << x;

  // Stretch ignores the aspect ratio.
  auto stretchedOwner = Solid(100, 100, 0);
  TImBitmap& stretched = *stretchedOwner;
  // A square becomes 30 × 70, each side taken on its own.
  ProcessImage(GivenSize(30, 70, 0), stretched, nullptr, 100, 100, false);
  EXPECT_EQ(stretched.Width(), 30);
  EXPECT_EQ(stretched.Height(), 70);
}

TEST(ProcessImage, RotationBeforeAFitUsesTheTurnedSize) {
  // 400 × 200 turned clockwise is 200 × 400; fit into 300 × 200 scales by 200 / 400.
  TConvertOptions o = GivenSize(300, 200, 2);
  o.CheckBoxRotate = true;
  o.ComboBoxRote = 1;
  auto imageOwner = Solid(400, 200, 0x808080);
  TImBitmap& image = *imageOwner;
  image.SetPixel(399, 0, MakeRGB(255, 255, 255));
  ProcessImage(o, image, nullptr, 400, 200, false);
  // After the turn the picture is 200 × 400; min(300 / 200, 200 / 400) = 0.5 gives 100 × 200.
  // Fitting the unturned 400 × 200 would give 300 × 150 instead.
  EXPECT_EQ(image.Width(), 100);
  EXPECT_EQ(image.Height(), 200);
}

TEST(ProcessImage, RotationsAndFlips) {
  struct Case {
    int item;
    int w, h;
    int x, y;  // where the source's top-left pixel goes
  };
  // By the table: item 0 turns counter-clockwise (the corner lands at the bottom left of 2 × 3), 1
  // clockwise (top right), 2 a half turn, 3 flips upside down and 4 mirrors left to right.
  const Case cases[] = {
      {0, 2, 3, 0, 2}, {1, 2, 3, 1, 0}, {2, 3, 2, 2, 1}, {3, 3, 2, 0, 1}, {4, 3, 2, 2, 0}};
  for (const Case& c : cases) {
    TConvertOptions o;
    o.CheckBoxRotate = true;
    o.ComboBoxRote = c.item;
    // A 3 × 2 source, so a quarter turn shows as width 2 and the others keep width 3.
    auto imageOwner = Solid(3, 2, 0);
    TImBitmap& image = *imageOwner;
    image.SetPixel(0, 0, MakeRGB(255, 255, 255));
    ProcessImage(o, image, nullptr, 3, 2, false);
    ASSERT_EQ(image.Width(), c.w) << c.item;
    EXPECT_EQ(image.Pixel(c.x, c.y), MakeRGB(255, 255, 255)) << c.item;
  }
}

TEST(ProcessImage, PercentageAndPreview) {
  TConvertOptions half;
  half.CheckBoxResize = true;
  half.RzSpinEditScale = 50;
  auto smallOwner = Solid(25, 25, 0x123456);
  TImBitmap& small = *smallOwner;
  // 25 at 50 percent is 12.5, which gives 12 (see the TargetSize rounding above).
  ProcessImage(half, small, nullptr, 25, 25, false);
  EXPECT_EQ(small.Width(), 12);
  EXPECT_EQ(small.Height(), 12);
  // A solid colour survives the resample unchanged at an inner pixel.
  EXPECT_EQ(small.Pixel(5, 5), ColorToRGB(0x123456));

  // Preview of a reduced copy: the call asks for the preview size of the stored size.
  TConvertOptions off;
  auto copyOwner = Solid(800, 600, 0xFFFFFF);
  TImBitmap& copy = *copyOwner;
  // Preview mode sizes from the passed 4000 × 3000, not from the 800 × 600 bitmap: 0.125 gives 500
  // × 375, which is applied to the copy.
  ProcessImage(off, copy, nullptr, 4000, 3000, true);
  EXPECT_EQ(copy.Width(), 500);
  EXPECT_EQ(copy.Height(), 375);
  // In conversion mode with resize off nothing is scaled.
  auto sameOwner = Solid(800, 600, 0xFFFFFF);
  TImBitmap& same = *sameOwner;
  ProcessImage(off, same, nullptr, 800, 600, false);
  EXPECT_EQ(same.Width(), 800);
}

TEST(ProcessImage, BrightnessAndContrast) {
  struct Case {
    // RadioGroupBright 0 brightens, 1 darkens and 2 leaves brightness alone. RadioGroupContrast 0
    // raises, 1 lowers and 2 leaves contrast alone. Only the value of the selected kind counts.
    int bright, brightValue, contrast, contrastValue, expected;
  };
  // Two pixels 100 and 140 (mean 120).
  const Case cases[] = {{0, 20, 2, 0, 120}, {1, 20, 2, 0, 80},   {2, 20, 2, 0, 100},
                        {2, 0, 0, 10, 80},  {2, 0, 1, 100, 120}, {0, 10, 0, 10, 90}};
  for (const Case& c : cases) {
    TConvertOptions o;
    o.RadioGroupBright = c.bright;
    o.SpinEditBrightValue = c.brightValue;
    o.RadioGroupContrast = c.contrast;
    o.SpinEditContrastValue = c.contrastValue;
    auto imageOwner = Solid(2, 1, 0x646464);
    TImBitmap& image = *imageOwner;
    image.SetPixel(1, 0, MakeRGB(140, 140, 140));
    ProcessImage(o, image, nullptr, 2, 1, false);
    // Only the darker pixel's red channel is checked; the solid grey keeps all three channels
    // equal.
    EXPECT_EQ(image.Pixel(0, 0).r, c.expected) << c.bright << " " << c.contrast;
  }
}

TEST(ApplyWatermark, CellNineWithMargins) {
  TConvertOptions o;
  o.CheckBoxShuiYin = true;
  o.WatermarkCell = 9;
  o.RzSpinEditLR = 10;
  o.RzSpinEditTB = 20;
  auto watermarkOwner = Solid(100, 50, 0xFFFFFF);
  const TImBitmap& watermark = *watermarkOwner;
  auto imageOwner = Solid(800, 600, 0);
  TImBitmap& image = *imageOwner;
  // Cell 9 is the bottom right. x = 800 − 10 − 100 = 690 and y = 600 − 20 − 50 = 530, so the mark
  // covers 690 to 789 by 530 to 579.
  ProcessImage(o, image, &watermark, 800, 600, false);
  EXPECT_EQ(image.Pixel(690, 530), MakeRGB(255, 255, 255));
  EXPECT_EQ(image.Pixel(789, 579), MakeRGB(255, 255, 255));
  // This and the next two checks are one pixel past the left, top and bottom-right edges, which
  // must stay black.
  EXPECT_EQ(image.Pixel(689, 530), MakeRGB(0, 0, 0));
  EXPECT_EQ(image.Pixel(690, 529), MakeRGB(0, 0, 0));
  EXPECT_EQ(image.Pixel(790, 580), MakeRGB(0, 0, 0));
}

TEST(ApplyWatermark, EveryCell) {
  // 100 × 80 image, 10 × 6 watermark, X 3, Y 4: left 3, centre 45, right 87; top 4, middle 37,
  // bottom 70. No cell pressed: (0, 0).
  const int xs[3] = {3, 45, 87}, ys[3] = {4, 37, 70};
  auto watermarkOwner = Solid(10, 6, 0xFFFFFF);
  const TImBitmap& watermark = *watermarkOwner;
  for (int cell = -1; cell <= 9; ++cell) {
    // 0 is not a cell; −1 stands for none pressed.
    if (cell == 0) continue;
    TConvertOptions o;
    o.WatermarkCell = cell;
    o.RzSpinEditLR = 3;
    o.RzSpinEditTB = 4;
    auto imageOwner = Solid(100, 80, 0);
    TImBitmap& image = *imageOwner;
    // Called directly, so CheckBoxShuiYin is not needed. false is conversion mode and 1.0 the
    // scale of the target.
    ApplyWatermark(o, image, watermark, false, 1.0);
    // Cells run 1 to 9 row by row. Cell 6 has column (6 − 1) % 3 = 2 and row (6 − 1) / 3 = 1,
    // placing the mark at (87, 37). Centre positions ignore the margins, e.g. (100 − 10) / 2 = 45.
    const int x = cell == -1 ? 0 : xs[(cell - 1) % 3];
    const int y = cell == -1 ? 0 : ys[(cell - 1) / 3];
    EXPECT_EQ(image.Pixel(x, y), MakeRGB(255, 255, 255)) << cell;
    EXPECT_EQ(image.Pixel(x + 9, y + 5), MakeRGB(255, 255, 255)) << cell;
    // Cell −1 sits at the left edge, where there is no pixel to its left.
    if (x > 0) {
      EXPECT_EQ(image.Pixel(x - 1, y), MakeRGB(0, 0, 0)) << cell;
    }
    // One past the bottom-right corner of the 10 × 6 mark.
    EXPECT_EQ(image.Pixel(x + 10, y + 6), MakeRGB(0, 0, 0)) << cell;
  }
}

TEST(ApplyWatermark, ScaleFactorAndTheSourceStaysUnchanged) {
  TConvertOptions o;
  o.WatermarkCell = 1;
  o.RzSpinEditLR = 10;
  o.RzSpinEditTB = 10;
  // 200 percent makes the 10 × 10 mark a 20 × 20 work copy; RzSpinEditTrans 128 is its opacity.
  o.RzSpinEditWMScale = 200;
  o.RzSpinEditTrans = 128;
  auto watermarkOwner = Solid(10, 10, 0xFFFFFF);
  const TImBitmap& watermark = *watermarkOwner;
  auto imageOwner = Solid(100, 100, 0);
  TImBitmap& image = *imageOwner;
  // Preview factor 0.5: the 20 × 20 work copy is drawn 10 × 10 at (5, 5).
  ApplyWatermark(o, image, watermark, true, 0.5);
  // Half-opaque white over black comes out as 127 in each channel.
  EXPECT_EQ(image.Pixel(5, 5), MakeRGB(127, 127, 127));
  EXPECT_EQ(image.Pixel(14, 14), MakeRGB(127, 127, 127));
  EXPECT_EQ(image.Pixel(15, 15), MakeRGB(0, 0, 0));
  EXPECT_EQ(image.Pixel(4, 4), MakeRGB(0, 0, 0));
  // The scale and opacity are applied to a work copy: the caller's watermark keeps its width and
  // gains no alpha channel.
  EXPECT_EQ(watermark.Width(), 10);
  EXPECT_FALSE(watermark.HasAlphaChannel());
}

TEST(ApplyWatermark, NoWatermarkNoStep) {
  TConvertOptions o;
  o.CheckBoxShuiYin = true;
  const TImBitmap empty;
  auto imageOwner = Solid(20, 20, 0x0000FF);
  TImBitmap& image = *imageOwner;
  // An empty bitmap and a null pointer both skip the watermark step, with no failure. Default
  // options leave the red picture as it is.
  ProcessImage(o, image, &empty, 20, 20, false);
  ProcessImage(o, image, nullptr, 20, 20, false);
  EXPECT_EQ(image.Pixel(10, 10), MakeRGB(255, 0, 0));
  o.CheckBoxShuiYin = false;
  auto watermarkOwner = Solid(4, 4, 0);
  const TImBitmap& watermark = *watermarkOwner;
  // With the box off a watermark is ignored. Otherwise the default centre cell would put this
  // black 4 × 4 over pixels 8 to 11, covering (10, 10).
  ProcessImage(o, image, &watermark, 20, 20, false);
  EXPECT_EQ(image.Pixel(10, 10), MakeRGB(255, 0, 0));
}

TEST(ScaleWatermarkAlpha, OpacityRules) {
  auto plainOwner = Solid(3, 2, 0);
  TImBitmap& plain = *plainOwner;
  // A bitmap with no alpha channel gets one, set everywhere to the opacity and not marked fully
  // opaque.
  ScaleWatermarkAlpha(plain, 128);
  ASSERT_TRUE(plain.HasAlphaChannel());
  EXPECT_EQ(plain.Alpha(2, 1), 128);
  EXPECT_FALSE(plain.AlphaChannelIfAny()->AlphaFull);

  auto shapedOwner = Solid(3, 1, 0);
  TImBitmap& shaped = *shapedOwner;
  // Creates the channel. Pixel 1 keeps the starting value, which the later 128 and 255 show to be
  // fully opaque.
  shaped.AlphaChannel();
  shaped.SetAlpha(0, 0, 0);
  shaped.SetAlpha(2, 0, 100);
  ScaleWatermarkAlpha(shaped, 128);
  // Transparent pixels stay transparent and fully opaque ones take the opacity. Partly transparent
  // ones are lowered and can reach 0.
  EXPECT_EQ(shaped.Alpha(0, 0), 0);
  EXPECT_EQ(shaped.Alpha(1, 0), 128);
  EXPECT_EQ(shaped.Alpha(2, 0), 0);  // 100 is below 255 − 128

  auto keptOwner = Solid(2, 1, 0);
  TImBitmap& kept = *keptOwner;
  kept.AlphaChannel();
  kept.SetAlpha(0, 0, 77);
  // Opacity 255 leaves every value as it is, 77 included; opacity 0 then clears the whole mark.
  ScaleWatermarkAlpha(kept, 255);
  EXPECT_EQ(kept.Alpha(0, 0), 77);
  EXPECT_EQ(kept.Alpha(1, 0), 255);
  ScaleWatermarkAlpha(kept, 0);
  EXPECT_EQ(kept.Alpha(1, 0), 0);
}

TEST(SelectedWatermarkCell, PressedButtonOrNone) {
  TConvertOptions o;
  // Default options select the centre cell, 5.
  EXPECT_EQ(SelectedWatermarkCell(o), 5);
  o.WatermarkCell = -1;
  EXPECT_EQ(SelectedWatermarkCell(o), -1);
  o.WatermarkCell = 9;
  EXPECT_EQ(SelectedWatermarkCell(o), 9);
}

// A step that cannot allocate its result fails the pipeline (the image is not what was asked).
TEST(Pipeline, AStepThatCannotAllocateFailsTheImage) {
  struct Case {
    const char* name;
    TConvertOptions options;
  };
  TConvertOptions enlarge;
  enlarge.CheckBoxResize = true;
  enlarge.RadioGroupResize = 0;
  // 10000 percent makes the 60 × 30 picture 6000 × 3000, far beyond the limit.
  enlarge.RzSpinEditScale = 10000;
  TConvertOptions turn;
  turn.CheckBoxRotate = true;
  // Item 0 is a quarter turn, giving 30 × 60.
  turn.ComboBoxRote = 0;
  // 60 × 30 fits a 60 × 300 box unscaled, but the fill adds a 60 × 300 canvas.
  TConvertOptions canvas = GivenSize(60, 300, 2);
  canvas.CheckBoxFill = true;
  const Case cases[] = {{"enlarge", enlarge}, {"turn", turn}, {"canvas", canvas}};
  for (const Case& c : cases) {
    TImBitmap image(60, 30, im24RGB);
    image.Fill(0x123456);
    qvtest::ScopedGlobalSettings settings;
    // The limit is exactly the 60 × 30 source's pixel bytes, 5400, which each of the three steps
    // fails to stay within.
    settings->MaxBitmapBytes = 60 * 30 * 3;
    EXPECT_FALSE(ProcessImage(c.options, image, nullptr, 60, 30, false)) << c.name;
    // 1 << 30 bytes (1 GiB) leaves room for every case, so the same options then succeed.
    settings->MaxBitmapBytes = int64_t{1} << 30;
    EXPECT_TRUE(ProcessImage(c.options, image, nullptr, 60, 30, false)) << c.name;
  }
}

}  // namespace

// The options that leave every pixel as it is are exactly those ProcessImage changes nothing with.
TEST(ProcessKeepsPixels, AgreesWithTheProcessing) {
  const TImBitmap watermark(3, 3, im24RGB);
  // An empty bitmap stands for "no watermark picture", so `mark` is never null below.
  const TImBitmap noWatermark;
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*set)(TConvertOptions&);
    bool withWatermark;
    bool keeps;
  } cases[] = {
      {"defaults", [](TConvertOptions&) {}, false, true},
      {"rotate box without a kind",
       [](TConvertOptions& o) {
         o.CheckBoxRotate = true;
         // The rotate box with no kind chosen turns nothing, so the pixels are kept.
         o.ComboBoxRote = -1;
       },
       false, true},
      {"half turn",
       [](TConvertOptions& o) {
         o.CheckBoxRotate = true;
         o.ComboBoxRote = 2;
       },
       false, false},
      {"resize 50 %",
       [](TConvertOptions& o) {
         o.CheckBoxResize = true;
         o.RzSpinEditScale = 50;
       },
       false, false},
      {"grey", [](TConvertOptions& o) { o.ComboBoxColor = 1; }, false, false},
      {"256 colours", [](TConvertOptions& o) { o.ComboBoxColor = 6; }, false, false},
      {"brighter by 0", [](TConvertOptions& o) { o.RadioGroupBright = 0; }, false, true},
      {"brighter by 20",
       [](TConvertOptions& o) {
         o.RadioGroupBright = 0;
         o.SpinEditBrightValue = 20;
       },
       false, false},
      {"less contrast",
       [](TConvertOptions& o) {
         o.RadioGroupContrast = 1;
         o.SpinEditContrastValue = 30;
       },
       false, false},
      {"watermark box, no picture", [](TConvertOptions& o) { o.CheckBoxShuiYin = true; }, false,
       true},
      {"watermark", [](TConvertOptions& o) { o.CheckBoxShuiYin = true; }, true, false},
  };
  for (const Case& c : cases) {
    TConvertOptions options;
    c.set(options);
    const TImBitmap* mark = c.withWatermark ? &watermark : &noWatermark;
    // The prediction comes first; the loop below checks it against an actual run.
    EXPECT_EQ(ProcessKeepsPixels(options, mark), c.keeps) << c.what;
    // A picture of 320 colours, more than any colour reduction keeps.
    TImBitmap picture(20, 16, im24RGB), original(20, 16, im24RGB);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 20; ++x) {
        const TRGB colour{uint8_t(x * 12), uint8_t(y * 16), uint8_t(100 + x + y)};
        picture.SetPixel(x, y, colour);
        original.SetPixel(x, y, colour);
      }
    }
    ProcessImage(options, picture, mark, 20, 16, false);
    // A change of size or pixel format also counts as changed, before any pixel is compared.
    bool same = picture.Width() == 20 && picture.Height() == 16 && picture.PixelFormat() == im24RGB;
    for (int y = 0; same && y < 16; ++y) {
      for (int x = 0; same && x < 20; ++x) same = picture.Pixel(x, y) == original.Pixel(x, y);
    }
    EXPECT_EQ(same, c.keeps) << c.what;
  }
}
