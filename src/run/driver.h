// The driver: the run sequence of start-up, processing and clean-up.
#pragma once

namespace weft {

// The whole run: start-up, processing, clean-up.  Returns normally after a
// completed run; any other end goes through end_run.
void run_weft();

// The processing phases in order.
void run_process();

}  // namespace weft
