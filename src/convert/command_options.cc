/*
 * Turns a converter's parameters into stored option values and one capture name.
 * read_command_options walks the parameters once, left to right, and offers each one that is
 * neither an operand nor a built-in option to take_value, which tries it against one table entry
 * at a time. Values go into the caller's strings through the table's pointers. Errors pass through
 * usage_error to converter_fail and end the run, so a caller that gets control back has exactly
 * one operand.
 */
#include "convert/command_options.h"

#include "convert/converter.h"
#include "platform/host_files.h"
#include "platform/process.h"

namespace weft {
namespace {

// The value of `option` if parameter i gives it, taking the next parameter
// for "-o V" and "--output V"; false when parameter i is another option.
bool take_value(const ValuedOption& option, const std::vector<std::string>& params, size_t* i,
                std::string* value) {
  const std::string& p = params[*i];
  const std::string long_eq = std::string(option.long_name) + "=";
  if ((option.short_name && p == option.short_name) || p == option.long_name) {
    // The next parameter is taken whatever it looks like: "-o --help" stores "--help" and prints
    // no usage.
    if (*i + 1 >= params.size()) usage_error(p + " needs a value");
    *value = params[++*i];
  } else if (p.rfind(long_eq, 0) == 0) {
    *value = p.substr(long_eq.size());
  } else if (option.short_name && p.rfind(option.short_name, 0) == 0) {
    *value = p.substr(2);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void usage_error(const std::string& text) {
  converter_fail(text + " (" + converter_program() + " --help tells the usage)", kExitUsage);
}

std::string read_command_options(const std::vector<std::string>& params,
                                 std::span<const ValuedOption> options, const char* usage,
                                 const char* version) {
  std::vector<std::string> operands;
  bool options_end = false;
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string& p = params[i];
    if (options_end || p.empty() || p[0] != '-' || p == "-") {
      operands.push_back(p);
      continue;
    }
    if (p == "--") {
      options_end = true;
      continue;
    }
    if (p == "-h" || p == "--help") {
      host_stdout_write(usage);
      end_run(0);
    }
    if (p == "--version") {
      host_stdout_write(std::string(version) + "\n");
      end_run(0);
    }
    bool known = false;
    for (const ValuedOption& option : options) {
      std::string value;
      if (!take_value(option, params, &i, &value)) continue;
      // Both "--output=" and "-o" before an empty parameter arrive here with an empty value.
      if (value.empty() && !option.may_be_empty) {
        usage_error(std::string(option.long_name) + " needs a value");
      }
      *option.value = value;
      if (option.given != nullptr) *option.given = true;
      known = true;
      break;
    }
    if (!known) usage_error("unknown option " + p);
  }
  // Operands are counted only after the loop, so options may also follow the capture.
  if (operands.empty()) usage_error("no capture named");
  if (operands.size() > 1) {
    usage_error("one capture at a time, not " + std::to_string(operands.size()));
  }
  return operands[0];
}

}  // namespace weft
