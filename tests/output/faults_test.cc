// Failures of the threaded output and the lists: in-process runs with faults
// injected through the platform, and a disk that fills up under the binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/fatal_report.h"
#include "base/run_state.h"
#include "intake/duplicates.h"
#include "intake/input_scanner.h"
#include "intake/message_table.h"
#include "output/thread_lists.h"
#include "output/threaded_output.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "run/command_line.h"
#include "run/driver.h"
#include "support/in_process_run.h"
#include "support/output_capture.h"
#include "tables/table_layer.h"
#include "threading/subject_start.h"
#include "threading/thread_builder.h"

namespace weft::test {
namespace {

// The fault to arm just before the lists or the output are written.
void (*arm_before_lists)() = nullptr;
void (*arm_before_output)() = nullptr;

void arm_faults(const Phase& phase) {
  if (phase.run == write_lists && arm_before_lists) arm_before_lists();
  if (phase.run == create_output && arm_before_output) arm_before_output();
}

struct RunOutcome {
  int code = -1;
  std::string out;
};

// Runs the sample capture in lists mode in this process, with the faults
// armed ahead of the lists and the output; `check` sees the scratch
// directory before the run goes away.
RunOutcome run_sample_in_process(void (*check)(const ScratchDir&) = nullptr) {
  RunOutcome r;
  {
    InProcessRun run("sample.mes", fixture("sample.mes"), {"sample", "lists"}, arm_faults);
    r.code = run.setup_code();
    r.out = run.console();
    if (check) check(run.dir());
  }
  arm_before_lists = nullptr;
  arm_before_output = nullptr;
  return r;
}

// The names of the run temporaries ("wft*.$$*") left in a directory.
std::string temporaries_in(const std::string& dir) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("wft", 0) == 0 && name.find(".$$") != std::string::npos) found += name + " ";
  }
  return found;
}

std::string tail_of(const std::string& s, size_t n) {
  return s.size() < n ? s : s.substr(s.size() - n);
}

TEST(OutputFaults, FailuresOfTheListsAndTheOutputEndTheRun) {
  struct Case {
    const char* name;
    void (*before_lists)();
    void (*before_output)();
    int code;
    std::string tail;
  } cases[] = {
      {"output cannot be created", nullptr, [] { dos_fail_next_open(kDosAccessDenied); }, 1,
       crlf({"output file    : d:\\sample.001", "", "problem opening d:\\sample.001",
             "Error #5 Access denied"})},
      // The output is created first; the input, grown since it was parsed,
      // is not copied from.
      {"input changed", nullptr, [] { write_file("sample.mes", read_file("sample.mes") + "#: 9"); }, 100,
       crlf({"output file    : d:\\sample.001", "", "failed to read d:\\sample.mes",
             "Error #100 Disk read error"})},
      {"summary list cannot be closed", [] { dos_short_write(1, 10); }, nullptr, 1,
       crlf({"", "problem closing summary file d:\\sample.sum", "Error #101 Disk write error"})},
      {"table list cannot be closed", [] { dos_short_write(2, 0); }, nullptr, 1,
       crlf({"", "problem closing table file d:\\sample.tbl", "Error #101 Disk write error"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arm_before_lists = c.before_lists;
    arm_before_output = c.before_output;
    // A failed run leaves neither its reservation nor a temporary.
    RunOutcome r = run_sample_in_process([](const ScratchDir& dir) {
      EXPECT_FALSE(file_exists(dir.file("sample.001")));
      EXPECT_EQ(temporaries_in(dir.path()), "");
    });
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(tail_of(r.out, c.tail.size()), c.tail) << r.out;
  }
}

TEST(OutputFaults, ShortWriteOfTheDummyHeaderEndsWithDiskWriteError) {
  arm_before_output = [] { dos_short_write(1, 40); };
  RunOutcome r = run_sample_in_process();
  EXPECT_EQ(r.code, 101);
  size_t at = r.out.find("writing dummy pass header\r\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string report = r.out.substr(at);
  EXPECT_NE(report.find("101"), std::string::npos) << report;
  EXPECT_NE(report.find("d:\\sample.001"), std::string::npos) << report;
}

// A file-size limit makes writes come up short as on a full disk; the work
// tables stay small while the output grows past the limit.
TEST(OutputFaults, FullDiskDuringTheCopyEndsTheRun) {
  DriveD d;
  const std::string a = message("100 S1/General", "First", "Text.", 60000);
  const std::string b = message("200 S1/General", "Second", "Text.", 60000);
  d.put("full.mes", a + b);
  constexpr rlim_t kLimit = 100000;
  RunResult r;
  {
    FileSizeLimit full_disk(kLimit);
    ASSERT_TRUE(full_disk.in_force());
    r = d.run({"full"});
  }
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(tail_of(r.out, 30), "\r\nnot enough disk space left\r\n") << r.out;
  // Nothing partial is left under the output's name, nor in a temporary.
  EXPECT_FALSE(file_exists(d.dir.file("full.001")));
  EXPECT_EQ(temporaries_in(d.dir.path()), "");
}

}  // namespace
}  // namespace weft::test
