// The time written into files: SOURCE_DATE_EPOCH when it holds a valid number, else now.
#include "image/file_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "image/io_params.h"
#include "test_util.h"

namespace {

TEST(FileTime, SourceDateEpochIsTakenOnlyWhenItIsAWholeNumberOfSeconds) {
  struct Case {
    const char* value;  // nullptr: unset
    bool taken;
    int64_t seconds;
  } cases[] = {
      {"1796000000", true, 1796000000},
      {"0", true, 0},
      {"253402300799", true, 253402300799},  // the last second of year 9999
      {"253402300800", false, 0},
      {nullptr, false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"+5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"1.5", false, 0},
      {"12abc", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    qvtest::ScopedEnv env("SOURCE_DATE_EPOCH", c.value);
    const std::optional<int64_t> epoch = qv::SourceDateEpoch();
    EXPECT_EQ(epoch.has_value(), c.taken);
    if (c.taken) {
      EXPECT_EQ(*epoch, c.seconds);
    }
    const qv::TFileTime now = qv::FileTimeNow();
    EXPECT_EQ(now.Fixed, c.taken);
    if (c.taken) {
      EXPECT_EQ(now.Seconds, c.seconds);
    } else {
      EXPECT_LE(std::abs(now.Seconds - static_cast<int64_t>(std::time(nullptr))), 5);
    }
  }
}

// A fixed time is read in UTC whatever the local zone; a time of now in the local zone.
TEST(FileTime, FixedTimesAreInUtcAndTheTgaStampFollowsThem) {
  qvtest::ScopedEnv zone("TZ", "JST-9");  // nine hours ahead of UTC, no zone files needed
  tzset();
  const std::tm utc = qv::FileTimeFields({1796000000, true});
  EXPECT_EQ(utc.tm_year + 1900, 2026);
  EXPECT_EQ(utc.tm_mon + 1, 11);
  EXPECT_EQ(utc.tm_mday, 30);
  EXPECT_EQ(utc.tm_hour, 0);
  EXPECT_EQ(utc.tm_min, 53);
  const std::tm local = qv::FileTimeFields({1796000000, false});
  EXPECT_EQ(local.tm_hour, 9);

  qvtest::ScopedEnv epoch("SOURCE_DATE_EPOCH", "1796000000");
  EXPECT_EQ(TImDateTime::Now(), (TImDateTime{2026, 11, 30, 0, 53, 20}));
  TIOParams params;
  EXPECT_EQ(params.TgaDate, (TImDateTime{2026, 11, 30, 0, 53, 20}));
}

}  // namespace
