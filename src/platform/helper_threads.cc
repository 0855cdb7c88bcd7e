#include "platform/helper_threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace weft {
namespace {

// The helpers and the call they work on.  Never destroyed: the helpers still
// wait on it as the process ends.
struct Crew {
  std::mutex lock;
  std::condition_variable work_ready;
  std::condition_variable work_done;
  bool started = false;
  unsigned helpers = 0;
  // The current call: parts [next, count) are still to be taken.
  void (*part)(void*, size_t) = nullptr;
  void* context = nullptr;
  size_t count = 0;
  size_t next = 0;
  size_t finished = 0;
  uint64_t call = 0;  // counts the calls, so that a helper sees a new one
};

Crew& crew() {
  static Crew* const the_crew = new Crew;
  return *the_crew;
}

// Takes parts of the current call until none is left; the lock is held on
// entry and on return.
void take_parts(Crew& c, std::unique_lock<std::mutex>& held) {
  while (c.next < c.count) {
    const size_t i = c.next++;
    held.unlock();
    c.part(c.context, i);
    held.lock();
    if (++c.finished == c.count) c.work_done.notify_all();
  }
}

void helper_loop() {
  Crew& c = crew();
  std::unique_lock<std::mutex> held(c.lock);
  uint64_t seen = c.call;
  for (;;) {
    c.work_ready.wait(held, [&] { return c.call != seen; });
    seen = c.call;
    take_parts(c, held);
  }
}

// Starts the helpers at the first call; the lock is held.
void start_helpers(Crew& c) {
  c.started = true;
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned wanted = cores > 1 ? std::min(cores - 1, kMostHelpers) : 0;
  while (c.helpers < wanted) {
    try {
      std::thread(helper_loop).detach();
    } catch (const std::system_error&) {
      break;  // the host gives no more threads: the ones there do the parts
    }
    ++c.helpers;
  }
}

}  // namespace

void run_parts(size_t count, void (*part)(void* context, size_t i), void* context) {
  if (count == 0) return;
  Crew& c = crew();
  std::unique_lock<std::mutex> held(c.lock);
  if (!c.started) start_helpers(c);
  if (c.helpers == 0 || count == 1) {
    held.unlock();
    for (size_t i = 0; i < count; ++i) part(context, i);
    return;
  }
  c.part = part;
  c.context = context;
  c.count = count;
  c.next = 0;
  c.finished = 0;
  ++c.call;
  c.work_ready.notify_all();
  take_parts(c, held);
  c.work_done.wait(held, [&] { return c.finished == c.count; });
}

}  // namespace weft
