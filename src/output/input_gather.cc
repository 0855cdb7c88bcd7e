#include "output/input_gather.h"

#include <algorithm>
#include <bit>
#include <span>
#include <utility>

#include "platform/helper_threads.h"

namespace weft {
namespace {

// Windows mapped at once: each batch of them is copied on the helper
// threads, then the next batch is mapped.  A window's bytes are held only
// until its copy ends, so the gathering adds a few windows to the process.
constexpr size_t kBatchWindows = 8;

// Puts the keys in order, a digit of kDigitBits at a time from the least
// significant, up to the highest bit any key has.
constexpr int kDigitBits = 11;

void sort_keys(std::vector<uint64_t>& keys) {
  uint64_t all = 0;
  for (uint64_t key : keys) all |= key;
  std::vector<uint64_t> spare(keys.size());
  const int bits = int(std::bit_width(all));
  for (int shift = 0; shift < bits; shift += kDigitBits) {
    size_t start[size_t(1) << kDigitBits] = {};
    auto digit = [&](uint64_t key) { return size_t(key >> shift) & ((size_t(1) << kDigitBits) - 1); };
    for (uint64_t key : keys) ++start[digit(key)];
    size_t sum = 0;
    for (size_t& s : start) sum += std::exchange(s, sum);
    for (uint64_t key : keys) spare[start[digit(key)]++] = key;
    keys.swap(spare);
  }
}

// The indexes of the gathered runs in input order, ties in their own order:
// each sort key holds a run's offset above its index.
std::vector<uint64_t> input_order(const std::vector<GatherRun>& runs) {
  const int index_bits = std::bit_width(runs.size());
  std::vector<uint64_t> keys;
  keys.reserve(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].slot >= 0) keys.push_back(uint64_t(runs[i].offset) << index_bits | i);
  }
  sort_keys(keys);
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

void copy_one(GatherWindow& w, const DosPiece* pieces) {
  w.error = dos_copy_window(w.window, std::span(pieces + w.first, w.end - w.first), &w.done);
  dos_unmap_window(&w.window);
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
    // Copying out of a mapping is mostly the host bringing in its pages,
    // which several threads do at once; mapping stays here, since it is a
    // read through the host door.
    run_parts(e - b, [&](size_t i) { copy_one(windows[b + i], pieces.data()); });
    // The outcome is what copying the windows one after another gives: the
    // first window that fails stops the gathering there.
    for (size_t j = b; j < e && failed == kDosOk; ++j) {
      k += windows[j].done;
      failed = windows[j].error;
    }
    if (failed == kDosOk) failed = map_failed;
  }
  for (; k < order.size(); ++k) runs[order[k]].error = failed;
}

}  // namespace weft
