#include "output/input_gather.h"

#include <algorithm>
#include <bit>
#include <span>
#include <utility>


namespace weft {
namespace {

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
  // Each window is mapped, copied out and unmapped before the next, so that
  // only one window's pages are resident at a time.  The first window that
  // fails, or comes up short of its pieces, stops the gathering there.
  DosError failed = kDosOk;
  size_t k = 0;  // pieces [0, k) are copied
  for (GatherWindow& w : plan_windows(pieces, int64_t(window_size))) {
    const int64_t from = pieces[w.first].offset;
    failed = dos_map_window(in, from, size_t(w.to - from), &w.window);
    if (failed == kDosOk) {
      const bool short_window = w.window.size < size_t(w.to - from);
      failed = dos_copy_window(w.window, std::span(pieces.data() + w.first, w.end - w.first),
                               &w.done);
      k += w.done;
      if (failed == kDosOk && short_window) failed = kDiskReadError;
    }
    dos_unmap_window(&w.window);
    if (failed != kDosOk) break;
  }
  for (; k < order.size(); ++k) runs[order[k]].error = failed;
}

}  // namespace weft
