/*
 * Tests for AllocateBlock and FreeBlock with both block sources. Every block must be 64-byte
 * aligned, zeroed and writable. A size limit set for testing, or a size so large that padding it
 * would wrap, yields nullptr.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

class BlockSourceTest : public ::testing::TestWithParam<qv::BlockSource> {};

TEST_P(BlockSourceTest, BlocksAreAlignedZeroedAndWritable) {
  // One byte, one 4096-byte page and 3 MiB, checking the first and last byte of each.
  for (std::size_t bytes : {std::size_t{1}, std::size_t{4096}, std::size_t{3} << 20}) {
    auto* p = static_cast<uint8_t*>(qv::AllocateBlock(bytes, GetParam()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[bytes - 1], 0);
    p[0] = 1;
    p[bytes - 1] = 2;
    qv::FreeBlock(p);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, BlockSourceTest,
                         ::testing::Values(qv::BlockSource::kHeap, qv::BlockSource::kPages));

TEST(Memory, TestLimitMakesLargerRequestsFail) {
  qv::SetBlockLimitForTesting(1000);
  EXPECT_EQ(qv::AllocateBlock(1001, qv::BlockSource::kHeap), nullptr);
  void* small = qv::AllocateBlock(1000, qv::BlockSource::kHeap);
  EXPECT_NE(small, nullptr);
  qv::FreeBlock(small);
  // The limit is process-wide state, so it is set back to 0 before the next test runs.
  qv::SetBlockLimitForTesting(0);
}

TEST(Memory, AbsurdRequestFailsInsteadOfWrapping) {
  EXPECT_EQ(qv::AllocateBlock(SIZE_MAX - 10, qv::BlockSource::kHeap), nullptr);
  EXPECT_EQ(qv::AllocateBlock(SIZE_MAX - 10, qv::BlockSource::kPages), nullptr);
}

TEST(Memory, PhysicalMemoryIsKnown) {
  EXPECT_GT(qv::PhysicalMemoryBytes(), int64_t{1} << 20);
}

}  // namespace
