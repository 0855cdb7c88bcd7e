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
  DosError error = kDosOk;
  size_t done = 0;  // runs, from the first, copied whole
};

// One gathering, made in steps so that the copies of its windows, which the
// helper threads make, can go on while the program does other work.
struct Gathering {
  FileHandle in = kNoHandle;
  std::vector<GatherRun>* runs = nullptr;
  std::vector<uint64_t> order;  // the gathered runs' indexes in input order
  std::vector<DosPiece> pieces;  // their bytes, in the same order
  std::vector<GatherWindow> windows;
  size_t mapped = 0;  // windows mapped and handed to the helpers
  DosError map_failed = kDosOk;
  bool stopped = false;  // a window failed or came up short: none after it is mapped
};

// Copies the bytes of every run with a slot to staging + slot, out of windows
// of the input: a window takes in the first run not yet copied, whole, and the
// runs after it in input order while it spans at most window_size bytes.
// Every gathered run must lie within the input's measured size.  A window
// that fails, or comes up short of a run, stops the gathering: each run not
// copied by then gets its error (kDiskReadError for the short window).  The
// runs keep their order.
void gather_runs(FileHandle in, std::vector<GatherRun>& runs, uint8_t* staging, size_t window_size);

// gather_runs in steps: gather_begin plans the windows and maps none; each
// gather_step maps a few more and hands their copies to the helper threads,
// false once none is left to map; gather_end maps the rest, waits for every
// part handed out (this gathering's and any other's) and gives each run not
// copied its error.  `runs` and the staging area must stay until then.
void gather_begin(Gathering& g, FileHandle in, std::vector<GatherRun>& runs, uint8_t* staging,
                  size_t window_size);
bool gather_step(Gathering& g);
void gather_end(Gathering& g);

}  // namespace weft
