// The door to the host: every file call of the platform layer passes here
// first, so that a test can count the calls of each kind, make the Nth one
// fail with a chosen DOS error or come up short, or end the process there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos_error.h"

namespace weft {

// The kinds of host call the file services make.
enum class HostCall {
  kOpen,    // open of an existing file
  kCreate,  // create, exclusive create
  kRead,    // read, positioned read, mapping of a window
  kWrite,   // write, positioned write
  kSeek,
  kTruncate,
  kClose,
  kErase,
  kLookUp,  // directory look-up of one entry, size of an open file
  kList,    // listing of a whole directory
  kRename,
  kLock,
};
inline constexpr int kHostCallKinds = 12;

// The kind's name for test traces ("open", "write", ...).
const char* host_call_name(HostCall kind);

// What host_call_enter tells the caller to do instead of its plain work.
struct HostFault {
  DosError error = kDosOk;   // fail with this error (kDosOk: no error)
  bool short_count = false;  // read or write at most `keep` bytes
  size_t keep = 0;
  int host_errno = 0;  // a close made on the host fails with this errno
};

// Counts one call of `kind` and returns the fault armed for it.  Ends the
// run (end_run) at any call but a close when an interrupt is pending, and
// the process with _exit when the armed exit call is reached.  Used by the
// platform's file services only.
HostFault host_call_enter(HostCall kind);

// Test hooks.  The nth call of `kind` from now (1 = the next) fails with
// `error` without touching the host (a close still releases its handle).
void dos_fail_call(HostCall kind, int64_t nth, DosError error);
// The nth close from now is made on the host and then fails as if the host
// had said `host_errno`, which the file services take as they take the
// host's own.
void dos_fail_close_on_host(int64_t nth, int host_errno);
// The nth read or write from now stores or reads at most `keep` bytes.
void dos_short_call(HostCall kind, int64_t nth, size_t keep);
// The nth host call of any kind from now ends the process at once with
// _exit(code), as a kill would: no exit step runs and nothing is flushed.
void dos_exit_at_call(int64_t nth, int code);
// Once the nth call of `kind` from now has been made, the next host call of
// any kind ends the process with _exit(code): a kill just after that call.
void dos_exit_after_call(HostCall kind, int64_t nth, int code);
// Calls of `kind` since the last dos_reset_call_counts.
int64_t dos_call_count(HostCall kind);
// Calls of every kind since the last dos_reset_call_counts.
int64_t dos_total_call_count();
void dos_reset_call_counts();
// Disarms every hook of this module.
void dos_reset_door();

}  // namespace weft
