// Gathering scattered runs of input bytes into a staging area: the runs are
// copied in input order out of windows of the input mapped one at a time,
// instead of one read each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_file.h"

namespace weft {

// One run of input bytes and its place in the staging area.
struct GatherRun {
  int64_t offset = 0;       // in the input
  int64_t count = 0;        // bytes
  int32_t slot = -1;        // where the bytes go in the staging area; -1: not gathered
  DosError error = kDosOk;  // the read that failed to bring (all of) them
};

// A window of the input and the runs, [first, end) in input order, it holds.
struct GatherWindow {
  size_t first = 0;
  size_t end = 0;
  int64_t to = 0;  // offset just past the last byte any of its runs needs
  DosWindow window;
  size_t done = 0;  // runs, from the first, copied whole
};

// Copies the bytes of every run with a slot to staging + slot, out of windows
// of the input: a window takes in the first run not yet copied, whole, and the
// runs after it in input order while it spans at most window_size bytes.
// Every gathered run must lie within the input's measured size.  A window
// that fails, or comes up short of a run, stops the gathering: each run not
// copied by then gets its error (kDiskReadError for the short window).  The
// runs keep their order.
void gather_runs(FileHandle in, std::vector<GatherRun>& runs, uint8_t* staging, size_t window_size);

}  // namespace weft
