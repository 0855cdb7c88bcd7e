// Large blocks of memory for tables held whole in memory.  Allocations by
// new of a huge page or more are placed, and given back, in the same manner
// (but for sanitizer builds).
#pragma once

#include <cstddef>

namespace weft {

// The size of every large block.
inline constexpr size_t kLargeBlockBytes = size_t(1) << 21;

// A zero-filled block of kLargeBlockBytes, taken from the host directly and
// aligned to its size, so that the host may back it with one huge page; a
// freed block goes back to the host at once.  Null when memory is exhausted.
// On a host with more than one processor a helper thread keeps a few blocks
// resident ahead of need, which the first call starts.
void* large_block_alloc();
void large_block_free(void* block);

// Moves a block made resident ahead into place at `to`, a boundary of
// kLargeBlockBytes within a private anonymous mapping; false when none is
// ready.
bool move_ready_block(void* to);

// Gives back the blocks made ready ahead and stops making them: for the
// last stretch of a process, whose needs are known, so that spare blocks do
// not add to its peak.
void stop_preparing_large_blocks();
void* take_block();

}  // namespace weft
