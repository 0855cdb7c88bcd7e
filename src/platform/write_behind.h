// Writes made behind the program's back: a thread of their own makes them,
// in the order they were handed over, while the thread that handed them
// over goes on.  Each is entered at the host door as it is handed over, so
// that the door sees the calls in the program's order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos_error.h"
#include "platform/dos_file.h"
#include "platform/writable_file.h"

namespace weft {


// Hands over a write of n bytes at buffer to offset of handle, as
// dos_write_at would make it; *ticket names it for write_behind_wait.  The
// bytes must stay, and the handle open, until a wait covers the ticket.
// Returns a failed outcome when the door refuses the write or an earlier
// write has failed (that one's outcome, once every earlier write is made);
// after a failure no write is made until write_behind_finish.
WriteOutcome write_behind(FileHandle handle, int64_t offset, const void* buffer, size_t n,
                          uint64_t* ticket);

// Waits until the write named by `ticket` and every earlier one are made;
// returns the first failed outcome among them, if any.
WriteOutcome write_behind_wait(uint64_t ticket);

// Waits until every write handed over is made or passed over, and returns
// the first failed outcome; the next write starts afresh.
WriteOutcome write_behind_finish();

// Finishes the writes behind however the scope that handed them over ends,
// before their bytes go and their files are closed.
struct WritesFinishedOnExit {
  ~WritesFinishedOnExit() { (void)write_behind_finish(); }
};

}  // namespace weft
