// What the converters share: the run of a program that reads a capture,
// threads it as weft does and writes something else of it.
//
// A converter never writes the capture: it is opened read only, and a final
// Ctrl-Z is taken as its end.  The work tables go in a private temporary
// directory of the converter's own, removed at any end of the run, so the
// user's work files and products are never touched.  The console goes to a
// null sink; a failure is one line "<program>: ..." on standard error and a
// non-zero exit code.
#pragma once

#include <cstdint>
#include <string>

namespace weft {

// The converters' exit codes beside 0; a failure inside the threading
// phases ends with that phase's own code.
inline constexpr int kExitCapture = 1;  // the capture: missing, unreadable, too large, none
inline constexpr int kExitUsage = 2;    // the command line, an unknown charset
inline constexpr int kExitOutput = 3;   // the product: not writable, not ours, disk full

// The capture once it is open.
struct Capture {
  std::string host_path;  // the host file, absolute
  std::string base;       // its host name without the last extension
  int64_t size = 0;       // the bytes taken, a final Ctrl-Z left out
};

// Runs `body` as the converter `program`: prepares the platform, sends the
// console to its null sink, catches every end of the run and returns the
// exit code.  A failure the body did not report itself is told on standard
// error from the console's last report.
int converter_main(const char* program, int argc, char** argv, void (*body)());

// The name converter_main was given.
const char* converter_program();

// Ends the run with "<program>: <text>" on standard error and `code`.
[[noreturn]] void converter_fail(const std::string& text, int code);

// Opens the capture `typed` as weft settles its input (as typed, or with
// ".mes" after it when it has no extension; a long host name is bound to
// its alias), makes the private work directory and runs the threading
// phases there.  Afterwards walk_messages walks the capture.  Each failure
// ends the run through converter_fail.
const Capture& open_capture(const std::string& typed);

// Closes the tables and lets go of the capture; the work directory goes
// at the end of the run.
void close_capture();

}  // namespace weft
