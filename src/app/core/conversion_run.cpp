#include "app/core/conversion_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>

#include "app/core/history.h"
#include "app/core/messages.h"
#include "app/core/output_options.h"
#include "app/core/pipeline.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/format_table.h"
#include "image/bitmap.h"
#include "image/file_error.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "platform/app_folder.h"
#include "platform/memory.h"
#include "platform/work_pool.h"
#include "proc/resample.h"
#include "proc/rounding.h"

namespace {

namespace fs = std::filesystem;

constexpr int kUnitsPerItem = 200;
constexpr int kPreviewSide = 500;

// Bar units of an item from a reader's or writer's percent: loading fills the first half,
// writing the second.
int Units(int base, int percent) {
  return base + std::clamp(percent, 0, 100) * (kUnitsPerItem / 2) / 100;
}

// Plain stat calls: these run twice per source, and a filesystem::path costs more than the call.
bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why a source cannot be read as a file, "" when it is a regular file; `kind` receives the kind.
std::string SourceProblem(const std::string& path, std::string& kind) {
  struct stat st {};
  kind = qv::FailKindName(qv::FailKind::kIo);
  if (stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? "the file does not exist" : SystemErrorText(errno);
  }
  if (S_ISDIR(st.st_mode)) return kFolderSourceReason;
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  kind.clear();
  return std::string();
}

// A page beyond the pages of the file: "has 4 pages" ("" when the page is there, or when the
// file cannot be counted, which the load then reports).
std::string PageProblem(const std::string& path, int pageIndex, std::string& kind) {
  if (pageIndex <= 0) return std::string();
  const int pages = CountImagesInFile(path);
  if (pages < 1 || pageIndex < pages) return std::string();
  kind = qv::FailKindName(qv::FailKind::kUnsupported);
  return "has " + std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

// The folder the outputs of an item go under: the destination, or with SameFolder the source's
// own folder.
const std::string& OutputRoot(const TConvertOptions& options, const TRunItem& item) {
  return options.SameFolder ? item.Folder : options.ComboBoxPath;
}

// The folder `relative` (ending with a separator) under the destination `root`, made as needed.
// It must stay inside the destination: no component may be "..", ".", or a symbolic link, and
// the path may not be absolute. "" on success, else why not.
std::string MakeOutputFolder(const std::string& root, const std::string& relative) {
  if (relative.empty()) return std::string();
  if (relative.front() == '/')
    return "the output folder " + relative + " is not inside the destination";
  std::string path = qv::WithTrailingSeparator(root);
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") {
      return "the output folder " + relative + " is not inside the destination";
    }
    path += part;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        return "cannot create the folder " + path + ": " + SystemErrorText(errno);
      }
      if (lstat(path.c_str(), &st) != 0) return "cannot create the folder " + path;
    }
    if (S_ISLNK(st.st_mode)) {
      return "the output folder " + path +
             " is a symbolic link (outputs stay inside the destination)";
    }
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    path += '/';
  }
  return std::string();
}

// The kind of the last failure of a reader or writer ("" when it recorded none).
std::string KindOf(const TImageIO& io) {
  const qv::CodecFailure& failure = io.LastFailure();
  return failure.what.empty() ? std::string() : qv::FailKindName(failure.kind);
}

std::string ReasonOf(const TImageIO& io, const char* fallback) {
  const std::string reason = io.LastFailure().ToString();
  return reason.empty() ? fallback : reason;
}

enum class TMerge { None, Tiff, Dcx, Pdf, Ps };

TMerge MergeOf(const TConvertOptions& options) {
  if (!options.CheckBoxInOne) return TMerge::None;
  switch (options.ComboBoxType) {
    case kTypeTiff:
      return TMerge::Tiff;
    case kTypeDcx:
      return TMerge::Dcx;
    case kTypePdf:
      return TMerge::Pdf;
    case kTypePs:
      return TMerge::Ps;
    default:
      return TMerge::None;
  }
}

// Images whose pixels would take more than this run alone (0: a quarter of physical memory).
std::atomic<int64_t> gLargeImageBytes{0};

int64_t LargeImageBytes() {
  const int64_t set = gLargeImageBytes.load();
  if (set > 0) return set;
  const int64_t physical = qv::PhysicalMemoryBytes();
  return physical > 0 ? physical / 4 : INT64_MAX;
}

// Lets ordinary images be worked on side by side, and a large one only alone: it waits until
// the others are done, and none starts while it waits or runs.
class TLargeImageGate {
 public:
  void Enter(bool alone) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (alone) {
      ++waitingAlone_;
      changed_.wait(lock, [this] { return running_ == 0 && !aloneRunning_; });
      --waitingAlone_;
      aloneRunning_ = true;
    } else {
      changed_.wait(lock, [this] { return !aloneRunning_ && waitingAlone_ == 0; });
      ++running_;
    }
  }
  void Leave(bool alone) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (alone) {
        aloneRunning_ = false;
      } else {
        --running_;
      }
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  int waitingAlone_ = 0;
  bool aloneRunning_ = false;
};

class TGateScope {
 public:
  TGateScope(TLargeImageGate& gate, bool alone) : gate_(gate), alone_(alone) { gate_.Enter(alone); }
  ~TGateScope() { gate_.Leave(alone_); }
  TGateScope(const TGateScope&) = delete;
  TGateScope& operator=(const TGateScope&) = delete;

 private:
  TLargeImageGate& gate_;
  const bool alone_;
};

// Runs one step of an item; an exception fails this source only, and the run goes on. `kind`
// receives the kind of an exception's failure (a file that cannot be created is an I/O error).
template <class F>
std::string Guarded(F&& step, std::string& kind) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    kind = qv::FailKindName(qv::FailKind::kTooLarge);
    return "out of memory";
  } catch (const EImFileError& e) {
    kind = qv::FailKindName(qv::FailKind::kIo);
    std::string what = e.what();
    if (!what.empty() && what[0] >= 'A' && what[0] <= 'Z')
      what[0] = static_cast<char>(what[0] - 'A' + 'a');
    return what;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return what.empty() ? "unexpected error" : what;
  } catch (...) {
    return "unexpected error";
  }
}

// One run: the working bitmap, the reader and the writer live as long as it does.
class TConversion {
 public:
  TConversion(const TConvertOptions& options, const TImBitmap* watermark, TRunHost& host)
      : options_(options),
        watermark_(watermark),
        host_(host),
        messages_(host.Messages()),
        merge_(MergeOf(options)),
        originalMode_(options.ComboBoxType == kTypeOriginal),
        namer_(options.OnExists) {
    auto progress = [this](TImageIO& io, int percent) {
      ShowProgress(std::string(), progressBase_ + percent);
      if (host_.AbortRequested()) io.SetAborting(true);  // the picture in hand is dropped
    };
    reader_.OnProgress = progress;
    writer_.OnProgress = progress;
  }

  // An exception leaving the run (from the host) must not leave workers using this object; a
  // merged TIFF or DCX file being built takes its name with the pages it holds.
  ~TConversion() {
    Drain(false);
    if (!mergedTemp_.empty()) {
      std::string target = mergedFileName_;
      if (qv::PlaceFile(mergedTemp_, target, mergedNextName_) != 0) unlink(mergedTemp_.c_str());
    }
  }
  TConversion(const TConversion&) = delete;
  TConversion& operator=(const TConversion&) = delete;

  TRunResult Run(const std::vector<TRunItem>& items) {
    const int jobs = options_.Jobs > 0 ? options_.Jobs : qv::ProcessorCount();
    if (jobs > 1 && CheckedCount(items) > 1) return RunParallel(items, jobs);
    BeginResult(items);
    host_.ShowRunPanel(kUnitsPerItem * result_.Checked);
    host_.UpdateRunCount(0, result_.Checked);
    int done = 0;
    for (size_t index = 0; index < items.size(); ++index) {
      const TRunItem& item = items[index];
      if (host_.CancelRequested()) {
        if (host_.AskYesNo(messages_.Text("MS_Confirm"), messages_.Text("MS_StopConvert"))) break;
        host_.SetCancelRequested(false);
      }
      progressBase_ = done * kUnitsPerItem;
      ShowProgress(item.Caption, done * kUnitsPerItem);
      if (host_.AbortRequested()) break;  // nothing more is started
      if (!item.Checked) continue;
      const std::string source = qv::WithTrailingSeparator(item.Folder) + item.Caption;
      sourceWarning_.clear();
      failKind_.clear();
      std::string reason = IsFile(source) ? std::string() : SourceProblem(source, failKind_);
      if (reason.empty()) reason = ConvertGuarded(item, source, done, static_cast<int>(index));
      // A picture dropped by a request to stop at once is not a failure of its source.
      if (!reason.empty() && host_.AbortRequested()) break;
      Record(index, source, reason, failKind_, sourceWarning_);
      ++done;
      host_.UpdateRunCount(done, result_.Checked);
    }
    return Finish();
  }

 private:
  // After the last item or a confirmed cancel: the merged document is finished, the panel hidden
  // and the end message shown.
  TRunResult Finish() {
    result_.Cancelled = host_.CancelRequested();
    FinishMergedDocument();
    reader_.DetachBitmap();
    writer_.DetachBitmap();
    host_.HideRunPanel();
    const TEndMessage end = EndMessage(result_, messages_);
    host_.ShowRunEnd(result_, end);
    return result_;
  }

  void BeginResult(const std::vector<TRunItem>& items) {
    result_.Checked = CheckedCount(items);
    result_.Items.assign(items.size(), TItemResult{});
  }

  // What became of the item at `index` of the list, just committed: skipped, converted (a file of
  // its own is announced at once, the pages of a merged document when it is complete; `warning`
  // says what was damaged in a source converted as far as it could be read) or failed with
  // `reason`.
  void Record(size_t index, const std::string& source, const std::string& reason,
              const std::string& kind, const std::string& warning) {
    TItemResult& item = result_.Items[index];
    if (skipped_) {
      result_.Skipped.push_back({source, lastOutput_.Output, 0});
      item = {TItemOutcome::Skipped, lastOutput_.Output, std::string()};
      skipped_ = false;
    } else if (reason.empty()) {
      ++result_.Converted;
      result_.Outputs.push_back(lastOutput_);
      item = {TItemOutcome::Converted, lastOutput_.Output, std::string()};
      if (merge_ == TMerge::None) {
        host_.OutputWritten(lastOutput_);
      } else {
        mergedItems_.push_back(index);
      }
      if (!warning.empty()) result_.Warnings.push_back({source, warning});
    } else {
      result_.FailedFiles.push_back({source, reason, kind});
      item = {TItemOutcome::Failed, std::string(), reason};
    }
    failKind_.clear();
  }

  // ---- several images at a time ----------------------------------------------------------------
  //
  // Workers of the shared pool load, process and encode up to `jobs` checked items ahead (a file
  // of its own, or a page of a merged document); this thread takes every decision of the serial
  // run in list order: the cancel question, the progress, the output name, the page of a merged
  // document, the failed list. Encoded outputs wait in memory (at most `jobs` of them) and become
  // files, or are placed into the merged document, only here, so the outputs are byte for byte
  // those of the serial run, and an item dropped by a cancel leaves nothing behind.

  // One checked item on its way through a worker.
  struct TTask {
    const TRunItem* item = nullptr;
    int index = 0;     // position in the list
    std::string kind;  // the kind of the failure in `reason`
    std::string source;
    std::string extension;
    int formatId = fmtUnknown;
    // Set by the worker before `finished`.
    std::string reason;                     // why it failed, "" when it did not
    std::string warning;                    // what the reader read past, "" when nothing
    bool copyJpeg = false;                  // a JPEG source copied into a JPEG-coded page as it is
    TImageIO reader;                        // the source's parameters (DPI, EXIF) for the writer
    std::unique_ptr<TImBitmap> bitmap;      // merged documents: the processed image, unless…
    std::unique_ptr<qv::EncodedPage> page;  // …the page is encoded already
    std::vector<uint8_t> bytes;             // files of their own: the encoded output
    TConvertOptions options;                // the run's, with the colour as this source's
    bool finished = false;                  // guarded by mutex_
    // How far the worker has come, in bar units of the item: loading 0 … 100, encoding
    // 100 … 200. Written by the worker, read by the run's thread for the progress bar.
    std::atomic<int> units{0};
  };

  TRunResult RunParallel(const std::vector<TRunItem>& items, int jobs) {
    BeginResult(items);
    parallel_ = true;
    host_.ShowRunPanel(kUnitsPerItem * result_.Checked);
    host_.UpdateRunCount(0, result_.Checked);
    qv::WorkPool& pool = qv::WorkPool::Shared();
    pool.Reserve(jobs);
    largeImageBytes_ = LargeImageBytes();
    firstItem_ = items.data();
    std::deque<std::shared_ptr<TTask>>& inFlight = inFlight_;
    size_t next = 0;  // next item to hand out
    int done = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      const TRunItem& item = items[i];
      if (host_.CancelRequested()) {
        if (host_.AskYesNo(messages_.Text("MS_Confirm"), messages_.Text("MS_StopConvert"))) break;
        host_.SetCancelRequested(false);
      }
      progressBase_ = done * kUnitsPerItem;
      ShowProgress(item.Caption, done * kUnitsPerItem);
      if (!item.Checked) continue;
      // Keep `jobs` checked items in flight, this one the first of them.
      next = std::max(next, i);
      while (inFlight.size() < static_cast<size_t>(jobs) && next < items.size()) {
        if (items[next].Checked) inFlight.push_back(HandOut(items[next], pool));
        ++next;
      }
      const std::shared_ptr<TTask> task = std::move(inFlight.front());
      inFlight.pop_front();
      current_ = task.get();
      WaitFor(*task);
      current_ = nullptr;
      // After a request to stop at once nothing more is written, not even a picture made already.
      if (host_.AbortRequested()) break;
      std::string reason = task->reason;
      std::string kind = task->kind;
      if (reason.empty()) {
        failKind_.clear();
        reason = Guarded([&] { return Commit(*task, done); }, failKind_);
        kind = failKind_;
      }
      if (!reason.empty() && merge_ != TMerge::None) DropEmptyDocument();
      // A picture dropped by a request to stop at once is not a failure of its source.
      if (!reason.empty() && host_.AbortRequested()) break;
      Record(i, task->source, reason, kind, task->warning);
      ++done;
      host_.UpdateRunCount(done, result_.Checked);
    }
    // Items handed out but not reached (a confirmed cancel) are dropped: their workers stop at
    // the next step, and what they made is never written.
    Drain(true);
    return Finish();
  }

  std::shared_ptr<TTask> HandOut(const TRunItem& item, qv::WorkPool& pool) {
    auto task = std::make_shared<TTask>();
    task->item = &item;
    task->index = static_cast<int>(&item - firstItem_);
    task->source = qv::WithTrailingSeparator(item.Folder) + item.Caption;
    OutputFormatOf(item, task->extension, task->formatId);
    // The bar follows the load; a cancel drops what is in flight: the reader and writer of the
    // item stop at their next step.
    TTask* const loading = task.get();
    task->reader.OnProgress = [this, loading](TImageIO& io, int percent) {
      loading->units = Units(0, percent);
      if (stop_) io.SetAborting(true);
    };
    pool.Submit([this, task] {
      std::string kind;
      std::string reason = Guarded([&] { return Prepare(*task); }, kind);
      if (task->kind.empty()) task->kind = kind;
      // Notified under the lock: once it is released, the run may end and this object go.
      std::lock_guard<std::mutex> lock(mutex_);
      task->reason = std::move(reason);
      task->finished = true;
      finished_.notify_all();
    });
    return task;
  }

  // On a worker: load and process; for a file of its own also encode.
  std::string Prepare(TTask& task) {
    if (stop_) return "cancelled";
    if (!IsFile(task.source)) return SourceProblem(task.source, task.kind);
    if (std::string page = PageProblem(task.source, task.item->PageIndex, task.kind);
        !page.empty()) {
      return page;
    }
    TGateScope gate(gate_, IsLarge(task));
    if (stop_) return "cancelled";
    task.bitmap = std::make_unique<TImBitmap>();
    TImBitmap& bitmap = *task.bitmap;
    task.reader.Params().ResetInfo(TIOParams::kResetAll);
    SetReadingOptions(options_, task.reader.Params());
    int width = 0, height = 0;
    task.copyJpeg = CopiesJpegAsIs(options_, watermark_, task.source, task.item->PageIndex,
                                   task.formatId, task.reader);
    task.options = OptionsForSource(options_, task.formatId, task.reader.Params(), imNone);
    if (!task.copyJpeg) {
      if (!LoadSourceImage(task.source, bitmap, width, height, false, task.item->PageIndex,
                           &task.reader)) {
        task.kind = KindOf(task.reader);
        return ReasonOf(task.reader, "the image could not be read");
      }
      task.warning = task.reader.LastWarning().ToString();
      if (stop_) return "cancelled";
      task.options =
          OptionsForSource(options_, task.formatId, task.reader.Params(), bitmap.PixelFormat());
      MatchColoursToOutput(task.options, bitmap, task.reader.Params(), task.formatId);
      if (!ProcessImage(task.options, bitmap, watermark_, width, height, false)) {
        task.kind = qv::FailKindName(qv::FailKind::kTooLarge);
        return "the processed image does not fit in memory";
      }
    }
    task.units = kUnitsPerItem / 2;
    const auto encoding = [this, &task](TImageIO& io, int percent) {
      task.units = Units(kUnitsPerItem / 2, percent);
      if (stop_) io.SetAborting(true);
    };
    if (stop_) return std::string();
    if (merge_ != TMerge::None) {
      // A page of a merged document is encoded here and placed by the committing thread, in list
      // order. JPEG data copied as it is, and formats whose pages cannot be encoded apart, are
      // written there from the bitmap.
      const int format = MergedFormat();
      if (task.copyJpeg || !TImageIO::CanEncodePages(format)) return std::string();
      TImageIO writer;
      writer.OnProgress = encoding;
      writer.Params().ResetInfo(TIOParams::kResetAll);
      writer.AttachBitmap(&bitmap);
      FillWriterParams(task.options, writer, task.reader, task.formatId, originalMode_);
      FlattenAlpha(bitmap, task.formatId, options_.PanelBackground);
      task.page = writer.EncodePage(format);
      writer.DetachBitmap();
      task.bitmap.reset();
      if (task.page) return std::string();
      task.kind = KindOf(writer);
      return ReasonOf(writer, "the output could not be written");
    }

    TImageIO writer;
    writer.OnProgress = encoding;
    writer.Params().ResetInfo(TIOParams::kResetAll);
    writer.AttachBitmap(&bitmap);
    FillWriterParams(task.options, writer, task.reader, task.formatId, originalMode_);
    FlattenAlpha(bitmap, task.formatId, options_.PanelBackground);
    const int format = options_.ComboBoxType == kTypeWbmp ? fmtWBMP : task.formatId;
    if (task.copyJpeg) writer.JpegPageSource = task.source;
    const bool ok = writer.SaveToMemory(task.bytes, format);
    writer.DetachBitmap();
    task.bitmap.reset();
    if (ok) return std::string();
    task.kind = KindOf(writer);
    return ReasonOf(writer, "the output could not be written");
  }

  // An image whose pixels, or the output's encoder working on them, would take more than the
  // large-image limit (the header says).
  bool IsLarge(const TTask& task) const {
    TImageIO probe;
    probe.Params().SetPageIndex(task.item->PageIndex);
    if (!probe.ReadHeader(task.source)) return false;  // the load itself will say why
    const TIOParams& params = probe.Params();
    const qv::FormatRow* row = qv::FindFormat(task.formatId);
    const int64_t perPixel = std::max(4, row != nullptr ? row->encoderBytesPerPixel : 0);
    return static_cast<int64_t>(params.Width) * params.Height * perPixel > largeImageBytes_;
  }

  // Stops the workers at their next step and waits for every item handed out; what they made
  // is dropped.
  void Drain(bool processEvents) {
    stop_ = true;
    for (const std::shared_ptr<TTask>& task : inFlight_) WaitFor(*task, processEvents);
    inFlight_.clear();
  }

  // Waits for a worker to finish an item, letting the host process its events meanwhile.
  void WaitFor(const TTask& task, bool processEvents = true) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!task.finished) {
      if (processEvents && host_.AbortRequested()) stop_ = true;
      if (finished_.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout &&
          processEvents) {
        lock.unlock();
        ReportWorkerProgress();
        host_.ProcessEvents();
        lock.lock();
      }
    }
  }

  // The bar while the run waits: the items finished, and what every worker has done of the item
  // it holds (the one the run waits for and those handed out after it). Never moves back.
  void ReportWorkerProgress() {
    if (current_ == nullptr) return;
    int position = progressBase_ + current_->units;
    for (const std::shared_ptr<TTask>& task : inFlight_) position += task->units;
    position = std::min(position, kUnitsPerItem * result_.Checked);
    if (position > reportedPosition_) ShowProgress(std::string(), position);
  }

  // The bar. With several images at a time the workers' progress may already stand beyond what
  // the run's own steps report: those steps then leave the bar where it is (the label of the next
  // item still comes with the position of the items done).
  void ShowProgress(const std::string& text, int position) {
    if (parallel_ && text.empty()) position = std::max(position, reportedPosition_);
    reportedPosition_ = std::max(reportedPosition_, position);
    host_.UpdateRunProgress(text, position);
  }

  // In list order, on this thread: the output name, then the file or the page.
  std::string Commit(TTask& task, int done) {
    TTarget target;
    std::string reason;
    if (!TargetOf(*task.item, task.source, task.index, task.extension, target, reason)) {
      return reason;
    }
    progressBase_ = done * kUnitsPerItem + kUnitsPerItem / 2;
    std::string written;
    if (merge_ != TMerge::None) {
      struct Detach {
        TImageIO& writer;
        ~Detach() { writer.DetachBitmap(); }
      } detach{writer_};
      writer_.DetachBitmap();
      writer_.Params().ResetInfo(TIOParams::kResetAll);
      if (!task.page) writer_.AttachBitmap(task.bitmap.get());
      FillWriterParams(task.options, writer_, task.reader, task.formatId, originalMode_);
      if (!task.page) FlattenAlpha(*task.bitmap, task.formatId, options_.PanelBackground);
      writer_.NextFreeName = NextFreeName(target);
      writer_.JpegPageSource = task.copyJpeg ? task.source : std::string();
      writer_.PageToPlace = std::move(task.page);
      const bool ok = Write(target.Choice.Name, task.formatId);
      writer_.JpegPageSource.clear();
      writer_.PageToPlace.reset();
      if (!ok) {
        failKind_ = KindOf(writer_);
        return ReasonOf(writer_, "the output could not be written");
      }
      written = writer_.Params().FileName;
    } else {
      qv::ByteWriter out = qv::ByteWriter::CreateFile(target.Choice.Name, NextFreeName(target));
      if (!out.Write(task.bytes.data(), static_cast<int64_t>(task.bytes.size())) || !out.Commit()) {
        const int format = options_.ComboBoxType == kTypeWbmp ? fmtWBMP : task.formatId;
        failKind_ = qv::FailKindName(qv::FailKind::kIo);
        return qv::CodecFailure{qv::FailKind::kIo, format, WriteFailureText(out.SystemError()), -1}
            .ToString();
      }
      written = out.FinalPath();
    }
    task.bitmap.reset();
    std::vector<uint8_t>().swap(task.bytes);
    Wrote(task.source, written, target);
    lastOutput_.Metadata = CarriedMetadata(options_, task.reader.Params(), task.formatId);
    ShowProgress(std::string(), done * kUnitsPerItem + kUnitsPerItem);
    return std::string();
  }

  // The format of the merged document.
  int MergedFormat() const {
    switch (merge_) {
      case TMerge::Tiff:
        return fmtTIFF;
      case TMerge::Dcx:
        return fmtDCX;
      case TMerge::Pdf:
        return fmtPDF;
      case TMerge::Ps:
        return fmtPS;
      case TMerge::None:
        break;
    }
    return fmtUnknown;
  }

  // ---- one image at a time ---------------------------------------------------------------------

  // One item; an exception from any step fails this source only, and the run goes on.
  std::string ConvertGuarded(const TRunItem& item, const std::string& source, int done, int index) {
    bool threw = true;
    std::string reason = Guarded(
        [&] {
          std::string r = Convert(item, source, done, index);
          threw = false;
          return r;
        },
        failKind_);
    if (threw) DropEmptyDocument();
    return reason;
  }

  // A merged document that was begun for this item but holds no page is dropped, so that the
  // next source begins it afresh (under its own name).
  void DropEmptyDocument() {
    if (mergedPageNumber_ == 1) {
      writer_.AbandonPDFDocument();
      writer_.AbandonPSDocument();
      if (!mergedTemp_.empty()) unlink(mergedTemp_.c_str());
      mergedTemp_.clear();
    }
  }

  // Where an item's output goes and under which name.
  struct TTarget {
    std::string Folder;  // ends with a separator
    std::string Base;
    std::string Extension;
    TOutputNamer::TChoice Choice;
  };

  // The output of an item: its folder (made as needed) and its name. False when the item goes no
  // further: skipped (its name is taken under the skip answer) or failed (`reason` says why).
  bool TargetOf(const TRunItem& item, const std::string& source, int index,
                const std::string& extension, TTarget& target, std::string& reason) {
    target.Folder = OutputFolder(options_, item);
    target.Base = OutputBaseName(options_, item, index);
    target.Extension = extension;
    reason = MakeOutputFolder(OutputRoot(options_, item), item.OutputFolder);
    if (!reason.empty()) {
      failKind_ = qv::FailKindName(qv::FailKind::kIo);
      return false;
    }
    return NameOutput(source, target);
  }

  // The name of the output (the merged document's, for its first page). False when the source is
  // skipped: under the skip answer its name exists, or the merged document's did.
  bool NameOutput(const std::string& source, TTarget& target) {
    if (!documentSkipped_.empty()) return Skip(source, documentSkipped_);
    if (merge_ != TMerge::None && mergedPageNumber_ > 1) {
      target.Choice = TOutputNamer::TChoice{};
      target.Choice.Name = mergedFileName_;
      return true;
    }
    target.Choice = namer_.Choose(target.Folder, target.Base, target.Extension);
    if (!target.Choice.Skip) return true;
    if (merge_ != TMerge::None) documentSkipped_ = target.Choice.Name;
    return Skip(source, target.Choice.Name);
  }

  bool Skip(const std::string& source, const std::string& name) {
    skipped_ = true;
    lastOutput_ = {source, name, 0};
    return false;
  }

  // The chooser of a name when the chosen one is found taken as the file is put in place; none
  // when the output replaces what is there.
  std::function<std::string(const std::string&)> NextFreeName(const TTarget& target) const {
    return namer_.NextFreeName(target.Folder, target.Base, target.Extension, target.Choice);
  }

  // After a source was written: what the run reports for it, and its name taken for the run.
  void Wrote(const std::string& source, const std::string& written, const TTarget& target) {
    if (merge_ == TMerge::None) {
      namer_.Claim(written);
      lastOutput_ = {source, written, 0};
      lastOutput_.InsteadOf = target.Choice.InsteadOf;
    } else {
      lastOutput_ = {source, mergedFileName_, mergedPageNumber_};
      mergedSources_.push_back(source);
    }
    ++mergedPageNumber_;
  }

  void OutputFormatOf(const TRunItem& item, std::string& extension, int& formatId) const {
    ::OutputFormatOf(options_, item, extension, formatId);
  }

  // Before loading: true when the source is skipped whatever it holds (its own name is taken
  // under the skip answer, or the merged document was skipped).
  bool SkippedBeforeLoading(const TRunItem& item, const std::string& source, int index,
                            const std::string& extension) {
    if (!documentSkipped_.empty()) return !Skip(source, documentSkipped_);
    if (options_.OnExists != 1 || merge_ != TMerge::None) return false;
    const TOutputNamer::TChoice choice = namer_.Choose(
        OutputFolder(options_, item), OutputBaseName(options_, item, index), extension);
    return choice.Skip && !Skip(source, choice.Name);
  }

  // Loads and processes one source into the working bitmap; "" on success, else why it failed.
  // `copyJpeg` tells that the source's JPEG data becomes the page as it is (nothing is decoded);
  // `options` are the run's with the colour as this source's.
  std::string Load(const TRunItem& item, const std::string& source, int formatId, bool& copyJpeg,
                   TConvertOptions& options) {
    reader_.DetachBitmap();
    reader_.Params().ResetInfo(TIOParams::kResetAll);
    SetReadingOptions(options_, reader_.Params());
    if (std::string page = PageProblem(source, item.PageIndex, failKind_); !page.empty()) {
      return page;
    }
    int width = 0, height = 0;
    // A JPEG that reaches a JPEG-coded PDF or PostScript page unchanged goes in as it is, and into
    // a JPEG XL file recompressed without loss: same picture, no second generation of loss, no
    // decoding.
    copyJpeg = CopiesJpegAsIs(options_, watermark_, source, item.PageIndex, formatId, reader_);
    options = OptionsForSource(options_, formatId, reader_.Params(), imNone);
    if (copyJpeg) {
      bitmap_.Clear();
      return std::string();
    }
    if (!LoadSourceImage(source, bitmap_, width, height, false, item.PageIndex, &reader_)) {
      failKind_ = KindOf(reader_);
      return ReasonOf(reader_, "the image could not be read");
    }
    sourceWarning_ = reader_.LastWarning().ToString();
    options = OptionsForSource(options_, formatId, reader_.Params(), bitmap_.PixelFormat());
    MatchColoursToOutput(options, bitmap_, reader_.Params(), formatId);
    if (!ProcessImage(options, bitmap_, watermark_, width, height, false)) {
      failKind_ = qv::FailKindName(qv::FailKind::kTooLarge);
      return "the processed image does not fit in memory";
    }
    return std::string();
  }

  // Loads, processes and writes one source; "" on success, else why it failed.
  std::string Convert(const TRunItem& item, const std::string& source, int done, int index) {
    std::string extension;
    int formatId = fmtUnknown;
    OutputFormatOf(item, extension, formatId);
    if (SkippedBeforeLoading(item, source, index, extension)) return std::string();
    bool copyJpeg = false;
    TConvertOptions options;
    if (std::string reason = Load(item, source, formatId, copyJpeg, options); !reason.empty()) {
      return reason;
    }

    TTarget target;
    std::string reason;
    if (!TargetOf(item, source, index, extension, target, reason)) return reason;
    writer_.DetachBitmap();
    writer_.Params().ResetInfo(TIOParams::kResetAll);
    writer_.AttachBitmap(&bitmap_);
    FillWriterParams(options, writer_, reader_, formatId, originalMode_);
    FlattenAlpha(bitmap_, formatId, options_.PanelBackground);
    progressBase_ = done * kUnitsPerItem + kUnitsPerItem / 2;

    // A file that takes the chosen name while this one is being written is never replaced: the
    // output then takes the next free name.
    writer_.NextFreeName = NextFreeName(target);
    writer_.JpegPageSource = copyJpeg ? source : std::string();
    const bool written = Write(target.Choice.Name, formatId);
    writer_.JpegPageSource.clear();
    if (!written) {
      failKind_ = KindOf(writer_);
      return ReasonOf(writer_, "the output could not be written");
    }
    Wrote(source, writer_.Params().FileName, target);
    lastOutput_.Metadata = CarriedMetadata(options_, reader_.Params(), formatId);
    return std::string();
  }

  // The write table: merged documents page by page, WBMP always to its own file, everything else
  // by the output's format.
  bool Write(const std::string& outputName, int formatId) {
    const bool first = mergedPageNumber_ == 1;
    if (options_.ComboBoxType == kTypeWbmp) return writer_.SaveToFile(outputName, fmtWBMP);
    switch (merge_) {
      case TMerge::Pdf:
      case TMerge::Ps: {
        const bool pdf = merge_ == TMerge::Pdf;
        if (first &&
            !(pdf ? writer_.BeginPDFDocument(outputName) : writer_.BeginPSDocument(outputName))) {
          return false;
        }
        if (first) mergedFileName_ = outputName;
        if (pdf ? writer_.AddPDFPage() : writer_.AddPSPage()) return true;
        // A document whose first page failed is dropped; the next source begins it afresh.
        if (first) pdf ? writer_.AbandonPDFDocument() : writer_.AbandonPSDocument();
        return false;
      }
      case TMerge::Tiff:
      case TMerge::Dcx:
        return WriteContainerPage(outputName);
      case TMerge::None:
        break;
    }
    return writer_.SaveToFile(outputName, formatId);
  }

  // A page of a merged TIFF or DCX file. The file is built under a temporary name beside its
  // own and takes its name when the run ends (FinishMergedDocument): a run that is killed leaves
  // no file under that name, let alone one that looks complete.
  bool WriteContainerPage(const std::string& outputName) {
    const bool tiff = merge_ == TMerge::Tiff;
    if (mergedPageNumber_ > 1) {
      writer_.Params().SetPageIndex(mergedPageNumber_ - 1);
      return tiff ? writer_.AppendTIFFPage(mergedTemp_) : writer_.AppendDCXPage(mergedTemp_);
    }
    mergedTemp_ = qv::CreateTemporaryFile(outputName);
    // The temporary file is this run's own: the first page replaces it.
    mergedNextName_ = std::move(writer_.NextFreeName);
    writer_.NextFreeName = nullptr;
    if (tiff ? writer_.WriteTIFF(mergedTemp_) : writer_.WriteDCX(mergedTemp_)) {
      mergedFileName_ = outputName;
      return true;
    }
    unlink(mergedTemp_.c_str());
    mergedTemp_.clear();
    return false;
  }

  // At the end of every run, also a cancelled one: an open PDF or PostScript document is
  // finished, a merged TIFF or DCX file takes its name, and the pages are announced. If that
  // fails, the pages are lost: their sources are listed as failed. A cancelled run keeps the pages
  // it made and says how many of the planned ones they are.
  void FinishMergedDocument() {
    if (merge_ == TMerge::None || mergedSources_.empty()) return;
    std::string reason, kind, name = mergedFileName_;
    try {
      reason = PlaceMergedDocument(name, kind);
    } catch (const std::exception& e) {
      reason = e.what();
    }
    if (!reason.empty()) {
      std::erase_if(result_.Outputs, [](const TRunResult::TOutput& o) { return o.Page > 0; });
      for (const std::string& source : mergedSources_) {
        result_.FailedFiles.push_back({source, reason, kind});
        --result_.Converted;
      }
      for (const size_t index : mergedItems_) {
        result_.Items[index] = {TItemOutcome::Failed, std::string(), reason};
      }
      return;
    }
    for (TRunResult::TOutput& output : result_.Outputs) {
      if (output.Page == 0) continue;
      output.Output = name;  // the name the document took
      host_.OutputWritten(output);
    }
    for (const size_t index : mergedItems_) result_.Items[index].Output = name;
    const int pages = static_cast<int>(mergedSources_.size());
    if (result_.Cancelled && pages < result_.Checked)
      result_.Partial = {name, pages, result_.Checked};
  }

  // Finishes the merged document and gives it its name (`name` receives the one it took); "" on
  // success, else why not.
  std::string PlaceMergedDocument(std::string& name, std::string& kind) {
    if (merge_ == TMerge::Pdf || merge_ == TMerge::Ps) {
      const bool ok =
          merge_ == TMerge::Pdf ? writer_.FinishPDFDocument() : writer_.FinishPSDocument();
      if (!ok) {
        kind = KindOf(writer_);
        return ReasonOf(writer_, "the document could not be finished");
      }
      if (!writer_.FinishedDocumentName().empty()) name = writer_.FinishedDocumentName();
      return std::string();
    }
    if (mergedTemp_.empty()) return std::string();
    const int error = qv::PlaceFile(mergedTemp_, name, mergedNextName_);
    if (error != 0) unlink(mergedTemp_.c_str());
    mergedTemp_.clear();
    if (error == 0) return std::string();
    kind = qv::FailKindName(qv::FailKind::kIo);
    return "cannot write " + name + ": " + SystemErrorText(error);
  }

  const TConvertOptions& options_;
  const TImBitmap* watermark_;
  TRunHost& host_;
  const TMessageTable& messages_;
  const TMerge merge_;
  const bool originalMode_;

  TImBitmap bitmap_;
  TImageIO reader_;
  TImageIO writer_;
  int progressBase_ = 0;
  int mergedPageNumber_ = 1;    // images written so far plus one
  std::string mergedFileName_;  // the merged document's name
  std::string mergedTemp_;      // a merged TIFF or DCX file while it is built
  std::function<std::string(const std::string&)> mergedNextName_;  // …and its name chooser
  std::vector<std::string> mergedSources_;  // sources placed in the merged document
  std::string documentSkipped_;             // the merged document's name, taken (skip answer)
  TOutputNamer namer_;
  std::string failKind_;       // kind of the current source's failure, if known
  std::string sourceWarning_;  // what the current source's reader read past
  TRunResult result_;
  TRunResult::TOutput lastOutput_;  // what the item just committed wrote (or would have)
  bool skipped_ = false;            // the item just committed was skipped: its name is taken
  const TRunItem* firstItem_ = nullptr;

  // Several images at a time.
  std::mutex mutex_;
  std::condition_variable finished_;  // a worker finished an item
  std::atomic<bool> stop_{false};     // drop the items handed out
  TLargeImageGate gate_;
  int64_t largeImageBytes_ = INT64_MAX;
  std::deque<std::shared_ptr<TTask>> inFlight_;  // handed out and not committed, in list order
  const TTask* current_ = nullptr;               // the item the run waits for
  bool parallel_ = false;                        // several images at a time
  int reportedPosition_ = 0;                     // the farthest the bar has been moved
  std::vector<size_t> mergedItems_;  // list positions of the pages of an open PDF or PS document
};

}  // namespace

const char* const kFolderSourceReason = "is a folder";

int CheckedCount(const std::vector<TRunItem>& items) {
  int count = 0;
  for (const TRunItem& item : items) count += item.Checked ? 1 : 0;
  return count;
}

TStartRefusal StartCheck(const std::vector<TRunItem>& items, const TConvertOptions& options) {
  if (items.empty()) return TStartRefusal::NoSources;
  if (CheckedCount(items) == 0) return TStartRefusal::NothingChecked;
  if (!options.SameFolder) {
    if (options.ComboBoxPath.empty()) return TStartRefusal::NoDestination;
    std::error_code ec;
    if (!fs::is_directory(options.ComboBoxPath, ec)) return TStartRefusal::MissingDestination;
  }
  // Without an output format the run would write nothing and report success.
  if (!IsOutputType(options.ComboBoxType)) return TStartRefusal::NoFormat;
  return TStartRefusal::None;
}

std::string StartCheckMessage(const std::vector<TRunItem>& items, const TConvertOptions& options,
                              const TMessageTable& messages) {
  switch (StartCheck(items, options)) {
    case TStartRefusal::NoSources:
      return messages.Text("MS_AddSource");
    case TStartRefusal::NothingChecked:
      return messages.Text("MS_SelSource");
    case TStartRefusal::NoDestination:
      return messages.Text("MS_NoDest");
    case TStartRefusal::MissingDestination:
      return "\"" + options.ComboBoxPath + "\"" + messages.Text("MS_NotExists");
    case TStartRefusal::NoFormat:
      return messages.Text("MS_SelFormat");
    case TStartRefusal::None:
      break;
  }
  return std::string();
}

std::optional<TRunResult> StartConversion(const TConvertOptions& options,
                                          const std::vector<TRunItem>& items,
                                          const TImBitmap* watermark, TRunHost& host,
                                          std::vector<std::string>& history) {
  const TMessageTable& messages = host.Messages();
  const std::string refusal = StartCheckMessage(items, options, messages);
  if (!refusal.empty()) {
    host.ShowMessage(TMessageKind::Information, messages.Text("MS_Info"), refusal);
    return std::nullopt;
  }
  if (!host.AskYesNo(messages.Text("MS_Confirm"), messages.Text("MS_Convert"))) {
    return std::nullopt;
  }
  host.SetCancelRequested(false);
  TRunResult result = RunConversion(options, items, watermark, host);
  if (!options.SameFolder) AddDestinationToHistory(history, options.ComboBoxPath);
  return result;
}

TRunResult RunConversion(const TConvertOptions& options, const std::vector<TRunItem>& items,
                         const TImBitmap* watermark, TRunHost& host) {
  if (!IsOutputType(options.ComboBoxType)) {
    // Refused rather than run: a run without an output format would write nothing.
    const TMessageTable& messages = host.Messages();
    host.ShowMessage(TMessageKind::Information, messages.Text("MS_Info"),
                     messages.Text("MS_SelFormat"));
    TRunResult refused;
    refused.Checked = CheckedCount(items);
    return refused;
  }
  TConversion conversion(options, watermark, host);
  return conversion.Run(items);
}

void SetLargeImageBytes(int64_t bytes) {
  gLargeImageBytes = bytes;
}

TEndMessage EndMessage(const TRunResult& result, const TMessageTable& messages) {
  // Damaged sources converted as far as they were read: named after the outcome, with what was
  // damaged in the detail.
  std::string damaged, damagedDetail;
  for (const TSourceWarning& warning : result.Warnings) {
    damaged += "\n" + warning.Path;
    if (!damagedDetail.empty()) damagedDetail += "\n";
    damagedDetail += warning.Path + " \u2014 " + warning.Text;
  }
  if (!damaged.empty()) damaged = "\n\n" + messages.Text("MS_Damaged") + ":" + damaged;
  // A merged document that a cancel ended early says so in the details.
  const TRunResult::TPartial& partial = result.Partial;
  const std::string partialLine = partial.Output.empty()
                                      ? std::string()
                                      : partial.Output +
                                            " \u2014 partial: " + std::to_string(partial.Pages) +
                                            " of " + std::to_string(partial.Of) + " pages";
  if (!result.FailedFiles.empty()) {
    std::string text = messages.Text("MS_Fail") + ":";
    std::string detail;
    for (const TFailedSource& failed : result.FailedFiles) {
      text += "\n" + failed.Path;
      if (!detail.empty()) detail += "\n";
      detail += failed.Path + " \u2014 " + failed.Reason;
    }
    if (!partialLine.empty()) detail += "\n" + partialLine;
    if (!damagedDetail.empty()) detail += "\n" + damagedDetail;
    return {TMessageKind::Error, messages.Text("MS_Error"), text + damaged, detail};
  }
  if (result.Cancelled) {
    std::string detail = partialLine;
    if (!detail.empty() && !damagedDetail.empty()) detail += "\n";
    return {TMessageKind::Information, messages.Text("MS_Info"),
            messages.Text("MS_Canceled") + damaged, detail + damagedDetail};
  }
  if (!damaged.empty()) {
    return {TMessageKind::Warning, messages.Text("MS_Warning"),
            messages.Text("MS_Succeed") + damaged, damagedDetail};
  }
  return {TMessageKind::Information, messages.Text("MS_Info"), messages.Text("MS_Succeed"), {}};
}

void TRunHost::ShowRunEnd(const TRunResult&, const TEndMessage& end) {
  ShowEndMessage(end.Kind, end.Caption, end.Text, end.Detail);
}

std::string OutputFolder(const TConvertOptions& options, const TRunItem& item) {
  return qv::WithTrailingSeparator(OutputRoot(options, item)) + item.OutputFolder;
}

void OutputFormatOf(const TConvertOptions& options, const TRunItem& item, std::string& extension,
                    int& formatId) {
  extension.clear();
  formatId = fmtUnknown;
  if (options.ComboBoxType == kTypeOriginal) {
    extension = ExtensionWithDotOf(item.Caption);
    formatId = FormatFromExtension(extension);
    if (!IsOutputFormat(formatId)) {
      formatId = fmtJPEG;
      extension = ".jpg";
    }
  } else if (IsOutputType(options.ComboBoxType)) {
    extension = kOutputItems[options.ComboBoxType].Extension;
    formatId = kOutputItems[options.ComboBoxType].FormatId;
  }
}

std::string PlannedOutputName(const TConvertOptions& options, const std::vector<TRunItem>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].Checked) continue;
    std::string extension;
    int formatId = fmtUnknown;
    OutputFormatOf(options, items[i], extension, formatId);
    if (formatId == fmtUnknown) return std::string();
    const std::string base = OutputBaseName(options, items[i], static_cast<int>(i));
    return TOutputNamer(options.OnExists)
        .Choose(OutputFolder(options, items[i]), base, extension)
        .Name;
  }
  return std::string();
}

bool CopiesJpegAsIs(const TConvertOptions& options, const TImBitmap* watermark,
                    const std::string& source, int pageIndex, int formatId, TImageIO& reader) {
  const bool originalMode = options.ComboBoxType == kTypeOriginal;
  if (pageIndex > 0 || options.ComboBoxType == kTypeWbmp ||
      !TakesJpegData(options, formatId, originalMode) || !ProcessKeepsPixels(options, watermark) ||
      !TImageIO::CanCopyJpegPage(source)) {
    return false;
  }
  TImBitmap none;
  reader.AttachBitmap(&none);
  const bool read = reader.ReadHeader(source, false);
  reader.DetachBitmap();
  const TIOParams& header = reader.Params();
  // A picture the reader would turn by its EXIF orientation is decoded as usual, and so is one
  // whose colour profile the output cannot hold (its colours are converted to sRGB).
  const TImICC& profile = header.InputICCProfile;
  const bool profileLost = profile.IsValid() && profile.ColorSpace() == kIccSigRgb &&
                           profile.Raw() != header.DefaultICCProfile.Raw() &&
                           !HoldsColourProfile(formatId, options.ComboBoxColor);
  if (read && header.FileType == fmtJPEG && !profileLost &&
      !(header.JpegEnableAdjustOrientation && header.ExifOrientation >= 2)) {
    return true;
  }
  reader.Params().ResetInfo(TIOParams::kResetAll);
  return false;
}

void SetReadingOptions(const TConvertOptions& options, TIOParams& params) {
  params.JpegEnableAdjustOrientation = options.CheckBoxAutoOrient;
  params.TiffAdjustOrientation = options.CheckBoxAutoOrient;
  params.LenientRead = options.CheckBoxLenient;
}

void SetReducedSizeHints(TIOParams& hints, int side, bool fileThumbnails) {
  hints.Width = side;
  hints.Height = side;
  hints.JpegScale = 0;
  hints.JpegDCTMethod = 1;
  hints.GetThumbnail = false;
  hints.JpegGetExifThumbnail = fileThumbnails;
  hints.RawHalfSize = true;
  hints.RawGetEmbeddedThumbnail = fileThumbnails;
  // HEIF and WebP decode straight at about that size (thumbnails, scaled decoding).
  hints.SysCodecTargetWidth = side;
  hints.SysCodecTargetHeight = side;
}

void ShrinkToFit(TImBitmap& bitmap, int side) {
  const int bw = bitmap.Width(), bh = bitmap.Height();
  if (bw <= side && bh <= side) return;
  int nw = side, nh = side;
  if (static_cast<double>(bw) / side > static_cast<double>(bh) / side) {
    nh = static_cast<int>(qv::RoundEven(static_cast<double>(bh) * side / bw));
  } else {
    nw = static_cast<int>(qv::RoundEven(static_cast<double>(bw) * side / bh));
  }
  Resample(bitmap, std::max(nw, 1), std::max(nh, 1), false, false, rfFastLinear);
}

bool LoadSourceImage(const std::string& fileName, TImBitmap& bitmap, int& width, int& height,
                     bool preview, int pageIndex, TImageIO* io,
                     const std::function<void(int percent)>& previewProgress) {
  std::unique_ptr<TImageIO> own;
  TImageIO* reader = io;
  if (reader == nullptr) {
    own = std::make_unique<TImageIO>();
    reader = own.get();
  }
  reader->AttachBitmap(&bitmap);
  std::function<void(TImageIO&, int)> savedProgress;
  if (preview) {
    savedProgress = reader->OnProgress;
    reader->OnProgress = [&previewProgress](TImageIO&, int percent) {
      if (previewProgress) previewProgress(percent);
    };
    SetReducedSizeHints(reader->Params(), kPreviewSide, false);
  }
  reader->Params().SetPageIndex(pageIndex);
  const bool ok = reader->LoadFromFile(fileName, true);
  if (ok) {
    // The size as stored, before any reduced-size decoding.
    const TIOParams& params = reader->Params();
    width = params.OriginalWidth > 0 ? params.OriginalWidth : bitmap.Width();
    height = params.OriginalHeight > 0 ? params.OriginalHeight : bitmap.Height();
    const int bw = bitmap.Width(), bh = bitmap.Height();
    // A reader that turned the picture upright reports the size as stored; the run scales by the
    // size as shown, so the sides swap when the picture came out turned by a quarter (it may also
    // be decoded at a reduced size, hence the comparison of shapes).
    if ((params.JpegEnableAdjustOrientation || params.TiffAdjustOrientation) && width != height) {
      const int64_t straight = std::abs(int64_t{bw} * height - int64_t{bh} * width);
      const int64_t turned = std::abs(int64_t{bw} * width - int64_t{bh} * height);
      if (turned < straight) std::swap(width, height);
    }
    if (preview) ShrinkToFit(bitmap, kPreviewSide);
  }
  reader->DetachBitmap();
  if (preview) reader->OnProgress = savedProgress;
  return ok;
}
