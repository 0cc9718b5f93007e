// Metadata and colour profiles carried through whole conversions, read back by independent tools:
// exiftool for EXIF, XMP, IPTC and the ICC profile of every format that holds them (kept and
// stripped), pdfimages and qpdf for the profile of PDF pages; a Display P3 HEIC and an Adobe RGB
// JPEG into outputs that hold a profile and into outputs that do not.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "app/core/conversion_run.h"
#include "app/core/output_options.h"
#include "app/core/run_test_util.h"
#include "codecs/document_tools.h"
#include "image/bitmap.h"
#include "io/image_io.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Item;
using qvtest::Quote;
using qvtest::RunTool;

constexpr const char* kAdobeRgb = "/usr/share/color/icc/ghostscript/a98.icc";
constexpr const char* kAdobeRgbName = "Artifex Software A98 ICC Profile";  // its description

// One file's tags as exiftool reads them: "-" for a tag it does not find.
struct Tags {
  std::string make, title, keywords, profile, exifOrientation, xmpOrientation;
};

// The tags of every file of `folder`, by file name (one exiftool run).
std::map<std::string, Tags> ReadTags(const fs::path& folder) {
  const qvtest::ToolResult r = RunTool(
      "exiftool -q -q -T -f -n -FileName -EXIF:Make -XMP:Title -IPTC:Keywords "
      "-ICC_Profile:ProfileDescription -EXIF:Orientation -XMP:Orientation " +
      Quote(folder.string()));
  std::map<std::string, Tags> tags;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() != 7) continue;
    tags[f[0]] = {f[1], f[2], f[3], f[4], f[5], f[6]};
  }
  return tags;
}

// The tags of `name` in `tags`; all "-" for a file exiftool does not read (TGA, say).
Tags TagsOf(const std::map<std::string, Tags>& tags, const std::string& name) {
  const auto it = tags.find(name);
  return it != tags.end() ? it->second : Tags{"-", "-", "-", "-", "-", "-"};
}

class MetadataRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qvtest::HaveTool("exiftool") || !fs::exists(kAdobeRgb)) {
      GTEST_SKIP() << "exiftool or Ghostscript's profiles missing (scripts/deps.sh installs them)";
    }
    fs::create_directories(src_);
  }

  // A 48 × 32 picture of smooth colours in `format`, written by our writer, then given by
  // exiftool what a camera and a photo manager leave: EXIF (maker, orientation 6), XMP (a title,
  // the same orientation), IPTC keywords and the Adobe RGB profile.
  fs::path MakeSource(const std::string& name, int format) {
    TImBitmap picture(48, 32, im24RGB);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 48; ++x) {
        picture.SetPixel(
            x, y, MakeRGB(static_cast<uint8_t>(60 + x * 3), static_cast<uint8_t>(40 + y * 4), 90));
      }
    }
    const fs::path path = src_ / name;
    TImageIO io(&picture);
    EXPECT_TRUE(io.SaveToFile(path.string(), format)) << io.LastFailure().ToString();
    const std::string command =
        "exiftool -q -q -overwrite_original -EXIF:Make=QuorvaneCam -EXIF:Orientation#=6 "
        "-XMP:Title='Harbour at dawn' -XMP-tiff:Orientation#=6 -IPTC:Keywords=harbour "
        "-IPTC:Keywords=dawn '-ICC_Profile<=" +
        std::string(kAdobeRgb) + "' " + Quote(path.string());
    EXPECT_EQ(RunTool(command).status, 0) << command;
    return path;
  }

  // A run into `out` (emptied first); `more` sets options beyond the output and the switch.
  TRunResult Run(const std::vector<TRunItem>& items, int type, bool keep, const fs::path& out,
                 const std::function<void(TConvertOptions&)>& more = {}) {
    fs::remove_all(out);
    fs::create_directories(out);
    TConvertOptions options;
    options.ComboBoxType = type;
    options.ComboBoxPath = out.string();
    options.CheckBoxExif = keep;
    options.Jobs = 2;
    if (more) more(options);
    return RunConversion(options, items, nullptr, host_);
  }

  qvtest::TempDir dir_;
  fs::path src_ = dir_ / "src";
  qvtest::RecordingHost host_;
};

TEST_F(MetadataRun, KeptAndStrippedInEveryFormatThatHoldsIt) {
  const std::vector<TRunItem> items = {
      Item(MakeSource("from_jpg.jpg", fmtJPEG)), Item(MakeSource("from_png.png", fmtPNG)),
      Item(MakeSource("from_tif.tif", fmtTIFF)), Item(MakeSource("from_psd.psd", fmtPSD))};
  // The sources as exiftool sees them.
  for (const auto& [name, t] : ReadTags(src_)) {
    SCOPED_TRACE(name);
    ASSERT_EQ(t.make, "QuorvaneCam");
    ASSERT_EQ(t.keywords, "harbour, dawn");
    ASSERT_EQ(t.profile, kAdobeRgbName);
  }
  struct Output {
    int type;
    const char* extension;
    bool iptc;                // JPEG, PNG, TIFF and PSD hold IPTC records too
    const char* orientation;  // what EXIF and XMP state: HEIC and AVIF turn the picture themselves
  };
  const Output outputs[] = {{kTypeJpeg, ".jpg", true, "6"},   {kTypePng, ".png", true, "6"},
                            {kTypeTiff, ".tif", true, "6"},   {kTypePsd, ".psd", true, "6"},
                            {kTypeWebp, ".webp", false, "6"}, {kTypeAvif, ".avif", false, "1"},
                            {kTypeHeic, ".heic", false, "1"}};
  // JPEG XL is not in the table: this exiftool reads neither the profile inside its codestream nor
  // the Brotli-compressed boxes of recompressed JPEG data (the JPEG XL tests check them with
  // jxlinfo).
  for (const Output& o : outputs) {
    for (const bool keep : {true, false}) {
      const fs::path out = dir_ / (std::string(o.extension + 1) + (keep ? "-kept" : "-stripped"));
      const TRunResult result = Run(items, o.type, keep, out);
      ASSERT_EQ(result.Converted, 4) << o.extension;
      const std::map<std::string, Tags> tags = ReadTags(out);
      ASSERT_EQ(tags.size(), 4U) << out;
      for (const auto& [name, t] : tags) {
        SCOPED_TRACE(out.filename().string() + "/" + name);
        // The profile describes the pixels: it stays either way.
        EXPECT_EQ(t.profile, kAdobeRgbName);
        if (keep) {
          EXPECT_EQ(t.make, "QuorvaneCam");
          EXPECT_EQ(t.title, "Harbour at dawn");
          EXPECT_EQ(t.keywords, o.iptc ? "harbour, dawn" : "-");
          EXPECT_EQ(t.exifOrientation, o.orientation);
          EXPECT_EQ(t.xmpOrientation, o.orientation);
        } else {
          EXPECT_EQ(t.make, "-");
          EXPECT_EQ(t.title, "-");
          EXPECT_EQ(t.keywords, "-");
        }
      }
      for (const TRunResult::TOutput& written : result.Outputs) {
        const std::string all = o.iptc ? "EXIF, XMP, IPTC, ICC profile" : "EXIF, XMP, ICC profile";
        EXPECT_EQ(written.Metadata, keep ? all : "ICC profile");
      }
    }
  }
  // Formats that hold none of it: nothing, and no failure.
  for (const int type : {kTypeBmp, kTypeGif}) {
    const fs::path out = dir_ / ("none" + std::to_string(type));
    const TRunResult result = Run(items, type, true, out);
    ASSERT_EQ(result.Converted, 4);
    for (const auto& [name, t] : ReadTags(out)) {
      SCOPED_TRACE(name);
      EXPECT_EQ(t.make, "-");
      EXPECT_EQ(t.keywords, "-");
      EXPECT_EQ(t.profile, "-");
    }
  }
}

TEST_F(MetadataRun, ATurnedPictureStatesOrientationOne) {
  const std::vector<TRunItem> items = {Item(MakeSource("photo.jpg", fmtJPEG))};
  // Turned by the options: EXIF and XMP both say 1; turned upright by the reader (auto-orient)
  // likewise.
  const fs::path turned = dir_ / "turned";
  ASSERT_EQ(Run(items, kTypeJpeg, true, turned,
                [](TConvertOptions& o) {
                  o.CheckBoxRotate = true;
                  o.ComboBoxRote = 1;
                })
                .Converted,
            1);
  const Tags t = ReadTags(turned).at("photo.jpg");
  EXPECT_EQ(t.exifOrientation, "1");
  EXPECT_EQ(t.xmpOrientation, "1");
  EXPECT_EQ(qvtest::LoadImage(turned / "photo.jpg")->Width(), 32);

  const fs::path upright = dir_ / "upright";
  ASSERT_EQ(
      Run(items, kTypeTiff, true, upright, [](TConvertOptions& o) { o.CheckBoxAutoOrient = true; })
          .Converted,
      1);
  const Tags u = ReadTags(upright).at("photo.tif");
  EXPECT_EQ(u.exifOrientation, "1");
  EXPECT_EQ(u.xmpOrientation, "1");
  EXPECT_EQ(u.make, "QuorvaneCam");
}

// A Display P3 picture described by code points (an nclx colour box, as phones and AVIF encoders
// write it, with no ICC profile), coded losslessly so that its samples are known: sRGB red and lime
// as Display P3 states them, and a grey. Beside it a HEIC with an ICC profile (Adobe RGB).
class DisplayP3Run : public MetadataRun {
 protected:
  void SetUp() override {
    MetadataRun::SetUp();
    if (IsSkipped()) return;
    if (!qvtest::HaveTool("avifenc") || !qvtest::HaveTool("heif-enc")) {
      GTEST_SKIP() << "avifenc or heif-enc missing (scripts/deps.sh installs them)";
    }
    TImBitmap picture(48, 16, im24RGB);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 48; ++x) {
        picture.SetPixel(x, y, x < 16 ? kP3Red : x < 32 ? kP3Lime : kGrey);
      }
    }
    const fs::path png = dir_ / "p3.png";
    TImageIO io(&picture);
    ASSERT_TRUE(io.SaveToFile(png.string()));
    p3_ = src_ / "phone.avif";
    std::string command = "avifenc -l --cicp 12/13/0 " + Quote(png.string()) + " " +
                          Quote(p3_.string()) + " >/dev/null";
    ASSERT_EQ(RunTool(command).status, 0) << command;
    // heif-enc takes the PNG's own profile into the HEIC.
    command = "exiftool -q -q -overwrite_original '-ICC_Profile<=" + std::string(kAdobeRgb) + "' " +
              Quote(png.string());
    ASSERT_EQ(RunTool(command).status, 0) << command;
    adobeHeic_ = src_ / "adobe.heic";
    command = "heif-enc -q 95 -o " + Quote(adobeHeic_.string()) + " " + Quote(png.string()) +
              " >/dev/null";
    ASSERT_EQ(RunTool(command).status, 0) << command;
  }

  static constexpr TRGB kP3Red = MakeRGB(234, 51, 35);
  static constexpr TRGB kP3Lime = MakeRGB(117, 251, 76);
  static constexpr TRGB kGrey = MakeRGB(128, 128, 128);
  fs::path p3_, adobeHeic_;
};

int Distance(TRGB a, TRGB b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

TEST_F(DisplayP3Run, ProfileKeptWhereItFitsAndColoursConvertedWhereNot) {
  const std::vector<TRunItem> items = {Item(p3_), Item(adobeHeic_)};
  struct Case {
    int type;
    const char* name;
    bool holds;  // the output holds the profile: its samples stay P3
  };
  const Case cases[] = {{kTypePng, "phone.png", true},   {kTypeTiff, "phone.tif", true},
                        {kTypePsd, "phone.psd", true},   {kTypeJpeg, "phone.jpg", true},
                        {kTypeBmp, "phone.bmp", false},  {kTypeGif, "phone.gif", false},
                        {kTypeTga, "phone.tga", false},  {kTypePcx, "phone.pcx", false},
                        {kTypeWebp, "phone.webp", true}, {kTypeAvif, "phone.avif", true},
                        {kTypeHeic, "phone.heic", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_ / ("out" + std::to_string(c.type));
    ASSERT_EQ(Run(items, c.type, false, out).Converted, 2);
    const std::map<std::string, Tags> tags = ReadTags(out);
    const std::string heicName = "adobe" + fs::path(c.name).extension().string();
    EXPECT_EQ(TagsOf(tags, heicName).profile, c.holds ? kAdobeRgbName : "-");
    const auto bitmap = qvtest::LoadImage(out / c.name);
    ASSERT_EQ(bitmap->Width(), 48);
    const bool lossy =
        c.type == kTypeJpeg || c.type == kTypeWebp || c.type == kTypeAvif || c.type == kTypeHeic;
    const int tolerance = lossy ? 12 : 3;
    if (c.holds) {
      EXPECT_EQ(TagsOf(tags, c.name).profile, "Display P3");
      EXPECT_LE(Distance(bitmap->Pixel(8, 8), kP3Red), tolerance);
      EXPECT_LE(Distance(bitmap->Pixel(24, 8), kP3Lime), tolerance);
    } else {
      // What a viewer without colour management shows is what the P3 picture looks like.
      EXPECT_LE(Distance(bitmap->Pixel(8, 8), MakeRGB(255, 0, 0)), 6);
      EXPECT_LE(Distance(bitmap->Pixel(24, 8), MakeRGB(0, 255, 0)), 6);
    }
    EXPECT_LE(Distance(bitmap->Pixel(40, 8), kGrey), tolerance);
  }
}

TEST_F(DisplayP3Run, PdfPagesCarryTheProfileAsAnIccBasedColourSpace) {
  if (!qvtest::HaveTool("pdfimages") || !qvtest::HaveTool("qpdf")) GTEST_SKIP() << "poppler/qpdf";
  // A merged document of the P3 picture and an Adobe RGB JPEG (copied into its page as it is), each
  // page with its own profile; a page of the same profile again shares the first's object.
  const std::vector<TRunItem> items = {Item(p3_), Item(MakeSource("adobe.jpg", fmtJPEG)),
                                       Item(p3_)};
  const fs::path out = dir_ / "pdf";
  for (const int item : {5, 0}) {  // "PDF_JPEG", then "PDF_UNCOMPRESSED"
    SCOPED_TRACE(item);
    ASSERT_EQ(Run(items, kTypePdf, false, out,
                  [item](TConvertOptions& o) {
                    o.CheckBoxInOne = true;
                    o.ComIndex[static_cast<size_t>(TComList::Pdf)] = item;
                  })
                  .Converted,
              3);
    const std::string pdf = (out / "phone.pdf").string();
    ASSERT_EQ(RunTool("qpdf --check " + Quote(pdf)).status, 0);
    // pdfimages names the colour space of every image: "icc" with three components.
    const qvtest::ToolResult list = RunTool("pdfimages -list " + Quote(pdf));
    ASSERT_EQ(list.status, 0) << list.output;
    std::istringstream lines(list.output);
    int iccImages = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream f(line);
      std::string page, num, type, width, height, color, comp;
      f >> page >> num >> type >> width >> height >> color >> comp;
      if (type == "image" && color == "icc" && comp == "3") ++iccImages;
    }
    EXPECT_EQ(iccImages, 3) << list.output;
    // One profile stream per profile: two, each with N 3.
    const qvtest::ToolResult qdf =
        RunTool("qpdf --qdf --object-streams=disable " + Quote(pdf) + " -");
    size_t streams = 0;
    for (size_t at = 0; (at = qdf.output.find("/N 3", at)) != std::string::npos; ++at) ++streams;
    EXPECT_EQ(streams, 2U);
  }
}

}  // namespace
