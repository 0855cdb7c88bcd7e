// Runs of the real binary that meet a changed input, a failed close, a second
// run at the wrong moment, a dangling link or too little memory: none ends
// with a wrong product under a final name, and none with a signal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/paused_weft.h"
#include "support/test_support.h"

namespace weft::test {
namespace {

std::string tail_of(const std::string& s, size_t n) {
  return s.size() < n ? s : s.substr(s.size() - n);
}

// The products of a clean run of the sample with `args`, by file name.
std::map<std::string, std::string> clean_products(const std::vector<std::string>& args) {
  ScratchDir d;
  write_file(d.file("sample.mes"), fixture("sample.mes"));
  EXPECT_EQ(run_weft_on_d(d, args).exit_code, 0);
  std::map<std::string, std::string> products;
  for (const char* name : {"sample.001", "sample.tbl", "sample.sum"}) {
    if (file_exists(d.file(name))) products[name] = read_file(d.file(name));
  }
  return products;
}

// A second capture of its own to share the directory with the sample.
std::string other_capture() {
  return message_text({"300 S1/General", "Elsewhere"}) + message_text({"301 S1/General", "Too"});
}

// A whole run on another capture in the same directory, which sweeps the
// directory's temporaries at its start.
void run_other_capture(const ScratchDir& d) {
  write_file(d.file("other.mes"), other_capture());
  EXPECT_EQ(run_weft_on_d(d, {"other", "quiet"}).exit_code, 0);
}

// The run temporaries ("wft*.$$*") left in a directory.
std::string temporaries_in(const ScratchDir& d) {
  std::string found;
  for (const std::string& name : names_in(d.path())) {
    if (name.rfind("wft", 0) == 0 && name.find(".$$") != std::string::npos) found += name + " ";
  }
  return found;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  const char* step;   // where the run waits while `meanwhile` acts; null: no pause
  const char* fault;  // a door fault armed at a step, or null
  std::function<void(const ScratchDir&)> setup;
  std::function<void(const ScratchDir&)> meanwhile;
  int code;
  std::string tail;  // how the transcript ends
  std::vector<const char*> absent;   // files that must not be there afterwards
  std::vector<const char*> as_clean;  // products that must be a clean run's
};

TEST(Reliability, NoChangeCloseErrorRaceOrLinkGivesAWrongProduct) {
  const Case cases[] = {
      // The input is held from the end-of-file check on: a capture renamed
      // over it changes nothing.
      {"input renamed over during the lists",
       {"sample", "lists"},
       "lists",
       nullptr,
       nullptr,
       [](const ScratchDir& d) {
         write_file(d.file("new.mes"), other_capture());
         ASSERT_EQ(rename(d.file("new.mes").c_str(), d.file("sample.mes").c_str()), 0);
       },
       0,
       "",
       {},
       {"sample.001", "sample.tbl", "sample.sum"}},
      // Cut under the run, it can no longer give the bytes the tables name.
      {"input cut to half during the lists",
       {"sample", "lists"},
       "lists",
       nullptr,
       nullptr,
       [](const ScratchDir& d) {
         struct stat st;
         ASSERT_EQ(stat(d.file("sample.mes").c_str(), &st), 0);
         ASSERT_EQ(truncate(d.file("sample.mes").c_str(), st.st_size / 2), 0);
       },
       100,
       crlf({"", "failed to read d:\\sample.mes", "Error #100 Disk read error"}),
       {"sample.001", "sample.tbl", "sample.sum"},
       {}},
      {"input grown during the output",
       {"sample"},
       "output",
       nullptr,
       nullptr,
       [](const ScratchDir& d) {
         write_file(d.file("sample.mes"), read_file(d.file("sample.mes")) + other_capture());
       },
       100,
       crlf({"", "failed to read d:\\sample.mes", "Error #100 Disk read error"}),
       {"sample.001"},
       {}},
      // The output is closed before its rename: a write lost on the way
      // shows there, and nothing is put in place.
      {"output close fails",
       {"sample"},
       nullptr,
       "output close 2 eio",
       nullptr,
       nullptr,
       101,
       crlf({"", "failed to close d:\\sample.001", "Error #101 Disk write error"}),
       {"sample.001"},
       {}},
      // Closing the input, which was only read, is no write.
      {"input close fails",
       {"sample"},
       nullptr,
       "cleanup close 1 eio",
       nullptr,
       nullptr,
       100,
       crlf({"", "failed to close d:\\sample.mes", "Error #100 Disk read error"}),
       {},
       {"sample.001"}},
      // A message table name that leads nowhere cannot carry the hold.
      {"dangling link at the message table",
       {"sample"},
       nullptr,
       nullptr,
       [](const ScratchDir& d) {
         ASSERT_EQ(symlink(d.file("gone/cap.msg").c_str(), d.file("sample.msg").c_str()), 0);
       },
       nullptr,
       2,
       crlf({"", "failed to open d:\\sample.msg", "Error #2 File not found"}),
       {"sample.001", "gone"},
       {}},
      // A run on another capture in the same directory sweeps temporaries;
      // this run's, unheld between their creation and their hold, or between
      // the output's close and its rename, are not taken from it.
      {"sweep while a temporary is not yet held",
       {"sample", "lists"},
       "temporary",
       nullptr,
       nullptr,
       run_other_capture,
       0,
       "",
       {},
       {"sample.001", "sample.tbl", "sample.sum"}},
      {"sweep while the output is closed, before its rename",
       {"sample"},
       "rename",
       nullptr,
       nullptr,
       run_other_capture,
       0,
       "",
       {},
       {"sample.001"}},
      // While a cleanup run deletes its work files it still holds them: a
      // second run on them is refused, and then nothing of it is deleted.
      {"second run during a cleanup",
       {"sample", "cleanup"},
       "erased",
       nullptr,
       nullptr,
       [](const ScratchDir& d) {
         const RunResult second = run_weft_on_d(d, {"sample", "quiet"});
         EXPECT_EQ(second.exit_code, 1);
         const std::string refused = crlf({"", "d:\\sample.msg is in use by another run"});
         EXPECT_EQ(tail_of(second.out, refused.size()), refused);
       },
       0,
       "",
       {"sample.msg", "sample.min", "sample.tor", "sample.tst", "sample.tin", "sample.sub",
        "sample.sin"},
       {"sample.001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::string> clean = clean_products(c.args);
    ScratchDir d;
    write_file(d.file("sample.mes"), fixture("sample.mes"));
    if (c.setup) c.setup(d);
    ScratchDir logs;
    const std::string log = logs.file("transcript");
    std::map<std::string, std::string> env;
    if (c.fault != nullptr) env[kFaultVariable] = c.fault;
    WeftAtStep run;
    if (c.step != nullptr) {
      // Each case goes on to the next whatever happens to this one.
      const bool paused = pause_weft(run, d, c.args, log, c.step, env);
      EXPECT_TRUE(paused) << read_file(log);
      if (paused) {
        c.meanwhile(d);
        let_go(run);
      }
    } else {
      run.pid = start_weft(d, c.args, log, env);
    }
    const int code = finish(run);
    const std::string out = read_file(log);
    EXPECT_EQ(code, c.code) << out;
    EXPECT_EQ(tail_of(out, c.tail.size()), c.tail) << out;
    for (const char* name : c.absent) EXPECT_FALSE(file_exists(d.file(name))) << name;
    for (const char* name : c.as_clean) {
      EXPECT_TRUE(file_exists(d.file(name))) << name;
      if (file_exists(d.file(name))) {
        EXPECT_EQ(read_file(d.file(name)), clean.at(name)) << name;
      }
    }
    EXPECT_EQ(temporaries_in(d), "");
    // A rerun with the input restored gives the clean products.
    write_file(d.file("sample.mes"), fixture("sample.mes"));
    unlink(d.file("sample.msg").c_str());
    for (const char* name : {"sample.001", "sample.002"}) unlink(d.file(name).c_str());
    EXPECT_EQ(run_weft_on_d(d, c.args).exit_code, 0);
    for (const auto& [name, bytes] : clean) {
      EXPECT_TRUE(file_exists(d.file(name))) << name;
      if (file_exists(d.file(name))) {
        EXPECT_EQ(read_file(d.file(name)), bytes) << name;
      }
    }
  }
}

// Under every limit of the address space from 20 to 200 MB a run on a 1 MB
// capture ends with its report of exhausted memory, or completes; never with
// a signal.  A rerun with room then gives the clean products.
TEST(Reliability, EveryMemoryLimitEndsWithAReportOrTheProducts) {
#ifdef WEFT_SANITIZED
  GTEST_SKIP() << "the sanitizers keep address space of their own";
#else
  ScratchDir d;
  const std::string capture = d.file("big.mes");
  make_capture("--max-bytes=1000000 100000", capture, "5");
  const std::vector<std::string> args = {"big", "quiet", "lists"};
  ASSERT_EQ(run_weft_on_d(d, args).exit_code, 0);
  std::map<std::string, std::string> clean;
  for (const char* name : {"big.001", "big.tbl", "big.sum"}) clean[name] = read_file(d.file(name));
  ScratchDir logs;
  for (rlim_t mb = 20; mb <= 200; ++mb) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    unlink(d.file("big.001").c_str());
    const int code = wait_for(start_weft(d, args, logs.file("log"), {}, mb << 20));
    const std::string out = read_file(logs.file("log"));
    EXPECT_TRUE(code == 0 || code == 203 || code == 217) << code << out;
    // The report is printed once.
    size_t reports = 0;
    for (size_t at = out.find("Error #"); at != std::string::npos; at = out.find("Error #", at + 1)) {
      ++reports;
    }
    EXPECT_EQ(reports, code == 0 ? 0u : 1u) << out;
    EXPECT_EQ(temporaries_in(d), "");
    for (const std::string& name : names_in(d.path())) {
      if (name.rfind("big.0", 0) == 0 && name != "big.001") unlink(d.file(name).c_str());
    }
  }
  unlink(d.file("big.001").c_str());
  ASSERT_EQ(run_weft_on_d(d, args).exit_code, 0);
  for (const auto& [name, bytes] : clean) EXPECT_EQ(read_file(d.file(name)), bytes) << name;
#endif
}

}  // namespace
}  // namespace weft::test
