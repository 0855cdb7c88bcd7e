// Hostile conditions met by the real binary: inputs named like WEFT's own
// files, two runs at once, a closed standard output, a failed output, a
// hostile umask and clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/output_capture.h"
#include "support/test_support.h"

namespace weft::test {
namespace {

const std::string kSample = fixture("sample.mes");

std::string tail_of(const std::string& s, size_t n) {
  return s.size() < n ? s : s.substr(s.size() - n);
}

// A run of the binary started in the background, its transcript going to a file.
struct Started {
  pid_t pid = -1;
  std::string out_path;
};

// Standard descriptors the child closes before it starts WEFT.
enum Closed { kNoneClosed = 0, kStdoutClosed = 1, kStdinAndStderrClosed = 2 };

Started start_weft(const std::string& cwd, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& out_path,
                   Closed closed = kNoneClosed) {
  Started s;
  s.out_path = out_path;
  std::vector<std::string> env_strings = {"SOURCE_DATE_EPOCH=" + std::string(kTestEpoch), "TZ=UTC",
                                          "PATH=/usr/bin:/bin"};
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  s.pid = fork();
  if (s.pid == 0) {
    std::vector<std::string> argv_strings = {WEFT_BINARY};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (closed == kStdoutClosed) {
      close(1);
    } else {
      if (closed == kStdinAndStderrClosed) {
        close(0);
        close(2);
      }
      int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      close(fd);
    }
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return s;
}

RunResult finish(const Started& s) {
  int status = 0;
  waitpid(s.pid, &status, 0);
  RunResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (file_exists(s.out_path)) r.out = read_file(s.out_path);
  return r;
}

// The two runs' transcripts go to a directory of their own beside the drive.
struct Workplace {
  ScratchDir d;     // drive D:
  ScratchDir logs;  // transcripts of background runs
  std::map<std::string, std::string> env() const { return {{"WEFT_DRIVE_D", d.path()}}; }
  RunResult run(const std::vector<std::string>& args, const std::string& cwd = "") const {
    return run_weft(cwd.empty() ? d.path() : cwd, args, env());
  }
};

// An input named with a work or list extension would be overwritten by that
// file: start-up refuses before it writes anything, the marker check included.
TEST(Hardening, InputNamedLikeAWorkFileOrListIsRefused) {
  struct Case {
    const char* input;
    std::vector<std::string> options;
  } cases[] = {
      {"cap.msg", {}},
      {"cap.min", {}},
      {"cap.tor", {}},
      {"cap.tst", {}},
      {"cap.tin", {}},
      {"cap.sub", {}},
      {"cap.sin", {}},
      {"cap.tbl", {"lists"}},
      {"cap.sum", {"lists"}},
      {"cap.sum", {"quiet", "lists"}},
      // The same file reached through work= and output= naming its directory.
      {"cap.min", {"work=d:\\"}},
      {"cap.tbl", {"lists", "output=d:\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.options.empty() ? "" : " " + c.options.back()));
    Workplace w;
    // A final Ctrl-Z shows that the marker check did not run either.
    const std::string bytes = kSample + "\x1a";
    write_file(w.d.file(c.input), bytes);
    std::vector<std::string> args = {c.input};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = w.run(args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string name = std::string("d:\\") + c.input;
    const std::string report =
        crlf({"", name + " would be overwritten by " + name, " rename the input"});
    EXPECT_EQ(tail_of(r.out, report.size()), report) << r.out;
    EXPECT_EQ(read_file(w.d.file(c.input)), bytes);
    EXPECT_EQ(names_in(w.d.path()), std::vector<std::string>{c.input});
  }
  // Elsewhere the same names are harmless: the work files go to another directory.
  Workplace w;
  std::filesystem::create_directory(w.d.file("work"));
  write_file(w.d.file("cap.min"), kSample);
  RunResult r = w.run({"cap.min", "quiet", "work=d:\\work\\"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(w.d.file("cap.min")), kSample);
  EXPECT_TRUE(file_exists(w.d.file("cap.001")));
}

// A second run on the same work files stops before it changes anything.
TEST(Hardening, RunOnWorkFilesInUseStopsAtStartUp) {
  Workplace w;
  write_file(w.d.file("sample.mes"), kSample);
  ASSERT_EQ(w.run({"sample", "quiet"}).exit_code, 0);
  const std::string with_marker = kSample + "\x1a";
  write_file(w.d.file("sample.mes"), with_marker);
  const std::string table = read_file(w.d.file("sample.msg"));
  const std::vector<std::string> before = names_in(w.d.path());

  // Another run holds the message table as WEFT does.
  int fd = open(w.d.file("sample.msg").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  RunResult r = w.run({"sample", "quiet", "lists"});
  close(fd);
  EXPECT_EQ(r.exit_code, 1);
  const std::string report = crlf({"", "d:\\sample.msg is in use by another run"});
  EXPECT_EQ(tail_of(r.out, report.size()), report) << r.out;
  EXPECT_EQ(read_file(w.d.file("sample.mes")), with_marker);
  EXPECT_EQ(read_file(w.d.file("sample.msg")), table);
  EXPECT_EQ(names_in(w.d.path()), before);
  // Once the hold is gone the run goes ahead.
  EXPECT_EQ(w.run({"sample", "quiet"}).exit_code, 0);

  // A named pipe under the message table's name cannot hold the run up.
  Workplace p;
  write_file(p.d.file("sample.mes"), kSample);
  ASSERT_EQ(mkfifo(p.d.file("sample.msg").c_str(), 0644), 0);
  RunResult piped = p.run({"sample", "quiet"});
  EXPECT_EQ(piped.exit_code, 5) << piped.out;
}

// Two inputs with one base name sharing work= (the usage text's example), run
// at once, again and again: each run either writes exactly its clean output
// or stops at start-up with the in-use report.  Two runs that share only the
// output directory both succeed, each with its own numbered output.
TEST(Hardening, RunsAtOnceNeverMixTheirWork) {
  Workplace w;
  for (const char* dir : {"a", "b", "work", "wa", "wb", "out"}) {
    std::filesystem::create_directory(w.d.file(dir));
  }
  const std::string other = message("501 S2/Other", "Another subject", "Other text.") +
                            message("502 S2/Other", "#501-Another subject", "Reply.");
  write_file(w.d.file("a/cap.mes"), kSample);
  write_file(w.d.file("b/cap.mes"), other);
  // The clean outputs, each run alone.
  RunResult ra = w.run({"a\\cap", "quiet", "output=d:\\wa\\", "work=d:\\wa\\"});
  RunResult rb = w.run({"b\\cap", "quiet", "output=d:\\wb\\", "work=d:\\wb\\"});
  ASSERT_EQ(ra.exit_code, 0) << ra.out;
  ASSERT_EQ(rb.exit_code, 0) << rb.out;
  const std::string clean_a = read_file(w.d.file("wa/cap.001"));
  const std::string clean_b = read_file(w.d.file("wb/cap.001"));

  constexpr int kPairs = 12;
  int refused = 0;
  for (int i = 0; i < kPairs; ++i) {
    SCOPED_TRACE(i);
    const std::string out_a = w.d.file("out/a" + std::to_string(i) + ".001");
    const std::string out_b = w.d.file("out/b" + std::to_string(i) + ".001");
    Started a = start_weft(w.d.path(), {"a\\cap", "quiet", "work=d:\\work\\", "output=d:\\a\\"},
                           w.env(), w.logs.file("a.txt"));
    Started b = start_weft(w.d.path(), {"b\\cap", "quiet", "work=d:\\work\\", "output=d:\\b\\"},
                           w.env(), w.logs.file("b.txt"));
    RunResult fa = finish(a), fb = finish(b);
    const std::string in_use = crlf({"", "d:\\work\\cap.msg is in use by another run"});
    for (auto [r, dir, clean] : {std::tuple{fa, "a", clean_a}, std::tuple{fb, "b", clean_b}}) {
      if (r.exit_code == 1 && tail_of(r.out, in_use.size()) == in_use) {
        ++refused;
        continue;
      }
      ASSERT_EQ(r.exit_code, 0) << r.out;
      ASSERT_TRUE(file_exists(w.d.file(std::string(dir) + "/cap.001"))) << r.out;
      EXPECT_EQ(read_file(w.d.file(std::string(dir) + "/cap.001")), clean) << r.out;
      std::filesystem::rename(w.d.file(std::string(dir) + "/cap.001"),
                              std::string(dir) == "a" ? out_a : out_b);
    }
  }
  RecordProperty("refused", refused);

  // Only the output directory shared: both complete, each under its own
  // name, and the transcript names the file each wrote.
  for (int i = 0; i < kPairs / 2; ++i) {
    SCOPED_TRACE(i);
    std::filesystem::remove_all(w.d.file("out"));
    std::filesystem::create_directory(w.d.file("out"));
    Started a = start_weft(w.d.path(), {"a\\cap", "work=d:\\wa\\", "output=d:\\out\\"}, w.env(),
                           w.logs.file("a.txt"));
    Started b = start_weft(w.d.path(), {"b\\cap", "work=d:\\wb\\", "output=d:\\out\\"}, w.env(),
                           w.logs.file("b.txt"));
    RunResult fa = finish(a), fb = finish(b);
    ASSERT_EQ(fa.exit_code, 0) << fa.out;
    ASSERT_EQ(fb.exit_code, 0) << fb.out;
    std::smatch ma, mb;
    const std::regex line("output file    : d:\\\\out\\\\(cap\\.00[12])\r\n");
    ASSERT_TRUE(std::regex_search(fa.out, ma, line)) << fa.out;
    ASSERT_TRUE(std::regex_search(fb.out, mb, line)) << fb.out;
    EXPECT_NE(ma[1].str(), mb[1].str());
    EXPECT_EQ(read_file(w.d.file("out/" + ma[1].str())), clean_a);
    EXPECT_EQ(read_file(w.d.file("out/" + mb[1].str())), clean_b);
    EXPECT_EQ(names_in(w.d.file("out")), (std::vector<std::string>{"cap.001", "cap.002"}));
  }
}

// With standard output closed, the run ends at once with 160 and no file it
// opens takes descriptor 1: the transcript lands nowhere.
TEST(Hardening, ClosedStandardOutputEndsTheRunBeforeAnyFile) {
  Workplace w;
  write_file(w.d.file("a.mes"), kSample);
  RunResult r = finish(start_weft(w.d.path(), {"a"}, w.env(), "", kStdoutClosed));
  EXPECT_EQ(r.exit_code, 160);
  EXPECT_EQ(names_in(w.d.path()), std::vector<std::string>{"a.mes"});
  // Closed standard input and error are filled before any file is opened:
  // the run goes as usual and its files keep what they should.
  RunResult plain = w.run({"a", "quiet", "lists"});
  ASSERT_EQ(plain.exit_code, 0) << plain.out;
  const std::string output = read_file(w.d.file("a.001"));
  RunResult gaps = finish(start_weft(w.d.path(), {"a", "quiet", "lists"}, w.env(),
                                     w.logs.file("gaps.txt"), kStdinAndStderrClosed));
  EXPECT_EQ(gaps.exit_code, 0) << gaps.out;
  EXPECT_EQ(tail_of(gaps.out, 27), "output file    : d:\\a.002\r\n") << gaps.out;
  EXPECT_EQ(read_file(w.d.file("a.002")), output);
}

// A temporary that a running WEFT holds is left alone by another run's sweep;
// one that nothing holds (a killed run's) is removed.
TEST(Hardening, SweepRemovesOnlyTemporariesNoRunHolds) {
  Workplace w;
  write_file(w.d.file("sample.mes"), kSample);
  // Temporaries are named by their run's process number: zzzzz and zzzzy
  // are beyond any the host gives, so no live run owns those two, while
  // process 1 always lives.
  write_file(w.d.file("wftzzzzz.$$1"), "left by a killed run");
  write_file(w.d.file("wftzzzzy.$$3"), "held by a running one");
  write_file(w.d.file("wft00001.$$2"), "of a live run, not yet held");
  write_file(w.d.file("wft00003.txt"), "not a temporary");
  int fd = open(w.d.file("wftzzzzy.$$3").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  RunResult r = w.run({"sample", "quiet", "lists"});
  close(fd);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(file_exists(w.d.file("wftzzzzz.$$1")));
  EXPECT_TRUE(file_exists(w.d.file("wftzzzzy.$$3")));
  EXPECT_TRUE(file_exists(w.d.file("wft00001.$$2")));
  EXPECT_TRUE(file_exists(w.d.file("wft00003.txt")));

  // An input that has a temporary's name is the input all the same.
  Workplace v;
  write_file(v.d.file("wft00004.$$1"), kSample);
  RunResult named = v.run({"wft00004.$$1", "quiet"});
  EXPECT_EQ(named.exit_code, 0) << named.out;
  EXPECT_EQ(read_file(v.d.file("wft00004.$$1")), kSample);
}

// A run that fails while the output is written (here a file-size limit, as on
// a full disk) leaves nothing under the numbered name, and an earlier output
// and the old lists stay as they were.
TEST(Hardening, FailedOutputLeavesNoPartialFile) {
  Workplace w;
  const std::string big = message("100 S1/General", "First", "Text.", 60000) +
                          message("200 S1/General", "Second", "Text.", 60000);
  write_file(w.d.file("full.mes"), big);
  ASSERT_EQ(w.run({"full", "quiet", "lists"}).exit_code, 0);
  const std::string first = read_file(w.d.file("full.001"));
  const std::string tbl = read_file(w.d.file("full.tbl"));
  const std::string sum = read_file(w.d.file("full.sum"));

  RunResult r;
  {
    FileSizeLimit full_disk(100000);
    ASSERT_TRUE(full_disk.in_force());
    r = w.run({"full", "quiet", "lists"});
  }
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(tail_of(r.out, 30), "\r\nnot enough disk space left\r\n") << r.out;
  EXPECT_FALSE(file_exists(w.d.file("full.002")));
  EXPECT_EQ(read_file(w.d.file("full.001")), first);
  EXPECT_EQ(read_file(w.d.file("full.tbl")), tbl);
  EXPECT_EQ(read_file(w.d.file("full.sum")), sum);
  for (const std::string& name : names_in(w.d.path())) {
    EXPECT_EQ(name.find(".$$"), std::string::npos) << name;
  }
}

// Under a umask that takes the owner's write bit, WEFT still creates files it
// can open again, and a second run reuses them.
TEST(Hardening, HostileUmaskStillGivesUsableFiles) {
  Workplace w;
  write_file(w.d.file("sample.mes"), kSample);
  mode_t old_mask = umask(0222);
  RunResult first = w.run({"sample", "quiet", "lists"});
  RunResult second = w.run({"sample", "quiet", "lists"});
  umask(old_mask);
  EXPECT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(second.exit_code, 0) << second.out;
  for (const char* name :
       {"sample.msg", "sample.min", "sample.tor", "sample.tst", "sample.tin", "sample.sub",
        "sample.sin", "sample.001", "sample.002", "sample.tbl", "sample.sum"}) {
    struct stat st {};
    ASSERT_EQ(stat(w.d.file(name).c_str(), &st), 0) << name;
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << name;
  }
  EXPECT_EQ(read_file(w.d.file("sample.002")), read_file(w.d.file("sample.001")));
}

// A reproducible moment outside the DOS dates is ignored: the dummy header
// gets today's date in its usual form.
TEST(Hardening, OutOfRangeSourceDateEpochIsIgnored) {
  for (const char* epoch : {"-99999999999999", "0", "4102444800", "99999999999999"}) {
    SCOPED_TRACE(epoch);
    Workplace w;
    write_file(w.d.file("sample.mes"), kSample);
    RunResult r = run_weft(w.d.path(), {"sample", "quiet"},
                           {{"WEFT_DRIVE_D", w.d.path()}, {"SOURCE_DATE_EPOCH", epoch}});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string out = read_file(w.d.file("sample.001"));
    const std::string date_line = out.substr(out.find("\r\n") + 2, 25);
    EXPECT_TRUE(std::regex_match(date_line, std::regex("    [0-3][0-9]-[A-Z][a-z][a-z]-[0-9][0-9]  "
                                                       "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\r\n")))
        << date_line;
  }
}

}  // namespace
}  // namespace weft::test
