// Mapped windows over an open file: the file services' fast way of copying
// many pieces of a file out, with a copy of the bytes where the host cannot
// map the file and a guard against the file shrinking under the mapping.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "platform/dos_file.h"
#include "platform/dos_handles.h"

namespace weft {
namespace {

// The host refuses to map the file at the next window, as some file systems
// do.
bool g_refuse_next_map = false;

// Where a SIGBUS raised while a copy out of a window runs returns to: the
// file shrank under the mapping, and the bytes the copy touched are gone.
sigjmp_buf t_window_fault;

void on_window_fault(int) { siglongjmp(t_window_fault, 1); }

// The guard holds while a copy out of a window runs; whatever handled SIGBUS
// before gets it back when the copy ends.
struct sigaction g_before_guard = {};

void enter_window_guard() {
  struct sigaction guard = {};
  guard.sa_handler = on_window_fault;
  sigemptyset(&guard.sa_mask);
  sigaction(SIGBUS, &guard, &g_before_guard);
}

void leave_window_guard() { sigaction(SIGBUS, &g_before_guard, nullptr); }

// Tells whether the piece lies wholly within the first `size` bytes of the
// window.
bool piece_within(const DosWindow& window, const DosPiece& piece, size_t size) {
  const int64_t from = piece.offset - window.offset;
  return from >= 0 && piece.count <= size && size_t(from) <= size - piece.count;
}

// Fills the window from a copy of its bytes when the host cannot map the
// file: the bytes the file holds there now, up to n.
DosError read_window(FileHandle handle, size_t n, DosWindow* window) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(handle, copy.get() + done, n - done, window->offset + int64_t(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return dos_error_from_errno(errno);
    if (r == 0) break;
    done += size_t(r);
  }
  window->size = done;
  window->bytes = copy.get();
  window->copy = std::move(copy);
  return kDosOk;
}

// Copies the pieces in order, counting each one copied whole in *done.
DosError copy_pieces(const DosWindow& window, std::span<const DosPiece> pieces,
                     volatile size_t* done) {
  for (const DosPiece& piece : pieces) {
    if (!piece_within(window, piece, window.size)) return kDiskReadError;
    if (piece.count > 0) {
      std::memcpy(piece.to, window.bytes + (piece.offset - window.offset), piece.count);
    }
    *done = *done + 1;
  }
  return kDosOk;
}

// The copy of the pieces, from which a SIGBUS returns kDiskReadError.
DosError guarded_copy(const DosWindow& window, std::span<const DosPiece> pieces,
                      volatile size_t* done) {
  if (sigsetjmp(t_window_fault, 1) != 0) return kDiskReadError;
  return copy_pieces(window, pieces, done);
}

}  // namespace

DosError dos_map_window(FileHandle handle, int64_t offset, size_t n, DosWindow* window) {
  *window = DosWindow{};
  const bool refuse_map = std::exchange(g_refuse_next_map, false);
  window->handle = handle;
  window->offset = offset;
  if (offset < 0) return dos_handle_open(handle) ? kDiskSeekError : kDosInvalidHandle;
  if (DosError error = dos_enter_read(handle, &n)) return error;
  struct stat st;
  if (fstat(handle, &st) != 0) return dos_error_from_errno(errno);
  if (offset >= st.st_size || n == 0) return kDosOk;
  n = size_t(std::min<int64_t>(int64_t(n), st.st_size - offset));
  static const int64_t page = sysconf(_SC_PAGESIZE);
  const int64_t start = offset - offset % page;
  const size_t length = size_t(offset - start) + n;
  void* mapping = MAP_FAILED;
  if (!refuse_map) {
    mapping = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, handle, static_cast<off_t>(start));
  }
  if (mapping == MAP_FAILED) return read_window(handle, n, window);
  window->size = n;
  window->bytes = static_cast<const uint8_t*>(mapping) + (offset - start);
  window->mapping = mapping;
  window->mapped = length;
  return kDosOk;
}

DosError dos_copy_window(const DosWindow& window, std::span<const DosPiece> pieces, size_t* done) {
  volatile size_t copied = 0;
  enter_window_guard();
  DosError error = guarded_copy(window, pieces, &copied);
  leave_window_guard();
  *done = copied;
  // A file cut within the window's last page reads as zeros there rather
  // than faulting: the pieces beyond its end now are lost too.
  struct stat st;
  if (*done > 0 && fstat(window.handle, &st) == 0 &&
      st.st_size - window.offset < int64_t(window.size)) {
    const size_t left = size_t(std::max<int64_t>(0, st.st_size - window.offset));
    for (size_t i = 0; i < *done; ++i) {
      if (!piece_within(window, pieces[i], left)) {
        *done = i;
        error = kDiskReadError;
        break;
      }
    }
  }
  return error;
}

void dos_unmap_window(DosWindow* window) {
  if (window->mapping) munmap(window->mapping, window->mapped);
  *window = DosWindow{};
}

void dos_refuse_next_map() { g_refuse_next_map = true; }

void dos_reset_window_faults() { g_refuse_next_map = false; }

}  // namespace weft
