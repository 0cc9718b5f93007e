#include "platform/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qv {
namespace {

constexpr std::size_t kAlign = 64;
// Heap blocks carry a header of one alignment unit: the byte just before the block holds the
// source tag, the 8 bytes before that the raw malloc pointer. Page blocks keep their length there.
constexpr std::size_t kHeader = kAlign;

std::atomic<std::size_t> gBlockLimit{0};

struct BlockHeader {
  void* raw;
  std::size_t mappedBytes;
};

BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(block) - kHeader);
}

}  // namespace

void* AllocateBlock(std::size_t bytes, BlockSource source) {
  const std::size_t limit = gBlockLimit.load(std::memory_order_relaxed);
  if (limit != 0 && bytes > limit) return nullptr;
  if (bytes > SIZE_MAX - 2 * kHeader - 4096) return nullptr;
  const std::size_t total = bytes + kHeader;
  uint8_t* block = nullptr;
  BlockHeader header{};
  if (source == BlockSource::kHeap) {
    void* raw = nullptr;
    if (posix_memalign(&raw, kAlign, total) != 0) return nullptr;
    std::memset(raw, 0, total);
    block = static_cast<uint8_t*>(raw) + kHeader;
    header.raw = raw;
  } else {
    void* raw = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    // Large pixel stores are written front to back right after allocation; huge pages turn the
    // page faults of that first pass from one per 4 KB into one per 2 MB.
    if (total >= (std::size_t{4} << 20)) madvise(raw, total, MADV_HUGEPAGE);
    block = static_cast<uint8_t*>(raw) + kHeader;
    header.raw = raw;
    header.mappedBytes = total;
  }
  std::memcpy(block - kHeader, &header, sizeof header);
  block[-1] = static_cast<uint8_t>(source);
  return block;
}

void FreeBlock(void* block) {
  if (block == nullptr) return;
  auto* bytes = static_cast<uint8_t*>(block);
  const auto source = static_cast<BlockSource>(bytes[-1]);
  BlockHeader header;
  std::memcpy(&header, HeaderOf(block), sizeof header);
  if (source == BlockSource::kHeap) {
    std::free(header.raw);
  } else {
    munmap(header.raw, header.mappedBytes);
  }
}

int64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<int64_t>(pages) * pageSize;
}

int64_t FreeDiskBytes(int fd) {
  struct statvfs st {};
  if (fstatvfs(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int64_t FreeDiskBytesAt(const std::string& folder) {
  struct statvfs st {};
  if (statvfs(folder.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int64_t AddressSpaceLimitBytes() {
  int64_t limit = 0;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit rl {};
    if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) continue;
    const auto value = static_cast<int64_t>(std::min<rlim_t>(rl.rlim_cur, INT64_MAX));
    if (limit == 0 || value < limit) limit = value;
  }
  return limit;
}

void SetBlockLimitForTesting(std::size_t bytes) {
  gBlockLimit.store(bytes);
}

}  // namespace qv
