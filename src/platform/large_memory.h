// Large blocks of memory, taken from the host directly, for the few owners
// whose data pays for huge pages: the record cache and the index sorts,
// each through an arena of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace weft {

// The size of every large block, and the unit of every large area.
inline constexpr size_t kLargeBlockBytes = size_t(1) << 21;

// A zero-filled block of kLargeBlockBytes, aligned to its size, so that the
// host may back it with one huge page; a freed block goes back to the host
// at once.  Null when memory is exhausted.
void* large_block_alloc();
void large_block_free(void* block);

// A zero-filled area of `bytes` rounded up to whole blocks, aligned as a
// block is, whose whole blocks the host may back with huge pages; null when
// memory is exhausted.  large_area_free takes the same `bytes`.
void* large_area_alloc(size_t bytes);
void large_area_free(void* area, size_t bytes);

// Test hook: the nth large allocation from now (1 = the next) fails as
// exhausted memory would; 0 turns the hook off.
void large_memory_fail_at(int64_t nth);

}  // namespace weft
