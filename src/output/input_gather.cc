/*
 * Sorts indexes of the runs by input offset, then copies the runs batch by batch, mapping one
 * window for each batch. The position k in that order parts copied runs from pending ones, and a
 * failure marks those from k on.
 */
#include "output/input_gather.h"

#include <algorithm>
#include <bit>

namespace weft {
namespace {

// The indexes of the gathered runs in input order, ties in their own order:
// each sort key holds a run's offset above its index.
std::vector<uint64_t> input_order(const std::vector<GatherRun>& runs) {
  // Enough bits for every index: with 5 runs it is 3, so offset 100 at index 2 packs to 802, and
  // masking with 7 gives back 2.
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

}  // namespace

void gather_runs(FileHandle in, std::vector<GatherRun>& runs, uint8_t* staging,
                 size_t window_size) {
  const std::vector<uint64_t> order = input_order(runs);
  const int64_t span = int64_t(window_size);
  std::vector<DosPiece> pieces;
  DosError failed = kDosOk;
  size_t k = 0;  // runs order[0, k) are copied
  while (k < order.size()) {
    const GatherRun& first = runs[order[k]];
    int64_t end = first.offset + first.count;
    pieces.clear();
    // Taken without a span check, so a run longer than span still gets a window.
    pieces.push_back({first.offset, size_t(first.count), staging + first.slot});
    for (size_t q = k + 1; q < order.size(); ++q) {
      const GatherRun& next = runs[order[q]];
      if (next.offset + next.count - first.offset > span) break;
      // A run nested in an earlier one ends sooner, so end must not move back.
      end = std::max(end, next.offset + next.count);
      pieces.push_back({next.offset, size_t(next.count), staging + next.slot});
    }
    DosWindow window;
    failed = dos_map_window(in, first.offset, size_t(end - first.offset), &window);
    size_t done = 0;
    if (failed == kDosOk) failed = dos_copy_window(window, pieces, &done);
    dos_unmap_window(&window);
    // Advances before the failure check, so runs copied ahead of a failure get no error.
    k += done;
    if (failed != kDosOk) break;
  }
  for (; k < order.size(); ++k) runs[order[k]].error = failed;
}

}  // namespace weft
