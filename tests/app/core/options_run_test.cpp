// Whole runs with the options beyond the first set: colours kept as each source has them, dithered
// palettes that are the same whatever the number of jobs, and files that are the same bytes on
// every run under SOURCE_DATE_EPOCH.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/conversion_run.h"
#include "app/core/output_options.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/image_io.h"
#include "run_test_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Item;

// The sources: a 1-bit G4 TIFF scan, a 1-bit PNG, a grey JPEG, a GIF of 16 colours and a colour
// BMP.
class OptionsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(src_);
    TImBitmap scan(64, 40, im1g);
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 64; ++x) scan.SetPixel(x, y, (x / 5 + y / 3) % 3 == 0 ? kBlack : kWhite);
    }
    Save(scan, "scan.tif", fmtTIFF, [](TIOParams& p) {
      p.BitsPerSample = 1;
      p.SamplesPerPixel = 1;
      p.TiffCompression = 4;
    });
    Save(scan, "line.png", fmtPNG, [](TIOParams& p) {
      p.BitsPerSample = 1;
      p.SamplesPerPixel = 1;
    });
    TImBitmap grey(50, 30, im24RGB);
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 50; ++x) {
        const auto v = static_cast<uint8_t>(x * 5);
        grey.SetPixel(x, y, MakeRGB(v, v, v));
      }
    }
    Save(grey, "grey.jpg", fmtJPEG, [](TIOParams& p) { p.JpegColorSpace = 1; });
    TImBitmap sixteen(40, 20, im24RGB);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 40; ++x) {
        sixteen.SetPixel(x, y, MakeRGB(static_cast<uint8_t>((x / 10) * 80),
                                       static_cast<uint8_t>((y / 5) * 80), 30));
      }
    }
    Save(sixteen, "sixteen.gif", fmtGIF, [](TIOParams& p) { p.BitsPerSample = 4; });
    TImBitmap photo;
    Gradient(photo, 90, 60);
    Save(photo, "photo.bmp", fmtBMP, {});
  }

  static constexpr TRGB kBlack{0, 0, 0};
  static constexpr TRGB kWhite{255, 255, 255};

  static void Gradient(TImBitmap& b, int w, int h) {
    b.Allocate(w, h, im24RGB);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        b.SetPixel(x, y, MakeRGB(static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 4),
                                 static_cast<uint8_t>((x + y) % 256)));
      }
    }
  }

  void Save(TImBitmap& bitmap, const std::string& name, int format,
            const std::function<void(TIOParams&)>& set) {
    TImageIO io(&bitmap);
    if (set) set(io.Params());
    ASSERT_TRUE(io.SaveToFile((src_ / name).string(), format)) << io.LastFailure().ToString();
  }

  // Converts `names` with `options` into a new folder; its files by name.
  std::map<std::string, std::string> Run(TConvertOptions options,
                                         const std::vector<std::string>& names) {
    const fs::path out = dir_ / ("out" + std::to_string(++runs_));
    fs::create_directories(out);
    options.ComboBoxPath = out.string();
    std::vector<TRunItem> items;
    for (const std::string& name : names) items.push_back(Item(src_ / name));
    qvtest::RecordingHost host;
    const TRunResult result = RunConversion(options, items, nullptr, host);
    EXPECT_TRUE(result.FailedFiles.empty())
        << (result.FailedFiles.empty() ? "" : result.FailedFiles[0].Reason);
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(out)) {
      files[entry.path().filename().string()] = qvtest::ReadFileText(entry.path());
    }
    lastOut_ = out;
    return files;
  }

  // The parameters of an output of the last run, as a reader sees them.
  const TIOParams& Read(const std::string& name) {
    reader_ = std::make_unique<TImageIO>(&readBack_);
    EXPECT_TRUE(reader_->LoadFromFile((lastOut_ / name).string())) << name;
    return reader_->Params();
  }

  qvtest::TempDir dir_;
  fs::path src_ = dir_ / "src";
  fs::path lastOut_;
  int runs_ = 0;
  TImBitmap readBack_;
  std::unique_ptr<TImageIO> reader_;
};

TEST_F(OptionsRun, ColoursAsTheSourceKeepEachPicturesKind) {
  const std::vector<std::string> all = {"scan.tif", "line.png", "grey.jpg", "sixteen.gif",
                                        "photo.bmp"};
  TConvertOptions options;
  options.ComboBoxColor = kColorAsSource;

  options.ComboBoxType = kTypeTiff;  // the list's default: TIFF_CCITT1D(B/W)
  Run(options, all);
  EXPECT_EQ(Read("scan.tif").BitsPerSample, 1);
  EXPECT_EQ(Read("scan.tif").TiffCompression, 1);  // CCITT 1-D (modified Huffman)
  EXPECT_EQ(Read("line.tif").BitsPerSample, 1);
  EXPECT_EQ(Read("grey.tif").SamplesPerPixel, 1);
  EXPECT_EQ(Read("sixteen.tif").BitsPerSample, 4);
  EXPECT_EQ(Read("sixteen.tif").ColorMapCount, 16);
  EXPECT_EQ(Read("photo.tif").SamplesPerPixel, 3);

  // Original format: the scan keeps Group 4.
  options.ComboBoxType = kTypeOriginal;
  Run(options, {"scan.tif", "sixteen.gif", "grey.jpg"});
  EXPECT_EQ(Read("scan.tif").BitsPerSample, 1);
  EXPECT_EQ(Read("scan.tif").TiffCompression, 4);
  EXPECT_EQ(Read("sixteen.gif").BitsPerSample, 4);
  EXPECT_EQ(Read("grey.jpg").SamplesPerPixel, 1);

  options.ComboBoxType = kTypePng;
  Run(options, all);
  EXPECT_EQ(Read("scan.png").BitsPerSample, 1);
  EXPECT_EQ(Read("line.png").BitsPerSample, 1);
  EXPECT_EQ(Read("grey.png").SamplesPerPixel, 1);
  EXPECT_EQ(Read("grey.png").ColorMapCount, 0);  // grey, not a palette
  EXPECT_GT(Read("sixteen.png").ColorMapCount, 0);
  EXPECT_EQ(Read("photo.png").SamplesPerPixel, 3);

  options.ComboBoxType = kTypeBmp;
  Run(options, {"scan.tif", "sixteen.gif"});
  EXPECT_EQ(Read("scan.bmp").BitsPerSample, 1);
  EXPECT_EQ(Read("sixteen.bmp").BitsPerSample, 4);

  // JPEG holds no 1-bit form and no palette: the scan goes grey, the palette true colour.
  options.ComboBoxType = kTypeJpeg;
  Run(options, {"scan.tif", "sixteen.gif", "grey.jpg"});
  EXPECT_EQ(Read("scan.jpg").SamplesPerPixel, 1);
  EXPECT_EQ(Read("sixteen.jpg").SamplesPerPixel, 3);
  EXPECT_EQ(Read("grey.jpg").SamplesPerPixel, 1);

  options.ComboBoxType = kTypePdf;
  const auto pdf = Run(options, {"scan.tif"});
  EXPECT_NE(pdf.at("scan.pdf").find("/BitsPerComponent 1"), std::string::npos);

  // The same scan with true colour becomes 24-bit, as it always did.
  options.ComboBoxColor = kColorTrueColor;
  options.ComboBoxType = kTypeTiff;
  Run(options, {"scan.tif"});
  EXPECT_EQ(Read("scan.tif").SamplesPerPixel, 3);
}

// Dithered palettes are made on each picture alone: one job or four give the same files, and the
// files differ from the plain mapping.
TEST_F(OptionsRun, DitheredPalettesAreTheSameWhateverTheNumberOfJobs) {
  for (int i = 0; i < 4; ++i) {
    TImBitmap gradient;
    Gradient(gradient, 160 + 7 * i, 120);
    Save(gradient, "g" + std::to_string(i) + ".bmp", fmtBMP, {});
  }
  const std::vector<std::string> names = {"g0.bmp", "g1.bmp", "g2.bmp", "g3.bmp", "photo.bmp"};
  struct Case {
    int type, color;
  } cases[] = {{kTypeGif, kColorTrueColor}, {kTypeGif, 2}, {kTypePng, 3},
               {kTypeBmp, 6},              {kTypeTiff, 4}, {kTypePcx, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kOutputItems[c.type].Text) + " colour " + std::to_string(c.color));
    TConvertOptions options;
    options.ComboBoxType = c.type;
    options.ComboBoxColor = c.color;
    options.ComIndex[static_cast<size_t>(TComList::Tiff)] = 5;  // TIFF_LZW
    options.CheckBoxDither = true;
    options.Jobs = 1;
    const auto serial = Run(options, names);
    options.Jobs = 4;
    EXPECT_EQ(Run(options, names), serial);
    options.CheckBoxDither = false;
    const auto plain = Run(options, names);
    ASSERT_EQ(plain.size(), serial.size());
    EXPECT_NE(plain, serial);
  }
}

// Under SOURCE_DATE_EPOCH every format, and the merged documents, come out as the same bytes on
// every run; the dates in TGA, PDF and PostScript files are that moment.
TEST_F(OptionsRun, SourceDateEpochMakesEveryOutputTheSameBytes) {
  qvtest::ScopedEnv zone("TZ", "JST-9");
  tzset();
  const std::vector<std::string> names = {"photo.bmp", "sixteen.gif", "scan.tif"};
  TConvertOptions options;
  // Without it, two PDFs of the same pages differ (their identifiers are new each time).
  options.ComboBoxType = kTypePdf;
  EXPECT_NE(Run(options, names), Run(options, names));

  qvtest::ScopedEnv epoch("SOURCE_DATE_EPOCH", "1796000000");
  for (int type = 1; type < kOutputItemCount; ++type) {
    for (const bool merge : {false, true}) {
      if (merge && !ComboBoxTypeControls(type).InOne) continue;
      SCOPED_TRACE(std::string(kOutputItems[type].Text) + (merge ? " merged" : ""));
      options.ComboBoxType = type;
      options.CheckBoxInOne = merge;
      const auto first = Run(options, names);
      EXPECT_EQ(Run(options, names), first);
      if (type == kTypePdf) {
        EXPECT_NE(first.begin()->second.find("/CreationDate (D:20261130005320)"),
                  std::string::npos);
      }
      if (type == kTypePs) {
        EXPECT_NE(first.begin()->second.find("%%CreationDate: Mon Nov 30 00:53:20 2026"),
                  std::string::npos);
      }
      if (type == kTypeTga) {
        // The extension area's date stamp: month, day, year, hour, minute, second (16 bits each).
        const std::string stamp("\x0B\x00\x1E\x00\xEA\x07\x00\x00\x35\x00\x14\x00", 12);
        EXPECT_NE(first.at("photo.tga").find(stamp), std::string::npos);
      }
    }
  }
}

}  // namespace
