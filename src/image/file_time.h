// The moment that dates written into files stand for (the TGA stamp, the PDF information
// dictionary and identifier, the PostScript header). Build and archive pipelines set
// SOURCE_DATE_EPOCH so that two runs of the same job give the same bytes: then every such date is
// that moment, in UTC; otherwise it is now, in local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace qv {

struct TFileTime {
  int64_t Seconds = 0;  // since 1970-01-01 00:00:00 UTC
  bool Fixed = false;   // taken from SOURCE_DATE_EPOCH
};

// SOURCE_DATE_EPOCH when it holds a whole number of seconds from 0 to 253402300799 (the end of
// year 9999); nothing when it is unset, empty or anything else.
std::optional<int64_t> SourceDateEpoch();

// SOURCE_DATE_EPOCH, or now.
TFileTime FileTimeNow();

// The calendar fields of a file time: in UTC when it is fixed, else in local time.
std::tm FileTimeFields(const TFileTime& time);

}  // namespace qv
