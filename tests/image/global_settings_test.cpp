#include "image/global_settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image/bitmap.h"
#include "platform/memory.h"
#include "test_util.h"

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

// One bitmap is capped at what the machine holds: physical memory (or the free disk of the
// temporary folder, for the file-backed store), within half the address space the process may
// have. An explicit setting replaces both (tests and fuzzers lower it).
TEST(GlobalSettings, BitmapLimitsFollowTheMachine) {
  qvtest::ScopedGlobalSettings settings;
  EXPECT_EQ(settings->MaxBitmapBytes, -1);
  const int64_t physical = qv::PhysicalMemoryBytes();
  ASSERT_GT(physical, 0);
  const int64_t addressSpace = qv::AddressSpaceLimitBytes();
  const int64_t memory = addressSpace > 0 ? std::min(physical, addressSpace / 2) : physical;
  EXPECT_EQ(settings->MemoryByteLimit(), memory);
  EXPECT_GE(settings->BitmapByteLimit(), memory);
  EXPECT_LT(settings->BitmapByteLimit(), int64_t{1} << 50);  // not the old 64 GiB-style constant
  settings->MaxBitmapBytes = 12345;
  EXPECT_EQ(settings->MemoryByteLimit(), 12345);
  EXPECT_EQ(settings->BitmapByteLimit(), 12345);

  // Under an address-space limit (ulimit -v 2000000), in a child process: half of it is the cap,
  // and a bitmap beyond it is refused before anything is allocated.
  settings->MaxBitmapBytes = -1;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = rlim_t{2000000} * 1024;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    const int64_t half = int64_t{1000000} * 1024;
    const TImGlobalSettings& g = TImGlobalSettings::Instance();
    if (g.MemoryByteLimit() != std::min(physical, half)) _exit(3);
    if (g.BitmapByteLimit() > half) _exit(4);
    TImBitmap big;
    if (big.Allocate(40000, 40000, im8g)) _exit(5);  // 1.6 GB
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
