#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>

#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/plain_words.h"

namespace weft {
namespace {

// An exit code is what the host keeps of it: the low 8 bits.
constexpr int kExitCodeMask = 0xFF;
constexpr const char* kHeapOverflowLine = "Error #203 Heap overflow error";

struct ProcessState {
  std::vector<std::string> params;
  std::vector<void (*)()> end_steps;
  bool running_end_steps = false;
  bool stdout_missing = false;
};

ProcessState g_process;

// Reports exhausted memory on the console; returns the exit code to use.
int report_heap_overflow() {
  try {
    console_line(kHeapOverflowLine);
    say("out of memory");
  } catch (const RunEnd& end) {
    return end.code;
  } catch (const std::bad_alloc&) {
    // Not even the report fits: the exit code alone tells.
  }
  return kHeapOverflowError;
}

constexpr int kStandardOutput = 1;
constexpr int kStandardDescriptors = 3;
constexpr const char* kNullDevice = "/dev/null";

bool descriptor_closed(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// Opens the null device into every closed standard descriptor, lowest first
// (open takes the lowest free number).
void reserve_standard_descriptors() {
  for (int fd = 0; fd < kStandardDescriptors; ++fd) {
    if (!descriptor_closed(fd)) continue;
    if (fd == kStandardOutput) g_process.stdout_missing = true;
    int null_fd = open(kNullDevice, O_RDWR);
    if (null_fd >= kStandardDescriptors) {
      // Nothing could fill the gap below it: give the number back.
      close(null_fd);
      return;
    }
  }
}

// The exit code of a run ended by a signal, as a shell reports it.
constexpr int kSignalExitBase = 128;
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_interrupt_signal = 0;
bool g_interrupt_taken = false;

extern "C" void note_interrupt(int signal_number) { g_interrupt_signal = signal_number; }

}  // namespace

void end_run(int code) { throw RunEnd{code}; }

void catch_interrupts() {
  for (int signal_number : kInterruptSignals) {
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
  }
}

int interrupt_signal() { return g_interrupt_signal; }

bool interrupt_taken() { return g_interrupt_taken; }

void end_run_if_interrupted() {
  // Once the run has ended, its exit steps clean up whatever comes.
  if (g_interrupt_signal == 0 || g_interrupt_taken || g_process.running_end_steps) return;
  g_interrupt_taken = true;
  end_run(kSignalExitBase + g_interrupt_signal);
}

void raise_interrupt_again() {
  const int signal_number = g_interrupt_signal;
  if (signal_number == 0) return;
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void forget_interrupt() {
  g_interrupt_signal = 0;
  g_interrupt_taken = false;
}

void platform_init(int argc, char** argv) {
  reserve_standard_descriptors();
  // Blocks of 128 KB and more come from the system and go back to it when
  // freed; the C library's sliding threshold would keep them in its heap
  // after the first large free, holding the memory of one phase into the next.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  g_process.params.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  dos_init_drives();
  console_open();
}

bool standard_output_missing() { return g_process.stdout_missing; }

long process_number() { return static_cast<long>(getpid()); }

bool process_alive(long number) {
  if (number <= 0) return false;
  // A process that may not be signalled lives all the same.
  return kill(static_cast<pid_t>(number), 0) == 0 || errno == EPERM;
}

const std::vector<std::string>& command_params() { return g_process.params; }

void set_command_params(std::vector<std::string> params) { g_process.params = std::move(params); }

void at_run_end(void (*step)()) {
  for (auto registered : g_process.end_steps) {
    if (registered == step) return;
  }
  g_process.end_steps.push_back(step);
}

int run_end_steps(int code) {
  // A step that itself asks for the exit steps gets nothing run again.
  if (g_process.running_end_steps) return code;
  struct Running {
    Running() { g_process.running_end_steps = true; }
    ~Running() { g_process.running_end_steps = false; }
  } running;
  for (size_t i = 0; i < g_process.end_steps.size(); ++i) {
    try {
      g_process.end_steps[i]();
    } catch (const RunEnd& end) {
      code = end.code;
    } catch (const std::bad_alloc&) {
      code = report_heap_overflow();
    }
  }
  return code;
}

int run_guarded(void (*body)()) {
  int code = 0;
  try {
    body();
  } catch (const RunEnd& end) {
    code = end.code;
  } catch (const std::bad_alloc&) {
    code = report_heap_overflow();
  }
  code = run_end_steps(code);
  try {
    console_flush();
  } catch (const RunEnd& end) {
    code = end.code;
  }
  return code & kExitCodeMask;
}

}  // namespace weft
