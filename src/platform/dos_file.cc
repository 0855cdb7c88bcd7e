/*
 * Carries out DOS-style file operations through POSIX calls and returns DOS error numbers. A
 * handle is the host descriptor itself; g_handles records which descriptors are open and in which
 * mode, so misuse is refused before the host is asked. Operations pass host_call_enter, where an
 * armed fault can replace or shorten them, and those given a path then have dos_resolve turn it
 * into a host path. Sequential and positioned transfers share one read loop and one write loop.
 * Creating, erasing or renaming an entry ends with dos_forget_listings, because DOS names depend
 * on what else the directory holds.
 */
#include "platform/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/dos_handles.h"
#include "platform/dos_path.h"
#include "platform/host_door.h"
#include "platform/plain_words.h"

namespace weft {
namespace {

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask
// A file WEFT creates is always readable and writable by its owner.
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
constexpr int kDosEpochYear = 1980;
// The packed date has seven bits for the year, so it reaches 127 years past 1980, to 2107.
constexpr int kDosLastYear = kDosEpochYear + 127;
// Attribute bits that must be asked for to find an entry that has them.
constexpr uint8_t kAttrNeedsAsking = kAttrHidden | kAttrSystem | kAttrDirectory | kAttrVolume;

struct HandleState {
  bool open = false;
  OpenMode mode = OpenMode::kRead;
};

// Open handles, indexed by host descriptor.
std::vector<HandleState> g_handles;

// Planned faults, each used up once it strikes. A countdown of 0 means no short write is planned.
struct Faults {
  DosError next_open = kDosOk;
  DosError next_read = kDosOk;
  int short_write_countdown = 0;
  size_t short_write_keep = 0;
};

Faults g_faults;

// Returns null for a negative, unknown or closed handle. The pointer leads into g_handles, which
// remember_handle may reallocate, so it must not be kept across an open.
HandleState* find_handle(FileHandle handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= g_handles.size()) return nullptr;
  HandleState& state = g_handles[handle];
  return state.open ? &state : nullptr;
}

void remember_handle(int fd, OpenMode mode) {
  // With three slots and descriptor 5 the table grows to six; slots 3 and 4 start closed. A
  // descriptor number the host hands out again simply overwrites its old slot.
  if (static_cast<size_t>(fd) >= g_handles.size()) g_handles.resize(fd + 1);
  g_handles[fd] = HandleState{true, mode};
}

// Read-only means that no class at all may write: mode 0444 is read-only, 0464 is not, even if the
// host would refuse this user.
bool read_only(const struct stat& st) { return (st.st_mode & kAnyWriteBit) == 0; }

DosError take_open_fault() {
  DosError error = g_faults.next_open;
  g_faults.next_open = kDosOk;
  return error;
}

// How many of `n` bytes this write may store (a planned short write keeps fewer).
size_t write_allowance(size_t n) {
  // Counts entered writes, not host calls. With a countdown of 2 the first write goes 2 to 1 and
  // keeps all its bytes, the second reaches 0 and is cut to short_write_keep; after that the first
  // test fails and nothing more is cut.
  if (g_faults.short_write_countdown > 0 && --g_faults.short_write_countdown == 0) {
    return std::min(n, g_faults.short_write_keep);
  }
  return n;
}

bool disk_full(int host_errno) {
  return host_errno == ENOSPC || host_errno == EFBIG || host_errno == EDQUOT;
}

DosError checked_for(FileHandle handle, bool writing) {
  HandleState* state = find_handle(handle);
  if (!state) return kDosInvalidHandle;
  if (writing && state->mode == OpenMode::kRead) return kDosAccessDenied;
  if (!writing && state->mode == OpenMode::kWrite) return kDosAccessDenied;
  return kDosOk;
}

DosError enter_read(FileHandle handle, size_t* n) {
  const HostFault fault = host_call_enter(HostCall::kRead);
  // The door is entered even for a bad handle, but a bad handle still reports itself rather than
  // the armed fault.
  if (fault.error != kDosOk) return find_handle(handle) ? fault.error : kDosInvalidHandle;
  if (fault.short_count) *n = std::min(*n, fault.keep);
  if (DosError error = checked_for(handle, false)) return error;
  // Reached only with a readable handle, so a refused read leaves the planned fault for the next
  // one.
  DosError error = g_faults.next_read;
  g_faults.next_read = kDosOk;
  return error;
}

// Reads at the handle's position (offset < 0) or at `offset`, until n bytes
// or the end of the file.
DosError read_bytes(FileHandle handle, int64_t offset, void* buffer, size_t n, size_t* got) {
  *got = 0;
  // enter_read may lower n, and the loop then stops at that smaller count as if it had been asked
  // for.
  if (DosError error = enter_read(handle, &n)) return error;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  // The host may return fewer bytes than asked, so the loop goes on until n is reached. An
  // interrupted call is repeated from the same place; zero bytes means end of file, which is
  // success with a short count.
  while (done < n) {
    ssize_t r = offset < 0 ? read(handle, out + done, n - done)
                           : pread(handle, out + done, n - done, offset + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return dos_error_from_errno(errno);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return kDosOk;
}

// What a write may store: a write entered at the door, where the fault armed
// for it, if any, fails it or cuts what it may store.
struct EnteredWrite {
  size_t limit = 0;
};

DosError enter_write(FileHandle handle, size_t n, EnteredWrite* w) {
  const HostFault fault = host_call_enter(HostCall::kWrite);
  if (fault.error != kDosOk) return find_handle(handle) ? fault.error : kDosInvalidHandle;
  // The handle is checked before the allowance is taken, so a refused write does not use up a step
  // of the countdown.
  if (DosError error = checked_for(handle, true)) return error;
  size_t limit = write_allowance(n);
  // Both cuts apply and the smaller wins: for 512 bytes, a planned keep of 100 and a door keep of
  // 40 leave 40.
  if (fault.short_count) limit = std::min(limit, fault.keep);
  w->limit = limit;
  return kDosOk;
}

// Writes at the handle's position (offset < 0) or at `offset`; a full disk
// or file-size limit stops it short without an error.
DosError write_bytes(FileHandle handle, int64_t offset, const void* buffer, size_t n, size_t* put) {
  *put = 0;
  EnteredWrite w;
  // Success does not mean all n bytes were stored: a cut limit or a full disk also returns kDosOk,
  // so callers must compare *put with n. After a real error *put still counts the bytes stored
  // before it.
  if (DosError error = enter_write(handle, n, &w)) return error;
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < w.limit) {
    ssize_t r = offset < 0 ? write(handle, in + done, w.limit - done)
                           : pwrite(handle, in + done, w.limit - done, offset + int64_t(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      if (disk_full(errno)) {
        // A short count, no error; the reason stays for the plain words.
        note_host_errno(errno, kDiskWriteError);
        break;
      }
      *put = done;
      return dos_write_error_from_errno(errno);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *put = done;
  return kDosOk;
}

// DOS packed date and time of a host time, in local time, kept in DOS's range.
void pack_time(time_t when, uint16_t* date, uint16_t* time_of_day) {
  struct tm local {};
  // localtime_r need not read the TZ setting itself, so it is loaded first.
  tzset();
  localtime_r(&when, &local);
  int year = local.tm_year + 1900;
  int month = local.tm_mon + 1, day = local.tm_mday;
  int hour = local.tm_hour, minute = local.tm_min, second = local.tm_sec;
  // Years outside the range are clamped to its first or last moment; unclamped, they would not fit
  // the seven-bit field.
  if (year < kDosEpochYear) {
    year = kDosEpochYear, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  } else if (year > kDosLastYear) {
    year = kDosLastYear, month = 12, day = 31, hour = 23, minute = 59, second = 59;
  }
  // Seconds are stored halved in five bits, so odd ones are rounded down: 13:45:31 packs as 13<<11
  // | 45<<5 | 15 = 28079 and reads back as 13:45:30.
  if (second > 59) second = 59;  // a leap second
  *date = static_cast<uint16_t>((year - kDosEpochYear) << 9 | month << 5 | day);
  *time_of_day = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// Gives a file just made the owner's read and write permission, which the
// umask may have taken away: WEFT must be able to open its own files again.
void grant_owner_access(int fd) {
  struct stat st;
  // Under a umask of 0277 a new file gets mode 0400, and this raises it to 0600. The mask 07777
  // drops the file type bits from st_mode and keeps the other permissions. A failure here is
  // ignored; the file stays open either way.
  if (fstat(fd, &st) == 0 && (st.st_mode & kOwnerReadWrite) != kOwnerReadWrite) {
    (void)fchmod(fd, (st.st_mode & 07777) | kOwnerReadWrite);
  }
}

// The host path of a DOS path, refusing a directory, a pipe, a socket or a
// read-only file as a target to write.  *exists tells whether an entry is there.
DosError writable_target(const std::string& path, std::string* host, bool* exists) {
  DosResolved target;
  if (DosError error = dos_resolve(path, &target)) return error;
  struct stat st;
  *exists = stat(target.host.c_str(), &st) == 0;
  // stat follows links, so the file a link leads to is what gets judged. When stat fails for
  // whatever reason the entry counts as absent, and the caller's own host call reports the
  // trouble.
  if (*exists &&
      (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || read_only(st))) {
    return kDosAccessDenied;
  }
  *host = target.host;
  return kDosOk;
}

// Reads errno when fd is negative, so nothing that could change errno may come between the
// caller's open and this call. Permissions are adjusted only on a file that was not there before.
DosError created(int fd, bool existed, FileHandle* handle) {
  if (fd < 0) return dos_error_from_errno(errno);
  if (!existed) grant_owner_access(fd);
  dos_forget_listings();
  remember_handle(fd, OpenMode::kReadWrite);
  *handle = fd;
  return kDosOk;
}

// Opens the host file of a resolved path (dos_open after the look-up).
DosError open_resolved(const DosResolved& target, OpenMode mode, FileHandle* handle) {
  struct stat st;
  // A missing file is answered directly rather than through the table: the number is the same, but
  // no host errno is noted for it.
  if (stat(target.host.c_str(), &st) != 0) {
    return errno == ENOENT ? kDosFileNotFound : dos_error_from_errno(errno);
  }
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  // Opening a pipe waits for its other end: no file of WEFT's is one.
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return kDosAccessDenied;
  // Checked here because a privileged user could open the file for writing despite its mode.
  if (mode != OpenMode::kRead && read_only(st)) return kDosAccessDenied;
  int flags = mode == OpenMode::kRead ? O_RDONLY : mode == OpenMode::kWrite ? O_WRONLY : O_RDWR;
  // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
  int fd = open(target.host.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return dos_error_from_errno(errno);
  remember_handle(fd, mode);
  *handle = fd;
  return kDosOk;
}

}  // namespace

bool dos_handle_open(FileHandle handle) { return find_handle(handle) != nullptr; }

DosError dos_enter_read(FileHandle handle, size_t* n) { return enter_read(handle, n); }

DosError dos_open(const std::string& path, OpenMode mode, FileHandle* handle) {
  *handle = kNoHandle;
  if (DosError error = host_call_enter(HostCall::kOpen).error) return error;
  // A door fault returns before this, so a planned open fault then waits for the next open or
  // create, whichever comes first.
  if (DosError error = take_open_fault()) return error;
  DosResolved target;
  if (DosError error = dos_resolve(path, &target)) return error;
  return open_resolved(target, mode, handle);
}

DosError dos_open_resolved(const DosResolved& target, OpenMode mode, FileHandle* handle) {
  *handle = kNoHandle;
  if (DosError error = host_call_enter(HostCall::kOpen).error) return error;
  if (DosError error = take_open_fault()) return error;
  return open_resolved(target, mode, handle);
}

DosError dos_create(const std::string& path, FileHandle* handle) {
  *handle = kNoHandle;
  if (DosError error = host_call_enter(HostCall::kCreate).error) return error;
  if (DosError error = take_open_fault()) return error;
  std::string host;
  bool existed = false;
  // Must come before the open: O_TRUNC empties an existing file at once, so a refused target has
  // to be caught first.
  if (DosError error = writable_target(path, &host, &existed)) return error;
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
  return created(fd, existed, handle);
}

DosError dos_create_new(const std::string& path, FileHandle* handle) {
  *handle = kNoHandle;
  if (DosError error = host_call_enter(HostCall::kCreate).error) return error;
  if (DosError error = take_open_fault()) return error;
  DosResolved target;
  if (DosError error = dos_resolve(path, &target)) return error;
  // O_EXCL lets the host test for the name and create it in one step. EEXIST is picked out below
  // because the table would turn it into access denied, and the caller could not tell a taken name
  // from a refusal.
  int fd = open(target.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  if (fd < 0 && errno == EEXIST) return kDosFileExists;
  return created(fd, false, handle);
}

DosError dos_read(FileHandle handle, void* buffer, size_t n, size_t* got) {
  return read_bytes(handle, -1, buffer, n, got);
}

DosError dos_write(FileHandle handle, const void* buffer, size_t n, size_t* put) {
  return write_bytes(handle, -1, buffer, n, put);
}

DosError dos_read_at(FileHandle handle, int64_t offset, void* buffer, size_t n, size_t* got) {
  // A negative offset must stop here, since read_bytes takes one to mean the handle's current
  // position.
  if (offset < 0) {
    *got = 0;
    return find_handle(handle) ? kDiskSeekError : kDosInvalidHandle;
  }
  return read_bytes(handle, offset, buffer, n, got);
}

DosError dos_write_at(FileHandle handle, int64_t offset, const void* buffer, size_t n,
                      size_t* put) {
  if (offset < 0) {
    *put = 0;
    return find_handle(handle) ? kDiskSeekError : kDosInvalidHandle;
  }
  return write_bytes(handle, offset, buffer, n, put);
}

// Asks the host to set disk space aside without writing. The answer is in *room, and kDosOk alone
// promises nothing: kUnknown with kDosOk means the host could not say.
DosError dos_reserve(FileHandle handle, int64_t offset, int64_t n, DosRoom* room) {
  *room = DosRoom::kUnknown;
  EnteredWrite entered;
  // Entered as a write, so the mode check and planned short writes apply here too; a limit cut
  // below n is reported as no room.
  if (DosError error = enter_write(handle, size_t(n < 0 ? 0 : n), &entered)) return error;
  if (offset < 0 || n < 0) return kDiskSeekError;
  if (entered.limit < size_t(n)) {
    *room = DosRoom::kNone;
    return kDosOk;
  }
  // The host rejects a zero length with EINVAL, which would come out below as kUnknown.
  if (n == 0) {
    *room = DosRoom::kTaken;
    return kDosOk;
  }
  for (;;) {
    // FALLOC_FL_KEEP_SIZE reserves blocks past the end without changing the file's size.
    if (fallocate(handle, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(n)) ==
        0) {
      *room = DosRoom::kTaken;
      return kDosOk;
    }
    if (errno == EINTR) continue;
    if (disk_full(errno)) {
      note_host_errno(errno, kDiskWriteError);
      *room = DosRoom::kNone;
      return kDosOk;
    }
    // The file system cannot reserve space; that is no failure, and *room stays kUnknown.
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return kDosOk;
    return dos_write_error_from_errno(errno);
  }
}

DosError dos_seek(FileHandle handle, int64_t offset) {
  if (!find_handle(handle)) return kDosInvalidHandle;
  if (DosError error = host_call_enter(HostCall::kSeek).error) return error;
  if (offset < 0) return kDiskSeekError;
  // A position past the end is accepted; the file grows only when something is written there.
  if (lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) return dos_error_from_errno(errno);
  return kDosOk;
}

DosError dos_truncate(FileHandle handle, int64_t size) {
  if (DosError error = checked_for(handle, true)) return error;
  if (DosError error = host_call_enter(HostCall::kTruncate).error) return error;
  if (size < 0) return kDosInvalidFunction;
  // A size beyond the present end lengthens the file with zero bytes.
  while (ftruncate(handle, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return dos_write_error_from_errno(errno);
  }
  return kDosOk;
}

DosError dos_file_size(FileHandle handle, int64_t* size) {
  *size = 0;
  if (!find_handle(handle)) return kDosInvalidHandle;
  if (DosError error = host_call_enter(HostCall::kLookUp).error) return error;
  struct stat st;
  if (fstat(handle, &st) != 0) return dos_error_from_errno(errno);
  *size = st.st_size;
  return kDosOk;
}

DosError dos_file_stamp(FileHandle handle, DosFileStamp* stamp) {
  *stamp = DosFileStamp{};
  if (!find_handle(handle)) return kDosInvalidHandle;
  if (DosError error = host_call_enter(HostCall::kLookUp).error) return error;
  struct stat st;
  if (fstat(handle, &st) != 0) return dos_error_from_errno(errno);
  stamp->size = st.st_size;
  stamp->modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return kDosOk;
}

DosError dos_close(FileHandle handle) {
  HandleState* state = find_handle(handle);
  if (!state) return kDosInvalidHandle;
  // Marked closed before anything can fail, so the handle is invalid from here on whatever is
  // returned.
  state->open = false;
  const bool written = state->mode != OpenMode::kRead;
  // An armed fault does not skip the real close, or the descriptor would leak. The host's own
  // failure takes precedence, then the armed errno, then the armed DOS error.
  const HostFault armed = host_call_enter(HostCall::kClose);
  const DosError fault = armed.error;
  // The descriptor is released even when close reports an error; closing a
  // file that was only read is no write, whatever the host says went wrong.
  int failed = close(handle) != 0 && errno != EINTR ? errno : 0;
  if (failed == 0) failed = armed.host_errno;
  if (failed != 0) {
    return written ? dos_write_error_from_errno(failed) : dos_error_from_errno(failed);
  }
  return fault;
}

DosError dos_erase(const std::string& path) {
  if (DosError error = host_call_enter(HostCall::kErase).error) return error;
  DosResolved target;
  if (DosError error = dos_resolve(path, &target)) return error;
  struct stat st;
  // lstat looks at a link itself, because unlink removes the link and not its target. A link whose
  // target is gone can therefore still be erased, and the read-only test is skipped for links.
  if (lstat(target.host.c_str(), &st) != 0) {
    return errno == ENOENT ? kDosFileNotFound : dos_error_from_errno(errno);
  }
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  if (!S_ISLNK(st.st_mode) && read_only(st)) return kDosAccessDenied;
  if (unlink(target.host.c_str()) != 0) return dos_error_from_errno(errno);
  dos_forget_listings();
  return kDosOk;
}

DosError dos_find_first(const std::string& path, uint8_t attr_mask, DosDirEntry* entry) {
  *entry = DosDirEntry{};
  if (DosError error = host_call_enter(HostCall::kLookUp).error) return error;
  DosResolved target;
  if (DosError error = dos_resolve(path, &target)) return error;
  if (target.dos_name.empty() || !target.exists) return kDosFileNotFound;
  struct stat st;
  // An entry that is listed but cannot be examined, such as a link to nothing, counts as not
  // found.
  if (stat(target.host.c_str(), &st) != 0) return kDosFileNotFound;
  uint8_t attr = 0;
  int64_t size = 0;
  if (S_ISDIR(st.st_mode)) {
    attr = kAttrDirectory;
  } else {
    attr = kAttrArchive;
    if (read_only(st)) attr |= kAttrReadOnly;
    size = st.st_size;
  }
  // Leaves the special bits that the entry has and the mask lacks. A directory looked up with mask
  // 0 keeps its directory bit and is refused; archive and read-only are not tested, so they do not
  // hide a file.
  if ((attr & kAttrNeedsAsking & ~attr_mask) != 0) return kDosNoMoreFiles;
  entry->size = size;
  entry->attr = attr;
  entry->name = target.dos_name;
  pack_time(st.st_mtime, &entry->date, &entry->time);
  return kDosOk;
}

DosError dos_rename(const std::string& from, const std::string& to) {
  if (DosError error = host_call_enter(HostCall::kRename).error) return error;
  DosResolved source;
  if (DosError error = dos_resolve(from, &source)) return error;
  if (!source.exists) return kDosFileNotFound;
  std::string host;
  bool exists = false;
  // An existing ordinary, writable file passes this check and is replaced by the rename.
  if (DosError error = writable_target(to, &host, &exists)) return error;
  if (rename(source.host.c_str(), host.c_str()) != 0) return dos_write_error_from_errno(errno);
  dos_forget_listings();
  return kDosOk;
}

DosError dos_check_writable(const std::string& path) {
  if (DosError error = host_call_enter(HostCall::kLookUp).error) return error;
  std::string host;
  bool exists = false;
  // A name that is not there yet passes; nothing is opened or created to find out.
  return writable_target(path, &host, &exists);
}

DosError dos_lock(FileHandle handle) {
  if (!find_handle(handle)) return kDosInvalidHandle;
  if (DosError error = host_call_enter(HostCall::kLock).error) return error;
  // LOCK_NB makes a held lock answer at once instead of waiting. The lock belongs to this opening
  // of the file, so a second open in the same process also finds it in use, and closing the handle
  // gives it up.
  while (flock(handle, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return kFileInUse;
    if (errno != EINTR) return dos_error_from_errno(errno);
  }
  return kDosOk;
}

DosError dos_same_file(const std::string& a, const std::string& b, bool* same) {
  *same = false;
  if (DosError error = host_call_enter(HostCall::kLookUp).error) return error;
  DosResolved first, second;
  if (DosError error = dos_resolve(a, &first)) return error;
  if (DosError error = dos_resolve(b, &second)) return error;
  struct stat st_a, st_b;
  // Device and inode numbers match for two names of one file, including links. If either name
  // cannot be examined, only equal host paths count as the same.
  if (stat(first.host.c_str(), &st_a) == 0 && stat(second.host.c_str(), &st_b) == 0) {
    *same = st_a.st_dev == st_b.st_dev && st_a.st_ino == st_b.st_ino;
  } else {
    *same = first.host == second.host;
  }
  return kDosOk;
}

DosError dos_handle_is(FileHandle handle, const std::string& path, bool* same) {
  *same = false;
  if (!find_handle(handle)) return kDosInvalidHandle;
  if (DosError error = host_call_enter(HostCall::kLookUp).error) return error;
  DosResolved target;
  if (DosError error = dos_resolve(path, &target)) return error;
  struct stat open_st, named_st;
  if (fstat(handle, &open_st) != 0) return dos_error_from_errno(errno);
  // A path that cannot be examined is not the open file: the answer is false with success, not an
  // error.
  if (stat(target.host.c_str(), &named_st) != 0) return kDosOk;
  *same = open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
  return kDosOk;
}

DosError dos_list_names(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  if (DosError error = host_call_enter(HostCall::kList).error) return error;
  DosResolved target;
  if (DosError error = dos_resolve(dir, &target)) return error;
  DIR* d = opendir(target.host.c_str());
  // What is missing here is the directory itself, so ENOENT becomes path not found instead of file
  // not found.
  if (!d) return errno == ENOENT ? kDosPathNotFound : dos_error_from_errno(errno);
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // Host names that would need an alias are left out: "readme.txt" is listed as README.TXT, "my
    // notes.txt" is skipped for its space. "." and ".." fail too, having an empty base. Host names
    // differing only in case yield the same name twice.
    if (dos_is_valid_name(name)) names->push_back(name);
  }
  closedir(d);
  // readdir returns entries in no fixed order, so sorting makes the result repeatable.
  std::sort(names->begin(), names->end());
  return kDosOk;
}

void dos_fail_next_open(DosError error) { g_faults.next_open = error; }

// An nth of 1 cuts the next entered write, and 0 cancels the plan. A reservation counts as a write
// too.
void dos_short_write(int nth, size_t keep) {
  g_faults.short_write_countdown = nth;
  g_faults.short_write_keep = keep;
}

void dos_fail_next_read(DosError error) { g_faults.next_read = error; }

int dos_open_handle_count() {
  return static_cast<int>(std::count_if(g_handles.begin(), g_handles.end(),
                                        [](const HandleState& h) { return h.open; }));
}

// Clears the planned faults here, in the window code and at the door; open handles stay open.
void dos_reset_faults() {
  g_faults = Faults{};
  dos_reset_window_faults();
  dos_reset_door();
}

}  // namespace weft
