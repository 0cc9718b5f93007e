/*
 * Tests the vector-object rendering helpers with case tables and pixel-by-pixel checks: text
 * placement offsets, the Gaussian kernel and plane blur, soft-shadow extent, intensity and edge
 * mixing, per-pixel compositing, and whole text objects drawn through TVectorView. Expected values
 * come from the formulas traced in each test, not from stored images. The whole-object tests share
 * Draw, which builds a canvas, adds one text object and asks the font service for the same line's
 * coverage before drawing. Each canvas pixel can then be predicted from the coverage at that
 * point.
 */
#include "vect/object_render.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/font_service.h"
#include "vect_test_util.h"

namespace {

using vecttest::AddText;

// Escapement is given in tenths of a degree, so 300 is 30 degrees and is turned into radians with
// this constant.
constexpr double kPi = 3.14159265358979323846;

TEST(TextPlacement, OffsetsByAlignmentAndAngle) {
  // Expected values written out from the layout rules for each case.
  const auto c30 = std::cos(30 * kPi / 180), s30 = std::sin(30 * kPi / 180);
  // The name is printed on failure so a failing row can be found; ox and oy are the text origin
  // offsets inside the box, and right and bottom are the box edges after placement.
  struct Case {
    const char* name;
    TextPlacementInput in;
    int32_t ox, oy, right, bottom;
  };
  // A box 99 × 49 in x2 − x1 and y2 − y1, with a text extent cx = 40, cy = 19. For left alignment
  // ox is 0 and oy is (49 − 19) / 2 = 15.
  TextPlacementInput base;
  base.x1 = 10;
  base.y1 = 20;
  base.x2 = 109;  // x2 − x1 = 99
  base.y2 = 69;   // y2 − y1 = 49
  base.cx = 40;
  base.cy = 19;
  // Copies base and applies one change, so each case differs from base only in the fields its
  // lambda sets.
  auto with = [&](auto change) {
    TextPlacementInput in = base;
    change(in);
    return in;
  };
  // Worked rows: right is 99 − 40 = 59; centred is (99 − 40) / 2 = 29.5, truncated to 29; a pen of
  // width 2 moves left text in by 3. At 30 degrees oy is trunc(49 − 16.45 + 20) / 2 = 26. With
  // auto size the box shrinks to the extent: 10 + 40 = 50 and 20 + 19 = 39.
  const Case cases[] = {
      {"left", base, 0, 15, 109, 69},
      {"right, clear pen: 99 − 40", with([](auto& in) { in.textAlign = 1; }), 59, 15, 109, 69},
      {"centred", with([](auto& in) { in.textAlign = 2; }), 29, 15, 109, 69},
      {"centred 3", with([](auto& in) { in.textAlign = 3; }), 29, 15, 109, 69},
      {"no offset", with([](auto& in) { in.textAlign = 4; }), 0, 15, 109, 69},
      {"left with a visible pen moves in by width + 1", with([](auto& in) {
         in.penVisible = true;
         in.penWidth = 2;
       }),
       3, 15, 109, 69},
      {"right with a visible pen", with([](auto& in) {
         in.textAlign = 1;
         in.penVisible = true;
       }),
       57, 15, 109, 69},
      {"pen inset only with ZoomObjectsWidth", with([](auto& in) {
         in.penVisible = true;
         in.zoomObjectsWidth = false;
       }),
       0, 15, 109, 69},
      {"left at 30 degrees starts at x1", with([](auto& in) { in.escapement = 300; }), 0,
       static_cast<int32_t>(std::trunc(49 - 19 * c30 + 40 * s30)) / 2, 109, 69},
      {"right at 30 degrees", with([](auto& in) {
         in.textAlign = 1;
         in.escapement = 300;
       }),
       static_cast<int32_t>(std::trunc(99 - 40 * c30 - 19 * s30)),
       static_cast<int32_t>(std::trunc(49 - 19 * c30 + 40 * s30)) / 2, 109, 69},
      {"90 degrees still counts as the first range", with([](auto& in) {
         in.textAlign = 1;
         in.escapement = 900;
       }),
       static_cast<int32_t>(std::trunc(99 - 40 * std::cos(kPi / 2) - 19.0)),
       static_cast<int32_t>(std::trunc(49 - 19 * std::cos(kPi / 2) + 40.0)) / 2, 109, 69},
      {"negative angle, oy truncates toward zero", with([](auto& in) { in.escapement = -900; }), 0,
       static_cast<int32_t>(std::trunc(49 - 19 * std::cos(-kPi / 2) - 40.0)) / 2, 109, 69},
      {"left at 180 degrees", with([](auto& in) { in.escapement = 1800; }), 40,
       static_cast<int32_t>(std::trunc(49 + 19.0 + 40 * std::sin(kPi))) / 2, 109, 69},
      {"left at 180 degrees mirrored from the right edge", with([](auto& in) {
         in.escapement = 1800;
         in.mirrorAt180 = true;
       }),
       99 - 40, static_cast<int32_t>(std::trunc(49 + 19.0 + 40 * std::sin(kPi))) / 2, 109, 69},
      {"auto size", with([](auto& in) { in.autoSize = true; }), 0, 0, 50, 39},
  };
  // Every case checks all four outputs, and each message carries the case name.
  for (const Case& c : cases) {
    const TextPlacement p = PlaceText(c.in);
    EXPECT_EQ(p.ox, c.ox) << c.name;
    EXPECT_EQ(p.oy, c.oy) << c.name;
    EXPECT_EQ(p.right, c.right) << c.name;
    EXPECT_EQ(p.bottom, c.bottom) << c.name;
  }
}

// Each weight is compared with the exact Gaussian scaled so that the 201 taps from −100 to 100 sum
// to 65536. Index 100 is the centre, so weight[i + 100] is offset i.
TEST(SoftShadow, KernelWeightsAndHalfWidth) {
  for (double sigma : {0.5, 1.0, 3.0, 7.5}) {
    const TImGaussKernel k = GaussianKernel(sigma);
    double sum = 0;
    for (int i = -100; i <= 100; ++i) sum += std::exp(-(i / sigma) * (i / sigma) / 2);
    int64_t total = 0;
    for (int i = -100; i <= 100; ++i) {
      const double exact = std::exp(-(i / sigma) * (i / sigma) / 2) * 65536 / sum;
      // Each weight may be off by at most one half of rounding and must mirror its opposite
      // offset.
      EXPECT_LE(std::fabs(k.weight[i + 100] - exact), 0.5) << sigma << " " << i;
      EXPECT_EQ(k.weight[i + 100], k.weight[100 - i]);
      total += k.weight[i + 100];
    }
    // Rounding each of the weights separately lets the total drift slightly, hence a tolerance of
    // 3 rather than equality.
    EXPECT_NEAR(total, 65536, 3);
    // The radius is the last offset with a non-zero weight: the weight at radius is non-zero and
    // the one just past it is zero.
    EXPECT_NE(k.weight[100 + k.radius], 0) << sigma;
    EXPECT_EQ(k.weight[101 + k.radius], 0) << sigma;
  }
  // σ = 3: exp(−k²/18) × 65536 / Σ drops below one half after 13.
  EXPECT_EQ(GaussianKernel(3.0).radius, 13);
}

// Blurs only one row from x = 2 to x = 6 and recomputes each result with the ends of that run
// repeated and the 16-bit weights rounded back with + 32768 >> 16.
TEST(SoftShadow, BlurRepeatsTheEndsOfTheArea) {
  TImBitmap plane(9, 3, im8g);
  plane.Fill(0);
  plane.Scanline(1)[4] = 255;
  plane.Scanline(0)[0] = 200;  // outside the area: untouched
  const TImGaussKernel k = GaussianKernel(1.0);
  BlurPlane(plane, 2, 1, 6, 1, k);  // one row, five values: 0 0 255 0 0
  for (int x = 2; x <= 6; ++x) {
    int64_t sum = 0;
    for (int d = -k.radius; d <= k.radius; ++d) {
      // Clamping the source index to 0 … 4 reproduces the repeated edge values outside the
      // five-value run.
      const int j = std::clamp(x - 2 + d, 0, 4);
      sum += int64_t{k.weight[d + 100]} * (j == 2 ? 255 : 0);
    }
    EXPECT_EQ(plane.Scanline(1)[x], (sum + 32768) >> 16) << x;
  }
  EXPECT_EQ(plane.Scanline(0)[0], 200);
  // Column 1 lies left of the area, so it stays 0 even though the blur would spread the 255 there.
  EXPECT_EQ(plane.Scanline(1)[1], 0);
  // A flat run stays flat: the ends repeat the area's edge values.
  TImBitmap flat(6, 6, im8g);
  flat.Fill(90);
  BlurPlane(flat, 1, 1, 4, 4, GaussianKernel(3.0));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(flat.Scanline(y)[x], 90);
}

// A work bitmap with one opaque square (colour 40, 50, 60) at (20 … 24, 20 … 24).
void SquareWork(TImBitmap& work) {
  work.Allocate(60, 60, im24RGB);
  work.Fill(0);
  TImBitmap* alpha = work.AlphaChannel();
  alpha->Fill(0);
  for (int y = 20; y < 25; ++y)
    for (int x = 20; x < 25; ++x) {
      work.SetPixel(x, y, MakeRGB(60, 50, 40));
      alpha->Scanline(y)[x] = 255;
    }
}

// ApplySoftShadow returns how far the shadow reaches beyond the object; the defaults give 21, the
// grown margin used by the last shadow test.
TEST(SoftShadow, ExtensionAndIntensity) {
  TImVSoftShadow defaults;
  TImBitmap work;
  SquareWork(work);
  EXPECT_EQ(ApplySoftShadow(work, 20, 20, 24, 24, defaults), 21);  // 2 × 3 + trunc(3 × 5)
  // The object's own pixels keep colour and alpha.
  EXPECT_EQ(work.Pixel(22, 22), MakeRGB(60, 50, 40));
  EXPECT_EQ(work.Alpha(22, 22), 255);
  // Right of and below the square the shadow shows in its colour.
  EXPECT_GT(work.Alpha(26, 26), 0);
  EXPECT_EQ(work.Pixel(26, 26), MakeRGB(0, 0, 0));

  const struct {
    double radius;
    int offset;
    int expected;
  } extents[] = {{3, 0, 15}, {0.1, 0, 1}, {2, -5, 20}, {0, 0, 10}};
  for (const auto& c : extents) {
    TImVSoftShadow s;
    s.Radius = c.radius;
    s.OffsetX = c.offset;
    s.OffsetY = 0;
    TImBitmap w;
    SquareWork(w);
    EXPECT_EQ(ApplySoftShadow(w, 20, 20, 24, 24, s), c.expected) << c.radius << " " << c.offset;
  }

  // Intensity 0: pure shadow pixels one third as opaque, in the shadow colour.
  TImVSoftShadow full;
  full.OffsetX = 12;
  full.OffsetY = 0;
  full.Radius = 1;
  full.Color = MakeRGB(0, 0, 255);
  TImVSoftShadow faint = full;
  faint.Intensity = 0;
  TImBitmap a, b;
  SquareWork(a);
  SquareWork(b);
  ApplySoftShadow(a, 20, 20, 24, 24, full);
  ApplySoftShadow(b, 20, 20, 24, 24, faint);
  int shadowPixels = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 26; x < 60; ++x) {
      if (a.Alpha(x, y) == 0) continue;
      ++shadowPixels;
      // With intensity 0 each pure shadow pixel must have one third of the full shadow's alpha, by
      // integer division, while keeping the shadow colour.
      EXPECT_EQ(b.Alpha(x, y), a.Alpha(x, y) / 3) << x << "," << y;
      EXPECT_EQ(b.Pixel(x, y), MakeRGB(0, 0, 255));
    }
  // Ensures the loop really compared a shadow area rather than passing on an empty one.
  EXPECT_GT(shadowPixels, 25);
}

// A single half-opaque pixel with a one-weight kernel, so the shadow alpha under it equals the
// pixel's own alpha, 128.
TEST(SoftShadow, EdgePixelsMixShadowUnderObject) {
  TImBitmap work;
  work.Allocate(40, 40, im24RGB);
  work.Fill(0);
  work.AlphaChannel()->Fill(0);
  work.SetPixel(10, 10, MakeRGB(200, 100, 50));
  work.SetAlpha(10, 10, 128);
  TImVSoftShadow s;
  s.Radius = 0.1;  // a kernel of one weight: the blur leaves values as they are
  s.OffsetX = 0;
  s.OffsetY = 0;
  s.Color = MakeRGB(0, 0, 100);
  ApplySoftShadow(work, 10, 10, 10, 10, s);
  // a = a0 = 128: U = Y = 128/255.
  const double u = 128 / 255.0;
  // The shadow colour is mixed with the pixel colour first and truncated, then the object is laid
  // over that. For red: sh = trunc(0.498 × 200) = 99, and the result is trunc(100.39 + 49.31) =
  // 149.
  auto channel = [&](double c, double sc) {
    const double sh = std::trunc(u * sc + (1 - u) * c);
    return static_cast<int>(std::trunc(u * c + (1 - u) * sh));
  };
  EXPECT_EQ(work.Pixel(10, 10).r, channel(200, 0));
  EXPECT_EQ(work.Pixel(10, 10).g, channel(100, 0));
  EXPECT_EQ(work.Pixel(10, 10).b, channel(50, 100));
  // Alpha is u + u(1 − u) = 0.752, times 255 is 191.75, truncated to 191.
  EXPECT_EQ(work.Alpha(10, 10), static_cast<int>(std::trunc((u + u * (1 - u)) * 255)));
}

// The destination pixel starts at (10, 20, 30) with the given alpha and the source pixel is laid
// over it. Neighbours are filled with distinct values so any write outside the rectangle would
// show.
TEST(CompositeOver, PixelTable) {
  const struct {
    TRGB k;
    uint8_t ka;
    TRGB d;
    uint8_t da;
    TRGB expected;
    uint8_t expectedAlpha;
  } cases[] = {
      {MakeRGB(255, 0, 0), 0, MakeRGB(10, 20, 30), 128, MakeRGB(10, 20, 30), 128},
      {MakeRGB(255, 0, 0), 255, MakeRGB(10, 20, 30), 128, MakeRGB(255, 0, 0), 255},
      {MakeRGB(255, 255, 255), 128, MakeRGB(0, 0, 0), 255, MakeRGB(128, 128, 128), 255},
      {MakeRGB(7, 8, 9), 0, MakeRGB(10, 20, 30), 0, MakeRGB(7, 8, 9), 0},
      {MakeRGB(7, 8, 9), 128, MakeRGB(10, 20, 30), 0, MakeRGB(7, 8, 9), 128},
      // J = 100/255, G = (1 − J) × 200/255, L = J + G.
      {MakeRGB(0, 255, 90), 100, MakeRGB(255, 0, 10), 200, MakeRGB(140, 115, 46), 222},
  };
  for (const auto& c : cases) {
    TImBitmap d(3, 1, im24RGB), k(3, 1, im24RGB);
    d.Fill(0x0A0B0C);
    d.AlphaChannel()->Fill(77);
    k.Fill(0x808080);
    k.AlphaChannel()->Fill(255);
    d.SetPixel(1, 0, c.d);
    d.SetAlpha(1, 0, c.da);
    k.SetPixel(1, 0, c.k);
    k.SetAlpha(1, 0, c.ka);
    CompositeOver(d, k, 1, 0, 1, 1);
    EXPECT_EQ(d.Pixel(1, 0), c.expected) << int(c.ka) << "/" << int(c.da);
    EXPECT_EQ(d.Alpha(1, 0), c.expectedAlpha) << int(c.ka) << "/" << int(c.da);
    // Outside the rectangle nothing changes.
    EXPECT_EQ(d.Pixel(0, 0), ColorToRGB(0x0A0B0C));
    EXPECT_EQ(d.Alpha(2, 0), 77);
  }
}

// --- whole objects ---------------------------------------------------------------------------

constexpr int kW = 140, kH = 70;

// The coverage the font service gives for a left-aligned unturned object of the test view.
std::vector<uint8_t> Coverage(const TImVObject& o, int clipRight, int clipBottom) {
  // Uses the same font request and vertical centring as the object: oy = trunc(height − cy) / 2,
  // with the render clipped to a rectangle clipRight − Left + 1 wide.
  const qv::FontRequest request = FontRequestFor(*o.Font, o.TextQuality, o.Font->lfHeight);
  const qv::TextExtent e = qv::MeasureTextLine(request, o.Text);
  const int oy = static_cast<int>(std::trunc(double(o.Bottom - o.Top) - e.cy)) / 2;
  return qv::RenderTextLine(request, o.Text, o.Left, o.Top + oy, o.Left, o.Top,
                            clipRight - o.Left + 1, clipBottom - o.Top + 1);
}

// Integer blend with rounding: Mix(0, 255, 128) = (32640 + 127) / 255 = 128.
uint8_t Mix(uint8_t below, uint8_t color, int coverage) {
  return static_cast<uint8_t>((below * (255 - coverage) + color * coverage + 127) / 255);
}

// Holds the drawn view, the object handle and its coverage. Cov reads the 99 × 49 coverage buffer
// and returns −1 outside the clip rectangle.
struct Drawn {
  TVectorView view;
  int32_t hobj = -1;
  std::vector<uint8_t> coverage;  // over the box's clip rectangle (10 … 108, 10 … 58)
  int Cov(int x, int y) const {
    if (x < 10 || x > 108 || y < 10 || y > 58) return -1;
    return coverage[static_cast<size_t>((y - 10) * 99 + (x - 10))];
  }
};

// A canvas of kW × kH in `canvasColor` with alpha `canvasAlpha`, and one text object in the box
// (10, 10)–(109, 59).
void Draw(Drawn& out, TColor canvasColor, int canvasAlpha, TColor textColor, int transparency,
          std::u16string_view text = u"HgWMx") {
  TImBitmap& canvas = out.view.Bitmap();
  // A negative canvasAlpha requests a canvas with no alpha channel, filled with the colour only.
  if (canvasAlpha >= 0) {
    canvas.AllocateRGB(kW, kH, static_cast<uint8_t>(canvasAlpha), canvasColor);
  } else {
    canvas.Allocate(kW, kH, im24RGB);
    canvas.Fill(canvasColor);
  }
  out.hobj = AddText(out.view, 10, 10, 109, 59, text, textColor, -34);
  // Transparency is set after AddText and before drawing; 255 is the fully opaque value used by
  // the opaque tests.
  out.view.Object(out.hobj).Transparency = transparency;
  out.coverage = Coverage(out.view.Object(out.hobj), 108, 58);
  out.view.DrawObjectsOntoBackground(true, true);
}

TEST(ObjectRendering, OpaqueTextOnTransparentCanvas) {
  Drawn d;
  Draw(d, 0xFFFFFF, 0, 0x0000FF, 255);  // red text
  const TImBitmap& c = d.view.Bitmap();
  int cores = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int cov = d.Cov(x, y);
      const bool inRect = x >= 10 && x <= 109 && y >= 10 && y <= 59;
      if (!inRect) {
        ASSERT_EQ(c.Pixel(x, y), MakeRGB(255, 255, 255)) << x << "," << y;
        ASSERT_EQ(c.Alpha(x, y), 0) << x << "," << y;
        continue;
      }
      // Coverage of 7 or less is dropped to alpha 0, so faint fringe pixels leave no mark on the
      // transparent canvas.
      const int a = cov < 0 ? 0 : (cov <= 7 ? 0 : cov);
      // L = J: the colour is the work bitmap's (red mixed into black), the alpha the coverage.
      const uint8_t red = cov < 0 ? 0 : Mix(0, 255, cov);
      ASSERT_EQ(c.Alpha(x, y), a) << x << "," << y;
      ASSERT_EQ(c.Pixel(x, y), MakeRGB(red, 0, 0)) << x << "," << y;
      if (cov == 255) ++cores;
    }
  EXPECT_GT(cores, 50);
}

TEST(ObjectRendering, HalfTransparentCanvasKeepsItsAlphaAwayFromGlyphs) {
  Drawn d;
  Draw(d, 0x336699, 128, 0x000000, 255);
  const TImBitmap& c = d.view.Bitmap();
  int away = 0, cores = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int cov = d.Cov(x, y);
      // Includes −1 from outside the clip, so the whole canvas except glyph pixels must keep its
      // colour and alpha 128.
      if (cov <= 7) {
        ++away;
        ASSERT_EQ(c.Pixel(x, y), ColorToRGB(0x336699)) << x << "," << y;
        ASSERT_EQ(c.Alpha(x, y), 128) << x << "," << y;
      } else if (cov == 255) {
        ++cores;
        ASSERT_EQ(c.Pixel(x, y), MakeRGB(0, 0, 0));
        ASSERT_EQ(c.Alpha(x, y), 255);
      }
    }
  EXPECT_GT(away, 1000);
  EXPECT_GT(cores, 50);
}

TEST(ObjectRendering, TransparencyHalfOverOpaqueCanvasAndFringeThreshold) {
  Drawn d;
  Draw(d, 0xFFFFFF, 255, 0x000000, 128);
  const TImBitmap& c = d.view.Bitmap();
  int cores = 0;
  for (int y = 10; y < 59; ++y)
    for (int x = 10; x < 109; ++x) {
      const int cov = d.Cov(x, y);
      // With transparency 128 the coverage is scaled by 128. At full coverage a = 128, so the
      // pixel is round((1 − 0.502) × 255) = 127.
      const int a = Mix(0, 128, cov);  // alpha pass in grey 128
      if (a <= 7) {
        ASSERT_EQ(c.Pixel(x, y), MakeRGB(255, 255, 255)) << x << "," << y;
      } else {
        const double j = a / 255.0;
        const auto v = static_cast<uint8_t>(std::nearbyint((1 - j) * 255));
        ASSERT_EQ(c.Pixel(x, y), MakeRGB(v, v, v)) << x << "," << y;
      }
      ASSERT_EQ(c.Alpha(x, y), 255);
      if (cov == 255) {
        ++cores;
        EXPECT_EQ(c.Pixel(x, y), MakeRGB(127, 127, 127));  // half-way between black and white
      }
    }
  EXPECT_GT(cores, 50);
  EXPECT_EQ(d.view.Object(d.hobj).Transparency, 128);  // restored after drawing
}

TEST(ObjectRendering, FringeValuesBelowEightLeaveAnOpaqueCanvasUnchanged) {
  Drawn d;
  Draw(d, 0xFFFFFF, 255, 0x000000, 255);
  const TImBitmap& c = d.view.Bitmap();
  int faint = 0;
  for (int y = 10; y < 59; ++y)
    for (int x = 10; x < 109; ++x) {
      const int cov = d.Cov(x, y);
      if (cov >= 1 && cov <= 7) {
        ++faint;
        ASSERT_EQ(c.Pixel(x, y), MakeRGB(255, 255, 255)) << x << "," << y;
      } else if (cov >= 8) {
        // Opaque black text on white at coverage 8 or more leaves 255 − cov in each channel.
        ASSERT_EQ(c.Pixel(x, y).r, 255 - cov) << x << "," << y;
      }
    }
  EXPECT_GT(faint, 0) << "the font gave no faint fringe pixels";
}

TEST(ObjectRendering, NoAlphaCanvasBlendsByDrawBlended) {
  // An im24RGB canvas without alpha and a half transparent object: d + floor((s − d) × a / 256).
  Drawn d;
  Draw(d, 0xFFFFFF, -1, 0x000000, 128);
  const TImBitmap& c = d.view.Bitmap();
  EXPECT_FALSE(c.HasAlphaChannel());
  for (int y = 10; y < 59; ++y)
    for (int x = 10; x < 109; ++x) {
      const int cov = d.Cov(x, y);
      int a = Mix(0, 128, cov);
      if (a <= 7) a = 0;
      // At full coverage a = 128, so 255 + floor(−127.5) = 127.
      const int expected = 255 + static_cast<int>(std::floor((0 - 255) * a / 256.0));
      ASSERT_EQ(c.Pixel(x, y).g, expected) << x << "," << y;
    }
}

// The box (5, 5)–(30, 40) clips to x 5 … 29 and y 5 … 39, and every pixel outside must stay white.
TEST(ObjectRendering, TextIsClippedToItsBox) {
  TVectorView view;
  TImBitmap& canvas = view.Bitmap();
  canvas.AllocateRGB(kW, kH, 255, 0xFFFFFF);
  // Far more text than the box holds: nothing may reach column 30 (R' = 30 is outside the clip).
  AddText(view, 5, 5, 30, 40, u"WWWWWWWWWWWWWWWWWWWW", 0x000000, -30);
  view.DrawObjectsOntoBackground(true, true);
  int inked = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool inClip = x >= 5 && x <= 29 && y >= 5 && y <= 39;
      if (!inClip) {
        ASSERT_EQ(canvas.Pixel(x, y), MakeRGB(255, 255, 255)) << x << "," << y;
      } else if (canvas.Pixel(x, y).r < 128) {
        ++inked;
      }
    }
  EXPECT_GT(inked, 100);
}

// With a font height of 0 the measured cell height equals the box height passed in, 59 − 10 = 49.
TEST(ObjectRendering, ZeroFontHeightTakesTheBoxHeightAsCellHeight) {
  TImLogFont font = vecttest::Font(0);
  // Box 50 pixels high: y2 − y1 = 49.
  const qv::TextExtent e = qv::MeasureTextLine(FontRequestFor(font, 0, 59 - 10), u"Hg");
  EXPECT_EQ(e.cy, 49);
  EXPECT_GT(e.cx, 0);
}

TEST(ObjectRendering, ShadowStaysWithinTheGrownRectangle) {
  TVectorView view;
  TImBitmap& canvas = view.Bitmap();
  canvas.AllocateRGB(200, 120, 0, 0xFFFFFF);
  const int32_t h = AddText(view, 60, 40, 139, 79, u"Shadow", 0x0000FF, -28);
  view.ObjectSoftShadow(h).Enabled = 1;
  view.DrawObjectsOntoBackground(true, true);
  int beyondBox = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x) {
      // The grown rectangle is the box widened by 21 on every side, the extension the default
      // shadow returns.
      const bool inGrown = x >= 60 - 21 && x <= 139 + 21 && y >= 40 - 21 && y <= 79 + 21;
      if (!inGrown) {
        ASSERT_EQ(canvas.Alpha(x, y), 0) << x << "," << y;
        ASSERT_EQ(canvas.Pixel(x, y), MakeRGB(255, 255, 255)) << x << "," << y;
      } else if ((x > 139 || y > 79) && canvas.Alpha(x, y) > 0) {
        ++beyondBox;
      }
    }
  // The shadow runs past the object's box at the offset side.
  EXPECT_GT(beyondBox, 0);
  // Inside the grown rectangle, away from glyph and shadow, the canvas became black with alpha 0.
  EXPECT_EQ(canvas.Pixel(45, 25), MakeRGB(0, 0, 0));
  EXPECT_EQ(canvas.Alpha(45, 25), 0);
}

// Options set to 7 must keep the object from being drawn, so every canvas pixel keeps alpha 0.
TEST(ObjectRendering, ObjectsWithoutTheDrawnOptionAreSkipped) {
  Drawn d;
  TImBitmap& canvas = d.view.Bitmap();
  canvas.AllocateRGB(kW, kH, 0, 0xFFFFFF);
  const int32_t h = AddText(d.view, 10, 10, 109, 59, u"Hidden", 0, -30);
  d.view.Object(h).Options = 7;
  d.view.DrawObjectsOntoBackground(true, true);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(canvas.Alpha(x, y), 0);
}

}  // namespace
