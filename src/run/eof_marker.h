// The end-of-file marker check: a final byte 26 in the input becomes a blank.
#pragma once

namespace weft {

void check_eof_marker();

}  // namespace weft
