// ICC profiles made from the nclx colour description of HEIF and AVIF files.
#include "image/color_management.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "colour_fixtures.h"
#include "image/icc.h"

namespace {

TEST(NclxProfile, DisplayP3MapsToSrgbAsPublished) {
  const std::vector<uint8_t> bytes = qv::RgbProfileOfNclx(qvtest::DisplayP3Nclx());
  TImICC profile;
  ASSERT_TRUE(profile.LoadFromBuffer(bytes.data(), bytes.size()));
  EXPECT_EQ(profile.ColorSpace(), kIccSigRgb);
  qv::ProfileToSrgb transform;
  ASSERT_TRUE(transform.Create(profile, false));
  struct Case {
    uint8_t p3[3];    // red, green, blue in Display P3
    uint8_t srgb[3];  // the same colour in sRGB (the CSS Color 4 conversions)
  };
  const Case cases[] = {
      {{234, 51, 35}, {255, 0, 0}},        // sRGB red: display-p3 0.9175 0.2003 0.1386
      {{117, 251, 76}, {0, 255, 0}},       // sRGB lime: display-p3 0.4584 0.9853 0.2983
      {{128, 128, 128}, {128, 128, 128}},  // same white, same curve: greys stay
      {{255, 255, 255}, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    uint8_t bgr[3] = {c.p3[2], c.p3[1], c.p3[0]};
    transform.Apply(bgr, bgr, 1);
    EXPECT_LE(std::abs(bgr[2] - c.srgb[0]), 3) << int(c.p3[0]) << " " << int(c.p3[1]);
    EXPECT_LE(std::abs(bgr[1] - c.srgb[1]), 3) << int(c.p3[0]) << " " << int(c.p3[1]);
    EXPECT_LE(std::abs(bgr[0] - c.srgb[2]), 3) << int(c.p3[0]) << " " << int(c.p3[1]);
  }
}

TEST(NclxProfile, NoneForSrgbOrCurvesWithoutAProfile) {
  qv::NclxColour srgb;  // BT.709 primaries, D65
  for (const int transfer : {1, 2, 6, 13}) {
    srgb.transfer = transfer;
    EXPECT_TRUE(qv::RgbProfileOfNclx(srgb).empty()) << transfer;
  }
  srgb.transfer = 8;  // linear light is not sRGB
  EXPECT_FALSE(qv::RgbProfileOfNclx(srgb).empty());
  qv::NclxColour hdr = qvtest::DisplayP3Nclx();
  for (const int transfer : {16, 18}) {  // PQ, HLG
    hdr.transfer = transfer;
    EXPECT_TRUE(qv::RgbProfileOfNclx(hdr).empty()) << transfer;
  }
  qv::NclxColour bt2020 = qvtest::DisplayP3Nclx();
  bt2020.primaries = 9;
  bt2020.transfer = 1;
  const std::vector<uint8_t> bytes = qv::RgbProfileOfNclx(bt2020);
  TImICC profile;
  ASSERT_TRUE(profile.LoadFromBuffer(bytes.data(), bytes.size()));
  EXPECT_EQ(profile.ColorSpace(), kIccSigRgb);
}

}  // namespace
