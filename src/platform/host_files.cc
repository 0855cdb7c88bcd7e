/*
 * Wraps POSIX file calls on plain host paths and returns errno values, 0 meaning success. The
 * functions that enter the host door do so before their own work, so an armed error returns with
 * the host untouched, except in host_close, and a pending interrupt may end the run there. Path
 * text, look-ups, tree removal and the standard streams bypass the door and are not counted.
 */
#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos_path.h"
#include "platform/host_door.h"

namespace weft {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
constexpr const char* kDriveVariablePrefix = "WEFT_DRIVE_";

// A fault armed at the door for a call that does not reach the host: an
// error, or a short count, taken as the host's full disk.
int door_errno(const HostFault& fault) { return fault.error != kDosOk ? EIO : 0; }

}  // namespace

std::string host_error_text(int err) { return std::strerror(err); }

// A relative or empty TMPDIR is ignored, so the result is absolute.
std::string host_temp_root() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir == '/' ? std::string(dir) : std::string("/tmp");
}

// Works on text alone, so a symbolic link before ".." is not followed. In /home/u, "../x//y/."
// becomes "/home/u/../x//y/.": ".." drops "u", the empty part and "." are skipped, and the result
// is "/home/x/y". A ".." at the root is dropped, and an empty path gives the working directory.
std::string host_absolute(const std::string& path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') {
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE) cwd.resize(cwd.size() * 2);
    whole = std::string(cwd.data()) + "/" + path;
  }
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= whole.size()) {
    size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string host_parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A path ending in "/" has an empty leaf.
std::string host_leaf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int host_make_temp_dir(const std::string& prefix, std::string* made) {
  const HostFault fault = host_call_enter(HostCall::kCreate);
  if (door_errno(fault) != 0) return door_errno(fault);
  std::vector<char> name(prefix.begin(), prefix.end());
  // mkdtemp overwrites these six characters in place, so it needs a writable, terminated buffer
  // rather than the caller's string.
  for (char c : std::string_view("XXXXXX")) name.push_back(c);
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return errno;
  *made = name.data();
  return 0;
}

void host_remove_tree(const std::string& path) {
  struct stat st;
  // lstat keeps a symbolic link from being followed: the link itself is unlinked and its target
  // stays.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      // The names are gathered and the stream closed before descending, so a deep tree holds one
      // directory open at a time and entries do not vanish under readdir.
      std::vector<std::string> names;
      while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
      for (const std::string& name : names) host_remove_tree(path + "/" + name);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

int host_can_read(const std::string& path) {
  const HostFault fault = host_call_enter(HostCall::kOpen);
  if (door_errno(fault) != 0) return door_errno(fault);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

HostEntry host_entry(const std::string& path) {
  struct stat st;
  // Every stat failure counts as kNone, including a dangling link or a directory that may not be
  // searched.
  if (stat(path.c_str(), &st) != 0) return HostEntry::kNone;
  if (S_ISREG(st.st_mode)) return HostEntry::kFile;
  if (S_ISDIR(st.st_mode)) return HostEntry::kDirectory;
  return HostEntry::kOther;
}

int host_open_directory(const std::string& path) {
  // The umask can be read only by setting it, so it is put back at once. A mask of 022 gives mode
  // 0755.
  const mode_t mask = umask(0);
  umask(mask);
  return chmod(path.c_str(), 0777 & ~mask) == 0 ? 0 : errno;
}

int host_exchange(const std::string& a, const std::string& b) {
  const HostFault fault = host_call_enter(HostCall::kRename);
  if (door_errno(fault) != 0) return door_errno(fault);
  // Both names must exist on one file system; otherwise the host's errno comes back and neither
  // changes.
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int host_rename(const std::string& from, const std::string& to) {
  const HostFault fault = host_call_enter(HostCall::kRename);
  if (door_errno(fault) != 0) return door_errno(fault);
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The variable must be set before dos_init_drives, which reads it. It replaces an earlier value
// and stays in the environment. A missing directory still returns 0 but leaves the drive unmapped.
int host_map_drive(char letter, const std::string& dir) {
  const std::string variable = std::string(kDriveVariablePrefix) + letter;
  if (setenv(variable.c_str(), dir.c_str(), 1) != 0) return errno;
  dos_init_drives();
  return 0;
}

int host_create(const std::string& path, int* fd) {
  const HostFault fault = host_call_enter(HostCall::kCreate);
  if (door_errno(fault) != 0) return door_errno(fault);
  // O_EXCL makes an existing name fail with EEXIST instead of being truncated. On success the
  // caller owns the descriptor; on failure *fd is untouched.
  const int opened = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (opened < 0) return errno;
  *fd = opened;
  return 0;
}

int host_write(int fd, const void* data, size_t n) {
  const HostFault fault = host_call_enter(HostCall::kWrite);
  if (door_errno(fault) != 0) return door_errno(fault);
  // An armed short count imitates a disk filling up: with n 100 and keep 10, ten bytes reach the
  // file and ENOSPC is returned. The inner call enters the door again, so this counts as two
  // writes.
  if (fault.short_count && fault.keep < n) {
    (void)host_write(fd, data, fault.keep);
    return ENOSPC;
  }
  const char* at = static_cast<const char*>(data);
  while (n > 0) {
    // A partial write is no error yet; the loop offers the rest again, and the host then takes it
    // or names the reason.
    const ssize_t put = write(fd, at, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    // Without this, a host that accepts nothing would keep the loop running forever.
    if (put == 0) return ENOSPC;
    at += put;
    n -= size_t(put);
  }
  return 0;
}

// The descriptor is closed even when a fault is armed, so a simulated failure leaks nothing. The
// door's error takes precedence over the host's.
int host_close(int fd) {
  const HostFault fault = host_call_enter(HostCall::kClose);
  const int closed = close(fd) == 0 ? 0 : errno;
  return door_errno(fault) != 0 ? door_errno(fault) : closed;
}

int host_make_private_dir(const std::string& path) {
  const HostFault fault = host_call_enter(HostCall::kCreate);
  if (door_errno(fault) != 0) return door_errno(fault);
  return mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

// A path that cannot be opened as a directory gives false, just like one with entries.
bool host_directory_empty(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (const dirent* e = readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

// Counts as one open at the door; its reads are not counted. A five-byte file with n 16 gives a
// five-byte head and 0. After a read error, *head keeps the bytes read before it; if the open
// fails, *head is unchanged.
int host_read_head(const std::string& path, size_t n, std::string* head) {
  const HostFault fault = host_call_enter(HostCall::kOpen);
  if (door_errno(fault) != 0) return door_errno(fault);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  head->assign(n, '\0');
  size_t got = 0;
  int err = 0;
  while (got < n) {
    const ssize_t r = read(fd, head->data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // Saved here because the close below may change errno.
    if (r < 0) err = errno;
    if (r <= 0) break;
    got += size_t(r);
  }
  close(fd);
  head->resize(got);
  return err;
}

int host_stdout_fd() { return kStandardOutput; }

std::string host_node_name() {
  char name[256] = {};
  // The last byte is kept out of the call and stays zero, so a name cut short is still terminated.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

long long host_time_microseconds() {
  timeval now{};
  gettimeofday(&now, nullptr);
  // The cast comes before the multiplication so that the product is formed in long long.
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_usec;
}

bool host_stderr_is_terminal() { return isatty(kStandardError) == 1; }

namespace {

// Repeats partial and interrupted writes, and drops the remaining text without a report on another
// failure.
void write_stream(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(size_t(put));
  }
}

}  // namespace

void host_stderr_write(std::string_view text) { write_stream(kStandardError, text); }

void host_stdout_write(std::string_view text) { write_stream(kStandardOutput, text); }

}  // namespace weft
