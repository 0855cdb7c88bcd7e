// A console write that fails, in each processing phase of a run in this
// process over a capture large enough for the meter: the run ends at that
// write with the device write fault, and publishes nothing after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/dos_error.h"
#include "run/driver.h"
#include "support/in_process_run.h"
#include "support/test_support.h"

namespace weft::test {
namespace {

const char* g_phase = nullptr;
int g_nth = 0;

void arm_console_fault(const Phase& phase) {
  if (g_phase != nullptr && std::strcmp(phase.name, g_phase) == 0) console_fail_write(g_nth);
}

struct Outcome {
  int code = -1;
  std::string out;
  bool output = false, tbl = false, sum = false;
};

Outcome run_capture(const std::string& capture, const char* phase, int nth) {
  g_phase = phase;
  g_nth = nth;
  Outcome o;
  {
    InProcessRun run("cap.mes", capture, {"cap", "lists"}, arm_console_fault);
    o.code = run.setup_code();
    o.out = run.console();
    o.output = file_exists(run.dir().file("cap.001"));
    o.tbl = file_exists(run.dir().file("cap.tbl"));
    o.sum = file_exists(run.dir().file("cap.sum"));
  }
  g_phase = nullptr;
  return o;
}

TEST(ConsoleFault, AFailedConsoleWriteEndsTheRunAtThatWrite) {
  ScratchDir source;
  make_capture("4000", source.file("cap.mes"), "1");
  const std::string capture = read_file(source.file("cap.mes"));
  const Outcome clean = run_capture(capture, nullptr, 0);
  ASSERT_EQ(clean.code, 0) << clean.out;

  // Each phase by its name and the title line it opens with.
  const struct {
    const char* phase;
    const char* title;
  } phases[] = {
      {"message table", "creating message table\r\n"},
      {"duplicates", "scanning for duplicates\r\n"},
      {"thread tables", "building thread tables\r\n"},
      {"subject start", "building subject start table\r\n"},
      {"lists", "writing lists  : "},
      {"output", "creating output\r\n"},
  };
  for (const auto& p : phases) {
    const size_t title = clean.out.find(p.title);
    ASSERT_NE(title, std::string::npos) << p.title;
    // The first write of the phase, and two writes in a row well into it,
    // where its meter or its lines are written.
    std::string before;
    for (int nth : {1, 30, 31}) {
      SCOPED_TRACE(std::string(p.phase) + ", console write " + std::to_string(nth));
      const Outcome o = run_capture(capture, p.phase, nth);
      EXPECT_EQ(o.code, kDeviceWriteFault);
      // What was written is what a clean run writes up to the failed write.
      ASSERT_EQ(o.out, clean.out.substr(0, o.out.size()));
      if (nth == 1) {
        EXPECT_LE(o.out.size(), title);
      } else {
        EXPECT_GT(o.out.size(), title + std::strlen(p.title));
        // One more write gets one more piece of the transcript out.
        if (nth == 31) {
          EXPECT_GT(o.out.size(), before.size());
        }
      }
      before = o.out;
      EXPECT_FALSE(o.output);
      const bool lists_published = std::strcmp(p.phase, "output") == 0;
      EXPECT_EQ(o.tbl, lists_published);
      EXPECT_EQ(o.sum, lists_published);
    }
  }
}

}  // namespace
}  // namespace weft::test
