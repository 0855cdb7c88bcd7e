// Runs of the real binary stopped at a named step of each phase (the pause of
// platform/pause_hook.h) and killed there, standard output going to a file:
// the transcript left holds every line the run wrote before the step, byte
// for byte as a clean run's transcript begins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/pause_hook.h"
#include "support/test_support.h"

extern char** environ;

namespace weft::test {
namespace {

// Starts the binary on the sample in `dir` (drive D:, the working directory)
// with standard output going to `log`, and the extra variables `env`.
pid_t start_weft(const ScratchDir& dir, const std::vector<std::string>& args,
                 const std::string& log, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const size_t eq = kv.find('=');
    if (eq == std::string::npos || kv.rfind("WEFT_", 0) == 0) continue;
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  vars["SOURCE_DATE_EPOCH"] = kTestEpoch;
  vars["TZ"] = "UTC";
  vars["WEFT_DRIVE_D"] = dir.path();
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> strings;
  for (const auto& [k, v] : vars) strings.push_back(k + "=" + v);
  std::string bin = WEFT_BINARY;
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv{bin.data()};
  for (std::string& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || dup2(out, 1) != 1 || dup2(in, 0) != 0) _exit(126);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// While a test waits for a run to reach its step, a run that ends first must
// not leave it waiting for ever: on the child's end the handler opens the
// FIFO for reading, which lets the test's open for writing return.
const char* g_fifo_path = nullptr;
volatile sig_atomic_t g_stand_in = -1;
void on_child_end(int) {
  if (g_fifo_path != nullptr && g_stand_in < 0) {
    g_stand_in = open(g_fifo_path, O_RDONLY | O_NONBLOCK);
  }
}

// A run of the sample paused at `step`, with the transcript it leaves when
// it is killed there (or, with `release`, when it is let go on and ends).
struct PausedRun {
  bool reached = false;  // the run waited at the step
  int exit_code = -1;
  std::string out;
};

PausedRun pause_run(const std::vector<std::string>& args, const std::string& step, bool release) {
  ScratchDir d;
  write_file(d.file("sample.mes"), fixture("sample.mes"));
  ScratchDir pipes;
  const std::string fifo = pipes.file("pause");
  const std::string log = pipes.file("transcript");
  PausedRun run;
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    ADD_FAILURE() << "mkfifo failed";
    return run;
  }
  struct sigaction watch = {}, before = {};
  watch.sa_handler = on_child_end;
  watch.sa_flags = SA_RESTART;
  sigemptyset(&watch.sa_mask);
  g_fifo_path = fifo.c_str();
  g_stand_in = -1;
  sigaction(SIGCHLD, &watch, &before);
  const pid_t pid =
      start_weft(d, args, log, {{kPauseStepVariable, step}, {kPauseFifoVariable, fifo}});
  const int gate = open(fifo.c_str(), O_WRONLY);
  run.reached = gate >= 0 && waitpid(pid, nullptr, WNOHANG) == 0;
  if (run.reached) {
    if (release) {
      EXPECT_EQ(write(gate, "g", 1), 1);
    } else {
      kill(pid, SIGKILL);
    }
  }
  run.exit_code = wait_for(pid);
  sigaction(SIGCHLD, &before, nullptr);
  g_fifo_path = nullptr;
  if (gate >= 0) close(gate);
  if (g_stand_in >= 0) close(g_stand_in);
  run.out = read_file(log);
  return run;
}

std::string clean_transcript(const std::vector<std::string>& args) {
  ScratchDir d;
  write_file(d.file("sample.mes"), fixture("sample.mes"));
  ScratchDir logs;
  const std::string log = logs.file("transcript");
  EXPECT_EQ(wait_for(start_weft(d, args, log, {})), 0);
  return read_file(log);
}

// Where the step falls in a clean transcript: at the "|" of the first place
// that holds `cut` without its "|".
size_t cut_point(const std::string& transcript, const std::string& cut) {
  const size_t bar = cut.find('|');
  const size_t at = transcript.find(cut.substr(0, bar) + cut.substr(bar + 1));
  return at == std::string::npos ? at : at + bar;
}

struct Mode {
  const char* name;
  std::vector<std::string> args;
  bool quiet;
};
const Mode kModes[] = {
    {"normal", {"sample", "lists", "cleanup"}, false},
    {"quiet", {"sample", "quiet", "lists", "cleanup"}, true},
};

// Each step, and where it falls in the normal and in the quiet transcript.
struct Step {
  const char* step;
  const char* normal_cut;
  const char* quiet_cut;
};
const Step kSteps[] = {
    {"startup", "\r\n\r\n|output files   : ", "\r\n|output files   : "},
    {"messages", "\r\n|indexing message table", "\r\n|indexing message table"},
    {"duplicates", "\r\n|removing 1 duplicates", "\r\n|removing 1 duplicates"},
    {"threads", "building thread tables\r\n|", "building thread tables\r\n|"},
    {"subjects", "building subject start table\r\n|", "building subject start table\r\n|"},
    {"lists", "writing lists  : 6 records\r\n|", "writing lists  : 6 records\r\n|"},
    {"output", "creating output\r\n|", "creating output\r\n|"},
    {"cleanup", "\r\n|clean up - deleting work files", "\r\n|clean up - deleting work files"},
};

TEST(PausedRun, AKilledRunLeavesEveryLineWrittenBeforeItsStep) {
  for (const Mode& mode : kModes) {
    const std::string clean = clean_transcript(mode.args);
    for (const Step& s : kSteps) {
      SCOPED_TRACE(std::string(mode.name) + " run killed at " + s.step);
      const size_t cut = cut_point(clean, mode.quiet ? s.quiet_cut : s.normal_cut);
      ASSERT_NE(cut, std::string::npos) << clean;
      const PausedRun run = pause_run(mode.args, s.step, false);
      ASSERT_TRUE(run.reached) << run.out;
      EXPECT_EQ(run.exit_code, 128 + SIGKILL);
      EXPECT_EQ(run.out, clean.substr(0, cut));
    }
  }
}

// The pause itself writes nothing: a run let go on ends as a clean one.
TEST(PausedRun, ARunLetGoOnEndsAsACleanRun) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const PausedRun run = pause_run(mode.args, "messages", true);
    ASSERT_TRUE(run.reached);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, clean_transcript(mode.args));
  }
}

}  // namespace
}  // namespace weft::test
