#include "platform/temp_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/memory.h"

namespace qv {

TempPixelFile::~TempPixelFile() {
  Close();
}

std::string TempPixelFile::SystemTempFolder() {
  const char* env = std::getenv("TMPDIR");
  if (env != nullptr && *env != '\0') return env;
  return "/tmp";
}

bool TempPixelFile::Create(const std::string& folder, int64_t bytes) {
  Close();
  if (bytes <= 0) return false;
  std::string dir = folder.empty() ? SystemTempFolder() : folder;
  if (dir.back() != '/') dir += '/';

  std::random_device seed;
  std::mt19937 rng(seed());
  int fd = -1;
  std::string name;
  // O_EXCL makes the name choice and the creation one step: a file that appears under the drawn
  // name makes us draw again instead of opening someone else's file.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "IMG-%08X.tmp", static_cast<unsigned>(rng()));
    name = dir + leaf;
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  unlink(name.c_str());

  const int64_t freeBytes = FreeDiskBytes(fd);
  if (freeBytes >= 0 && bytes > freeBytes) {
    close(fd);
    return false;
  }
  // Reserve the blocks now: a sparse file could run out of space later, in the middle of a row
  // write through the mapping, where the only report would be a bus error.
  if (posix_fallocate(fd, 0, bytes) != 0) {
    close(fd);
    return false;
  }
  void* map = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    return false;
  }
  fd_ = fd;
  data_ = static_cast<uint8_t*>(map);
  size_ = bytes;
  name_ = name;
  return true;
}

void TempPixelFile::Close() {
  if (data_ != nullptr) munmap(data_, static_cast<size_t>(size_));
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace qv
