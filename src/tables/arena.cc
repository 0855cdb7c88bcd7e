/*
 * Cuts small pieces from the current heap stretch by moving a pointer, and records every stretch
 * so that release returns each to the allocator it came from.
 */
#include "tables/arena.h"

#include <cstdlib>
#include <new>

#include "platform/large_memory.h"

namespace weft {

namespace {

// Pieces of at least this many bytes take large blocks of their own.
constexpr size_t kLargePiece = kLargeBlockBytes / 4;
// Smaller pieces are cut from heap stretches of this many bytes.
constexpr size_t kSmallStretch = size_t(1) << 16;
constexpr size_t kAlignment = alignof(std::max_align_t);

void* take_stretch(Arena& arena, size_t bytes, bool large) {
  void* at = large ? large_area_alloc(bytes) : std::malloc(bytes);
  if (at == nullptr) throw std::bad_alloc();
  try {
    // Growing the list can throw while the arena does not yet own the stretch, so the handler
    // gives it back.
    arena.stretches.push_back({at, bytes, large});
  } catch (...) {
    if (large) {
      large_area_free(at, bytes);
    } else {
      std::free(at);
    }
    throw;
  }
  return at;
}

}  // namespace

Arena::~Arena() { arena_release(*this); }

void* arena_allocate(Arena& arena, size_t n) {
  // Rounding up keeps `next` aligned for the following piece: with an alignment of 16, 17 becomes
  // 32.
  n = (n + kAlignment - 1) & ~(kAlignment - 1);
  if (n == 0) n = kAlignment;
  if (n >= kLargePiece) return take_stretch(arena, n, true);
  if (n > arena.left) {
    const size_t bytes = n > kSmallStretch ? n : kSmallStretch;
    // What was left of the previous stretch stays unused until release.
    arena.next = static_cast<uint8_t*>(take_stretch(arena, bytes, false));
    arena.left = bytes;
  }
  void* piece = arena.next;
  arena.next += n;
  arena.left -= n;
  return piece;
}

void arena_release(Arena& arena) {
  for (const Arena::Stretch& s : arena.stretches) {
    if (s.large) {
      large_area_free(s.at, s.bytes);
    } else {
      std::free(s.at);
    }
  }
  // Emptied so that a later release, such as the destructor's, frees nothing twice.
  arena.stretches.clear();
  arena.next = nullptr;
  arena.left = 0;
}

void* large_or_heap_alloc(size_t bytes) {
  // malloc(0) may return null, which would pass for exhaustion.
  void* p =
      bytes >= kLargeBlockBytes ? large_area_alloc(bytes) : std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void large_or_heap_free(void* p, size_t bytes) {
  // `bytes` must be the size asked for at allocation, since it alone picks the allocator.
  if (bytes >= kLargeBlockBytes) {
    large_area_free(p, bytes);
  } else {
    std::free(p);
  }
}

}  // namespace weft
