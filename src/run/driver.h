// The driver: the run sequence of start-up, processing and clean-up.
#pragma once

#include "engine/phases.h"

namespace weft {

// The whole run: start-up, processing, clean-up.  Returns normally after a
// completed run; any other end goes through end_run.
void run_weft();

// Puts every run-wide instance of WEFT back to its state at process start:
// the run state, last_error and the meter, the record buffers and field
// list, the section being threaded, the scanner, the table areas, the
// platform's armed faults and the input's name family.  What the process
// was given (its parameters, console, drives) stays.
void reset_run();

// The processing phases in run order, the one list of them: the threading
// phases, then the lists and the output.
extern const Phase kPhases[6];

// Runs the processing phases of kPhases in order; `before`, when given, is
// called ahead of each phase that runs (tests arm faults there).
void run_process(void (*before)(const Phase& phase) = nullptr);

}  // namespace weft
