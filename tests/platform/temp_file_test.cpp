#include "platform/temp_file.h"

#include <gtest/gtest.h>

#include <regex>

#include "test_util.h"

namespace {

TEST(TempPixelFile, IsNamedMappedZeroedAndLeavesNothingBehind) {
  qvtest::TempDir dir;
  qv::TempPixelFile file;
  ASSERT_TRUE(file.Create(dir.Str(), 100000));
  EXPECT_TRUE(std::regex_match(file.Name(), std::regex(".*/IMG-[0-9A-F]{8}\\.tmp"))) << file.Name();
  EXPECT_EQ(file.Name().rfind(dir.Str(), 0), 0u);
  // Unlinked as soon as it is open: nothing to clean up, even after a crash.
  EXPECT_EQ(dir.FileCount(), 0);
  EXPECT_EQ(file.Size(), 100000);
  EXPECT_EQ(file.Data()[0], 0);
  EXPECT_EQ(file.Data()[99999], 0);
  file.Data()[99999] = 7;
  EXPECT_EQ(file.Data()[99999], 7);
}

TEST(TempPixelFile, FailsCleanly) {
  qvtest::TempDir dir;
  qv::TempPixelFile file;
  EXPECT_FALSE(file.Create((dir / "missing").string(), 1000));
  EXPECT_FALSE(file.IsOpen());
  // More than any disk here holds: refused before anything is written.
  EXPECT_FALSE(file.Create(dir.Str(), int64_t{1} << 55));
  EXPECT_FALSE(file.Create(dir.Str(), 0));
  EXPECT_EQ(dir.FileCount(), 0);
}

TEST(TempPixelFile, TwoFilesAreIndependent) {
  qvtest::TempDir dir;
  qv::TempPixelFile a, b;
  ASSERT_TRUE(a.Create(dir.Str(), 10));
  ASSERT_TRUE(b.Create(dir.Str(), 10));
  EXPECT_NE(a.Data(), b.Data());
  a.Data()[0] = 1;
  EXPECT_EQ(b.Data()[0], 0);
}

}  // namespace
