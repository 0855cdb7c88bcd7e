// The fault loops: a clean in-process run of a capture with lists counts the
// platform calls of each kind; then, for every N up to that count, a run in
// a forked child fails the Nth call of one kind, and another ends the process
// at the Nth call of any kind, as a kill would.  Every run must end with a
// report and a non-zero exit code, or exit 0 with the clean run's output and
// lists.  Whatever happened, the input is unchanged but for its final Ctrl-Z,
// the earlier output is untouched, every final name holds nothing or the
// complete product, and a rerun without the fault writes the clean products.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fatal_report.h"
#include "base/run_state.h"
#include "intake/input_scanner.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/host_door.h"
#include "platform/process.h"
#include "run/driver.h"
#include "support/in_process_run.h"
#include "support/test_support.h"
#include "tables/table_layer.h"

namespace weft::test {
namespace {

constexpr int kKilled = 99;
const std::string kEarlierOutput = "an earlier output, never touched\r\n";

// What a finished run left behind.
struct Products {
  int code = -1;
  std::string transcript;
  std::string input;
  std::string earlier;
  std::string output;  // the newest numbered output beyond the earlier one
  std::string output_name;
  std::string tbl, sum;
  bool tbl_exists = false, sum_exists = false;
  std::vector<std::string> temporaries;
};

std::string capture_with_marker() { return fixture("sample.mes") + "\x1a"; }

// A directory holding the input, an earlier output sample.001 and, when
// `leftovers`, the work files and lists of an earlier clean run.
void prepare(const ScratchDir& d, const ScratchDir* leftovers) {
  for (const auto& e : std::filesystem::directory_iterator(d.path())) {
    std::filesystem::remove_all(e.path());
  }
  if (leftovers) {
    for (const auto& e : std::filesystem::directory_iterator(leftovers->path())) {
      std::filesystem::copy(e.path(), d.file(e.path().filename().string()));
    }
  }
  write_file(d.file("sample.mes"), capture_with_marker());
  write_file(d.file("sample.001"), kEarlierOutput);
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Products products_of(const ScratchDir& d, int code, const std::string& transcript) {
  Products p;
  p.code = code;
  p.transcript = transcript;
  p.input = read_file(d.file("sample.mes"));
  p.earlier = read_file(d.file("sample.001"));
  for (const std::string& name : names_in(d.path())) {
    if (name.size() == 10 && name.compare(0, 7, "sample.") == 0 && name >= "sample.002" &&
        name <= "sample.999") {
      p.output_name = name;
    }
    if (name.find(".$$") != std::string::npos) p.temporaries.push_back(name);
  }
  if (!p.output_name.empty()) p.output = read_file(d.file(p.output_name));
  p.tbl_exists = file_exists(d.file("sample.tbl"));
  p.sum_exists = file_exists(d.file("sample.sum"));
  if (p.tbl_exists) p.tbl = read_file(d.file("sample.tbl"));
  if (p.sum_exists) p.sum = read_file(d.file("sample.sum"));
  return p;
}

// The fault of run_in_child and its count.
void (*g_arm_with)(int64_t) = nullptr;
int64_t g_arm_n = 0;

// Runs WEFT in-process in a forked child on the directory, as drive D: and
// working directory, with `arm` called just before the run; the child's
// counts of calls by kind go to *counts when asked.
Products run_in_child(const ScratchDir& d, const ScratchDir& logs, void (*arm)(int64_t), int64_t n,
                      std::vector<int64_t>* counts = nullptr) {
  const std::string transcript_path = logs.file("transcript");
  const std::string counts_path = logs.file("counts");
  std::filesystem::remove(transcript_path);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("WEFT_DRIVE_D", d.path().c_str(), 1);
    setenv("SOURCE_DATE_EPOCH", kTestEpoch, 1);
    setenv("TZ", "UTC", 1);
    if (chdir(d.path().c_str()) != 0) _exit(126);
    dos_init_drives();
    dos_reset_faults();
    reset_run_state();
    set_command_params({"sample", "lists"});
    console_capture_begin();
    g_arm_n = n;
    g_arm_with = arm;
    armed_hook() = [] {
      if (g_arm_with) g_arm_with(g_arm_n);
    };
    int code = run_guarded(run_armed);
    const std::string out = console_capture_end();
    {
      std::ofstream t(transcript_path, std::ios::binary);
      t << out;
      std::ofstream c(counts_path);
      for (int k = 0; k < kHostCallKinds; ++k) c << dos_call_count(HostCall(k)) << "\n";
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::string transcript = file_exists(transcript_path) ? read_file(transcript_path) : "";
  if (counts) {
    counts->clear();
    std::ifstream c(counts_path);
    int64_t v;
    while (c >> v) counts->push_back(v);
  }
  return products_of(d, code, transcript);
}

// The clean run's products and counts, from the directory state `leftovers`
// gives (nullptr: a first run).
struct Clean {
  Products products;
  std::vector<int64_t> counts;
  int64_t total = 0;
};

Clean clean_run(const ScratchDir& d, const ScratchDir& logs, const ScratchDir* leftovers) {
  prepare(d, leftovers);
  Clean c;
  c.products = run_in_child(d, logs, nullptr, 0, &c.counts);
  for (int64_t v : c.counts) c.total += v;
  return c;
}

std::string tail_of(const std::string& s, size_t n) {
  return s.size() < n ? s : s.substr(s.size() - n);
}

// What every run must leave, fault or not: the problems found, if any.
std::string problems_after(const Products& p, const Clean& clean) {
  std::string problems;
  const std::string input = capture_with_marker();
  const std::string blanked = input.substr(0, input.size() - 1) + " ";
  if (p.input != input && p.input != blanked) problems += " the input changed;";
  if (p.earlier != kEarlierOutput) problems += " the earlier output changed;";
  if (!p.output.empty() && p.output != clean.products.output) {
    problems += " " + p.output_name + " is partial or wrong;";
  }
  if (!p.tbl.empty() && p.tbl != clean.products.tbl) problems += " .tbl is partial or wrong;";
  if (!p.sum.empty() && p.sum != clean.products.sum) problems += " .sum is partial or wrong;";
  if (p.code == 0 && (p.output != clean.products.output || p.tbl != clean.products.tbl ||
                      p.sum != clean.products.sum)) {
    problems += " exit 0 with other products;";
  }
  return problems;
}

// A rerun without the fault in the same directory writes the clean products.
std::string problems_of_rerun(const ScratchDir& d, const ScratchDir& logs, const Clean& clean) {
  Products again = run_in_child(d, logs, nullptr, 0);
  std::string problems = problems_after(again, clean);
  if (again.code != 0) {
    problems += " rerun exit " + std::to_string(again.code) + ": " + tail_of(again.transcript, 160);
  } else if (again.output.empty()) {
    problems += " rerun wrote no output;";
  }
  if (!again.temporaries.empty()) problems += " rerun left " + again.temporaries.front() + ";";
  return problems.empty() ? "" : " after a rerun:" + problems;
}

// Gathers the problems of the loop and reports the first of them at its end.
struct Findings {
  int cases = 0;
  std::vector<std::string> failures;
  void add(const std::string& what, const std::string& problems) {
    ++cases;
    if (!problems.empty()) failures.push_back(what + ":" + problems);
  }
  void report() const {
    std::string shown;
    for (size_t i = 0; i < failures.size() && i < 30; ++i) shown += failures[i] + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases << " cases failed:\n"
                                  << shown;
  }
};

// The error a failed call of each kind reports.
DosError error_for(HostCall kind) {
  switch (kind) {
    case HostCall::kRead:
      return kDiskReadError;
    case HostCall::kWrite:
    case HostCall::kTruncate:
    case HostCall::kClose:
      return kDiskWriteError;
    case HostCall::kSeek:
      return kDiskSeekError;
    case HostCall::kList:
      return kDosTooManyOpenFiles;
    case HostCall::kLock:
      return kFileInUse;
    case HostCall::kLookUp:
      return kDosFileNotFound;
    default:
      return kDosAccessDenied;
  }
}

HostCall g_kind;
bool g_short;

void arm_fault(int64_t n) {
  if (g_short) {
    dos_short_call(g_kind, n, 1);
  } else {
    dos_fail_call(g_kind, n, error_for(g_kind));
  }
}

void arm_exit(int64_t n) { dos_exit_at_call(n, kKilled); }

class FaultLoop : public ::testing::TestWithParam<bool> {
 protected:
  // Leftovers of a clean run when the parameter is true: the reuse path.
  void SetUp() override {
    if (GetParam()) {
      prepare(leftovers_, nullptr);
      Products p = run_in_child(leftovers_, logs_, nullptr, 0);
      ASSERT_EQ(p.code, 0) << p.transcript;
      std::filesystem::remove(leftovers_.file("sample.mes"));
      std::filesystem::remove(leftovers_.file("sample.001"));
      std::filesystem::remove(leftovers_.file("sample.002"));
    }
    clean_ = clean_run(d_, logs_, GetParam() ? &leftovers_ : nullptr);
    ASSERT_EQ(clean_.products.code, 0) << clean_.products.transcript;
    ASSERT_EQ(clean_.products.output_name, "sample.002");
    ASSERT_FALSE(clean_.products.tbl.empty());
  }
  const ScratchDir* leftovers() const { return GetParam() ? &leftovers_ : nullptr; }

  ScratchDir d_, logs_, leftovers_;
  Clean clean_;
};

TEST_P(FaultLoop, EveryFailedCallEndsWithAReportOrTheCleanProducts) {
  Findings findings;
  int ended = 0;  // runs that the fault ended, to show the faults were met
  for (bool short_count : {false, true}) {
    for (int k = 0; k < kHostCallKinds; ++k) {
      const HostCall kind = HostCall(k);
      if (short_count && kind != HostCall::kRead && kind != HostCall::kWrite) continue;
      g_kind = kind;
      g_short = short_count;
      for (int64_t n = 1; n <= clean_.counts[size_t(k)]; ++n) {
        const std::string what = std::string(short_count ? "short " : "failed ") +
                                 host_call_name(kind) + " #" + std::to_string(n);
        prepare(d_, leftovers());
        Products p = run_in_child(d_, logs_, arm_fault, n);
        if (p.code != 0) ++ended;
        std::string problems = problems_after(p, clean_);
        // A failed run ends with a report: an empty line, then what went wrong.
        const size_t report_at = p.transcript.rfind("\r\n\r\n");
        if (p.code != 0 &&
            (report_at == std::string::npos || p.transcript.size() - report_at > 300)) {
          problems += " exit " + std::to_string(p.code) + " without a report;";
        }
        if (!problems.empty()) problems += " [" + tail_of(p.transcript, 120) + "]";
        problems += problems_of_rerun(d_, logs_, clean_);
        findings.add(what, problems);
      }
    }
  }
  findings.report();
  EXPECT_GT(ended, findings.cases / 2) << "too few runs met their fault";
  RecordProperty("cases", findings.cases);
  RecordProperty("ended", ended);
}

TEST_P(FaultLoop, AKillAtAnyCallIsFollowedByACleanRerun) {
  Findings findings;
  for (int64_t n = 1; n <= clean_.total; ++n) {
    prepare(d_, leftovers());
    Products p = run_in_child(d_, logs_, arm_exit, n);
    std::string problems = problems_after(p, clean_);
    if (p.code != kKilled) problems += " not killed (exit " + std::to_string(p.code) + ");";
    problems += problems_of_rerun(d_, logs_, clean_);
    findings.add("killed at call #" + std::to_string(n), problems);
  }
  findings.report();
}

INSTANTIATE_TEST_SUITE_P(FirstRunAndReuse, FaultLoop, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Reuse" : "FirstRun"; });

}  // namespace
}  // namespace weft::test
