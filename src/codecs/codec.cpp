/*
 * Implements the shared failure and progress record of the codecs and the size checks they run
 * before allocating pixels. A Progress points at an aborting flag and at failure and warning
 * slots, either the caller's or its own members. Fail and Warn keep only the first reason put in
 * their slot, and only Fail raises the aborting flag that codecs test between rows. Percent
 * reports all pass through Report, which calls the callback only when the value changes.
 */
#include "codecs/codec.h"

#include <algorithm>
#include <cmath>

#include "codecs/format_table.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace qv {

const char* FailKindName(FailKind kind) {
  switch (kind) {
    case FailKind::kTruncated:
      return "truncated";
    case FailKind::kCorrupt:
      return "corrupt";
    case FailKind::kUnsupported:
      return "unsupported";
    case FailKind::kTooLarge:
      return "too large";
    case FailKind::kIo:
      return "I/O error";
    case FailKind::kInternal:
      return "internal error";
    case FailKind::kCancelled:
      return "cancelled";
  }
  // Reached only for a value outside the listed kinds, such as an integer cast to FailKind.
  return "corrupt";
}

std::string CodecFailure::ToString() const {
  // An empty `what` means no failure is recorded, so the text is empty even when kind, format or
  // offset hold values.
  if (what.empty()) return std::string();
  // A failure before any format was known (a file that is not a picture) names none.
  std::string s;
  if (const char* name = FormatShortName(format)) {
    s = std::string(name) + ": ";
  } else if (format != fmtUnknown) {
    s = "format " + std::to_string(format) + ": ";
  }
  s += what;
  // An offset of -1 means no position, so " at byte" is added only for offsets of 0 or more.
  if (offset >= 0) s += " at byte " + std::to_string(offset);
  return s;
}

// The pointers aim at this record's own members; that is why copying is deleted, since a copy's
// pointers would still aim into the source.
Progress::Progress()
    : ownAborting_(false),
      aborting_(&ownAborting_),
      failure_(&ownFailure_),
      warning_(&ownWarning_) {}

// Each null pointer falls back to the record's own slot, so a caller can share only the flag, only
// the failure, or both.
Progress::Progress(bool* aborting, CodecFailure* failure, std::function<void(int)> callback,
                   CodecFailure* warning)
    : aborting_(aborting != nullptr ? aborting : &ownAborting_),
      failure_(failure != nullptr ? failure : &ownFailure_),
      warning_(warning != nullptr ? warning : &ownWarning_),
      callback_(std::move(callback)) {}

bool Progress::Fail(FailKind kind, int format, std::string_view what, int64_t offset) {
  *aborting_ = true;
  // The flag is raised even when a reason exists, but the first reason stays, so a caller failing
  // in turn after a nested codec does not replace it.
  if (failure_->Empty()) {
    failure_->kind = kind;
    failure_->format = format;
    failure_->what = std::string(what);
    failure_->offset = offset;
  }
  return false;
}

void Progress::Warn(FailKind kind, int format, std::string_view what) {
  // Warn leaves the aborting flag alone and never records an offset.
  if (warning_->Empty()) *warning_ = CodecFailure{kind, format, std::string(what), -1};
}

std::string BlankRowsText(int firstBlank, int blankCount, int height) {
  const std::string of = " of " + std::to_string(height);
  // A count of 0 or 1 names the single row firstBlank + 1.
  if (blankCount <= 1) return "row " + std::to_string(firstBlank + 1) + of + " left blank";
  // A run reaching the bottom reads as a range: firstBlank 17, blankCount 23, height 40 gives
  // "rows 18 to 40 of 40 left blank".
  if (firstBlank + blankCount == height) {
    return "rows " + std::to_string(firstBlank + 1) + " to " + std::to_string(height) + of +
           " left blank";
  }
  return std::to_string(blankCount) + of + " rows left blank, the first row " +
         std::to_string(firstBlank + 1);
}

void Progress::ReportUnits(int64_t done) {
  // With 400 units, step_ is 0.25 and done 3 gives lround(0.75) = 1; without SetUnits step_ is 0
  // and every report is 0.
  Report(static_cast<int>(std::lround(static_cast<double>(done) * step_)));
}

void Progress::Report(int percent) {
  // last_ starts at -1, so the first report, even 0, reaches the callback.
  if (percent == last_) return;
  last_ = percent;
  if (callback_) callback_(percent);
}

bool ReducedDecodeSize(const TIOParams& params, int width, int height, int& fitWidth,
                       int& fitHeight) {
  // Targets beyond the largest side any image may have mean the full size (and keep the products
  // below in range).
  constexpr int64_t kLargest = int64_t{1} << 20;
  // With both targets at most 1 << 20, products such as width * th stay below 2^51 in int64_t.
  const int64_t tw = std::min<int64_t>(params.SysCodecTargetWidth, kLargest);
  const int64_t th = std::min<int64_t>(params.SysCodecTargetHeight, kLargest);
  if (tw < 1 || th < 1 || width < 1 || height < 1) return false;
  if (width <= tw && height <= th) return false;
  // Width limits when width / tw > height / th (compared without division).
  if (int64_t{width} * th > int64_t{height} * tw) {
    fitWidth = static_cast<int>(tw);
    // Rounds to nearest: 4000 x 3000 into 800 x 800 takes this branch (3,200,000 > 2,400,000) and
    // gives (4,800,000 + 4000) / 8000 = 600.
    fitHeight = static_cast<int>((int64_t{height} * tw * 2 + width) / (int64_t{width} * 2));
  } else {
    fitHeight = static_cast<int>(th);
    fitWidth = static_cast<int>((int64_t{width} * th * 2 + height) / (int64_t{height} * 2));
  }
  // A very thin image can round to 0, e.g. 100000 x 1 into 800 gives (1600 + 100000) / 200000 = 0,
  // raised to 1.
  fitWidth = std::max(fitWidth, 1);
  fitHeight = std::max(fitHeight, 1);
  return true;
}

bool CheckImageSize(Progress& progress, int format, int64_t width, int64_t height,
                    TImPixelFormat pixelFormat) {
  if (width <= 0 || height <= 0)
    return progress.Fail(FailKind::kCorrupt, format, "image has no width or height");
  if (width > kMaxBitmapDimension || height > kMaxBitmapDimension) {
    return progress.Fail(
        FailKind::kTooLarge, format,
        "image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
  }
  // Row bytes with each row padded to 32 bits.
  const int64_t rowLen = RowLength(width, PixelFormatBitCount(pixelFormat), 32);
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  // Dividing the limits by height avoids overflowing rowLen * height; the image is refused only
  // when the store exceeds both the memory limit and the bitmap limit.
  if (rowLen <= 0 || (rowLen > settings.MemoryByteLimit() / height &&
                      rowLen > settings.BitmapByteLimit() / height)) {
    return progress.Fail(FailKind::kTooLarge, format,
                         "image too large for the memory limit (" + std::to_string(width) + " x " +
                             std::to_string(height) + ")");
  }
  return true;
}

bool CheckDataAvailable(Progress& progress, int format, int64_t needed, int64_t available,
                        int64_t offset) {
  // A negative `needed` fails as truncated too.
  if (needed < 0 || needed > available) {
    return progress.Fail(FailKind::kTruncated, format,
                         "pixel data truncated (" + std::to_string(available) + " of " +
                             std::to_string(needed) + " bytes)",
                         offset);
  }
  return true;
}

bool CheckCompressedAvailable(Progress& progress, int format, int64_t units, int64_t unitsPerByte,
                              int64_t available, int64_t offset) {
  // A non-positive count or ratio skips the check and passes.
  if (units <= 0 || unitsPerByte <= 0) return true;
  // Rounds up: 1000 units at 8 per byte need 125 bytes, 1001 need 126.
  const int64_t needed = units / unitsPerByte + (units % unitsPerByte != 0 ? 1 : 0);
  if (available < needed) {
    return progress.Fail(FailKind::kTruncated, format,
                         "compressed data too short for the image size (" +
                             std::to_string(available) + " bytes, at least " +
                             std::to_string(needed) + " needed)",
                         offset);
  }
  return true;
}

}  // namespace qv
