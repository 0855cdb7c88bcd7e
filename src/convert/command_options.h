// The command line of a converter: its valued options, -h/--help, --version,
// "--", and the one capture it names.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace weft {

// A valued option, given as "-o V", "-oV", "--output V" or "--output=V".
struct ValuedOption {
  const char* short_name;  // "-o", or null for none
  const char* long_name;   // "--output"
  std::string* value;      // where the value goes
  bool* given = nullptr;   // set when the option is given, unless null
  bool may_be_empty = true;
};

// Reads the parameters: -h or --help writes `usage`, --version writes
// `version` and a line end, each on standard output, and ends the run with
// 0; "--" ends the options; "-" and anything not beginning with "-" is an
// operand.  Returns the one operand, the capture.  An unknown option, an
// option without its value, an empty value where none may be, and no or a
// second capture each end the run with usage_error.
std::string read_command_options(const std::vector<std::string>& params,
                                 std::span<const ValuedOption> options, const char* usage,
                                 const char* version);

// Ends the run with `text` and a pointer to the program's --help on
// standard error, and the exit code for a bad command line.
[[noreturn]] void usage_error(const std::string& text);

}  // namespace weft
