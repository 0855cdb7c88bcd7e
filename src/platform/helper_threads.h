// Helper threads for work that splits into independent parts: copying out of
// mapped windows, turning cached records into file bytes.  The host's
// processors beyond the first do those parts beside the calling thread.
#pragma once

#include <cstddef>

namespace weft {

// Calls part(context, i) for every i in [0, count), on the calling thread and
// on up to kMostHelpers helper threads at once, and returns when every call
// has returned.  The parts must not throw, must not reach the host door
// (which counts calls in order), and must not call run_parts themselves;
// one thread of the program calls run_parts at a time.  The helpers start
// at the first call and wait, idle, between calls; on a host with one
// processor, or where no thread can be had, the calling thread does it all.
void run_parts(size_t count, void (*part)(void* context, size_t i), void* context);

template <typename Part>
void run_parts(size_t count, Part&& part) {
  run_parts(
      count, [](void* context, size_t i) { (*static_cast<Part*>(context))(i); },
      const_cast<void*>(static_cast<const void*>(&part)));
}

inline constexpr unsigned kMostHelpers = 3;

}  // namespace weft
