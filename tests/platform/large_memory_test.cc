// Large blocks, and allocations of a huge page or more, whether they come
// from the blocks a helper made resident ahead or fresh from the host.
#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace weft::test {
namespace {

bool all_zero(const uint8_t* bytes, size_t n) {
  return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// Large allocations, some of whole huge pages and some with a tail, hold
// what is written to them while others come and go (first, while
// blocks are still made ready ahead).
TEST(LargeMemoryTest, LargeAllocationsKeepTheirBytes) {
  const size_t sizes[] = {5 * kLargeBlockBytes, 2 * kLargeBlockBytes + 4097, kLargeBlockBytes,
                          9 * kLargeBlockBytes + 1};
  std::vector<std::unique_ptr<uint8_t[]>> held;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < std::size(sizes); ++i) {
      std::unique_ptr<uint8_t[]> p(new uint8_t[sizes[i]]);
      std::fill(p.get(), p.get() + sizes[i], uint8_t(round * 16 + i));
      held.push_back(std::move(p));
    }
    for (size_t i = 0; i < std::size(sizes); ++i) {
      const uint8_t* p = held[held.size() - std::size(sizes) + i].get();
      EXPECT_EQ(std::count(p, p + sizes[i], uint8_t(round * 16 + i)), std::ptrdiff_t(sizes[i]));
    }
    held.erase(held.begin(), held.begin() + 2);  // some freed, some kept
  }
}


// More blocks than are made ready at once, then more after the helper is
// stopped: each is aligned, zero-filled, writable and apart from the others.
TEST(LargeMemoryTest, BlocksAreAlignedZeroFilledAndApart) {
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    if (stopped) stop_preparing_large_blocks();
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 12; ++i) {
      auto* block = static_cast<uint8_t*>(large_block_alloc());
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kLargeBlockBytes, 0u);
      EXPECT_TRUE(all_zero(block, kLargeBlockBytes)) << i;
      std::fill(block, block + kLargeBlockBytes, uint8_t(i + 1));
      blocks.push_back(block);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(std::count(blocks[i], blocks[i] + kLargeBlockBytes, uint8_t(i + 1)),
                std::ptrdiff_t(kLargeBlockBytes));
      large_block_free(blocks[i]);
    }
  }
}

}  // namespace
}  // namespace weft::test
