// The conversion run: every checked item of the source list is loaded, passed through the
// per-image pipeline and written into the destination folder, as a file of its own or as a page of
// one merged TIFF, DCX, PDF or PostScript file. One message at the end reports success,
// cancellation or the sources that failed. The run talks to its caller only through TRunHost, so
// the window, quorvane-batch and the tests run the same code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/convert_options.h"
#include "app/core/output_names.h"
#include "app/core/run_host.h"

class TImBitmap;
class TImageIO;
class TIOParams;
class TMessageTable;

// Number of checked items.
int CheckedCount(const std::vector<TRunItem>& items);

// The checks of the start command, in order: an empty list (MS_AddSource), nothing checked
// (MS_SelSource), a destination that is not an existing folder (a double quote, the path, a double
// quote and MS_NotExists), no output format chosen (MS_SelFormat). Returns the message to show in
// an information box (caption MS_Info), or "" when the run may start. No folder is ever created.
std::string StartCheckMessage(const std::vector<TRunItem>& items, const TConvertOptions& options,
                              const TMessageTable& messages);

// The start command: the checks above (a refusal is shown and nothing runs), the Yes/No question
// MS_Convert, then the run and, after it, the destination moved to the top of `history`. Clears
// the cancel flag before the run. Returns the run's result, or nothing when it did not start.
std::optional<TRunResult> StartConversion(const TConvertOptions& options,
                                          const std::vector<TRunItem>& items,
                                          const TImBitmap* watermark, TRunHost& host,
                                          std::vector<std::string>& history);

// The run itself (no checks, no question). With options.Jobs other than 1 the images are loaded,
// processed and encoded on several threads, while every decision the run makes in list order
// (names, pages, failures, messages, progress) is still taken in list order: the outputs are the
// same as those of a run of one image at a time. `watermark` is the watermark picture (or nullptr);
// it is used when the options turn the watermark on. Ends with the end message through the host.
TRunResult RunConversion(const TConvertOptions& options, const std::vector<TRunItem>& items,
                         const TImBitmap* watermark, TRunHost& host);

// With several images at a time (options.Jobs other than 1), an image whose pixels would take
// more than `bytes` is worked on alone. 0 (the default) takes a quarter of physical memory.
void SetLargeImageBytes(int64_t bytes);

// The end message of a run: MS_Fail, ":" and each failed path on its own line (an error box,
// caption MS_Error); else MS_Canceled when the cancel flag is set; else MS_Succeed (both
// information boxes, caption MS_Info). Failure wins over cancellation. Damaged sources converted
// as far as they were read (TRunResult::Warnings) follow the text after a blank line, MS_Damaged
// and ":", each path on its own line; a run that otherwise succeeded then shows a warning box
// (caption MS_Warning).
// Detail: for a failed run, one line per failed source, "path — reason"; for a merged document
// that a cancel ended early, "path — partial: N of M pages"; then one line per damaged source,
// "path — what was damaged and which rows were left blank".
struct TEndMessage {
  TMessageKind Kind;
  std::string Caption;
  std::string Text;
  std::string Detail;
};
TEndMessage EndMessage(const TRunResult& result, const TMessageTable& messages);

// The reason given for a source that is a folder.
extern const char* const kFolderSourceReason;

// The options that steer reading, set on a reader's parameters before each load: with
// CheckBoxAutoOrient the JPEG and TIFF readers turn the picture upright by its orientation tag;
// with CheckBoxLenient damaged files are read as far as they go (LenientRead).
void SetReadingOptions(const TConvertOptions& options, TIOParams& params);

// True when page `pageIndex` of `source` reaches the writer of `formatId` as its JPEG data, not
// decoded: the format takes it (TakesJpegData), no step changes the pixels, and the source is a
// JPEG the reader would not turn upright, with no colour profile the output cannot hold. `reader`,
// with the reading options set, then holds the source's header (the writer takes DPI and EXIF from
// it) and the writer gets the file as TImageIO::JpegPageSource. Safe on the workers: it touches
// only `reader`.
bool CopiesJpegAsIs(const TConvertOptions& options, const TImBitmap* watermark,
                    const std::string& source, int pageIndex, int formatId, TImageIO& reader);

// Loads page `pageIndex` of a file into `bitmap` (format by extension, then by content) and gives
// the size of the image as stored (as shown, when the reader turned it upright). Uses `io` when
// given, else a reader of its own; the bitmap is detached again at the end.
// Preview mode: sets the reduced-size decoding hints, reports the load's percent to
// `previewProgress` (the caller shows and hides the progress strip around the call), and fits a
// loaded image larger than 500 pixels into 500 × 500 with the fast linear filter.
bool LoadSourceImage(const std::string& fileName, TImBitmap& bitmap, int& width, int& height,
                     bool preview, int pageIndex, TImageIO* io = nullptr,
                     const std::function<void(int percent)>& previewProgress = {});
