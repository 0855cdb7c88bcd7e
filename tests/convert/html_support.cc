/*
 * Builds shell command lines for the converters and for Chromium, runs them, and hands the tests
 * back their output and exit status. Paths and arguments are quoted first, then joined into one
 * command text, which a pipe runs and reads to its end before the status is collected. The rest
 * copies in the sample capture, picks out a site's pages, and checks the form of a failure
 * message.
 */
#include "convert/html_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace weft::test {

void put_sample(const ScratchDir& dir, const std::string& name) {
  write_file(dir.file(name), source_file("examples/sample.mes"));
}

// Single quotes keep the shell from reading anything inside them except a quote, which has to
// close the word, stand escaped and open it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string converter_command(const std::string& binary, const std::string& cwd,
                              const std::vector<std::string>& args, const std::string& tmp) {
  // The && keeps the converter from running in the wrong directory when cd fails.
  std::string command = "cd " + shell_quoted(cwd) + " && env -u WEFT_DRIVE_D -u WEFT_DRIVE_E";
  if (!tmp.empty()) command += " TMPDIR=" + shell_quoted(tmp);
  command += " " + shell_quoted(binary);
  for (const std::string& a : args) command += " " + shell_quoted(a);
  return command;
}

int shell(const std::string& command, std::string* out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char chunk[4096];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out->append(chunk, got);
  const int status = pclose(pipe);
  // -1 also stands for a shell ended by a signal, so it can't be mistaken for an exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HtmlRun run_html(const std::string& cwd, const std::vector<std::string>& args,
                 const std::string& tmp) {
  HtmlRun r;
  // The order of the redirections matters: standard error takes over the pipe before standard
  // output goes to /dev/null. Swapped, both would be lost.
  r.exit_code = shell(converter_command(WEFT_HTML_BINARY, cwd, args, tmp) + " 2>&1 >/dev/null",
                      &r.err);
  return r;
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string chromium_dom(const std::string& page, const std::string& scratch) {
  std::string command = "chromium --headless --disable-gpu --disable-background-networking "
                        "--disable-component-update --disable-sync --no-first-run "
                        "--user-data-dir=" + shell_quoted(scratch + "/chromium-profile");
  // Chromium refuses to start as root with its sandbox on.
  if (geteuid() == 0) command += " --no-sandbox";
  command += " --dump-dom " + shell_quoted("file://" + page) + " 2>/dev/null";
  std::string dom;
  EXPECT_EQ(shell(command, &dom), 0) << command;
  return dom;
}

std::vector<std::string> pages_in(const std::string& dir) {
  std::vector<std::string> pages;
  for (const std::string& name : names_in(dir)) {
    // A name that is just ".html" is left out.
    if (name.size() > 5 && name.substr(name.size() - 5) == ".html") pages.push_back(name);
  }
  return pages;
}

void expect_one_failure_line(const std::string& what, const std::string& program, int exit_code,
                             const std::string& err, int code, const std::string& says) {
  EXPECT_EQ(exit_code, code) << what << ": " << err;
  EXPECT_EQ(count_of(err, "\n"), 1u) << what << ": " << err;
  EXPECT_EQ(err.rfind(program + ": ", 0), 0u) << what << ": " << err;
  EXPECT_NE(err.find(says), std::string::npos) << what << ": " << err;
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // Stepping on by one counts overlapping matches too: "aa" stands twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace weft::test
