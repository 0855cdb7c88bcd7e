// Standard error, in plain words for a Linux user: the line after a failure
// report, the warnings at start-up, the closing line of a completed run, and
// what an interrupted run leaves.  Standard output stays the transcript.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/paused_weft.h"
#include "support/test_support.h"

namespace weft::test {
namespace {

namespace fs = std::filesystem;

const char* const kLong = "ibmcom-forum-1993-01";

// Replaces every "$D" by the scratch directory's real host path and every
// "$O" by the other directory's.
std::string filled(std::string text, const std::string& d, const std::string& o) {
  for (auto [mark, with] : {std::pair<std::string, std::string>{"$D", d}, {"$O", o}}) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), with);
      at += with.size();
    }
  }
  return text;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // values filled as the lines are
  int code;
  std::string err;          // the whole of standard error
  const char* console_end;  // the transcript's last line, or null
};

// One table for what a user sees on standard error; $D is the directory of
// the run (drive D:, where the sample lies as cap.mes, as bad.mes beside a
// damaged bad.msg, and under a long name),
// $O a directory of its own.
TEST(PlainWords, StandardErrorLines) {
  const std::string sample = fixture("sample.mes");
  const std::string totals = "17 messages in 7 threads, 6 subjects";
  const Case cases[] = {
      {"long name, lists",
       {kLong, "lists", "quiet"},
       {},
       0,
       "weft: " + totals + " -> $D/" + kLong + ".001 (lists: $D/" + kLong + ".tbl, $D/" + kLong +
           ".sum); work files in $D/\n",
       nullptr},
      {"host absolute output path",
       {"cap", "quiet", "cleanup", "output=$O/"},
       {},
       0,
       "weft: " + totals + " -> $O/cap.001\n",
       nullptr},
      {"missing output directory",
       {"cap", "quiet", "output=nowhere/"},
       {},
       1,
       "weft: $D/nowhere/ does not exist; the run will fail when it writes there\n"
       "weft: $D/nowhere/cap.001: directory $D/nowhere does not exist (output=nowhere/)\n",
       "Error #3 Path not found"},
      {"not options",
       {"cap", "lsits", "-q", "cleanup"},
       {},
       0,
       "weft: 'lsits' is not an option; ignored\n"
       "weft: '-q' is not an option; ignored\n"
       "weft: the options are debug, quiet, lists, cleanup, work=<dir>/ and output=<dir>/\n"
       "weft: " +
           totals + " -> $D/cap.001\n",
       nullptr},
      {"drive variable naming nothing",
       {"cap", "quiet", "work=e:/"},
       {{"WEFT_DRIVE_E", "$D/ram"}},
       3,
       "weft: WEFT_DRIVE_E: $D/ram does not exist; drive E: is not mapped\n"
       "weft: WEFT_DRIVE_E: $D/ram does not exist; the run will fail when it writes there\n"
       "weft: e:\\cap.msg: WEFT_DRIVE_E: $D/ram does not exist (work=e:/)\n",
       nullptr},
      {"unmapped drive",
       {"f:\\cap", "quiet"},
       {},
       1,
       "weft: f:\\cap.mes: drive F: is not mapped; set WEFT_DRIVE_F\n",
       "f:\\cap.mes not found."},
      {"empty input", {"empty", "quiet"}, {}, 1, "weft: $D/empty.mes: is empty\n", nullptr},
      {"directory input",
       {"folder.mes", "quiet"},
       {},
       1,
       "weft: $D/folder.mes: is a directory\n",
       "Error #5 : Access denied"},
      {"missing input",
       {"gone", "quiet"},
       {},
       1,
       "weft: $D/gone.mes: No such file or directory\n",
       "d:\\gone.mes not found."},
      {"no messages",
       {"README", "quiet"},
       {},
       1,
       "weft: $D/README: holds no message header; left the work files $D/readme.msg, "
       "$D/readme.tor, $D/readme.tst, $D/readme.sub\n",
       "no messages found"},
      {"mode inside a value, colon form, value without separator",
       {"cap", "work=c:\\quiet\\", "output:x", "work=wk"},
       {{"WEFT_DRIVE_C", "$D"}},
       3,
       "weft: 'quiet' inside work=c:\\quiet\\ sets quiet mode too\n"
       "weft: output:x is ignored; write output=x\n"
       "weft: work=wk is ignored; the first work= counts\n"
       "weft: $D/quiet/ does not exist; the run will fail when it writes there\n"
       "weft: $D/quiet/cap.msg: directory $D/quiet does not exist (work=c:\\quiet\\)\n",
       nullptr},
      {"damaged work table",
       {"bad", "quiet"},
       {},
       210,
       "weft: $D/bad.msg: is not a dBASE table\n",
       nullptr},
      {"value without its closing separator",
       {"cap", "quiet", "work=wk"},
       {},
       0,
       "weft: work=wk makes the work files wkcap.*; write work=wk/ for the directory\n"
       "weft: " +
           totals + " -> $D/cap.001; work files in $D/\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    ScratchDir o;
    const std::string d_host = fs::canonical(d.path()).string();
    const std::string o_host = fs::canonical(o.path()).string();
    write_file(d.file("cap.mes"), sample);
    write_file(d.file(std::string(kLong) + ".mes"), sample);
    write_file(d.file("empty.mes"), "");
    write_file(d.file("bad.mes"), sample);
    write_file(d.file("bad.msg"), "not a table at all, but long enough to be read as one");
    write_file(d.file("README"), "Not a capture.\r\n");
    fs::create_directories(d.file("folder.mes"));
    fs::create_directories(d.file("wk"));
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(filled(a, d_host, o_host));
    std::map<std::string, std::string> env = {{"WEFT_DRIVE_D", d.path()}};
    for (const auto& [k, v] : c.env) env[k] = filled(v, d_host, o_host);
    RunResult r = run_weft(d.path(), args, env);
    EXPECT_EQ(r.exit_code, c.code) << r.out;
    EXPECT_EQ(r.err, filled(c.err, d_host, o_host));
    // Standard error holds nothing of the transcript, and a failure is
    // reported on the console as well.
    EXPECT_EQ(r.out.find("weft: "), std::string::npos);
    if (c.console_end != nullptr) {
      EXPECT_TRUE(r.out.ends_with(std::string(c.console_end) + "\r\n")) << r.out;
    }
  }
}

// A write the host cuts short (here a file size limit, as a full disk does)
// is told by the host's own reason.
TEST(PlainWords, AShortWriteNamesTheHostsReason) {
  ScratchDir d;
  make_capture("20000", d.file("big.mes"), "1");
  const std::string err = d.file("err");
  const std::string command = "cd '" + d.path() + "' && ulimit -f 2000 && WEFT_DRIVE_D='" +
                              d.path() + "' " + WEFT_BINARY + " big quiet >/dev/null 2>'" + err +
                              "'";
  EXPECT_NE(std::system(command.c_str()), 0);
  const std::string host = fs::canonical(d.path()).string();
  EXPECT_EQ(read_file(err), "weft: " + host + "/big.msg: File too large\n");
}

// A full standard error changes nothing: the run ends as it would.
TEST(PlainWords, ClosedStandardErrorIsPassedOver) {
  ScratchDir d;
  write_file(d.file("cap.mes"), fixture("sample.mes"));
  const std::string command = "cd '" + d.path() + "' && WEFT_DRIVE_D='" + d.path() + "' " +
                              WEFT_BINARY + " cap quiet lsits >/dev/null 2>/dev/full";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(file_exists(d.file("cap.001")));
}

// Products and transcript of a clean run of the sample with `args`.
struct CleanRun {
  std::map<std::string, std::string> products;
  std::string transcript;
};

CleanRun clean_run(const std::vector<std::string>& args) {
  ScratchDir d;
  write_file(d.file("sample.mes"), fixture("sample.mes"));
  RunResult r = run_weft_on_d(d, args);
  EXPECT_EQ(r.exit_code, 0);
  CleanRun clean{{}, r.out};
  for (const char* name : {"sample.001", "sample.tbl", "sample.sum"}) {
    if (file_exists(d.file(name))) clean.products[name] = read_file(d.file(name));
  }
  return clean;
}

// Each signal at two steps: the run ends by that signal, its transcript
// keeps what it printed, it leaves no temporary and no empty reservation,
// it says on standard error what it left, and a rerun makes the clean
// products under the first numbered name.
TEST(PlainWords, InterruptsCleanUpAndEndByTheirSignal) {
  struct Row {
    int signal_number;
    const char* name;
    const char* step;
    bool lists;
  };
  const Row rows[] = {
      {SIGINT, "SIGINT", "messages", true},  {SIGINT, "SIGINT", "temporary", false},
      {SIGTERM, "SIGTERM", "threads", true}, {SIGTERM, "SIGTERM", "rename", true},
      {SIGHUP, "SIGHUP", "subjects", false}, {SIGHUP, "SIGHUP", "output", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " at " + row.step);
    std::vector<std::string> args = {"sample"};
    if (row.lists) args.push_back("lists");
    const CleanRun clean = clean_run(args);
    ScratchDir d;
    ScratchDir logs;
    write_file(d.file("sample.mes"), fixture("sample.mes"));
    WeftAtStep run;
    ASSERT_TRUE(pause_weft(run, d, args, logs.file("out"), row.step, {}, logs.file("err")));
    ASSERT_EQ(kill(run.pid, row.signal_number), 0);
    let_go(run);
    EXPECT_EQ(finish(run), 128 + row.signal_number);
    EXPECT_TRUE(WIFSIGNALED(run.status)) << "ended by exit, not by the signal";

    const std::string transcript = read_file(logs.file("out"));
    EXPECT_FALSE(transcript.empty());
    EXPECT_TRUE(clean.transcript.starts_with(transcript)) << transcript;
    const bool lists_left =
        row.lists && (std::string(row.step) == "rename" || std::string(row.step) == "output");
    std::vector<std::string> left = {"sample.mes"};
    for (const char* ext : {".min", ".msg", ".sin", ".sub", ".tin", ".tor", ".tst"}) {
      if (file_exists(d.file(std::string("sample") + ext)))
        left.push_back(std::string("sample") + ext);
    }
    if (lists_left) left.insert(left.end(), {"sample.sum", "sample.tbl"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(d.path()), left);
    const std::string host = fs::canonical(d.path()).string();
    const std::string products =
        lists_left ? "finished and left: " + host + "/sample.sum, " + host + "/sample.tbl"
                   : std::string("no product was finished");
    EXPECT_EQ(read_file(logs.file("err")), std::string("weft: interrupted by ") + row.name + "; " +
                                               products + "; the work files in " + host +
                                               "/ are kept for the next run\n");

    RunResult again = run_weft_on_d(d, args);
    ASSERT_EQ(again.exit_code, 0) << again.out;
    for (const auto& [name, bytes] : clean.products) {
      EXPECT_TRUE(read_file(d.file(name)) == bytes) << name;
    }
  }
}

}  // namespace
}  // namespace weft::test
