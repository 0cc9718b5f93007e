// The BMP Suite: every good file loads with the pixels of its reference rendering; every
// questionable and bad file either loads or fails through the aborting flag.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>

#include "image/bitmap.h"
#include "io/image_io.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSuite = fs::path(QV_SHARED_FIXTURES) / "bmpsuite";

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".bmp") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Compares the loaded image with a reference PNG, pixel by pixel (colour only).
void ExpectPixelsMatch(TImBitmap& bitmap, const fs::path& reference) {
  QImage image(QString::fromStdString(reference.string()));
  ASSERT_FALSE(image.isNull()) << reference;
  image = image.convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(bitmap.Width(), image.width()) << reference;
  ASSERT_EQ(bitmap.Height(), image.height()) << reference;
  int mismatches = 0;
  for (int y = 0; y < image.height() && mismatches < 5; ++y) {
    for (int x = 0; x < image.width() && mismatches < 5; ++x) {
      const QRgb expected = image.pixel(x, y);
      const TRGB got = bitmap.Pixel(x, y);
      if (got != MakeRGB(qRed(expected), qGreen(expected), qBlue(expected))) {
        ADD_FAILURE() << reference.filename() << " pixel (" << x << ", " << y << "): got "
                      << int(got.r) << "," << int(got.g) << "," << int(got.b) << " expected "
                      << qRed(expected) << "," << qGreen(expected) << "," << qBlue(expected);
        ++mismatches;
      }
    }
  }
}

TEST(BmpSuite, GoodFilesLoadAndMatchTheirReferences) {
  ASSERT_TRUE(fs::exists(kSuite / "g")) << "BMP Suite missing at " << kSuite;
  int compared = 0;
  for (const fs::path& file : FilesIn(kSuite / "g")) {
    SCOPED_TRACE(file.filename().string());
    TImBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(io.LoadFromFile(file.string())) << io.LastFailure().ToString();
    EXPECT_FALSE(bitmap.IsEmpty());
    EXPECT_EQ(io.Params().FileType, fmtBMP);
    const fs::path reference = kSuite / "reference" / file.filename().replace_extension(".png");
    if (fs::exists(reference)) {
      ExpectPixelsMatch(bitmap, reference);
      ++compared;
    }
  }
  EXPECT_GE(compared, 12);
}

// Questionable files this reader decodes, with the rendering they must match: 2 bits, a palette
// of one colour, odd bit-field widths, masks held in 52- and 56-byte headers, OS/2 2.x headers.
TEST(BmpSuite, QuestionableFilesThatMatchReferences) {
  const std::pair<const char*, const char*> cases[] = {
      {"pal1p1", "pal1p1"},         {"pal2", "pal2"},
      {"pal2color", "pal2color"},   {"rgb16-231", "rgb16-231"},
      {"rgb16-3103", "rgb16-3103"}, {"rgb32-7187", "rgb32-7187"},
      {"rgb16-880", "rgb16-880"},   {"rgb32h52", "rgb24"},
      {"pal8os2v2", "pal8"},        {"pal8os2sp", "pal8"},
      {"pal8oversizepal", "pal8"},  {"rgba32-61754", "rgba32-61754"},
  };
  for (const auto& [file, reference] : cases) {
    SCOPED_TRACE(file);
    fs::path path = kSuite / "q" / (std::string(file) + ".bmp");
    if (!fs::exists(path)) path = kSuite / "b" / (std::string(file) + ".bmp");
    TImBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(io.LoadFromFile(path.string())) << io.LastFailure().ToString();
    ExpectPixelsMatch(bitmap, kSuite / "reference" / (std::string(reference) + ".png"));
  }
}

TEST(BmpSuite, QuestionableAndBadFilesLoadOrFailCleanly) {
  qvtest::ScopedGlobalSettings settings;
  settings->MaxBitmapBytes = int64_t{1} << 28;  // the suite's "huge" files must not need more
  for (const char* folder : {"q", "b"}) {
    for (const fs::path& file : FilesIn(kSuite / folder)) {
      SCOPED_TRACE(file.string());
      TImBitmap bitmap;
      TImageIO io(&bitmap);
      const bool loaded = io.LoadFromFile(file.string());
      EXPECT_EQ(loaded, !io.Aborting());
      if (loaded) {
        EXPECT_FALSE(bitmap.IsEmpty());
      } else {
        EXPECT_FALSE(io.LastFailure().Empty());
      }
    }
  }
}

}  // namespace
