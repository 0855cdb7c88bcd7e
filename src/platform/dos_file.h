// DOS file services: the one door through which WEFT reaches the host's files.
//
// Every open, create, read, write, seek, truncate, close, erase and look-up of
// the program goes through these functions, which return DOS error numbers;
// a mapped window of a file counts as a read.
// Read-only is the DOS attribute (no write bit on the host file), checked here
// before any open for writing or erase, so it holds for root too.  A write that
// stores fewer bytes than asked returns the count stored and no error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_path.h"

namespace weft {

using FileHandle = int;
inline constexpr FileHandle kNoHandle = -1;

// Ctrl-Z, the byte that marks the end of a DOS file's data.
inline constexpr uint8_t kEndOfFileMarker = 0x1A;

enum class OpenMode { kRead, kWrite, kReadWrite };

// Attribute bits of a directory entry.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// What a directory look-up tells about one entry.
struct DosDirEntry {
  int64_t size = 0;
  uint8_t attr = 0;
  uint16_t date = 0;  // DOS packed: (year-1980)<<9 | month<<5 | day
  uint16_t time = 0;  // DOS packed: hour<<11 | minute<<5 | second/2
  std::string name;   // the entry's DOS name (8.3 or alias)
};

// Opens an existing file.  A directory, a named pipe or a socket gives 5; a
// read-only file opened for writing gives 5; a missing file 2; a missing
// directory on the way 3.
DosError dos_open(const std::string& path, OpenMode mode, FileHandle* handle);
// Opens the file a dos_resolve of its DOS path gave, with the checks and
// errors of dos_open; for a caller that opens one file again and again.
DosError dos_open_resolved(const DosResolved& target, OpenMode mode, FileHandle* handle);
// Creates a file (truncating an existing one) and opens it for reading and
// writing.  A new file is created on the host in lower case.
DosError dos_create(const std::string& path, FileHandle* handle);
// Creates a new file and opens it for reading and writing, only when no entry
// of that name exists: an existing one gives kDosFileExists and is left alone.
DosError dos_create_new(const std::string& path, FileHandle* handle);
// Reads up to n bytes at the handle's position; *got is the count read
// (0 at or past the end, which is no error).
DosError dos_read(FileHandle handle, void* buffer, size_t n, size_t* got);
// Writes n bytes at the handle's position; *put is the count stored.
DosError dos_write(FileHandle handle, const void* buffer, size_t n, size_t* put);
// Positioned forms of read and write; they leave the handle's position alone.
DosError dos_read_at(FileHandle handle, int64_t offset, void* buffer, size_t n, size_t* got);
DosError dos_write_at(FileHandle handle, int64_t offset, const void* buffer, size_t n, size_t* put);

// What dos_reserve found on the disk.
enum class DosRoom { kTaken, kNone, kUnknown };
// Takes room on the disk for the bytes [offset, offset + n) of the file
// without writing them or changing its size, so that writing them later
// cannot find the disk full: *room is kTaken, kNone on a full disk (or where
// a short write is armed), kUnknown where the host cannot take room ahead.
// Entered at the door as a write, and fails as one.
DosError dos_reserve(FileHandle handle, int64_t offset, int64_t n, DosRoom* room);

// A read-only view of the bytes [offset, offset + size) of an open file,
// mapped from the host file instead of copied.
struct DosWindow {
  FileHandle handle = kNoHandle;
  int64_t offset = 0;
  size_t size = 0;                 // bytes the file held there when mapped
  const uint8_t* bytes = nullptr;  // the byte at offset
  void* mapping = nullptr;         // the host mapping, from a page boundary
  size_t mapped = 0;
  std::unique_ptr<uint8_t[]> copy;  // the bytes read instead, where the host maps no file
};

// A piece of a window to copy: `count` bytes at file offset `offset` to `to`.
struct DosPiece {
  int64_t offset = 0;
  size_t count = 0;
  void* to = nullptr;
};

// Maps up to n bytes at offset, as one read: window->size is the count mapped
// (short at the end of the file, 0 at or past it, which is no error).  Where
// the host cannot map the file, the window holds a copy of the bytes read.
DosError dos_map_window(FileHandle handle, int64_t offset, size_t n, DosWindow* window);
// Copies the pieces out of the window in order; *done is the count of them,
// from the first, copied whole.  A piece not wholly within the window, or one
// holding bytes the file lost since the window was mapped (it shrank), stops
// the copy with kDiskReadError.  Copying and unmapping do not reach the host
// door.
DosError dos_copy_window(const DosWindow& window, std::span<const DosPiece> pieces, size_t* done);
// Releases the window's mapping; an empty window is left alone.
void dos_unmap_window(DosWindow* window);
DosError dos_seek(FileHandle handle, int64_t offset);
// Cuts (or extends) the file to `size` bytes.
DosError dos_truncate(FileHandle handle, int64_t size);
DosError dos_file_size(FileHandle handle, int64_t* size);
// What tells one state of an open file's contents from another.
struct DosFileStamp {
  int64_t size = 0;
  int64_t modified_ns = 0;  // the last modification, in nanoseconds
  bool operator==(const DosFileStamp&) const = default;
};
DosError dos_file_stamp(FileHandle handle, DosFileStamp* stamp);
// Closes the handle.  An error the host reports is a write error for a file
// opened for writing, a read error (EIO: 100) for one only read.
DosError dos_close(FileHandle handle);
// Erases a file; a read-only file gives 5, a missing one 2.
DosError dos_erase(const std::string& path);
// Renames a file, replacing a file under the new name in one step.  A
// read-only file under the new name gives 5; a missing source 2.
DosError dos_rename(const std::string& from, const std::string& to);
// Tells whether a file could be created (or replaced) under `path`: 5 for a
// directory or a read-only file there, 3 for a missing directory on the way.
DosError dos_check_writable(const std::string& path);
// Takes an exclusive hold on the open file for as long as this process keeps
// any handle of it open; the host releases it at any end of the process.
// Another process's hold gives kFileInUse.
DosError dos_lock(FileHandle handle);
// Sets *same when the two paths name one host file (an existing file under
// two names included).  Names that resolve to no file compare by host path.
DosError dos_same_file(const std::string& a, const std::string& b, bool* same);
// Sets *same when the open handle's file is the one `path` names now (not
// one erased or replaced since it was opened).
DosError dos_handle_is(FileHandle handle, const std::string& path, bool* same);
// The DOS names of the files in a directory ("D:\WORK\") whose host names are
// valid DOS names, in byte order.
DosError dos_list_names(const std::string& dir, std::vector<std::string>* names);
// Finds the first directory entry matching `path` whose attributes fit
// `attr_mask` (63 accepts every kind).  Gives 2, 3 or 18 when none.
DosError dos_find_first(const std::string& path, uint8_t attr_mask, DosDirEntry* entry);

// Fault injection for tests (platform/host_door.h has the general hooks).  The next open or create
// fails with `error`.
void dos_fail_next_open(DosError error);
// The nth write from now (1 = the next) stores only `keep` bytes of its data.
void dos_short_write(int nth, size_t keep);
// The next read fails with `error`.
void dos_fail_next_read(DosError error);
// The host refuses to map the file at the next dos_map_window.
void dos_refuse_next_map();
// For tests: the number of handles open now.
int dos_open_handle_count();
// Clears every pending fault, those of host_door.h included.
void dos_reset_faults();

}  // namespace weft
