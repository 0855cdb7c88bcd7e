// The end-of-file marker check and clean-up in-process, with the faults the
// real binary cannot meet: a failed write of the last byte, a work file that
// cannot be deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fatal_report.h"
#include "base/run_state.h"
#include "intake/input_scanner.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/process.h"
#include "run/cleanup.h"
#include "run/driver.h"
#include "run/eof_marker.h"
#include "support/test_support.h"

namespace weft {
namespace {

using test::crlf;
using test::file_exists;
using test::write_file;

// Entry i of these three arrays belongs to the same work file. Their order is also the order in
// which clean-up is expected to list and delete the files, so the checks that compare an index
// with the point of failure depend on it.
const char* const kExts[] = {".msg", ".min", ".tor", ".tst", ".tin", ".sub", ".sin"};
const char* const kLabels[] = {
    "message table  : ", "message index  : ", "thread order   : ", "thread start   : ",
    "thread index   : ", "subject start  : ", "subject index  : "};
FileInfo* const kWork[] = {&msg_file,       &msg_index_file, &thd_order_file, &thd_start_file,
                           &thd_index_file, &sub_start_file, &sub_index_file};

class RunCleanup : public ::testing::Test {
 protected:
  // Tests call this again in mid-test to put back files that clean-up removed. They set the modes
  // after it, because it begins with the reset.
  void SetUp() override {
    reset_run();
    last_error = 0;
    // The seven work files and an output file beside them.
    for (size_t i = 0; i < 7; ++i) {
      write_file(dir.file(std::string("thr") + kExts[i]), "x");
      describe_file(*kWork[i], std::string("d:\\thr") + kExts[i], "");
    }
    write_file(dir.file("thr.001"), "output");
  }
  void TearDown() override { reset_run(); }
  // Runs the clean-up; returns its transcript and exit code (0 when it returned).
  std::pair<std::string, int> clean_up() {
    console_capture_begin();
    int code = 0;
    // A fatal end of the run arrives here as a RunEnd exception. Catching it keeps the test going
    // and lets the capture be closed on both paths.
    try {
      run_cleanup();
    } catch (const RunEnd& end) {
      code = end.code;
    }
    return {console_capture_end(), code};
  }
  bool work_file_left(size_t i) { return file_exists(dir.file(std::string("thr") + kExts[i])); }
  // Declared before the drive, which takes its path. Members are destroyed in reverse order, so
  // the mapping goes before the directory does.
  test::ScratchDir dir;
  test::MappedDriveD drive{dir.path()};
};

TEST_F(RunCleanup, LinesAndDeletionsByMode) {
  std::vector<std::string> listed = {"clean up - deleting work files"};
  for (size_t i = 0; i < 7; ++i) listed.push_back(std::string(kLabels[i]) + "d:\\thr" + kExts[i]);
  struct {
    bool cleanup;
    bool quiet;
    std::string out;
  } cases[] = {
      {false, false, ""},
      {false, true, ""},
      {true, true, crlf({"clean up - deleting work files"})},
      {true, false, crlf(listed)},
  };
  for (const auto& c : cases) {
    // GoogleTest calls SetUp once per test, not once per row. The third row deletes the seven
    // files, so without this call the fourth would meet missing files and end with an error.
    SetUp();
    modes.cleanup = c.cleanup;
    modes.quiet = c.quiet;
    auto [out, code] = clean_up();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, c.out) << c.cleanup << c.quiet;
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(work_file_left(i), !c.cleanup) << kExts[i];
    EXPECT_TRUE(file_exists(dir.file("thr.001")));
  }
}

TEST_F(RunCleanup, UndeletableFileEndsTheRun) {
  // thr.tst is read-only: the two before it go, it and the three after stay,
  // and so does the message table, which is deleted last.
  ASSERT_EQ(chmod(dir.file("thr.tst").c_str(), 0444), 0);
  modes.cleanup = true;
  auto [out, code] = clean_up();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, crlf({"clean up - deleting work files", "message table  : d:\\thr.msg",
                       "message index  : d:\\thr.min", "thread order   : d:\\thr.tor",
                       "thread start   : d:\\thr.tst", "", "couldn't delete d:\\thr.tst",
                       "Error #5 Access denied"}));
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(work_file_left(i), i == 0 || i >= 3) << kExts[i];

  // A message table already gone fails too, silently in quiet mode but for
  // the report, once the six others are deleted.
  ASSERT_EQ(chmod(dir.file("thr.tst").c_str(), 0644), 0);
  SetUp();
  std::remove(dir.file("thr.msg").c_str());
  modes.cleanup = true;
  modes.quiet = true;
  auto [gone, gone_code] = clean_up();
  EXPECT_EQ(gone_code, 1);
  EXPECT_EQ(gone, crlf({"clean up - deleting work files", "", "couldn't delete d:\\thr.msg",
                        "Error #2 File not found"}));
  for (size_t i = 1; i < 7; ++i) EXPECT_FALSE(work_file_left(i)) << kExts[i];
}

class RunEofMarker : public ::testing::Test {
 protected:
  void SetUp() override { last_error = 0; }
  void TearDown() override {
    if (the_scanner) scanner::destroy(the_scanner);
  }
  // Checks d:\thr.mes holding `bytes`; returns the transcript and exit code.
  std::pair<std::string, int> check(const std::string& bytes, void (*fault)()) {
    write_file(dir.file("thr.mes"), bytes);
    scanner::create();
    scanner::attach(*the_scanner, "d:\\thr.mes");
    // The fault is armed after the scanner is attached, so that it waits for the marker check and
    // nothing in the set-up can use it up.
    fault();
    console_capture_begin();
    int code = 0;
    try {
      check_eof_marker();
    } catch (const RunEnd& end) {
      code = end.code;
    }
    return {console_capture_end(), code};
  }
  test::ScratchDir dir;
  test::MappedDriveD drive{dir.path()};
};

// A removed marker is overwritten with a space, so "ab" plus the marker stays three bytes long.
// The failing rows expect the file unchanged. In the write row the removal line stands before the
// error, because it is printed ahead of the write.
TEST_F(RunEofMarker, FailuresAtEachStep) {
  const std::string kRemoved = "EOF marker found and removed";
  struct {
    const char* what;
    std::string bytes;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*fault)();
    int code;
    std::string out;
    std::string after;
  } cases[] = {
      {"no fault", "ab\x1A", [] {}, 0, crlf({kRemoved}), "ab "},
      {"no marker", "ab\n", [] {}, 0, "", "ab\n"},
      {"open", "ab\x1A", [] { dos_fail_next_open(4); }, 1,
       crlf({"", "problem opening d:\\thr.mes to check for Ctrl-Z",
             "Error #4 : Too many open files"}),
       "ab\x1A"},
      {"read", "ab\x1A", [] { dos_fail_next_read(kDiskReadError); }, 1,
       crlf({"", "problem reading last byte of d:\\thr.mes", "Error #100 : Disk read error"}),
       "ab\x1A"},
      {"write", "ab\x1A", [] { dos_short_write(1, 0); }, 1,
       crlf({kRemoved, "", "problem writing last byte of d:\\thr.mes",
             "Error #101 : Disk write error"}),
       "ab\x1A"},
  };
  for (const auto& c : cases) {
    auto [out, code] = check(c.bytes, c.fault);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(test::read_file(dir.file("thr.mes")), c.after) << c.what;
    // Disarms a fault the row may have left unused, so that it cannot strike in the next row.
    dos_reset_faults();
  }
}

}  // namespace
}  // namespace weft
