#include "image/global_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(GlobalSettings, DefaultsAndOneInstance) {
  const TImGlobalSettings& g = TImGlobalSettings::Instance();
  EXPECT_EQ(&g, &TImGlobalSettings::Instance());
  EXPECT_EQ(g.DefaultDpiX, 300);
  EXPECT_EQ(g.DefaultDpiY, 300);
  EXPECT_EQ(g.GreyWeightRed, 21);
  EXPECT_EQ(g.GreyWeightGreen, 71);
  EXPECT_EQ(g.GreyWeightBlue, 8);
  EXPECT_EQ(g.BitmapMinFileSize, -1);
  EXPECT_TRUE(g.FileFallback);
  EXPECT_TRUE(g.AllowSegmentedMemory);
  EXPECT_TRUE(g.TempFolder.empty());
  EXPECT_TRUE(g.ColorManagedConversion);
  EXPECT_FALSE(g.ApplyEmbeddedProfiles);
  EXPECT_EQ(g.ParamDefaults.JpegQuality, 80);
  EXPECT_EQ(g.ParamDefaults.JpegDCTMethod, 0);
  EXPECT_EQ(g.ParamDefaults.JpegScale, 1);
  EXPECT_EQ(g.ParamDefaults.RawMaxWidth, 800);
  EXPECT_FALSE(g.ParamDefaults.AdjustOrientation);
}

}  // namespace
