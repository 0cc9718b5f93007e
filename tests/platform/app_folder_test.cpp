// Where the settings live: beside the program only for a portable copy, never in a system folder
// nor in an installed layout (unless a Convert.ini was put there on purpose).
#include "platform/app_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;

TEST(IsPortableCopy, DecidesByTheFolderAndWhatIsBesideIt) {
  qvtest::TempDir dir;
  const fs::path plain = dir / "portable";
  const fs::path installedBin = dir / "root/usr/bin";
  const fs::path withSettings = dir / "kept/bin";
  const fs::path loneBin = dir / "tools/bin";
  for (const fs::path& p : {plain, installedBin, withSettings, loneBin}) fs::create_directories(p);
  fs::create_directories(dir / "root/usr/share/quorvane/Languages");
  fs::create_directories(dir / "kept/share/quorvane");
  qvtest::WriteFileText(withSettings / "Convert.ini", "[LANGUAGE]\n");

  const struct {
    fs::path folder;
    bool portable;
  } cases[] = {
      {plain, true},          // an unpacked copy in a folder of the user's
      {installedBin, false},  // <prefix>/bin beside <prefix>/share/quorvane: installed
      {withSettings, true},   // installed layout, but settings were put beside the program
      {loneBin, true},        // a folder named bin alone says nothing
      {dir / "missing", false},
      {"/usr/bin", false},  // never, even for root who can write there
      {"/usr/local/bin", false},
      {"/usr/lib/quorvane", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::IsPortableCopy(c.folder.string()), c.portable) << c.folder;
    EXPECT_EQ(qv::IsPortableCopy(c.folder.string() + "/"), c.portable) << c.folder;
  }
}

TEST(IsPortableCopy, FolderTheUserCannotWriteIsNotPortable) {
  if (geteuid() == 0) GTEST_SKIP() << "root can write everywhere";
  qvtest::TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(qv::IsPortableCopy(dir.Str()));
  fs::permissions(dir.Path(), fs::perms::owner_all);
}

}  // namespace
