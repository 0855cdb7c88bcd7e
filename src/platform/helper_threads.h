// Helper threads for work that splits into independent parts: copying out of
// mapped windows, turning cached records into file bytes, sorting runs of
// keys.  The host's processors beyond the first do those parts beside the
// calling thread.
#pragma once

#include <cstddef>

namespace weft {

inline constexpr unsigned kMostHelpers = 3;

// A part of some work: part(context, i).  Parts must not reach the host
// door (which counts calls in order) and must not hand out parts themselves.
// One thread of the program hands out parts.  A part that throws (memory
// running out, say) has its exception raised again by the next
// wait_for_parts, the first one only where several throw.
using PartFunction = void (*)(void* context, size_t i);

// Hands part(context, i) for every i in [first, first + count) to the helper
// threads and returns at once.  On a host with one processor, or where no
// helper thread can be had, the parts run here before it returns.  The
// helpers start at the first call and wait, idle, when there is no part.
void hand_out_parts(size_t first, size_t count, PartFunction part, void* context);

// Returns when every part handed out has returned, doing parts still waiting
// on this thread meanwhile; then raises a part's exception, if one threw.
void wait_for_parts();
// The same for work that is ending anyway (a guard's destructor): a part's
// exception is dropped.
void wait_for_parts_dropping_failures() noexcept;

// Hands out part(context, i) for every i in [0, count) and waits for them.
void run_parts(size_t count, PartFunction part, void* context);

template <typename Part>
void run_parts(size_t count, Part&& part) {
  run_parts(
      count, [](void* context, size_t i) { (*static_cast<Part*>(context))(i); },
      const_cast<void*>(static_cast<const void*>(&part)));
}

}  // namespace weft
