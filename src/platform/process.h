// The process: command line, the one way a run ends, exit steps, signals.
#pragma once

#include <string>
#include <vector>

namespace weft {

// Thrown by end_run and caught by the entry point (or a test), so that every
// end of a run takes one path.
struct RunEnd {
  int code;
};

// Ends the run with an exit code.  Never returns.
[[noreturn]] void end_run(int code);

// Prepares the process: fills closed standard descriptors 0 to 2 with the
// null device (so that no file WEFT opens gets one), ignores SIGPIPE and
// SIGXFSZ, reads the drives.
void platform_init(int argc, char** argv);
// True when standard output (descriptor 1) was closed when the process began.
bool standard_output_missing();
// The host's number of this process, which no other live process shares.
long process_number();
// Whether a process of that number lives now (this one included).
bool process_alive(long number);

// The parameters of the command line (parameter 1 first; the program name
// is not among them).
const std::vector<std::string>& command_params();
// For tests: replaces the parameters.
void set_command_params(std::vector<std::string> params);

// Interrupts.  SIGINT, SIGTERM and SIGHUP (unless the process was started
// with them ignored) only set a flag; the host door reads it at its next
// call and ends the run there with end_run, so that the exit steps clean up.
void catch_interrupts();
// The signal that asked the run to end, or 0.
int interrupt_signal();
// True once the door has ended the run for an interrupt.
bool interrupt_taken();
// Called by the host door: ends the run when an interrupt is pending and
// not yet taken.
void end_run_if_interrupted();
// Gives the signal back its default action and raises it again, so that
// the caller (a shell loop, say) sees the process ended by it.  Returns only
// when the signal does not end the process.
void raise_interrupt_again();
// For tests: forgets a pending or taken interrupt.
void forget_interrupt();

// Registers a step that runs at every end of the process, after the run has
// ended (normally or through end_run).  Steps run once, in registration order.
void at_run_end(void (*step)());
// Runs the registered steps; called by the entry point.  A step that itself
// ends the run changes the exit code to its own.  Returns the final code.
int run_end_steps(int code);

// Runs `body` as a whole run: catches RunEnd and exhausted memory (exit code
// 203, after a one-line report), runs the exit steps, flushes the console and
// returns the exit code.  Used by main and by in-process tests.
int run_guarded(void (*body)());

}  // namespace weft
