// The console: CR LF lines, capture, screen effects, and failed writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace weft::test {
namespace {

// Points standard output at another descriptor for the life of the object.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd) {
    console_flush();
    std::fflush(stdout);
    saved_ = dup(1);
    EXPECT_EQ(dup2(fd, 1), 1);
    console_open();
  }
  ~StdoutRedirect() {
    dup2(saved_, 1);
    close(saved_);
    console_open();
  }

 private:
  int saved_ = -1;
};

TEST(ConsoleTest, LinesEndInCrLfAndCaptureTakesThemAll) {
  console_capture_begin();
  console_line("first");
  console_write("no end");
  console_write(", then ");
  console_line();
  console_line(std::string("nul\0byte", 8));
  EXPECT_EQ(console_capture_end(),
            std::string("first\r\nno end, then \r\nnul") + '\0' + "byte\r\n");
  console_capture_begin();
  EXPECT_EQ(console_capture_end(), "");
}

TEST(ConsoleTest, ScreenEffectsOnlyOnATerminal) {
  auto effects = [] {
    console_capture_begin();
    console_write("a");
    screen_clear_rows(2, 3);
    screen_cursor_to(12, 40);
    screen_cursor_previous_line();
    screen_reset_attributes();
    console_write("b");
    return console_capture_end();
  };
  console_force_terminal(false);
  EXPECT_FALSE(console_is_terminal());
  EXPECT_EQ(effects(), "ab");
  console_force_terminal(true);
  EXPECT_TRUE(console_is_terminal());
  EXPECT_EQ(effects(),
            "a\x1b[33;40m\x1b[2;1H\x1b[2K\x1b[3;1H\x1b[2K\x1b[12;40H\x1b[F\x1b[0m"
            "b");
  console_force_terminal(false);
}

TEST(ConsoleTest, RedirectedOutputIsBinaryAndComplete) {
  ScratchDir dir;
  std::string path = dir.file("out.txt");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    StdoutRedirect redirect(fd);
    console_force_terminal(false);
    // Enough lines to pass the buffer's flush point several times.
    for (int i = 0; i < 20000; ++i) {
      std::string line = "line " + std::to_string(i) + "\x1a\n";
      console_line(line);
      expected += line + "\r\n";
    }
    screen_clear_rows(1, 2);
    console_close();
  }
  close(fd);
  EXPECT_EQ(read_file(path), expected);
}

// What reaches standard output at once, before anything more is written:
// every finished line, wherever it goes, so that a killed run's transcript
// holds it; a step drawn in place only on a terminal; the rest at a flush.
TEST(ConsoleTest, FinishedLinesAndShownStepsGoOutAtOnce) {
  struct Case {
    const char* what;
    bool terminal;
    void (*write)();
    const char* out_at_once;
  };
  const Case cases[] = {
      {"a line to a file", false, [] { console_line("title"); }, "title\r\n"},
      {"a line to a terminal", true, [] { console_line("title"); }, "title\r\n"},
      {"a line end after a part", false,
       [] {
         console_write("part");
         console_line();
       },
       "part\r\n"},
      {"a part to a file", false, [] { console_write("part"); }, ""},
      {"a part to a terminal", true, [] { console_write("\r123"); }, ""},
      {"a shown step to a file", false, [] { console_show("\rRec:   1"); }, ""},
      {"a shown step to a terminal", true, [] { console_show("\rRec:   1"); }, "\rRec:   1"},
      {"a flushed part to a file", false,
       [] {
         console_write("...");
         console_flush();
       },
       "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.file("out.txt");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    {
      StdoutRedirect redirect(fd);
      console_force_terminal(c.terminal);
      c.write();
      EXPECT_EQ(read_file(path), c.out_at_once);
      console_close();
    }
    console_force_terminal(false);
    close(fd);
  }
}

// Exit steps stay registered for the whole test program, so this one acts
// only while its test runs.
bool g_step_active = false;
int g_step_writes = 0;
void step_that_writes() {
  if (!g_step_active) return;
  ++g_step_writes;
  console_line("exit step report");
}

void body_writes_three_lines() {
  console_line("one");
  console_line("two");
  console_line("three");
}

TEST(ConsoleTest, FailedWriteEndsTheRunWith160AndWritesNoMore) {
  at_run_end(step_that_writes);
  g_step_active = true;
  const char* expected[] = {"", "one\r\n", "one\r\ntwo\r\n"};
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    console_capture_begin();
    console_fail_write(nth);
    g_step_writes = 0;
    EXPECT_EQ(run_guarded(body_writes_three_lines), kDeviceWriteFault);
    // The exit step ran but could not write, and did not fail a second time.
    EXPECT_EQ(g_step_writes, 1);
    EXPECT_EQ(console_capture_end(), expected[nth - 1]);
  }
  // The fourth write is past the end of the body: the exit step's write fails.
  console_capture_begin();
  console_fail_write(4);
  EXPECT_EQ(run_guarded(body_writes_three_lines), kDeviceWriteFault);
  EXPECT_EQ(console_capture_end(), "one\r\ntwo\r\nthree\r\n");
  g_step_active = false;
}

TEST(ConsoleTest, HostWriteFailuresGive160) {
  std::signal(SIGPIPE, SIG_IGN);
  struct Case {
    const char* what;
    int fd;
  };
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);                      // nobody reads: EPIPE
  int full = open("/dev/full", O_WRONLY);  // ENOSPC
  const Case cases[] = {{"closed pipe", pipe_fds[1]}, {"full device", full}};
  for (const Case& c : cases) {
    if (c.fd < 0) continue;
    SCOPED_TRACE(c.what);
    StdoutRedirect redirect(c.fd);
    console_force_terminal(false);
    EXPECT_EQ(run_guarded(body_writes_three_lines), kDeviceWriteFault);
    // Once failed, the console stays quiet instead of failing again.
    EXPECT_NO_THROW(console_line("more"));
    EXPECT_NO_THROW(console_flush());
  }
  close(pipe_fds[1]);
  if (full >= 0) close(full);
}

}  // namespace
}  // namespace weft::test
