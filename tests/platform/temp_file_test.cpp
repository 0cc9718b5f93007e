#include "platform/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_util.h"

namespace {

// A path ending in "/IMG-" with eight upper-case hexadecimal digits and ".tmp". (Checked by hand:
// std::regex draws a false -Wmaybe-uninitialized from GCC 12 in the sanitizer build.)
bool IsTempFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string name = path.substr(slash + 1);
  return name.size() == 16 && name.compare(0, 4, "IMG-") == 0 && name.compare(12, 4, ".tmp") == 0 &&
         std::all_of(name.begin() + 4, name.begin() + 12,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

TEST(TempPixelFile, IsNamedMappedZeroedAndLeavesNothingBehind) {
  qvtest::TempDir dir;
  qv::TempPixelFile file;
  ASSERT_TRUE(file.Create(dir.Str(), 100000));
  EXPECT_TRUE(IsTempFileName(file.Name())) << file.Name();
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
