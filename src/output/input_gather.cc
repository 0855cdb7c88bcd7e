#include "output/input_gather.h"

#include <algorithm>
#include <bit>
#include <span>
#include <utility>

#include "platform/helper_threads.h"

namespace weft {
namespace {

// Windows mapped in one step.  A window's bytes are resident only while its
// copy runs, so the gathering adds a few windows to the process.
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

// Copies window i of the gathering and unmaps it: a part for the helpers.
void copy_part(void* context, size_t i) {
  Gathering& g = *static_cast<Gathering*>(context);
  GatherWindow& w = g.windows[i];
  w.error = dos_copy_window(w.window, std::span(g.pieces.data() + w.first, w.end - w.first),
                            &w.done);
  dos_unmap_window(&w.window);
}

}  // namespace

void gather_begin(Gathering& g, FileHandle in, std::vector<GatherRun>& runs, uint8_t* staging,
                  size_t window_size) {
  g = Gathering{};
  g.in = in;
  g.runs = &runs;
  g.order = input_order(runs);
  g.pieces.reserve(g.order.size());
  for (uint64_t i : g.order) {
    const GatherRun& run = runs[i];
    g.pieces.push_back({run.offset, size_t(run.count), staging + run.slot});
  }
  g.windows = plan_windows(g.pieces, int64_t(window_size));
}

bool gather_step(Gathering& g) {
  if (g.stopped || g.mapped == g.windows.size()) return false;
  // A window that fails, or comes up short of its pieces, is the last one
  // mapped: no window after it is.
  const size_t b = g.mapped;
  size_t e = std::min(b + kBatchWindows, g.windows.size());
  for (size_t j = b; j < e; ++j) {
    GatherWindow& w = g.windows[j];
    const int64_t from = g.pieces[w.first].offset;
    g.map_failed = dos_map_window(g.in, from, size_t(w.to - from), &w.window);
    if (g.map_failed != kDosOk) {
      dos_unmap_window(&w.window);
      g.stopped = true;
      e = j;
      break;
    }
    if (w.window.size < size_t(w.to - from)) {
      g.stopped = true;
      e = j + 1;
      break;
    }
  }
  g.mapped = e;
  // Copying out of a mapping is mostly the host bringing in its pages,
  // which several threads do at once; mapping stays here, since it is a
  // read through the host door.
  hand_out_parts(b, e - b, copy_part, &g);
  return !g.stopped && g.mapped < g.windows.size();
}

void gather_end(Gathering& g) {
  while (gather_step(g)) {
  }
  wait_for_parts();
  // The outcome is what copying the windows one after another gives: the
  // first window that fails stops the gathering there.
  DosError failed = kDosOk;
  size_t k = 0;  // pieces [0, k) are copied
  for (size_t j = 0; j < g.mapped && failed == kDosOk; ++j) {
    k += g.windows[j].done;
    failed = g.windows[j].error;
  }
  if (failed == kDosOk) failed = g.map_failed;
  for (; k < g.order.size(); ++k) (*g.runs)[g.order[k]].error = failed;
}

void gather_runs(FileHandle in, std::vector<GatherRun>& runs, uint8_t* staging,
                 size_t window_size) {
  Gathering g;
  gather_begin(g, in, runs, staging, window_size);
  gather_end(g);
}

}  // namespace weft
