// Drives, DOS path expansion and 8.3 names over the host file system.
//
// Drive letters A to Z; C: is the host root unless WEFT_DRIVE_C says
// otherwise, and WEFT_DRIVE_<L> maps drive L to a host directory (a variable
// naming a missing directory leaves the drive unmapped).  The current drive is
// the mapped drive whose root is the longest prefix of the working directory.
// Host entries whose upper-cased name is not a valid DOS name are seen under
// an alias made from their own name alone (ibmcom-forum-1993.mes is
// IBM~4SZ7.MES); only a collision within one directory moves an alias.
// Look-up prefers an exact host name, then DOS names and host names without
// regard to case.  The input's name family, once bound, makes its alias base
// stand for its long base in every directory.
#pragma once

#include <string>
#include <vector>

#include "platform/dos_error.h"

namespace weft {

// Reads the drive mapping from the environment and the working directory,
// and unbinds the input's name family.  Called once at start-up; tests call
// it again after changing either.
void dos_init_drives();

// A DOS path taken apart as text, the one walk over its separators.
struct DosPathText {
  std::string drive;               // "d:" as given, empty when the path has none
  bool absolute = false;           // starts at the root
  bool directory = false;          // ends in a separator, or names no component
  std::vector<std::string> parts;  // the components, empty ones dropped
};

// Splits `path` (either separator) into drive, root flag and components.
DosPathText dos_split_path(const std::string& path);

// A DOS file name taken apart as text, the one base-name splitter.
struct DosNameParts {
  std::string dir;   // up to and with the last "\", "/" or drive colon
  std::string base;  // the last component before its first "."
  std::string ext;   // the rest of the last component, from that "." on
};

// Splits `path` into directory part, base name and extension.
DosNameParts dos_split_name(const std::string& path);

// Expands `path` (either separator; d:\a, d:a, \a, a) to the DOS true name
// "D:\DIR\NAME.EXT" in upper case.  Components that name an existing host
// entry become its DOS name; others are kept as given (upper-cased).
// A path ending in a separator, or a bare drive "e:", expands to that
// directory with a closing "\" ("E:\", "D:\WORK\"), ready for a file name.
// A path that begins with "/" is a host absolute path: it lies on the drive
// whose root is its longest prefix, whatever drive is current ("\" keeps
// meaning the root of the current drive).  Returns 15 for an unmapped drive,
// 3 for a host path that no drive holds, and fails in no other way.
DosError dos_expand_path(const std::string& path, std::string* full);

// What a DOS path names on the host.
struct DosResolved {
  std::string host;      // the host path
  std::string dos_name;  // DOS name of the last component; empty for a directory path
  bool exists = false;   // the last component (or the directory path) exists
};

// Resolves a DOS path to the host path it names, with the DOS name of its
// last component and whether it exists.  Existing components are matched
// first by the input's name family, then by exact host name, then by DOS
// name, alias or host name without regard to case (first in byte order
// wins); a missing last component becomes its lower-case form (or L.e for
// an aliased input's family).  Returns 3 when a directory on the way is
// missing or the drive unmapped.
DosError dos_resolve(const std::string& path, DosResolved* resolved);

// The host path that a DOS path names, as far as it exists and as given
// beyond (in lower case); a directory path ends in "/".  Empty when its
// drive is unmapped or no drive holds it.
std::string dos_host_path(const std::string& path);

// A WEFT_DRIVE_<L> variable set when the drives were read.
struct DosDriveVariable {
  char letter;        // 'A' to 'Z'
  std::string value;  // the host directory it names
  bool mapped;        // false when that directory does not exist
};
const std::vector<DosDriveVariable>& dos_drive_variables();
// True when the drive letter is mapped to a host directory.
bool dos_drive_mapped(char letter);

// Directory listings are kept while a directory's time stamps stay unchanged;
// the file services call this after creating or erasing a file.
void dos_forget_listings();

// Binds the name family of the input that `path` names (resolved as typed,
// an exact host name winning) until the drives are read again: from then on,
// in every directory, the DOS name A.E (A the input's alias base) stands
// first for the host entry L.e (L its host base, e matching E without regard
// to case), and in the input's directory its DOS name stands for the input
// itself.  A family name that names nothing is created as L.e (e in lower
// case) when the input is seen under an alias.  Returns false, binding
// nothing, when `path` names no existing entry.
bool dos_bind_input(const std::string& path);

// Unbinds the input's name family (as at process start).
void dos_unbind_input();

// The first drive letter from `from` on that is not mapped; 0 when none is.
char dos_free_drive(char from);

// True when `name` (no directory part) is a valid 8.3 DOS name.
bool dos_is_valid_name(const std::string& name);

}  // namespace weft
