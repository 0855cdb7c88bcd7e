// Host files and directories named by host paths, for the converters: their
// products are for a Linux user and lie outside the DOS view of the drives.
// The calls pass the host door as the file services' do.  Failures are
// returned as the host's errno values (0 for none).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace weft {

// The host's words for an errno value ("No space left on device").
std::string host_error_text(int err);

// The directory for temporary files: $TMPDIR, else /tmp.
std::string host_temp_root();

// `path` made absolute against the working directory, its "." and ".."
// components and doubled separators resolved as text.
std::string host_absolute(const std::string& path);
// The directory part of an absolute path ("/a/b" gives "/a", "/a" gives "/").
std::string host_parent(const std::string& path);
// The last component of a path.
std::string host_leaf(const std::string& path);

// Makes a fresh directory named `prefix` followed by six characters of its
// own, readable by its owner alone, and puts its path in *made.
int host_make_temp_dir(const std::string& prefix, std::string* made);
// Removes a file or a directory with everything in it; what cannot be
// removed is left.
void host_remove_tree(const std::string& path);

// Whether the file can be opened for reading: 0, or why not.
int host_can_read(const std::string& path);

enum class HostEntry { kNone, kFile, kDirectory, kOther };
// What `path` names; symbolic links are followed.
HostEntry host_entry(const std::string& path);

// Opens a directory made by host_make_temp_dir to others as a new directory
// is (mode 0777 less the umask).
int host_open_directory(const std::string& path);

// Swaps two existing entries in one step.
int host_exchange(const std::string& a, const std::string& b);
// Renames `from` to `to` (a missing one, or an empty directory).
int host_rename(const std::string& from, const std::string& to);

// Gives drive `letter` the host directory `dir` as root, with every other
// drive as the environment maps it, and unbinds the input's name family.
int host_map_drive(char letter, const std::string& dir);

// A new file, created exclusively with mode 0644 (less the umask), open for
// writing.
int host_create(const std::string& path, int* fd);
// Writes all n bytes; a write the host cuts short, a full disk or a file
// size limit, gives ENOSPC or EFBIG as the host said, or ENOSPC.
int host_write(int fd, const void* data, size_t n);
int host_close(int fd);

// Makes a directory readable by its owner alone (a mailbox is private).
int host_make_private_dir(const std::string& path);
// Whether `path` is a directory with no entry in it.
bool host_directory_empty(const std::string& path);
// Up to `n` bytes from the start of a file, in *head.
int host_read_head(const std::string& path, size_t n, std::string* head);
// The descriptor of standard output, for a product written there.
int host_stdout_fd();

// The host's name, and the time of day in microseconds since 1970 from the
// host clock (never a fixed moment): what makes a delivered file's name
// unique.
std::string host_node_name();
long long host_time_microseconds();

// Standard error: whether it is a terminal, and a write of text to it that
// a failure cannot end.
bool host_stderr_is_terminal();
void host_stderr_write(std::string_view text);
// Standard output, for a converter's usage text: the console is not used.
void host_stdout_write(std::string_view text);

}  // namespace weft
