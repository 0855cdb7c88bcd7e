#include "output/input_gather.h"

#include <algorithm>
#include <cstring>

namespace weft {
namespace {

// Bytes between two runs still read through rather than skipped by a new
// read: about what one more read costs.
constexpr int64_t kMergeGap = 16384;

}  // namespace

void gather_runs(FileHandle in, int64_t in_size, std::vector<GatherRun>& runs, uint8_t* staging,
                 uint8_t* chunk, size_t chunk_size) {
  std::vector<uint32_t> order;
  order.reserve(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].slot >= 0) order.push_back(uint32_t(i));
  }
  std::sort(order.begin(), order.end(), [&runs](uint32_t a, uint32_t b) {
    return runs[a].offset < runs[b].offset || (runs[a].offset == runs[b].offset && a < b);
  });
  const int64_t limit = int64_t(chunk_size);
  int64_t chunk_start = 0;
  int64_t chunk_end = 0;  // the bytes [chunk_start, chunk_end) are in the chunk
  DosError failed = kDosOk;
  for (size_t k = 0; k < order.size(); ++k) {
    GatherRun& run = runs[order[k]];
    int64_t pos = run.offset;
    int64_t left = run.count;
    uint8_t* to = staging + run.slot;
    while (left > 0) {
      if (pos < chunk_start || pos >= chunk_end) {
        if (failed != kDosOk) {
          run.error = failed;
          break;
        }
        int64_t end = pos + left;
        for (size_t q = k + 1; q < order.size(); ++q) {
          const GatherRun& next = runs[order[q]];
          if (next.offset > end + kMergeGap || next.offset + next.count - pos > limit) break;
          end = std::max(end, next.offset + next.count);
        }
        end = std::min(end, in_size);
        const size_t want = size_t(std::min(limit, end - pos));
        size_t got = 0;
        DosError err = dos_read_at(in, pos, chunk, want, &got);
        // Every run lies within the input's measured size: a short read
        // stopped before its end.
        if (err == kDosOk && (got < want || got == 0)) err = kDiskReadError;
        if (err != kDosOk) failed = err;
        chunk_start = pos;
        chunk_end = pos + int64_t(got);
        if (got == 0) {
          run.error = failed;
          break;
        }
      }
      const int64_t piece = std::min(left, chunk_end - pos);
      std::memcpy(to, chunk + (pos - chunk_start), size_t(piece));
      to += piece;
      pos += piece;
      left -= piece;
    }
  }
}

}  // namespace weft
