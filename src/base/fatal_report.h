// Console fatal reports, the last error number and the error texts.
#pragma once

#include <cstdint>
#include <string>

#include "base/text.h"
#include "platform/dos_error.h"

namespace weft {

// The run-wide last error number; changed by io_failed and delete_file.
extern int16_t last_error;

// Takes the result of the file operation just made: stores it in last_error
// and returns true when it is not 0.
bool io_failed(DosError result);

// What the plain-words line on standard error says after a report: the file
// the report names (a DOS name, as the report shows it) and the cause in
// words where the caller knows it; without them, what the host shows of the
// file and last_error tell the cause.
struct PlainCause {
  std::string file;
  std::string words;
  DosError error = kDosOk;  // the error behind it, where last_error does not hold it
};

// Writes the message segment by segment (split at ";", placeholders "#" and
// "$" expanded), then the plain-words line of `cause` on standard error, and
// ends the run with the exit code.  Without a cause the line repeats the
// report.
[[noreturn]] void FatalReport(const Text& message, uint16_t exit_code);
[[noreturn]] void FatalReport(const Text& message, uint16_t exit_code, const PlainCause& cause);

// Writes on standard error what a failure with `error` about `cause` means
// on the host: "<host path>: <cause>", and the option or drive variable that
// put the file there.
void say_failure(const PlainCause& cause, DosError error);

// Replaces the first "#" by "Error #<last_error>", then the first "$" by
// ErrorText(last_error); cut to 255.
Text expand_report_line(const Text& segment);

// The program's text for an error number (at most 64 characters).
Text ErrorText(int16_t number);

// Ends the run for a failed file or console operation that the program does
// not test itself: writes a short report naming the operation, the file and
// the error number, and ends with the error number as exit code.
[[noreturn]] void fail_operation(DosError error, const std::string& operation,
                                 const std::string& file);

}  // namespace weft
