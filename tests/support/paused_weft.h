// Runs of the real binary stopped at a named step (the pause of
// platform/pause_hook.h): started with standard output going to a file, held
// at the step until the test lets them go or kills them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/pause_hook.h"
#include "support/test_support.h"

extern char** environ;

namespace weft::test {

// Starts the binary in `dir` (drive D:, the working directory) with standard
// output going to `log`, the extra variables `env`, unless 0 a limit of
// `address_space` bytes on its address space, and unless empty standard
// error going to `err_log`.
inline pid_t start_weft(const ScratchDir& dir, const std::vector<std::string>& args,
                        const std::string& log, const std::map<std::string, std::string>& env,
                        rlim_t address_space = 0, const std::string& err_log = {}) {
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
    if (!err_log.empty()) {
      const int err = open(err_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(err, 2) != 2) _exit(126);
    }
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    if (address_space != 0) {
      const struct rlimit limit = {address_space, address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

inline int wait_for(pid_t pid, int* raw_status = nullptr) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (raw_status != nullptr) *raw_status = status;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// While a test waits for a run to reach its step, a run that ends first must
// not leave it waiting for ever: on the child's end the handler opens the
// FIFO for reading, which lets the test's open for writing return.
inline std::string g_fifo_copy;
inline const char* g_fifo_path = nullptr;
inline volatile sig_atomic_t g_stand_in = -1;
inline void on_child_end(int) {
  if (g_fifo_path != nullptr && g_stand_in < 0) {
    g_stand_in = open(g_fifo_path, O_RDONLY | O_NONBLOCK);
  }
}

// A run held at its step: its process, the FIFO's write end that lets it go
// on, and the directory of the FIFO.
struct WeftAtStep {
  pid_t pid = -1;
  int gate = -1;
  std::unique_ptr<ScratchDir> pipes;
  struct sigaction before = {};
  int status = 0;  // the wait status finish saw
};

// Starts the binary in `dir` with `args`, its transcript going to `log`, to
// pause at `step` (and the extra variables `env`); true once it waits there,
// false when it ended first.
inline bool pause_weft(WeftAtStep& run, const ScratchDir& dir, const std::vector<std::string>& args,
                       const std::string& log, const std::string& step,
                       std::map<std::string, std::string> env = {},
                       const std::string& err_log = {}) {
  run.pipes = std::make_unique<ScratchDir>();
  const std::string fifo = run.pipes->file("pause");
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    ADD_FAILURE() << "mkfifo failed";
    return false;
  }
  struct sigaction watch = {};
  watch.sa_handler = on_child_end;
  watch.sa_flags = SA_RESTART;
  sigemptyset(&watch.sa_mask);
  g_fifo_copy = fifo;
  g_fifo_path = g_fifo_copy.c_str();
  g_stand_in = -1;
  sigaction(SIGCHLD, &watch, &run.before);
  env[kPauseStepVariable] = step;
  env[kPauseFifoVariable] = fifo;
  run.pid = start_weft(dir, args, log, env, 0, err_log);
  run.gate = open(fifo.c_str(), O_WRONLY);
  return run.gate >= 0 && waitpid(run.pid, nullptr, WNOHANG) == 0;
}

// Lets a paused run go on.
inline void let_go(WeftAtStep& run) { EXPECT_EQ(write(run.gate, "g", 1), 1); }

// Waits for the run's end and returns its exit code (128 + the signal that
// ended it).
inline int finish(WeftAtStep& run) {
  const int code = wait_for(run.pid, &run.status);
  sigaction(SIGCHLD, &run.before, nullptr);
  g_fifo_path = nullptr;
  if (run.gate >= 0) close(run.gate);
  if (g_stand_in >= 0) close(g_stand_in);
  g_stand_in = -1;
  run.gate = -1;
  return code;
}

}  // namespace weft::test
