// The file services' own table of open handles and the door every read
// enters, shared by the platform's file sources (dos_file.cc and
// dos_window.cc); nothing outside src/platform includes it.
#pragma once

#include <cstddef>

#include "platform/dos_file.h"

namespace weft {

// True when the file services opened `handle` and have not closed it.
bool dos_handle_open(FileHandle handle);
// Enters a read of up to *n bytes on the handle: the fault armed for it, if
// any, fails it or cuts *n; a handle not open for reading is refused.
DosError dos_enter_read(FileHandle handle, size_t* n);
// Clears the faults armed for the mapped windows (dos_refuse_next_map).
void dos_reset_window_faults();

}  // namespace weft
