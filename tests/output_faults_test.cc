// Failures of the threaded output and the lists: in-process runs with faults
// injected through the platform, and a disk that fills up under the binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "intake/duplicates.h"
#include "intake/input_scanner.h"
#include "intake/message_table.h"
#include "output/thread_lists.h"
#include "output/threaded_output.h"
#include "output_capture.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "run/command_line.h"
#include "run/fatal_report.h"
#include "run/run_state.h"
#include "tables/table_layer.h"
#include "threading/subject_start.h"
#include "threading/thread_builder.h"

namespace weft::test {
namespace {

// The fault to arm just before the lists or the output are written.
void (*arm_before_lists)() = nullptr;
void (*arm_before_output)() = nullptr;

void phases_with_faults() {
  run_setup();
  build_message_table();
  remove_duplicates();
  build_thread_tables();
  build_subject_start();
  if (arm_before_lists) arm_before_lists();
  write_lists();
  if (arm_before_output) arm_before_output();
  create_output();
}

struct InProcessRun {
  int code = -1;
  std::string out;
};

// Runs the phases on the sample capture in lists mode, in this process, with
// drive D: mapped to a scratch directory that is also the working directory.
InProcessRun run_sample_in_process(DriveD& d) {
  d.put("sample.mes", fixture("sample.mes"));
  char old_cwd[4096];
  EXPECT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  setenv("WEFT_DRIVE_D", d.dir.path().c_str(), 1);
  setenv("SOURCE_DATE_EPOCH", kTestEpoch, 1);
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(chdir(d.dir.path().c_str()), 0);
  dos_init_drives();
  reset_run_state();
  last_error = 0;
  console_open();
  tables_init();
  set_command_params({"sample", "lists"});
  InProcessRun r;
  console_capture_begin();
  r.code = run_guarded(phases_with_faults);
  r.out = console_capture_end();
  dos_reset_faults();
  if (the_scanner) scanner::destroy(the_scanner);
  EXPECT_EQ(chdir(old_cwd), 0);
  unsetenv("WEFT_DRIVE_D");
  dos_init_drives();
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
      // The output is created first; the input, gone since start-up, cannot
      // be opened again for the copy.
      {"input cannot be opened", nullptr, [] { ASSERT_EQ(unlink("sample.mes"), 0); }, 1,
       crlf({"output file    : d:\\sample.001", "", "problem opening d:\\sample.mes",
             "Error #2 File not found"})},
      {"summary list cannot be closed", [] { dos_short_write(1, 10); }, nullptr, 1,
       crlf({"", "problem closing summary file d:\\sample.sum", "Error #101 Disk write error"})},
      {"table list cannot be closed", [] { dos_short_write(2, 0); }, nullptr, 1,
       crlf({"", "problem closing table file d:\\sample.tbl", "Error #101 Disk write error"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveD d;
    arm_before_lists = c.before_lists;
    arm_before_output = c.before_output;
    InProcessRun r = run_sample_in_process(d);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(tail_of(r.out, c.tail.size()), c.tail) << r.out;
    // A failed run leaves neither its reservation nor a temporary.
    EXPECT_FALSE(file_exists(d.dir.file("sample.001")));
    EXPECT_EQ(temporaries_in(d.dir.path()), "");
  }
}

TEST(OutputFaults, ShortWriteOfTheDummyHeaderEndsWithDiskWriteError) {
  DriveD d;
  arm_before_output = [] { dos_short_write(1, 40); };
  InProcessRun r = run_sample_in_process(d);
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
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old_limit;
  limit.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  RunResult r = d.run({"full"});
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(tail_of(r.out, 30), "\r\nnot enough disk space left\r\n") << r.out;
  // Nothing partial is left under the output's name, nor in a temporary.
  EXPECT_FALSE(file_exists(d.dir.file("full.001")));
  EXPECT_EQ(temporaries_in(d.dir.path()), "");
}

}  // namespace
}  // namespace weft::test
