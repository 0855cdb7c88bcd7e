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

// Writes the message segment by segment (split at ";", placeholders "#" and
// "$" expanded) and ends the run with the exit code.
[[noreturn]] void FatalReport(const Text& message, uint16_t exit_code);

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
