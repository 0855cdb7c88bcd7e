// A subject group of many threads, run through the binary: the output and
// the thread table hold every message once, in thread order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace weft::test {
namespace {

std::string numbered(int number, const std::string& subject) {
  return message_text({.head = std::to_string(number) + " S3/Hardware",
                       .subject = subject,
                       .body = "Body of " + std::to_string(number) + "."});
}

// Where each of `numbers` stands in `text` (as `prefix` + number + `suffix`),
// in the order met; a number met twice or not at all fails.
std::vector<int> order_in(const std::string& text, const std::vector<int>& numbers,
                          const std::string& prefix, const std::string& suffix) {
  std::vector<std::pair<size_t, int>> found;
  for (int n : numbers) {
    const std::string needle = prefix + std::to_string(n) + suffix;
    const size_t at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << n << " missing";
    if (at == std::string::npos) continue;
    EXPECT_EQ(text.find(needle, at + 1), std::string::npos) << n << " written twice";
    found.push_back({at, n});
  }
  std::sort(found.begin(), found.end());
  std::vector<int> order;
  for (const auto& [at, n] : found) order.push_back(n);
  return order;
}

// Eight threads share one subject, more than any look-ahead over a group
// holds; each thread is a start and two replies, captured out of order.
TEST(SubjectGroups, ManyThreadsOfOneSubjectAreEachWrittenOnce) {
  constexpr int kThreads = 8;
  std::string capture;
  std::vector<int> expected;  // the thread order: by thread start, each start then its replies
  for (int t = 0; t < kThreads; ++t) {
    const int start = 2000 + 10 * t;
    expected.insert(expected.end(), {start, start + 1, start + 2});
  }
  // The replies first, last thread first, then the thread starts.
  for (int t = kThreads - 1; t >= 0; --t) {
    const int start = 2000 + 10 * t;
    capture += numbered(start + 2, "#" + std::to_string(start) + "-Same topic");
    capture += numbered(start + 1, "#" + std::to_string(start) + "-Same topic");
  }
  for (int t = 0; t < kThreads; ++t) capture += numbered(2000 + 10 * t, "Same topic");
  // Another subject of the section before and after the group.
  capture = numbered(1000, "A first topic") + capture + numbered(3000, "Zebra topic");
  expected.insert(expected.begin(), 1000);
  expected.push_back(3000);

  ScratchDir d;
  write_file(d.file("group.mes"), capture);
  const RunResult r = run_weft_on_d(d, {"group", "lists"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(order_in(read_file(d.file("group.001")), expected, "\r\nBody of ", ".\r\n"), expected);
  // A thread table line begins with the message number right-justified in 8.
  EXPECT_EQ(order_in(read_file(d.file("group.tbl")), expected, "\r\n    ", " "), expected);
  EXPECT_NE(read_file(d.file("group.tbl")).find("\r\nSame topic                24\r\n"),
            std::string::npos)
      << read_file(d.file("group.tbl"));
}

}  // namespace
}  // namespace weft::test
