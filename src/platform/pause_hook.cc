#include "platform/pause_hook.h"

#ifdef WEFT_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/host_door.h"
#endif

namespace weft {

#ifdef WEFT_TEST_HOOKS

namespace {

// Arms the fault the variable names for this step, if any.
void arm_fault_at(const char* step) {
  const char* spec = std::getenv(kFaultVariable);
  if (spec == nullptr) return;
  std::istringstream in(spec);
  std::string at, call, error;
  int64_t nth = 0;
  if (!(in >> at >> call >> nth >> error) || at != step || nth < 1) return;
  // The fault is armed at the first time the run reaches the step.
  unsetenv(kFaultVariable);
  for (int i = 0; i < kHostCallKinds; ++i) {
    const HostCall kind = static_cast<HostCall>(i);
    if (call != host_call_name(kind)) continue;
    if (error == "eio" && kind == HostCall::kClose) {
      dos_fail_close_on_host(nth, EIO);
    } else {
      dos_fail_call(kind, nth, static_cast<DosError>(std::atoi(error.c_str())));
    }
  }
}

}  // namespace

void pause_at(const char* step) {
  arm_fault_at(step);
  const char* wanted = std::getenv(kPauseStepVariable);
  if (wanted == nullptr || std::strcmp(wanted, step) != 0) return;
  const char* fifo = std::getenv(kPauseFifoVariable);
  if (fifo == nullptr || *fifo == '\0') return;
  // The run stops at the first time it reaches the step; a step met again
  // (each temporary is one) passes.
  unsetenv(kPauseStepVariable);
  int fd = -1;
  do {
    fd = open(fifo, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  char byte = 0;
  while (read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  close(fd);
}

#else

void pause_at(const char*) {}

#endif

}  // namespace weft
