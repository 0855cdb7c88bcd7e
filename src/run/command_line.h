// Start-up: banner, usage text, input file, options, descriptors.
#pragma once

#include "base/text.h"

namespace weft {

// The start-up phase.  Ends the run with code 0 after the usage text (no
// parameters, or -h, --help or /? alone) or the banner (--version alone),
// or 1 when the input is missing.
void run_setup();

}  // namespace weft
