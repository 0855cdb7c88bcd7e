// Start-up: banner, usage text, input file, options, descriptors.
#pragma once

#include "base/text.h"

namespace weft {

// The start-up phase (steps 1 to 19).  Ends the run with code 0 after the
// usage text, or 1 when the input is missing.
void run_setup();

// The value after "KEY=" in the options text, cut before its first blank.
Text path_value(const Text& options, const Text& keyword);

}  // namespace weft
