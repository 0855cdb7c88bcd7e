#include "platform/helper_threads.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace weft {
namespace {

// Parts handed out, from the first index, that no thread has taken yet.
struct Handed {
  PartFunction part;
  void* context;
  size_t next;
  size_t end;
};

// The helpers and the parts they work on.  Never destroyed: the helpers
// still wait on it as the process ends.
struct Crew {
  std::mutex lock;
  std::condition_variable work_ready;
  std::condition_variable work_done;
  bool started = false;
  unsigned helpers = 0;
  std::deque<Handed> waiting;
  size_t unfinished = 0;  // parts handed out that have not returned
  std::exception_ptr failure;  // what the first part to throw threw
};

Crew& crew() {
  static Crew* const the_crew = new Crew;
  return *the_crew;
}

// Runs one part; what it threw, if it threw.
std::exception_ptr run_part(PartFunction part, void* context, size_t i) {
  try {
    part(context, i);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Takes waiting parts until none is left; the lock is held on entry and on
// return.
void take_parts(Crew& c, std::unique_lock<std::mutex>& held) {
  while (!c.waiting.empty()) {
    Handed& front = c.waiting.front();
    const PartFunction part = front.part;
    void* const context = front.context;
    const size_t i = front.next++;
    if (front.next == front.end) c.waiting.pop_front();
    held.unlock();
    const std::exception_ptr failed = run_part(part, context, i);
    held.lock();
    if (failed && !c.failure) c.failure = failed;
    if (--c.unfinished == 0) c.work_done.notify_all();
  }
}

void helper_loop() {
  Crew& c = crew();
  std::unique_lock<std::mutex> held(c.lock);
  for (;;) {
    c.work_ready.wait(held, [&] { return !c.waiting.empty(); });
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

// Does waiting parts here, then waits until every part has returned; the
// lock is held on entry and on return.
void finish_parts(Crew& c, std::unique_lock<std::mutex>& held) {
  take_parts(c, held);
  c.work_done.wait(held, [&] { return c.unfinished == 0; });
}

}  // namespace

void hand_out_parts(size_t first, size_t count, PartFunction part, void* context) {
  if (count == 0) return;
  Crew& c = crew();
  {
    std::lock_guard<std::mutex> held(c.lock);
    if (!c.started) start_helpers(c);
    if (c.helpers > 0) {
      c.waiting.push_back({part, context, first, first + count});
      c.unfinished += count;
      c.work_ready.notify_all();
      return;
    }
  }
  // No helpers: the parts run here, and a failure waits for the wait.
  std::exception_ptr failed;
  for (size_t i = first; i < first + count; ++i) {
    const std::exception_ptr thrown = run_part(part, context, i);
    if (!failed) failed = thrown;
  }
  if (failed) {
    std::lock_guard<std::mutex> held(c.lock);
    if (!c.failure) c.failure = failed;
  }
}

void wait_for_parts() {
  Crew& c = crew();
  std::unique_lock<std::mutex> held(c.lock);
  finish_parts(c, held);
  if (c.failure) {
    const std::exception_ptr failure = c.failure;
    c.failure = nullptr;
    held.unlock();
    std::rethrow_exception(failure);
  }
}

void wait_for_parts_dropping_failures() noexcept {
  Crew& c = crew();
  std::unique_lock<std::mutex> held(c.lock);
  finish_parts(c, held);
  c.failure = nullptr;
}

void run_parts(size_t count, PartFunction part, void* context) {
  hand_out_parts(0, count, part, context);
  wait_for_parts();
}

}  // namespace weft
