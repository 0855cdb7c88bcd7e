#include "output/input_gather.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace weft {
namespace {

// Windows mapped at once: each batch of them is copied by the crew, then the
// next batch is mapped.  The bytes they bring in are held only until their
// copy ends, so a batch bounds what the gathering adds to the process.
constexpr size_t kBatchWindows = 8;
constexpr unsigned kMostHelpers = 3;

// The indexes of the gathered runs in input order, ties in their own order:
// each sort key holds a run's offset above its index.
std::vector<uint64_t> input_order(const std::vector<GatherRun>& runs) {
  const int index_bits = std::bit_width(runs.size());
  std::vector<uint64_t> keys;
  keys.reserve(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].slot >= 0) keys.push_back(uint64_t(runs[i].offset) << index_bits | i);
  }
  std::sort(keys.begin(), keys.end());
  for (uint64_t& key : keys) key &= (uint64_t(1) << index_bits) - 1;
  return keys;
}

// A window of the input and the pieces, [first, end) in input order, it holds.
struct GatherWindow {
  size_t first = 0;
  size_t end = 0;
  int64_t to = 0;  // offset just past the last byte any of its pieces needs
  DosWindow window;
  DosError error = kDosOk;
  size_t done = 0;  // pieces, from the first, copied whole
};

// Splits the pieces into windows: a window takes in the first piece not yet
// in one, whole, and the pieces after it while it spans at most `span` bytes.
std::vector<GatherWindow> plan_windows(const std::vector<DosPiece>& pieces, int64_t span) {
  std::vector<GatherWindow> windows;
  size_t k = 0;
  while (k < pieces.size()) {
    GatherWindow w;
    w.first = k;
    const int64_t from = pieces[k].offset;
    w.to = from + int64_t(pieces[k].count);
    for (++k; k < pieces.size(); ++k) {
      const int64_t past = pieces[k].offset + int64_t(pieces[k].count);
      if (past - from > span) break;
      w.to = std::max(w.to, past);
    }
    w.end = k;
    windows.push_back(std::move(w));
  }
  return windows;
}

// Threads that copy the windows of a batch beside the calling one.  Copying
// out of a mapping is mostly the host bringing in its pages, which several
// threads do at once; mapping stays on the calling thread, since it is a read
// through the host door.
struct CopyCrew {
  std::mutex lock;
  std::condition_variable work_ready;
  std::condition_variable work_done;
  GatherWindow* batch = nullptr;
  const DosPiece* pieces = nullptr;
  size_t count = 0;
  size_t next = 0;      // the next window of the batch to take
  size_t finished = 0;  // windows of the batch copied
  uint64_t generation = 0;
  bool stopping = false;
  std::vector<std::thread> helpers;
};

void copy_one(GatherWindow& w, const DosPiece* pieces) {
  w.error = dos_copy_window(w.window, std::span(pieces + w.first, w.end - w.first), &w.done);
  dos_unmap_window(&w.window);
}

// Takes windows of the current batch until none is left; the lock is held on
// entry and on return.
void take_windows(CopyCrew& crew, std::unique_lock<std::mutex>& held) {
  while (crew.next < crew.count) {
    GatherWindow& w = crew.batch[crew.next++];
    held.unlock();
    copy_one(w, crew.pieces);
    held.lock();
    if (++crew.finished == crew.count) crew.work_done.notify_all();
  }
}

void helper_loop(CopyCrew& crew) {
  std::unique_lock<std::mutex> held(crew.lock);
  uint64_t seen = 0;
  for (;;) {
    crew.work_ready.wait(held, [&] { return crew.stopping || crew.generation != seen; });
    if (crew.stopping) return;
    seen = crew.generation;
    take_windows(crew, held);
  }
}

unsigned helper_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? std::min(cores - 1, kMostHelpers) : 0;
}

void start_crew(CopyCrew& crew, size_t windows) {
  const size_t wanted = std::min<size_t>(helper_count(), windows > 1 ? windows - 1 : 0);
  for (size_t i = 0; i < wanted; ++i) {
    try {
      crew.helpers.emplace_back(helper_loop, std::ref(crew));
    } catch (const std::system_error&) {
      break;  // the host gives no more threads: the ones there copy the rest
    }
  }
}

void stop_crew(CopyCrew& crew) {
  {
    std::lock_guard<std::mutex> held(crew.lock);
    crew.stopping = true;
  }
  crew.work_ready.notify_all();
  for (std::thread& t : crew.helpers) t.join();
}

// Copies the batch's windows on the crew and this thread, returning when all
// are copied and unmapped.
void copy_batch(CopyCrew& crew, GatherWindow* batch, size_t count, const DosPiece* pieces) {
  if (crew.helpers.empty()) {
    for (size_t i = 0; i < count; ++i) copy_one(batch[i], pieces);
    return;
  }
  std::unique_lock<std::mutex> held(crew.lock);
  crew.batch = batch;
  crew.pieces = pieces;
  crew.count = count;
  crew.next = 0;
  crew.finished = 0;
  ++crew.generation;
  crew.work_ready.notify_all();
  take_windows(crew, held);
  crew.work_done.wait(held, [&] { return crew.finished == crew.count; });
}

}  // namespace

void gather_runs(FileHandle in, std::vector<GatherRun>& runs, uint8_t* staging,
                 size_t window_size) {
  const std::vector<uint64_t> order = input_order(runs);
  std::vector<DosPiece> pieces;
  pieces.reserve(order.size());
  for (uint64_t i : order) {
    const GatherRun& run = runs[i];
    pieces.push_back({run.offset, size_t(run.count), staging + run.slot});
  }
  std::vector<GatherWindow> windows = plan_windows(pieces, int64_t(window_size));
  CopyCrew crew;
  start_crew(crew, windows.size());
  DosError failed = kDosOk;
  size_t k = 0;  // pieces [0, k) are copied
  for (size_t b = 0; b < windows.size() && failed == kDosOk; b += kBatchWindows) {
    size_t e = std::min(b + kBatchWindows, windows.size());
    // A window that fails, or comes up short of its pieces, is the last
    // one mapped: no window after it is.
    DosError map_failed = kDosOk;
    for (size_t j = b; j < e; ++j) {
      GatherWindow& w = windows[j];
      const int64_t from = pieces[w.first].offset;
      map_failed = dos_map_window(in, from, size_t(w.to - from), &w.window);
      if (map_failed != kDosOk) {
        dos_unmap_window(&w.window);
        e = j;
        break;
      }
      if (w.window.size < size_t(w.to - from)) {
        e = j + 1;
        break;
      }
    }
    copy_batch(crew, windows.data() + b, e - b, pieces.data());
    // The outcome is what copying the windows one after another gives: the
    // first window that fails stops the gathering there.
    for (size_t j = b; j < e && failed == kDosOk; ++j) {
      k += windows[j].done;
      failed = windows[j].error;
    }
    if (failed == kDosOk) failed = map_failed;
  }
  stop_crew(crew);
  for (; k < order.size(); ++k) runs[order[k]].error = failed;
}

}  // namespace weft
