#include "platform/large_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace weft {

// Blocks are mapped directly, so that a freed block goes back to the host at
// once and only blocks touched are ever resident.  Each block is placed on a
// boundary of its own size and offered to the host as one huge page, so that
// walks over a table in no order of its records miss the address translation
// cache less.
void* large_block_alloc() {
  void* area = mmap(nullptr, 2 * kLargeBlockBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t block = (start + kLargeBlockBytes - 1) & ~uintptr_t(kLargeBlockBytes - 1);
  // The mapping beyond the aligned block goes back at once.
  if (block > start) munmap(area, block - start);
  const uintptr_t end = start + 2 * kLargeBlockBytes;
  if (end > block + kLargeBlockBytes) {
    munmap(reinterpret_cast<void*>(block + kLargeBlockBytes), end - block - kLargeBlockBytes);
  }
  (void)madvise(reinterpret_cast<void*>(block), kLargeBlockBytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(block);
}

void large_block_free(void* block) {
  if (block != nullptr) munmap(block, kLargeBlockBytes);
}

}  // namespace weft
