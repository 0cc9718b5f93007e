// What the source list needs to know of files before it holds them: which files are pictures (by
// the formats that can be read), the pictures of a folder, one page's header read for the list's
// columns, headers read in the background for many files at once, and small thumbnails.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TImBitmap;

// One format that can be read: its name and its extensions (lower case, without the dot).
struct TPictureFormat {
  std::string Name;
  std::vector<std::string> Extensions;
};
// Every format that can be read, in the registry's order.
std::vector<TPictureFormat> PictureFormats();
// True when the name ends in the extension of a format that can be read (any case).
bool HasPictureExtension(const std::string& fileName);
// The files below `folder`, in it and in every folder beneath it, that have a picture extension,
// sorted by path. Folders that cannot be read are passed over.
std::vector<std::string> PictureFilesIn(const std::string& folder);

// Why a file could not be added.
enum class TUnreadable {
  None,
  Empty,       // a file of no bytes
  NotPicture,  // no format recognises the content (or the file is missing)
  Failed,      // a reader recognised it and failed: Reason says why
};

// The header of one page of a source, as the list shows it.
struct TSourceHeader {
  TUnreadable Unreadable = TUnreadable::None;
  std::string Reason;  // the reader's failure for Failed
  int Width = 0;
  int Height = 0;
  int BitsPerPixel = 0;
  int OriginalWidth = 0;  // the size as stored (before a reduced-size decode)
  int OriginalHeight = 0;
  int PageCount = 1;  // pages of the file (counted only for formats that have pages)
  bool Ok() const { return Unreadable == TUnreadable::None; }
};

// Reads the header of page `page` of a file (format from the content, or from the extension when
// the content says nothing). Safe to call on any thread.
TSourceHeader ReadSourceHeader(const std::string& fileName, int page);

// One page to read a header of.
struct TSourceJob {
  std::string FileName;
  int Page = 0;
};

// Reads the headers of many pages on the shared work pool while the caller goes on, and hands the
// results out in the order of the jobs. The destructor stops what has not started and waits for
// what has.
class THeaderReader {
 public:
  explicit THeaderReader(std::vector<TSourceJob> jobs, int threads = 0);
  ~THeaderReader();
  THeaderReader(const THeaderReader&) = delete;
  THeaderReader& operator=(const THeaderReader&) = delete;

  size_t Count() const { return jobs_.size(); }
  const TSourceJob& Job(size_t index) const { return jobs_[index]; }
  // The next job whose header is read, while that job comes next in order: true and its index
  // and header; false when the next one is not ready yet or every job was taken.
  bool TakeNext(size_t& index, TSourceHeader& header);
  // Every job was taken.
  bool Done() const { return taken_ == jobs_.size(); }

 private:
  void Work();

  const std::vector<TSourceJob> jobs_;
  std::vector<TSourceHeader> headers_;
  std::unique_ptr<std::atomic<bool>[]> ready_;
  std::atomic<size_t> next_{0};  // the next job a worker starts
  std::atomic<bool> stop_{false};
  size_t taken_ = 0;
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;  // workers that have not ended, guarded by mutex_
};

// A thumbnail of page `page` that fits `side` × `side`: the file's own thumbnail where it has one
// (EXIF, HEIF, camera raw) at least that large, else a reduced-size decode, then shrunk with the
// fast filter. Safe to call on any thread.
bool LoadThumbnail(const std::string& fileName, int page, int side, TImBitmap& bitmap);
