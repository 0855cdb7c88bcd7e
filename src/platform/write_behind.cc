#include "platform/write_behind.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace weft {
namespace {

struct Job {
  DosEnteredWrite write;
  size_t wanted;
  uint64_t ticket;
};

// The writer thread and its queue.  Never destroyed: the thread still waits
// on it as the process ends.
struct Writer {
  std::mutex lock;
  std::condition_variable work_ready;
  std::condition_variable work_done;
  bool started = false;
  bool threaded = false;
  std::deque<Job> queue;
  uint64_t handed = 0;  // the last ticket handed over
  uint64_t made = 0;    // the last ticket made or passed over
  bool has_failure = false;
  uint64_t failure_ticket = 0;
  WriteOutcome failure;
};

Writer& writer() {
  static Writer* const the_writer = new Writer;
  return *the_writer;
}

// Makes one job's write unless an earlier one failed; the lock is held on
// entry and on return.
// Keeps the outcome as the first failure, unless there is one already; the
// lock is held.
void note_failure(Writer& w, uint64_t ticket, const WriteOutcome& outcome) {
  if (w.has_failure) return;
  w.has_failure = true;
  w.failure_ticket = ticket;
  w.failure = outcome;
}

void make(Writer& w, const Job& job, std::unique_lock<std::mutex>& held) {
  if (!w.has_failure) {
    held.unlock();
    WriteOutcome outcome{kDosOk, job.wanted, 0};
    outcome.error = dos_make_write(job.write, &outcome.put);
    held.lock();
    if (outcome.failed()) note_failure(w, job.ticket, outcome);
  }
  w.made = job.ticket;
  w.work_done.notify_all();
}

void writer_loop() {
  Writer& w = writer();
  std::unique_lock<std::mutex> held(w.lock);
  for (;;) {
    w.work_ready.wait(held, [&] { return !w.queue.empty(); });
    const Job job = w.queue.front();
    w.queue.pop_front();
    make(w, job, held);
  }
}

// Starts the writer thread at the first write, on a host with a processor to
// spare; elsewhere the writes are made as they are handed over.
void start(Writer& w) {
  w.started = true;
  if (std::thread::hardware_concurrency() < 2) return;
  try {
    std::thread(writer_loop).detach();
    w.threaded = true;
  } catch (const std::system_error&) {
  }
}

WriteOutcome failure_upto(const Writer& w, uint64_t ticket) {
  return w.has_failure && w.failure_ticket <= ticket ? w.failure : WriteOutcome{};
}

}  // namespace


WriteOutcome write_behind(FileHandle handle, int64_t offset, const void* buffer, size_t n,
                          uint64_t* ticket) {
  Writer& w = writer();
  std::unique_lock<std::mutex> held(w.lock);
  *ticket = w.handed;
  if (w.has_failure) return w.failure;
  if (!w.started) start(w);
  held.unlock();
  DosEnteredWrite entered;
  const DosError refused = dos_enter_write(handle, offset, buffer, n, &entered);
  held.lock();
  if (refused != kDosOk) {
    // As the write would have failed in its turn: after the earlier ones.
    w.work_done.wait(held, [&] { return w.made == w.handed; });
    note_failure(w, w.handed, WriteOutcome{refused, n, 0});
    return w.failure;
  }
  const Job job{entered, n, ++w.handed};
  *ticket = job.ticket;
  if (w.threaded) {
    w.queue.push_back(job);
    w.work_ready.notify_one();
  } else {
    make(w, job, held);
    if (w.has_failure) return w.failure;
  }
  return WriteOutcome{};
}

WriteOutcome write_behind_wait(uint64_t ticket) {
  Writer& w = writer();
  std::unique_lock<std::mutex> held(w.lock);
  w.work_done.wait(held, [&] { return w.made >= ticket; });
  return failure_upto(w, ticket);
}

WriteOutcome write_behind_finish() {
  Writer& w = writer();
  std::unique_lock<std::mutex> held(w.lock);
  w.work_done.wait(held, [&] { return w.made == w.handed; });
  const WriteOutcome outcome = w.has_failure ? w.failure : WriteOutcome{};
  w.has_failure = false;
  return outcome;
}

}  // namespace weft
