// The documents that ship with WEFT against the program itself: the manual
// holds the usage text the binary prints, the man page renders cleanly, and
// examples/ holds exactly what the binary writes for the sample capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace weft::test {
namespace {

std::vector<std::string> split_lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find(end, at);
    if (next == std::string::npos) next = text.size();
    lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return lines;
}

// CI sets CI=true; there a missing tool fails the test instead of skipping it.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and returns its exit status and everything it wrote
// to standard output and standard error.
int shell(const std::string& command, std::string* out) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char chunk[4096];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out->append(chunk, got);
  return pclose(pipe);
}

TEST(ManualTest, HoldsTheUsageTextTheBinaryPrints) {
  RunResult r = run_weft(ScratchDir().path(), {});
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> printed = split_lines(r.out, "\r\n");
  // An empty line and the banner come before the usage text.
  ASSERT_GT(printed.size(), 3u);
  ASSERT_EQ(printed[1], "WEFT 1.0 - Tarno Message Threader");
  const std::vector<std::string> usage(printed.begin() + 2, printed.end());

  const std::vector<std::string> manual = split_lines(source_file("WEFT.DOC"), "\n");
  for (const std::string& line : usage) {
    if (line.empty()) continue;
    EXPECT_NE(std::find(manual.begin(), manual.end(), line), manual.end())
        << "usage line missing from WEFT.DOC: \"" << line << "\"";
  }
  // The text stands there whole, in the binary's order.
  std::string block;
  for (const std::string& line : usage) block += line + "\n";
  EXPECT_NE(source_file("WEFT.DOC").find("\n" + block), std::string::npos)
      << "WEFT.DOC does not hold the usage text as one block";
}

TEST(ManualTest, IsPlainTextOfEightyColumns) {
  const std::string manual = source_file("WEFT.DOC");
  ASSERT_FALSE(manual.empty());
  EXPECT_EQ(manual.back(), '\n');
  int number = 0;
  for (const std::string& line : split_lines(manual, "\n")) {
    ++number;
    EXPECT_LE(line.size(), 80u) << "WEFT.DOC line " << number << " is too wide";
    for (char c : line) {
      EXPECT_TRUE(c >= ' ' && c <= '~') << "WEFT.DOC line " << number << " holds byte "
                                        << int(static_cast<unsigned char>(c));
    }
    EXPECT_TRUE(line.empty() || line.back() != ' ')
        << "WEFT.DOC line " << number << " ends with a blank";
  }
}

TEST(ManPageTest, RendersWithoutWarnings) {
  if (!have_tool("groff")) {
    if (in_ci()) FAIL() << "groff is not installed";
    GTEST_SKIP() << "groff is not installed (package groff-base); the man page is not checked";
  }
  std::string out;
  int status =
      shell("groff -man -ww -z '" + std::string(WEFT_SOURCE_DIR) + "/weft.1'", &out);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
  // The standard sections, in order.
  const std::string page = source_file("weft.1");
  size_t at = 0;
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES",
                              "ENVIRONMENT", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
    size_t found = page.find(std::string("\n.SH ") + section + "\n", at);
    EXPECT_NE(found, std::string::npos) << "section " << section << " missing or out of order";
    if (found != std::string::npos) at = found;
  }
  for (const char* variable : {"WEFT_DRIVE_", "SOURCE_DATE_EPOCH", "TZ"}) {
    EXPECT_NE(page.find(variable), std::string::npos) << variable;
  }
}

TEST(ManPageTest, WeftHtmlsRendersWithoutWarnings) {
  if (!have_tool("groff")) {
    if (in_ci()) FAIL() << "groff is not installed";
    GTEST_SKIP() << "groff is not installed (package groff-base); the man page is not checked";
  }
  std::string out;
  EXPECT_EQ(shell("groff -man -ww -z '" + std::string(WEFT_SOURCE_DIR) + "/weft-html.1'", &out),
            0);
  EXPECT_EQ(out, "");
}

// examples/ is made by a quiet lists run of the sample capture in a fresh
// directory mapped as D:, at a fixed moment in UTC ("make examples").
TEST(ExamplesTest, AreWhatTheBinaryWrites) {
  ScratchDir dir;
  write_file(dir.file("sample.mes"), source_file("examples/sample.mes"));
  RunResult r = run_weft(dir.path(), {"sample", "quiet", "lists"},
                         {{"WEFT_DRIVE_D", dir.path()},
                          {"TZ", "UTC"},
                          {"SOURCE_DATE_EPOCH", "731495102"}});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, source_file("examples/sample.log"));
  for (const char* name : {"sample.001", "sample.tbl", "sample.sum"}) {
    EXPECT_EQ(read_file(dir.file(name)), source_file(std::string("examples/") + name))
        << name << " differs from what weft writes; run make examples";
  }
  EXPECT_EQ(read_file(dir.file("sample.mes")), source_file("examples/sample.mes"));
}

}  // namespace
}  // namespace weft::test
