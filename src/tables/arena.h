// Memory for one owner's working data, handed out in pieces and given back
// all at once with the arena: the index builds' keys and sorting room.
// Large pieces come from large blocks of their own, which the host may back
// with huge pages, so that a build over many keys spends less time on first
// touches of fresh pages and on address translation; small ones from the
// heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace weft {

struct Arena {
  // A stretch taken for the arena: from the large blocks or from the heap.
  struct Stretch {
    void* at = nullptr;
    size_t bytes = 0;
    bool large = false;
  };
  std::vector<Stretch> stretches;
  uint8_t* next = nullptr;  // the free part of the last small stretch
  size_t left = 0;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();
};

// n bytes, aligned for any scalar, held until the arena is released; throws
// std::bad_alloc when memory is exhausted.
void* arena_allocate(Arena& arena, size_t n);
// Room for n objects of a trivial type T, uninitialised.
template <typename T>
T* arena_array(Arena& arena, size_t n) {
  return static_cast<T*>(arena_allocate(arena, n * sizeof(T)));
}
// Gives back every piece at once; the arena may be used again.
void arena_release(Arena& arena);

// Memory of `bytes` for one owner to give back by itself: of a large block
// or more, from large areas, whose whole huge pages the host may back as
// such; smaller, from the heap.  Throws std::bad_alloc when exhausted.
void* large_or_heap_alloc(size_t bytes);
void large_or_heap_free(void* p, size_t bytes);

// The allocator of the index entries' vectors, which walks and searches
// visit in no order of their own: a large vector takes huge pages, so that
// they miss the address translation cache less.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(large_or_heap_alloc(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { large_or_heap_free(p, n * sizeof(T)); }
  friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};
template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace weft
