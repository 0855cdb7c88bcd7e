// Damaged work tables: a table whose creation was cut short (a full disk, a
// kill between the create and the header write), a run killed inside ZAP,
// and a leftover table whose field list was changed.  Kills are made in a
// forked child running WEFT in-process; the rerun is the real binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/host_door.h"
#include "platform/process.h"
#include "run/driver.h"
#include "support/in_process_run.h"
#include "support/output_capture.h"
#include "support/test_support.h"
#include "tables/table_layer.h"

namespace weft::test {
namespace {

constexpr int kKilled = 99;
const char* const kTables[] = {"sample.msg", "sample.tor", "sample.tst", "sample.sub"};

std::string tail_of(const std::string& s, size_t n) {
  return s.size() < n ? s : s.substr(s.size() - n);
}

struct Sample {
  DriveD d;
  std::string clean;  // the clean run's output
  Sample() {
    d.put("sample.mes", fixture("sample.mes"));
    RunResult r = d.run({"sample", "quiet", "lists"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    clean = d.get("sample.001");
    std::filesystem::remove(d.dir.file("sample.001"));
  }
  // A rerun of the binary writes the clean output as sample.001.
  void expect_clean_rerun(const std::string& what) {
    SCOPED_TRACE(what);
    RunResult r = d.run({"sample", "quiet", "lists"});
    ASSERT_EQ(r.exit_code, 0) << tail_of(r.out, 300);
    EXPECT_TRUE(d.get("sample.001") == clean) << "another output";
    std::filesystem::remove(d.dir.file("sample.001"));
  }
  void remove_work_files() {
    for (const char* ext : {".msg", ".min", ".tor", ".tst", ".tin", ".sub", ".sin"}) {
      std::filesystem::remove(d.dir.file(std::string("sample") + ext));
    }
  }
};

HostCall g_kind;
int64_t g_n = 0;

// Runs WEFT in-process in a forked child on the sample's drive, killed just
// after the nth call of `kind`.  Returns the child's exit code.
int killed_after(const Sample& s, HostCall kind, int64_t n) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("WEFT_DRIVE_D", s.d.dir.path().c_str(), 1);
    setenv("SOURCE_DATE_EPOCH", kTestEpoch, 1);
    setenv("TZ", "UTC", 1);
    if (chdir(s.d.dir.path().c_str()) != 0) _exit(126);
    dos_init_drives();
    reset_run_state();
    set_command_params({"sample", "quiet", "lists"});
    console_capture_begin();
    g_kind = kind;
    g_n = n;
    armed_hook() = [] { dos_exit_after_call(g_kind, g_n, kKilled); };
    _exit(run_guarded(run_armed));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A full disk (a file-size limit of 0) while the tables are created: the run
// fails, removes the table it could not create, and the next run succeeds.
TEST(CrashRecovery, TableCreationOnAFullDiskIsUndoneForTheNextRun) {
  Sample s;
  s.remove_work_files();
  RunResult full;
  {
    FileSizeLimit full_disk(0);
    ASSERT_TRUE(full_disk.in_force());
    full = s.d.run({"sample", "quiet", "lists"});
  }
  EXPECT_NE(full.exit_code, 0);
  EXPECT_NE(full.out.find("[CreateDbf]"), std::string::npos) << full.out;
  EXPECT_FALSE(file_exists(s.d.dir.file("sample.msg")));
  s.expect_clean_rerun("after the full disk");
}

// A table file of 0 bytes, as a kill between create and header write leaves
// it, is made anew.
TEST(CrashRecovery, EmptyTableFilesAreMadeAnew) {
  for (const char* table : kTables) {
    Sample s;
    write_file(s.d.dir.file(table), "");
    s.expect_clean_rerun(table);
  }
  Sample s;
  for (const char* table : kTables) write_file(s.d.dir.file(table), "");
  s.expect_clean_rerun("all four");
}

// A kill just after any create, on a first run, or just after any truncate
// (ZAP, Pack, index files), on a run that reuses its tables: the binary's
// rerun writes the clean output.
TEST(CrashRecovery, AKillAfterAnyCreateOrTruncateIsFollowedByACleanRerun) {
  struct Case {
    HostCall kind;
    bool first_run;
  } cases[] = {{HostCall::kCreate, true},
               {HostCall::kTruncate, false},
               {HostCall::kTruncate, true},
               {HostCall::kWrite, false}};
  for (const Case& c : cases) {
    for (int64_t n = 1;; ++n) {
      const std::string what = std::string("killed after ") + host_call_name(c.kind) + " #" +
                               std::to_string(n) + (c.first_run ? " of a first run" : "");
      SCOPED_TRACE(what);
      Sample s;
      if (c.first_run) s.remove_work_files();
      int code = killed_after(s, c.kind, n);
      // Past the last call of the kind the run completes.
      if (code == 0) break;
      ASSERT_EQ(code, kKilled);
      std::filesystem::remove(s.d.dir.file("sample.001"));
      s.expect_clean_rerun(what);
      if (HasFailure()) return;
    }
  }
}

// A leftover table whose field list no longer matches its layout (one width
// byte narrowed, a name or a type changed) is refused instead of reused.
TEST(CrashRecovery, LeftoverTableWithAnotherFieldListIsRefused) {
  struct Case {
    const char* table;
    size_t offset;
    char byte;
    const char* field;
  } cases[] = {
      {"sample.tor", 48, 4, "THD_NUM"},    // N 8 narrowed to N 4
      {"sample.msg", 48, 6, "FILE_PTR"},   // N 8 narrowed to N 6
      {"sample.msg", 80, 3, "MSG_SIZE"},   // N 5 narrowed to N 3
      {"sample.tst", 32, 'X', "THD_REC"},  // name changed
      {"sample.sub", 176, 2, "SUB_SIZE"},  // N 4 narrowed to N 2
      {"sample.tor", 43, 'F', "THD_NUM"},  // type changed, N to F
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " byte " + std::to_string(c.offset));
    Sample s;
    std::string bytes = s.d.get(c.table);
    ASSERT_NE(bytes[c.offset], c.byte);
    bytes[c.offset] = c.byte;
    s.d.put(c.table, bytes);
    RunResult r = s.d.run({"sample", "quiet", "lists"});
    EXPECT_EQ(r.exit_code, 216) << tail_of(r.out, 300);
    const std::string file = "D:\\" + std::string(c.table);
    std::string upper_file = file;
    for (char& ch : upper_file)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string detail = std::string("Field: ") + c.field + " of " + upper_file +
                               " does not match the work table layout [USE]";
    EXPECT_NE(r.out.find(detail), std::string::npos) << tail_of(r.out, 300);
    EXPECT_FALSE(file_exists(s.d.dir.file("sample.001")));
  }
}

}  // namespace
}  // namespace weft::test
