// Helpers of the output tests: captures built from messages, and runs of the
// real binary in a scratch directory seen as drive D:.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace weft::test {

inline constexpr const char* kCrLf = "\r\n";

// One captured message with the usual date, sender and recipient; with
// `size` > 0 padded to exactly that many bytes.
inline std::string message(const std::string& head, const std::string& subject,
                           const std::string& body = "Body text.", size_t size = 0) {
  return message_text({.head = head, .subject = subject, .body = body, .size = size});
}

// The dummy pass header written at the fixed test moment.
inline std::string dummy_header() {
  return crlf({"#: 0 S0/Forum Header Announcement", "    07-Mar-93  09:05:02", "Sb: Pass 1 Header",
               "Fm: WEFT 1.0 - Tarno Message Threader", "To: The Esteemed Tarno User!", "",
               "Thanks for using WEFT!", "The WEFT developers [00000,000]", ""});
}

// Splits a capture into its messages: each begins with "#: " at a line start.
inline std::vector<std::string> split_messages(const std::string& capture) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < capture.size(); ++i) {
    bool line_start = i == 0 || capture[i - 1] == '\n';
    if (line_start && capture.compare(i, 3, "#: ") == 0) starts.push_back(i);
  }
  std::vector<std::string> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : capture.size();
    out.push_back(capture.substr(starts[k], end - starts[k]));
  }
  return out;
}

// A scratch directory mapped as drive D: and the working directory of runs.
struct DriveD {
  ScratchDir dir;

  void put(const std::string& name, const std::string& bytes) { write_file(dir.file(name), bytes); }
  std::string get(const std::string& name) const { return read_file(dir.file(name)); }
  RunResult run(const std::vector<std::string>& args) const { return run_weft_on_d(dir, args); }
};

}  // namespace weft::test
