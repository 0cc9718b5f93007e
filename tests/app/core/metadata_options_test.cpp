// What of a source's metadata and colour profile reaches the writer: CarryMetadata by format and
// switch, with the orientation the output states, and MatchColoursToOutput for outputs that hold
// no profile.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/core/output_options.h"
#include "codecs/codec.h"
#include "colour_fixtures.h"
#include "image/bitmap.h"
#include "image/color_management.h"
#include "image/io_params.h"
#include "io/image_io.h"
#include "test_util.h"

namespace {

std::vector<uint8_t> DisplayP3Profile() {
  return qv::RgbProfileOfNclx(qvtest::DisplayP3Nclx());
}

// A source with EXIF (orientation 6, pixel dimensions 40 × 30), XMP saying the same orientation,
// IPTC records and a Display P3 profile.
void FillSource(TIOParams& source) {
  source.HasExif = true;
  source.ExifMake = "Cam";
  source.ExifOrientation = 6;
  source.ExifPixelXDimension = 40;
  source.ExifPixelYDimension = 30;
  source.SetXmp("<rdf:Description tiff:Orientation='6' xmp:Rating='4'/>");
  source.IptcItems = {{2, 25, {'k'}}};
  const std::vector<uint8_t> p3 = DisplayP3Profile();
  source.InputICCProfile.LoadFromBuffer(p3.data(), p3.size());
}

TEST(CarryMetadata, ByFormatSwitchAndTurn) {
  struct Case {
    int type;
    bool keep;
    int rotate;  // -1: no turn, else the rotation item
    bool carried;
    int orientation;  // stated in EXIF and XMP
  };
  const Case cases[] = {
      {kTypeJpeg, true, -1, true, 6},   {kTypePng, true, -1, true, 6},
      {kTypeTiff, true, -1, true, 6},   {kTypePsd, true, -1, true, 6},
      {kTypeJpeg, false, -1, false, 6}, {kTypeBmp, true, -1, false, 6},
      {kTypeGif, true, -1, false, 6},   {kTypePdf, true, -1, false, 6},
      {kTypeJpeg, true, 0, true, 1},    {kTypeTiff, true, 4, true, 1},  // turned, mirrored
      {kTypeWebp, true, -1, true, 6},   {kTypeAvif, true, -1, true, 6},
      {kTypeHeic, true, 1, true, 1},    {kTypeJxl, true, -1, true, 6},
      {kTypeWebp, false, -1, false, 6}, {kTypeAvif, false, -1, false, 6},  // the box governs
      {kTypeHeic, false, -1, false, 6}, {kTypeJxl, false, -1, false, 6},   // them too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.keep ? " keep" : " strip") + " " +
                 std::to_string(c.rotate));
    TConvertOptions options;
    options.ComboBoxType = c.type;
    options.CheckBoxExif = c.keep;
    options.CheckBoxRotate = c.rotate >= 0;
    options.ComboBoxRote = c.rotate;
    TImBitmap written(20, 10, im24RGB);
    TImageIO writer(&written), reader;
    FillSource(reader.Params());
    const int format = kOutputItems[c.type].FormatId;
    FillWriterParams(options, writer, reader, format, false);
    const TIOParams& out = writer.Params();
    // The profile goes with the pixels whatever the switch says.
    EXPECT_EQ(out.InputICCProfile.Raw(), reader.Params().InputICCProfile.Raw());
    EXPECT_EQ(out.HasExif, c.carried);
    EXPECT_EQ(!out.Xmp().empty(), c.carried);
    EXPECT_EQ(!out.IptcItems.empty(), c.carried);
    if (!c.carried) continue;
    EXPECT_EQ(out.ExifMake, "Cam");
    EXPECT_EQ(out.ExifOrientation, c.orientation);
    EXPECT_NE(out.Xmp().find("tiff:Orientation='" + std::to_string(c.orientation) + "'"),
              std::string::npos)
        << out.Xmp();
    EXPECT_NE(out.Xmp().find("xmp:Rating='4'"), std::string::npos);
    // The pixel dimensions are those of the picture written.
    EXPECT_EQ(out.ExifPixelXDimension, 20);
    EXPECT_EQ(out.ExifPixelYDimension, 10);
    // WebP, AVIF, HEIC and JPEG XL hold EXIF and XMP, no IPTC.
    const bool iptc =
        c.type != kTypeWebp && c.type != kTypeAvif && c.type != kTypeHeic && c.type != kTypeJxl;
    EXPECT_EQ(CarriedMetadata(options, reader.Params(), format),
              iptc ? "EXIF, XMP, IPTC, ICC profile" : "EXIF, XMP, ICC profile");
  }
}

TEST(CarryMetadata, XmpFollowsTheExifOrientationOfAPictureTurnedUpright) {
  // A reader that turned the picture upright set EXIF orientation 1; the XMP said 6.
  TConvertOptions options;
  options.ComboBoxType = kTypeJpeg;
  options.CheckBoxExif = true;
  TImageIO writer, reader;
  FillSource(reader.Params());
  reader.Params().ExifOrientation = 1;
  FillWriterParams(options, writer, reader, fmtJPEG, false);
  EXPECT_EQ(writer.Params().ExifOrientation, 1);
  EXPECT_NE(writer.Params().Xmp().find("tiff:Orientation='1'"), std::string::npos);
  // Without EXIF the XMP value stays what it was: nothing says the picture was turned.
  TImageIO bare;
  bare.Params().SetXmp("<a tiff:Orientation='6'/>");
  FillWriterParams(options, writer, bare, fmtJPEG, false);
  EXPECT_EQ(writer.Params().Xmp(), "<a tiff:Orientation='6'/>");
}

TEST(MatchColoursToOutput, ProfilesTheOutputCannotHoldBecomeSrgbPixels) {
  // sRGB red as Display P3 stores it, and a grey.
  const TRGB p3Red = MakeRGB(234, 51, 35), grey = MakeRGB(128, 128, 128);
  struct Case {
    int type;
    int color;
    bool converted;
  };
  const Case cases[] = {
      {kTypeBmp, kColorTrueColor, true},   {kTypeGif, kColorTrueColor, true},
      {kTypePcx, kColorTrueColor, true},   {kTypeTga, kColorTrueColor, true},
      {kTypePs, kColorTrueColor, true},    {kTypePng, 6, true},  // 256 colours: no profile kept
      {kTypeJpeg, kColorGray, true},       {kTypeJpeg, kColorTrueColor, false},
      {kTypePng, kColorTrueColor, false},  {kTypeTiff, kColorTrueColor, false},
      {kTypePsd, kColorTrueColor, false},  {kTypePdf, kColorTrueColor, false},
      {kTypeWebp, kColorTrueColor, false}, {kTypeAvif, kColorGray, true},
      {kTypeJxl, kColorTrueColor, false},  {kTypePng, kColorAsSource, false},
      {kTypeBmp, kColorAsSource, true},
  };
  const std::vector<uint8_t> p3 = DisplayP3Profile();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " colour " + std::to_string(c.color));
    TConvertOptions options;
    options.ComboBoxType = c.type;
    options.ComboBoxColor = c.color;
    TImBitmap bitmap(2, 1, im24RGB);
    bitmap.SetPixel(0, 0, p3Red);
    bitmap.SetPixel(1, 0, grey);
    TIOParams source;
    source.InputICCProfile.LoadFromBuffer(p3.data(), p3.size());
    bitmap.ImageProfile() = source.InputICCProfile;
    EXPECT_TRUE(MatchColoursToOutput(options, bitmap, source, kOutputItems[c.type].FormatId));
    EXPECT_EQ(source.InputICCProfile.IsValid(), !c.converted);
    EXPECT_EQ(bitmap.ImageProfile().IsValid(), !c.converted);
    const TRGB red = bitmap.Pixel(0, 0), g = bitmap.Pixel(1, 0);
    if (c.converted) {
      EXPECT_GE(red.r, 252);
      EXPECT_LE(red.g, 3);
      EXPECT_LE(red.b, 3);
    } else {
      EXPECT_EQ(RGBToColor(red), RGBToColor(p3Red));
    }
    EXPECT_LE(std::abs(g.r - 128) + std::abs(g.g - 128) + std::abs(g.b - 128), 3);
  }
}

TEST(MatchColoursToOutput, PalettesAndProfilesThatNeedNothing) {
  TConvertOptions options;
  options.ComboBoxType = kTypeGif;
  const std::vector<uint8_t> p3 = DisplayP3Profile();
  // A palette picture: the palette is converted.
  TImBitmap palette(1, 1, im8p);
  palette.SetPaletteEntry(0, MakeRGB(234, 51, 35));
  TIOParams source;
  source.InputICCProfile.LoadFromBuffer(p3.data(), p3.size());
  EXPECT_TRUE(MatchColoursToOutput(options, palette, source, fmtGIF));
  EXPECT_GE(palette.PaletteEntry(0).r, 252);
  EXPECT_LE(palette.PaletteEntry(0).g, 3);
  // sRGB itself, and profiles of other colour spaces, leave the pixels alone.
  TImBitmap bitmap(1, 1, im24RGB);
  bitmap.SetPixel(0, 0, MakeRGB(234, 51, 35));
  TIOParams srgb;
  srgb.InputICCProfile.AssignSRGB();
  EXPECT_TRUE(MatchColoursToOutput(options, bitmap, srgb, fmtGIF));
  TIOParams cmyk;
  const std::string cmykBytes =
      qvtest::ReadFileText("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  if (cmykBytes.empty()) GTEST_SKIP() << "Ghostscript's profiles missing";
  ASSERT_TRUE(cmyk.InputICCProfile.LoadFromBuffer(cmykBytes.data(), cmykBytes.size()));
  EXPECT_TRUE(MatchColoursToOutput(options, bitmap, cmyk, fmtGIF));
  EXPECT_EQ(RGBToColor(bitmap.Pixel(0, 0)), RGBToColor(MakeRGB(234, 51, 35)));
  EXPECT_TRUE(cmyk.InputICCProfile.IsValid());
}

}  // namespace
