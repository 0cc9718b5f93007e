// Raw memory for pixel stores, and what the machine has to give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

// Where a block came from; recorded in the byte in front of the block so that FreeBlock can give
// it back to the right allocator.
enum class BlockSource : uint8_t { kHeap = 1, kPages = 2 };

// Returns `bytes` of zeroed memory whose first byte is 64-byte aligned, or nullptr.
// kHeap takes it from malloc; kPages maps anonymous pages (zeroed and committed lazily by the
// kernel, so a large block costs nothing until it is touched).
void* AllocateBlock(std::size_t bytes, BlockSource source);
void FreeBlock(void* block);

// Physical memory of the machine in bytes, or 0 when it cannot be read.
int64_t PhysicalMemoryBytes();

// Bytes a non-privileged user may still write on the file system holding the open file `fd`,
// or -1 when that cannot be read.
int64_t FreeDiskBytes(int fd);

// Bytes of free disk a non-privileged user has on the file system holding `folder`, or -1.
int64_t FreeDiskBytesAt(const std::string& folder);

// The address-space or data-size limit of the process (the smaller, as set by `ulimit -v` or
// `ulimit -d`), or 0 when there is none.
int64_t AddressSpaceLimitBytes();

// Makes every AllocateBlock request above `bytes` fail (0 lifts the limit). Lets tests reach the
// fallbacks that a real machine only takes when memory runs out.
void SetBlockLimitForTesting(std::size_t bytes);

}  // namespace qv
