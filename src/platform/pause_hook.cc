#include "platform/pause_hook.h"

#ifdef WEFT_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace weft {

#ifdef WEFT_TEST_HOOKS

void pause_at(const char* step) {
  const char* wanted = std::getenv(kPauseStepVariable);
  if (wanted == nullptr || std::strcmp(wanted, step) != 0) return;
  const char* fifo = std::getenv(kPauseFifoVariable);
  if (fifo == nullptr || *fifo == '\0') return;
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
