#include "platform/large_memory.h"

#include <sys/mman.h>

namespace weft {

// Blocks are mapped directly, so that a freed block goes back to the host at
// once and only the pages touched are ever resident.
void* large_block_alloc() {
  void* block =
      mmap(nullptr, kLargeBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void large_block_free(void* block) {
  if (block != nullptr) munmap(block, kLargeBlockBytes);
}

}  // namespace weft
