// Every file under tests/data/<format>/good/ loads to the picture of the PNG beside it (written by
// an independent decoder), and every file under tests/data/<format>/bad/ fails cleanly with a
// reason. A codec's fixtures are checked here as soon as they are committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/image_io.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Fixtures(const char* kind) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& format : fs::directory_iterator(QV_TEST_DATA, ec)) {
    const fs::path folder = format.path() / kind;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || path.extension() == ".png") continue;
      // In good/, only files with an expected picture; a PNG fixture has "name.png.png" beside.
      if (std::string(kind) == "good") {
        fs::path expected = path;
        expected += ".png";
        if (!fs::exists(expected) && !fs::exists(fs::path(path).replace_extension(".png"))) {
          continue;
        }
      }
      files.push_back(fs::relative(path, QV_TEST_DATA).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string TestName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Largest difference per channel allowed for a file: 0, unless good/tolerances.txt names the file
// ("name difference" a line) because the independent decoder rounds differently (5-bit to 8-bit
// scaling, CMYK conversion). -1: the expected picture is not the plain one (alpha multiplied
// into the colours), and the format's own test compares it.
int Tolerance(const fs::path& file) {
  std::ifstream list(file.parent_path() / "tolerances.txt");
  std::string name;
  int difference = 0;
  while (list >> name >> difference) {
    if (name == file.filename().string()) return difference;
  }
  return 0;
}

fs::path ExpectedPicture(const fs::path& file) {
  fs::path doubled = file;
  doubled += ".png";
  return fs::exists(doubled) ? doubled : fs::path(file).replace_extension(".png");
}

class GoodFixture : public testing::TestWithParam<std::string> {};
class BadFixture : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(GoodFixture, LoadsToTheExpectedPicture) {
  const fs::path file = fs::path(QV_TEST_DATA) / GetParam();
  TImBitmap image;
  TImageIO io(&image);
  ASSERT_TRUE(io.LoadFromFile(file.string())) << io.LastFailure().ToString();
  TImBitmap expected;
  TImageIO reference(&expected);
  ASSERT_TRUE(reference.LoadFromFilePNG(ExpectedPicture(file).string()))
      << reference.LastFailure().ToString();
  image.ConvertTo(im24RGB);
  expected.ConvertTo(im24RGB);
  ASSERT_EQ(image.Width(), expected.Width());
  ASSERT_EQ(image.Height(), expected.Height());
  const int tolerance = Tolerance(file);
  if (tolerance < 0) GTEST_SKIP() << "compared by the format's own test";
  auto near = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
  int wrong = 0;
  for (int y = 0; y < image.Height() && wrong < 10; ++y) {
    for (int x = 0; x < image.Width() && wrong < 10; ++x) {
      const bool expectAlpha = expected.HasAlphaChannel();
      const int a = image.HasAlphaChannel() ? image.Alpha(x, y) : 255;
      const int b = expectAlpha ? expected.Alpha(x, y) : 255;
      EXPECT_TRUE(near(a, b)) << "alpha at " << x << "," << y << ": " << a << ", expected " << b;
      // Colour hidden under full transparency is not compared.
      if (b == 0) continue;
      const TRGB p = image.Pixel(x, y), q = expected.Pixel(x, y);
      if (!near(p.r, q.r) || !near(p.g, q.g) || !near(p.b, q.b)) {
        ++wrong;
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(p.r) << " " << int(p.g) << " "
                      << int(p.b) << ", expected " << int(q.r) << " " << int(q.g) << " "
                      << int(q.b);
      }
    }
  }
}

TEST_P(BadFixture, FailsWithAReason) {
  const fs::path file = fs::path(QV_TEST_DATA) / GetParam();
  TImBitmap image;
  TImageIO io(&image);
  EXPECT_FALSE(io.LoadFromFile(file.string()));
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(io.LastFailure().Empty());
}

INSTANTIATE_TEST_SUITE_P(Files, GoodFixture, testing::ValuesIn(Fixtures("good")), TestName);
INSTANTIATE_TEST_SUITE_P(Files, BadFixture, testing::ValuesIn(Fixtures("bad")), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoodFixture);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BadFixture);
