// What a run says on standard error at its end: one closing line after a
// completed run, or what an interrupted one left behind.
#pragma once

namespace weft {

// Takes the run's totals (messages, threads, subjects) from the work tables
// once the processing phases are done.
void note_run_totals();

// Says how the run ended: after a completed run (exit code 0) the totals
// and the real host paths of the products; after an interrupt, the signal
// and what is left under final names.  Says nothing after a failure, whose
// report has its own line.
void say_run_end(int exit_code);

// Forgets the totals, for the next run in one process.
void forget_run_totals();

}  // namespace weft
