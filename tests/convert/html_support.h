// Running weft-html in tests, and the outside tools its pages are checked
// with (tidy, chromium).
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace weft::test {

struct HtmlRun {
  int exit_code = -1;
  std::string err;  // everything written to standard error
};

// Runs weft-html with `args` in `cwd`, with TMPDIR set to `tmp` when given.
HtmlRun run_html(const std::string& cwd, const std::vector<std::string>& args,
                 const std::string& tmp = "");

// Writes the bundled sample capture into `dir` as `name`.
void put_sample(const ScratchDir& dir, const std::string& name = "x.mes");

// A text as one word of a shell command.
std::string shell_quoted(const std::string& s);
// The shell command that runs a converter, `binary`, with `args` in `cwd`,
// without the test's drive variables and with TMPDIR set to `tmp` when
// given; the caller adds its redirections.
std::string converter_command(const std::string& binary, const std::string& cwd,
                              const std::vector<std::string>& args, const std::string& tmp);

// Runs a shell command; its exit status, and its standard output and error.
int shell(const std::string& command, std::string* out);

// CI sets CI=true; there a missing tool fails the test instead of skipping it.
bool in_ci();
bool have_tool(const std::string& name);

// The DOM of a page (a path) after Chromium has loaded it, headless.
std::string chromium_dom(const std::string& page, const std::string& scratch);

// The file names of a site's pages (*.html), sorted.
std::vector<std::string> pages_in(const std::string& dir);

// Checks a converter's failure `what`: exit code `code`, and one line on
// standard error, from `program`, that holds `says`.
void expect_one_failure_line(const std::string& what, const std::string& program, int exit_code,
                             const std::string& err, int code, const std::string& says);

// How often `needle` stands in `text`.
size_t count_of(const std::string& text, const std::string& needle);

}  // namespace weft::test

// Skips the test (fails it in CI) when `tool` is not on PATH.
#define REQUIRE_TOOL(tool, package)                                                       \
  do {                                                                                    \
    if (!::weft::test::have_tool(tool)) {                                                 \
      if (::weft::test::in_ci()) FAIL() << tool " is not installed, and CI=true needs it"; \
      GTEST_SKIP() << tool " is not installed (package " package "); skipped outside CI"; \
    }                                                                                     \
  } while (0)
