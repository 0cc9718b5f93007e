/*
 * Finds picture files and reads their headers and thumbnails for the source list. The set of known
 * extensions comes from the readable entries of the format registry, lowercased and built once,
 * and PictureFilesIn filters a folder tree by that set. ReadSourceHeader sorts a file into empty,
 * not a picture or failed with a reason, or else gives its size, bit depth and page count.
 * THeaderReader runs it on pool threads over a fixed job list while the caller collects the
 * results strictly in job order through TakeNext.
 */
#include "app/core/source_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "app/core/conversion_run.h"
#include "codecs/format_table.h"
#include "image/bitmap.h"
#include "io/detect.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "platform/work_pool.h"

namespace {

namespace fs = std::filesystem;

// Lowercases byte by byte through unsigned char, so only letters that tolower folds in the current
// locale change.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Built from PictureFormats on the first call only, so a format registered after that call is not
// part of the set.
const std::set<std::string>& PictureExtensions() {
  static const std::set<std::string> extensions = [] {
    std::set<std::string> all;
    for (const TPictureFormat& format : PictureFormats()) {
      all.insert(format.Extensions.begin(), format.Extensions.end());
    }
    return all;
  }();
  return extensions;
}

}  // namespace

// Entries that cannot be read or have no extensions are skipped. Each list is split on ';' and
// empty pieces are dropped. For example, "jpg;jpeg" (8 characters) gives end 3 and "jpg", then
// start 4, end 8 and "jpeg", then start 9, which ends the loop; "jpg;;" gives only "jpg".
std::vector<TPictureFormat> PictureFormats() {
  std::vector<TPictureFormat> formats;
  for (const TImFileFormatInfo& info : qv::FormatRegistry::Instance().Entries()) {
    if (!info.CanRead() || info.Extensions.empty()) continue;
    TPictureFormat format{info.FullName, {}};
    size_t start = 0;
    // The `<=` lets the piece after the last ';' be reached, and std::min turns npos into the end
    // of the string.
    while (start <= info.Extensions.size()) {
      const size_t end = std::min(info.Extensions.find(';', start), info.Extensions.size());
      if (end > start)
        format.Extensions.push_back(Lower(info.Extensions.substr(start, end - start)));
      start = end + 1;
    }
    if (!format.Extensions.empty()) formats.push_back(std::move(format));
  }
  return formats;
}

bool HasPictureExtension(const std::string& fileName) {
  const std::string extension = Lower(ExtensionOf(fileName));
  // A name without an extension never counts as a picture.
  return !extension.empty() && PictureExtensions().count(extension) > 0;
}

// A recursive walk that skips folders it may not open. Any error while opening or advancing ends
// the walk, and the paths found so far are kept. Directory links are not followed, because
// follow_directory_symlink is not set.
std::vector<std::string> PictureFilesIn(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code fileEc;
    // An error while checking the entry's type makes is_regular_file return false, so that entry
    // is simply left out.
    if (it->is_regular_file(fileEc) && HasPictureExtension(it->path().filename().string())) {
      found.push_back(it->path().string());
    }
  }
  // The paths are sorted byte by byte on the full path, so uppercase letters come before lowercase
  // ones.
  std::sort(found.begin(), found.end());
  return found;
}

TSourceHeader ReadSourceHeader(const std::string& fileName, int page) {
  TSourceHeader header;
  struct stat st {};
  // An existing regular file of zero bytes is reported as empty before any reader is tried.
  if (stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    header.Unreadable = TUnreadable::Empty;
    return header;
  }
  TImageIO io;
  TIOParams& params = io.Params();
  params.SetDefaultParams();
  params.SetPageIndex(page);
  if (!io.ReadHeader(fileName) || params.FileType == fmtUnknown) {
    // A reader chosen only by the extension of a file whose content no format recognises would
    // name a fault of its own format ("a chunk runs past the end …"): the file is simply not a
    // picture.
    if (FindFileFormat(fileName, 0) == fmtUnknown) {
      header.Unreadable = TUnreadable::NotPicture;
    } else {
      header.Unreadable = TUnreadable::Failed;
      header.Reason = io.LastFailure().ToString();
      // A failure without a message still gets a reason to show.
      if (header.Reason.empty()) header.Reason = "the file could not be read";
    }
    return header;
  }
  header.Width = params.Width;
  header.Height = params.Height;
  // For example, 8 bits per sample × 3 samples gives 24.
  header.BitsPerPixel = params.BitsPerSample * params.SamplesPerPixel;
  // A reader that reports no original size (0 or less) gets the stored size instead.
  header.OriginalWidth = params.OriginalWidth > 0 ? params.OriginalWidth : params.Width;
  header.OriginalHeight = params.OriginalHeight > 0 ? params.OriginalHeight : params.Height;
  const qv::FormatRow* row = qv::FindFormat(params.FileType);
  // Only formats whose row has a page counter are counted; the others keep the header's PageCount.
  // The count is floored at 1, so a result of 0 or -1 still shows one page.
  if (row != nullptr && row->pageCount != nullptr) {
    header.PageCount = std::max(CountImagesInFile(fileName), 1);
  }
  return header;
}

// ---- headers in the background ------------------------------------------------------------------

THeaderReader::THeaderReader(std::vector<TSourceJob> jobs, int threads)
    : jobs_(std::move(jobs)),
      headers_(jobs_.size()),
      ready_(std::make_unique<std::atomic<bool>[]>(jobs_.size())) {
  // With no jobs, no task is submitted.
  if (jobs_.empty()) return;
  qv::WorkPool& pool = qv::WorkPool::Shared();
  // A positive `threads` is used as given, otherwise the processor count, then kept within 1 …
  // min(jobs, 64). For example, 3 jobs with 0 threads on 8 processors gives 3, and 200 jobs with
  // 100 threads gives 64.
  const int count = std::clamp(threads > 0 ? threads : qv::ProcessorCount(), 1,
                               static_cast<int>(std::min<size_t>(jobs_.size(), 64)));
  pool.Reserve(count);
  // Set before any task is submitted, so that the destructor's wait counts every task, even one
  // that has not started yet.
  running_ = count;
  for (int i = 0; i < count; ++i) pool.Submit([this] { Work(); });
}

// stop_ makes each worker quit after the header it is reading. The wait keeps jobs_ and headers_
// alive until every worker has decremented running_.
THeaderReader::~THeaderReader() {
  stop_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

void THeaderReader::Work() {
  for (;;) {
    if (stop_) break;
    // Each worker claims the next unread index, and an index past the end finishes that worker.
    const size_t index = next_++;
    if (index >= jobs_.size()) break;
    try {
      headers_[index] = ReadSourceHeader(jobs_[index].FileName, jobs_[index].Page);
    } catch (const std::exception& e) {
      headers_[index].Unreadable = TUnreadable::Failed;
      headers_[index].Reason = e.what();
    }
    // The release store makes the finished headers_ entry visible to the acquire load in TakeNext.
    ready_[index].store(true, std::memory_order_release);
  }
  // Notified under the lock: once it is released, the destructor may end and this object go.
  std::lock_guard<std::mutex> lock(mutex_);
  --running_;
  idle_.notify_all();
}

// Results are handed out strictly in job order. While the next entry is not ready, this returns
// false even if later entries are done, so the caller must ask again. Each header is moved out and
// taken only once.
bool THeaderReader::TakeNext(size_t& index, TSourceHeader& header) {
  if (taken_ >= jobs_.size() || !ready_[taken_].load(std::memory_order_acquire)) return false;
  index = taken_;
  header = std::move(headers_[taken_]);
  ++taken_;
  return true;
}

// ---- thumbnails ---------------------------------------------------------------------------------

bool LoadThumbnail(const std::string& fileName, int page, int side, TImBitmap& bitmap) {
  TImageIO reader;
  reader.AttachBitmap(&bitmap);
  // The reader is asked to decode at a reduced size for `side`, and ShrinkToFit then brings the
  // result down to `side`.
  SetReducedSizeHints(reader.Params(), side, true);
  reader.Params().SetPageIndex(page);
  const bool ok = reader.LoadFromFile(fileName, true);
  // The bitmap is detached before the result is checked, so the reader no longer refers to the
  // caller's bitmap when it goes out of scope.
  reader.DetachBitmap();
  if (!ok || bitmap.IsEmpty()) return false;
  ShrinkToFit(bitmap, side);
  return true;
}
