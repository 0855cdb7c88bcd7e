#include "platform/large_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace weft {

namespace {

// Counts down to the allocation the test hook makes fail; 0 when off.
int64_t g_fail_countdown = 0;

size_t whole_blocks(size_t bytes) {
  const size_t blocks = (bytes + kLargeBlockBytes - 1) / kLargeBlockBytes;
  return (blocks == 0 ? 1 : blocks) * kLargeBlockBytes;
}

// An area of `bytes` rounded up to whole blocks, taken from the host
// directly, so that it goes back at once when freed and only pages touched
// are ever resident, placed on a block boundary, and its whole blocks of
// `bytes` offered to the host as huge pages, so that walks over a table in
// no order of its records miss the address translation cache less; a tail
// short of a block stays in small pages.  nullptr when the host has none
// left.
void* map_area(size_t bytes) {
  if (g_fail_countdown > 0 && --g_fail_countdown == 0) return nullptr;
  const size_t length = whole_blocks(bytes);
  void* area = mmap(nullptr, length + kLargeBlockBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (start + kLargeBlockBytes - 1) & ~uintptr_t(kLargeBlockBytes - 1);
  // The mapping outside the aligned area goes back at once.
  if (aligned > start) munmap(area, aligned - start);
  const uintptr_t end = start + length + kLargeBlockBytes;
  if (end > aligned + length) {
    munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  }
  const size_t huge = bytes / kLargeBlockBytes * kLargeBlockBytes;
  if (huge > 0) (void)madvise(reinterpret_cast<void*>(aligned), huge, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* large_block_alloc() { return map_area(kLargeBlockBytes); }

void large_block_free(void* block) {
  if (block != nullptr) munmap(block, kLargeBlockBytes);
}

void* large_area_alloc(size_t bytes) { return map_area(bytes); }

void large_area_free(void* area, size_t bytes) {
  if (area != nullptr) munmap(area, whole_blocks(bytes));
}

void large_memory_fail_at(int64_t nth) { g_fail_countdown = nth < 0 ? 0 : nth; }

}  // namespace weft
