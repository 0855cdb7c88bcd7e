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

}  // namespace weft
