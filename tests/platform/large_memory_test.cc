// Large blocks and areas taken from the host: aligned, zero-filled, apart
// from one another, and null where the host (or the test hook) has none.
#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace weft::test {
namespace {

bool all_zero(const uint8_t* bytes, size_t n) {
  return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// Blocks and areas of several sizes, some with a tail short of a block,
// held together: each is aligned, zero-filled, writable in full and apart
// from the others.
TEST(LargeMemoryTest, BlocksAndAreasAreAlignedZeroFilledAndApart) {
  const size_t sizes[] = {kLargeBlockBytes, 1, 5 * kLargeBlockBytes, 2 * kLargeBlockBytes + 4097};
  struct Held {
    uint8_t* at;
    size_t bytes;
    bool block;
  };
  std::vector<Held> held;
  for (int round = 0; round < 3; ++round) {
    held.push_back({static_cast<uint8_t*>(large_block_alloc()), kLargeBlockBytes, true});
    for (size_t bytes : sizes) {
      held.push_back({static_cast<uint8_t*>(large_area_alloc(bytes)), bytes, false});
    }
  }
  for (size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(held[i].at, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(held[i].at) % kLargeBlockBytes, 0u);
    EXPECT_TRUE(all_zero(held[i].at, held[i].bytes));
    std::fill(held[i].at, held[i].at + held[i].bytes, uint8_t(i + 1));
  }
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(std::count(held[i].at, held[i].at + held[i].bytes, uint8_t(i + 1)),
              std::ptrdiff_t(held[i].bytes))
        << i;
    if (held[i].block) {
      large_block_free(held[i].at);
    } else {
      large_area_free(held[i].at, held[i].bytes);
    }
  }
}

// The hook fails the nth allocation from now, of either kind, and that one
// alone.
TEST(LargeMemoryTest, TheHookFailsTheNthAllocationAlone) {
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    large_memory_fail_at(nth);
    for (int i = 1; i <= 4; ++i) {
      void* block = i % 2 ? large_block_alloc() : large_area_alloc(kLargeBlockBytes + 1);
      EXPECT_EQ(block == nullptr, i == nth) << i;
      if (i % 2) {
        large_block_free(block);
      } else {
        large_area_free(block, kLargeBlockBytes + 1);
      }
    }
  }
  large_memory_fail_at(0);
}

}  // namespace
}  // namespace weft::test
