// Start-up guards: what start-up checks before it changes any file.
#pragma once

namespace weft {

// Ends the run with the fatal report ";<input> would be overwritten by
// <file>; rename the input" (exit code 1) when a work file, or in lists mode
// a list, is the input file itself.
void refuse_to_overwrite_input();

// Holds the run's work files for the whole run: an exclusive hold on the
// message table (made empty when missing), released by the host at any end
// of the process.  Ends the run with the fatal report ";<message table> is in
// use by another run" (exit code 1) when another run holds it.  When the
// file can be neither opened nor made, the run goes on without a hold: its
// table set-up fails and reports that.
void hold_work_files();

}  // namespace weft
