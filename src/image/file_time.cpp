/*
 * Turns SOURCE_DATE_EPOCH into a fixed moment, falls back to the system clock when that is unset
 * or unusable, and splits a moment into calendar fields: in UTC for the fixed moment, in local
 * time for the clock.
 */
#include "image/file_time.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

constexpr int64_t kLastSecond = 253402300799;  // 9999-12-31 23:59:59 UTC

}  // namespace

std::optional<int64_t> SourceDateEpoch() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == '\0') return std::nullopt;
  const char* end = text + std::strlen(text);
  int64_t seconds = 0;
  // from_chars takes a leading minus but no plus sign or blank, so only the minus needs its own
  // test below; a value too large for int64_t gives an error code instead of wrapping.
  const auto [ptr, ec] = std::from_chars(text, end, seconds);
  // Digits only: no sign, blank or fraction.
  if (ec != std::errc() || ptr != end || *text == '-' || seconds > kLastSecond) {
    return std::nullopt;
  }
  return seconds;
}

TFileTime FileTimeNow() {
  if (const std::optional<int64_t> epoch = SourceDateEpoch()) return {*epoch, true};
  return {static_cast<int64_t>(std::time(nullptr)), false};
}

std::tm FileTimeFields(const TFileTime& time) {
  const std::time_t t = static_cast<std::time_t>(time.Seconds);
  std::tm fields{};
  if (time.Fixed) {
    gmtime_r(&t, &fields);
  } else {
    localtime_r(&t, &fields);
  }
  return fields;
}

}  // namespace qv
