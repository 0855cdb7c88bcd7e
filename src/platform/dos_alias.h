// The DOS names of host entries, shared by the platform's path sources
// (dos_path.cc and dos_alias.cc); nothing outside src/platform includes it.
#pragma once

#include <string>
#include <vector>

namespace weft {

// One step of a path: the host entry's name and the DOS name it is seen under.
struct DosComponent {
  std::string host;
  std::string dos;
  bool exists = false;
};

// Gives every entry of one directory (in byte order of host names) its DOS
// name.  An entry whose upper-cased name is a DOS name is seen under it; any
// other gets an alias made from its own name.  Only colliding long bases move:
// the first in byte order keeps its alias base, each next one takes the next
// value that is no real DOS base and no other long base's own alias base.
void dos_assign_names(std::vector<DosComponent>* entries);

// The long base of a host name: the part before its last dot (a name without
// a dot, or whose only dot is its first character, is all base).
std::string dos_long_base(const std::string& host);
// The base of a DOS name: the part before its dot.
std::string dos_name_base(const std::string& dos);
// base + "." + ext, or base alone when ext is empty.
std::string dos_with_ext(const std::string& base, const std::string& ext);

}  // namespace weft
