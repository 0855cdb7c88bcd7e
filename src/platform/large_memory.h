// Large blocks of memory for tables held whole in memory.  Allocations by
// new of a huge page or more are placed, and given back, in the same manner
// (but for sanitizer builds).
#pragma once

#include <cstddef>

namespace weft {

// The size of every large block.
inline constexpr size_t kLargeBlockBytes = size_t(1) << 21;

// A zero-filled block of kLargeBlockBytes, taken from the host directly and
// aligned to its size, so that the host may back it with one huge page; it is
// resident only once written, and a freed block goes back to the host at
// once.  Null when memory is exhausted.
void* large_block_alloc();
void large_block_free(void* block);

}  // namespace weft
