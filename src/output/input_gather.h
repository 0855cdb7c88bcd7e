// Gathering scattered runs of input bytes into a staging area: the runs are
// read in input order, several at a time, instead of one read each.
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
  int64_t slot = -1;        // where the bytes go in the staging area; -1: not gathered
  DosError error = kDosOk;  // the read that failed to bring (all of) them
};

// Reads the bytes of every run with a slot into staging + slot, through reads
// of at most chunk_size bytes into `chunk`; a read takes in the following runs
// that start within a short gap.  Every gathered run must lie within
// [0, in_size).  A read that fails, or comes up short of in_size, stops the
// reading: each run not filled by then gets its error (kDiskReadError for the
// short read).  The runs keep their order.
void gather_runs(FileHandle in, int64_t in_size, std::vector<GatherRun>& runs, uint8_t* staging,
                 uint8_t* chunk, size_t chunk_size);

}  // namespace weft
