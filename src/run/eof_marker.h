// The end-of-file marker check: a final byte 26 in the input becomes a blank.
#pragma once

namespace weft {

// Reads the input's last byte; only when it is 26 opens the input for
// writing, reports the marker and blanks it.  Failures end the run.
void check_eof_marker();

}  // namespace weft
