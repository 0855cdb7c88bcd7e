// A pause for tests: the run stops at a named step and waits there, so that a
// test can see what the run has left at that moment, or kill it there.
//
// Only a test build reads the two variables (CMake defines WEFT_TEST_HOOKS
// for the platform when it builds the tests); in any other build pause_at
// does nothing.  When WEFT_PAUSE_AT names the step, the run opens the named
// pipe (FIFO) that WEFT_PAUSE_FIFO names for reading, which waits until the
// test opens it for writing, and then waits until the test writes a byte or
// closes it.  The pause writes and flushes nothing: what a run killed there
// has left is what the run itself had written.
//
// A run stops at the first time it reaches its step only.
//
// The steps, one in each phase, in run order:
//   startup     start-up, after the file report, before the work files are
//               held and opened
//   messages    message table, every message appended, before the index
//   duplicates  duplicate removal, the duplicates marked, before any pack
//   threads     thread builder, after its title line
//   subjects    subject start table, after its title line
//   lists       lists (in lists mode), after the "writing lists" line
//   output      threaded output, after its title line
//   cleanup     clean-up, the tables closed, before the input is let go and
//               any work file is deleted
//   erased      clean-up, the first work file deleted
//   number      the output's free number found, before it is taken
//   temporary   a temporary made, before it is held
//   rename      the output closed, before it is renamed into place
#pragma once

namespace weft {

// The variable that names the step to pause at.
inline constexpr const char* kPauseStepVariable = "WEFT_PAUSE_AT";
// The variable that names the host path of the FIFO the pause waits on.
inline constexpr const char* kPauseFifoVariable = "WEFT_PAUSE_FIFO";
// The variable that arms a fault of the host door when a step is reached:
// "<step> <call> <nth> <error>", the nth call of that kind from the step on
// (platform/host_door.h's names: open, write, close, ...) failing with the
// DOS error number, or for a close with "eio" the host's EIO.
inline constexpr const char* kFaultVariable = "WEFT_FAULT_AT";

// Pauses the run here when this is the step WEFT_PAUSE_AT names (see above);
// returns at once otherwise, and always in a build without the tests.
void pause_at(const char* step);

}  // namespace weft
