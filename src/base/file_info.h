// File descriptors: the name parts of a file and what its directory entry said.
#pragma once

#include <cstdint>
#include <string>

#include "base/text.h"

namespace weft {

inline constexpr size_t kMaxFullName = 64;
// A descriptor keeps this many characters of a base name.
inline constexpr size_t kMaxBaseName = 8;

struct FileInfo {
  Text drive;  // at most 2: "e:"
  Text dir;    // at most 79: "\msgs\" ("\" for the root)
  Text name;   // at most 8
  Text ext;    // at most 4, dot included, or empty
  int32_t size = 0;
  Text date = "  /  /    ";  // 10: 03/07/1993
  Text time = "  :  :  ";    // 8: 09:05:02
  uint8_t attr = 0;
  bool exists = false;
  uint8_t reserved1 = 0;
  uint8_t reserved2 = 0;
  int32_t position = 0;  // read position kept by the input scanner
  Text note;             // at most 64
};

// Splits `path` (a full path beginning with a drive letter and a colon) into
// the name parts, stores the note, looks the file up, zeroes position.
void describe_file(FileInfo& file, const Text& path, const Text& note);
// Looks the file up again under its stored drive, dir, name and ext.
void refresh_file(FileInfo& file);
// The trimmed parts joined, cut to 64 characters.
Text file_full_name(const FileInfo& file);
// The trimmed parts joined, not cut (to test the 64-character limit).
std::string file_full_name_uncut(const FileInfo& file);
// Deletes the file; returns true when it failed (last_error holds why).
// Looks the file up again afterwards.
bool delete_file(FileInfo& file);
// position >= size.
bool position_at_end(const FileInfo& file);
void set_file_position(FileInfo& file, int32_t position);
// Gives the descriptor the first free extension .001 to .999.  When all 999
// exist, ends the run with a fatal report (exit code 1).
void next_free_extension(FileInfo& file);

}  // namespace weft
