#include "codecs/camera_raw.h"

#include <dlfcn.h>
#include <libraw/libraw.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/jpeg.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"

#ifndef QV_LIBRARY_ARCH
#define QV_LIBRARY_ARCH ""
#endif

namespace {

using qv::ByteReader;
using qv::FailKind;
using qv::Progress;

#define QV_STRINGIFY2(x) #x
#define QV_STRINGIFY(x) QV_STRINGIFY2(x)
// The thread-safe LibRaw of the interface this program was built against: its data structures
// are used directly, so no other version may be loaded.
constexpr const char* kLibraryName = "libraw_r.so." QV_STRINGIFY(LIBRAW_SHLIB_CURRENT);

// Camera-raw files larger than this are not read into memory.
constexpr int64_t kMaxFileBytes = int64_t{2} << 30;

// The LibRaw functions used, looked up by name in the loaded library.
struct Api {
  std::string path;
  decltype(&libraw_init) init = nullptr;
  decltype(&libraw_open_buffer) openBuffer = nullptr;
  decltype(&libraw_unpack) unpack = nullptr;
  decltype(&libraw_unpack_thumb) unpackThumb = nullptr;
  decltype(&libraw_dcraw_process) process = nullptr;
  decltype(&libraw_dcraw_make_mem_image) makeImage = nullptr;
  decltype(&libraw_dcraw_make_mem_thumb) makeThumb = nullptr;
  decltype(&libraw_dcraw_clear_mem) clearMem = nullptr;
  decltype(&libraw_close) close = nullptr;
  decltype(&libraw_strerror) strerror = nullptr;
  decltype(&libraw_versionNumber) versionNumber = nullptr;
  decltype(&libraw_set_progress_handler) setProgress = nullptr;
  decltype(&libraw_set_dataerror_handler) setDataError = nullptr;
  decltype(&libraw_set_memerror_handler) setMemError = nullptr;
};

std::atomic<bool> gHidden{false};

// A folder only root may change: owned by root, not writable by group or others.
bool TrustedFolder(const std::string& folder) {
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A library file that only root can have put there or changed: the name (usually a link to the
// versioned file) in a trusted folder, and what it leads to a regular file owned by root, not
// writable by group or others, in a trusted folder. `resolved` receives that file's path.
bool TrustedFile(const std::string& path, std::string* resolved) {
  if (!TrustedFolder(FolderOf(path))) return false;
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return false;
  struct stat st {};
  if (stat(real, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  *resolved = real;
  return TrustedFolder(FolderOf(*resolved));
}

template <typename F>
bool Bind(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  return out != nullptr;
}

// Looks for the library in the system folders and binds its functions. Returns nullptr when it
// is not there (or not trustworthy, or another version).
std::unique_ptr<Api> LoadApi() {
  const std::string arch = QV_LIBRARY_ARCH;
  std::vector<std::string> folders;
  if (!arch.empty()) {
    folders.push_back("/usr/lib/" + arch);
    folders.push_back("/lib/" + arch);
  }
  for (const char* folder : {"/usr/lib64", "/lib64", "/usr/lib", "/lib"})
    folders.emplace_back(folder);
  for (const std::string& folder : folders) {
    std::string path;
    if (!TrustedFile(folder + "/" + kLibraryName, &path)) continue;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    auto api = std::make_unique<Api>();
    api->path = path;
    const bool bound = Bind(handle, "libraw_init", api->init) &&
                       Bind(handle, "libraw_open_buffer", api->openBuffer) &&
                       Bind(handle, "libraw_unpack", api->unpack) &&
                       Bind(handle, "libraw_unpack_thumb", api->unpackThumb) &&
                       Bind(handle, "libraw_dcraw_process", api->process) &&
                       Bind(handle, "libraw_dcraw_make_mem_image", api->makeImage) &&
                       Bind(handle, "libraw_dcraw_make_mem_thumb", api->makeThumb) &&
                       Bind(handle, "libraw_dcraw_clear_mem", api->clearMem) &&
                       Bind(handle, "libraw_close", api->close) &&
                       Bind(handle, "libraw_strerror", api->strerror) &&
                       Bind(handle, "libraw_versionNumber", api->versionNumber) &&
                       Bind(handle, "libraw_set_progress_handler", api->setProgress) &&
                       Bind(handle, "libraw_set_dataerror_handler", api->setDataError) &&
                       Bind(handle, "libraw_set_memerror_handler", api->setMemError);
    // Same major and minor version as the headers: the data structures match.
    if (bound && (api->versionNumber() >> 8) == (LIBRAW_VERSION >> 8)) return api;
    dlclose(handle);
  }
  return nullptr;
}

// The library, loaded once for the life of the process (nullptr when absent or hidden).
const Api* Library() {
  static std::once_flag once;
  static std::unique_ptr<Api> api;
  std::call_once(once, [] { api = LoadApi(); });
  return gHidden.load() ? nullptr : api.get();
}

// ---- one decoding session
// -------------------------------------------------------------------------

struct Session {
  const Api* api = nullptr;
  libraw_data_t* data = nullptr;
  Progress* progress = nullptr;
  ~Session() {
    if (data != nullptr) api->close(data);
  }
};

struct ProcessedDeleter {
  const Api* api;
  void operator()(libraw_processed_image_t* image) const { api->clearMem(image); }
};
using ProcessedPtr = std::unique_ptr<libraw_processed_image_t, ProcessedDeleter>;

// LibRaw reports its stages; a cancelled load stops it at the next one.
int OnProgress(void* user, enum LibRaw_progress /*stage*/, int /*iteration*/, int /*expected*/) {
  const auto* session = static_cast<Session*>(user);
  return session->progress != nullptr && session->progress->Aborting() ? 1 : 0;
}
// LibRaw's own handlers print to the standard error; the failure is reported by its result.
void OnDataError(void* /*user*/, const char* /*file*/, const int /*offset*/) {}
void OnMemoryError(void* /*user*/, const char* /*file*/, const char* /*where*/) {}

FailKind KindOf(int error) {
  switch (error) {
    case LIBRAW_FILE_UNSUPPORTED:
      return FailKind::kUnsupported;
    case LIBRAW_UNSUFFICIENT_MEMORY:
    case LIBRAW_TOO_BIG:
    case LIBRAW_MEMPOOL_OVERFLOW:
      return FailKind::kTooLarge;
    case LIBRAW_IO_ERROR:
      return FailKind::kTruncated;
    case LIBRAW_CANCELLED_BY_CALLBACK:
      return FailKind::kCancelled;
    default:
      return FailKind::kCorrupt;
  }
}

// Opens a LibRaw session on `bytes`; the result of libraw_open_buffer.
int Open(Session& session, const Api* api, std::vector<uint8_t>& bytes, Progress* progress) {
  session.api = api;
  session.progress = progress;
  session.data = api->init(0);
  if (session.data == nullptr) return LIBRAW_UNSUFFICIENT_MEMORY;
  api->setProgress(session.data, OnProgress, &session);
  api->setDataError(session.data, OnDataError, nullptr);
  api->setMemError(session.data, OnMemoryError, nullptr);
  return api->openBuffer(session.data, bytes.data(), bytes.size());
}

bool ReadAll(ByteReader& in, std::vector<uint8_t>& bytes) {
  ByteReader view = in.Sub(in.Tell(), in.Remaining());
  return view.Size() > 0 && view.Size() <= kMaxFileBytes && view.ReadBytes(bytes, view.Size());
}

// The picture size after LibRaw's rotation (flip bit 2 swaps the sides).
void FullSize(const libraw_data_t& data, int* width, int* height) {
  *width = data.sizes.width;
  *height = data.sizes.height;
  if ((data.sizes.flip & 4) != 0) std::swap(*width, *height);
}

// An 8-bit RGB (or grey) picture made by LibRaw, rows top-down, into im24RGB.
bool CopyProcessed(const libraw_processed_image_t& image, TImBitmap& bitmap, Progress& progress) {
  const int width = image.width, height = image.height, colors = image.colors;
  if (image.type != LIBRAW_IMAGE_BITMAP || image.bits != 8 || (colors != 3 && colors != 1) ||
      width == 0 || height == 0 || int64_t{image.data_size} < int64_t{width} * height * colors) {
    return progress.Fail(FailKind::kUnsupported, fmtRAW,
                         "LibRaw gave a picture of an unknown kind");
  }
  if (!qv::CheckImageSize(progress, fmtRAW, width, height, im24RGB)) return false;
  if (!bitmap.Allocate(width, height, im24RGB)) {
    return progress.Fail(FailKind::kTooLarge, fmtRAW, "cannot allocate the image");
  }
  progress.SetUnits(height);
  for (int y = 0; y < height && !progress.Aborting(); ++y) {
    const uint8_t* src = image.data + int64_t{y} * width * colors;
    uint8_t* row = bitmap.Scanline(y);
    for (int x = 0; x < width; ++x, src += colors, row += 3) {
      row[0] = src[colors == 3 ? 2 : 0];
      row[1] = src[colors == 3 ? 1 : 0];
      row[2] = src[0];
    }
    progress.ReportUnits(y + 1);
  }
  bitmap.Changed();
  return !progress.Aborting();
}

// The embedded preview, when the file has one LibRaw can hand over. False (without failing) when
// there is none.
bool ReadThumbnail(Session& session, TImBitmap& bitmap, Progress& progress) {
  const Api* api = session.api;
  if (api->unpackThumb(session.data) != LIBRAW_SUCCESS) return false;
  int error = 0;
  ProcessedPtr thumb(api->makeThumb(session.data, &error), ProcessedDeleter{api});
  if (!thumb || error != LIBRAW_SUCCESS) return false;
  if (thumb->type == LIBRAW_IMAGE_JPEG) {
    ByteReader jpeg = ByteReader::FromMemory(thumb->data, thumb->data_size);
    TIOParams jpegParams;
    qv::Progress jpegProgress;
    if (!qv::jpeg::Read(jpeg, bitmap, jpegParams, jpegProgress, false)) return false;
    if (bitmap.PixelFormat() != im24RGB) bitmap.ConvertTo(im24RGB);
    return true;
  }
  return CopyProcessed(*thumb, bitmap, progress);
}

}  // namespace

namespace qv::camera_raw {

bool Available() {
  return Library() != nullptr;
}

std::string LibraryPath() {
  const Api* api = Library();
  return api != nullptr ? api->path : std::string();
}

bool IsCameraRaw(ByteReader& in) {
  const Api* api = Library();
  std::vector<uint8_t> bytes;
  if (api == nullptr || !ReadAll(in, bytes)) return false;
  Session session;
  return Open(session, api, bytes, nullptr) == LIBRAW_SUCCESS;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  const Api* api = Library();
  if (api == nullptr) {
    return progress.Fail(
        FailKind::kUnsupported, fmtRAW,
        "no camera-raw decoder: LibRaw (" + std::string(kLibraryName) + ") is not installed");
  }
  if (in.Remaining() > kMaxFileBytes) {
    return progress.Fail(FailKind::kTooLarge, fmtRAW, "the file is too large");
  }
  std::vector<uint8_t> bytes;
  if (!ReadAll(in, bytes)) return progress.Fail(FailKind::kTruncated, fmtRAW, "the file is empty");
  auto fail = [&](int error, std::string_view what) {
    return progress.Fail(KindOf(error), fmtRAW,
                         std::string(what) + " (" + api->strerror(error) + ")");
  };
  Session session;
  if (const int error = Open(session, api, bytes, &progress); error != LIBRAW_SUCCESS) {
    return fail(error, "not a camera-raw file LibRaw can read");
  }
  libraw_data_t& data = *session.data;
  int fullWidth = 0, fullHeight = 0;
  FullSize(data, &fullWidth, &fullHeight);
  if (fullWidth <= 0 || fullHeight <= 0) {
    return progress.Fail(FailKind::kCorrupt, fmtRAW, "the picture has no size");
  }
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetImageCount(1);
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  params.OriginalWidth = params.Width = fullWidth;
  params.OriginalHeight = params.Height = fullHeight;
  if (paramsOnly) return true;
  if (!qv::CheckImageSize(progress, fmtRAW, fullWidth, fullHeight, im24RGB)) return false;

  bitmap.RemoveAlphaChannel();
  bool done = false;
  if (params.RawGetEmbeddedThumbnail || params.GetThumbnail) {
    done = ReadThumbnail(session, bitmap, progress);
    if (progress.Aborting()) return false;
  }
  if (!done) {
    data.params.half_size = params.RawHalfSize ? 1 : 0;
    data.params.use_camera_wb = params.RawUseCameraWB ? 1 : 0;
    data.params.output_bps = 8;
    if (const int error = api->unpack(session.data); error != LIBRAW_SUCCESS) {
      return fail(error, "the sensor data cannot be read");
    }
    if (const int error = api->process(session.data); error != LIBRAW_SUCCESS) {
      return fail(error, "the picture cannot be developed");
    }
    int error = 0;
    ProcessedPtr image(api->makeImage(session.data, &error), ProcessedDeleter{api});
    if (!image || error != LIBRAW_SUCCESS) {
      return fail(image ? error : LIBRAW_UNSUFFICIENT_MEMORY, "the picture cannot be developed");
    }
    if (!CopyProcessed(*image, bitmap, progress)) return false;
  }
  params.Width = bitmap.Width();
  params.Height = bitmap.Height();
  return true;
}

ScopedLibraryHidden::ScopedLibraryHidden() : previous_(gHidden.exchange(true)) {}
ScopedLibraryHidden::~ScopedLibraryHidden() {
  gHidden.store(previous_);
}

}  // namespace qv::camera_raw
