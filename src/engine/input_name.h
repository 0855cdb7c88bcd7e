// The input's name: settling it as typed or with ".mes" after it, and the
// full names of the files that lie beside it or where an option puts them.
#pragma once

#include <cstdint>
#include <string>

namespace weft {

// Every kind of directory entry.
inline constexpr uint8_t kAnyEntry = 63;

// The path as a full DOS path in lower case.
std::string expand_lower(const std::string& path);

// The full path up to and without the extension of its last component.
std::string base_of(const std::string& full);

// The last component of a path as typed.
std::string last_component(const std::string& path);

// How a name that is too long can be shortened: map a free drive to the
// host directory `dos_dir` and give `how` + that drive's root + `rest`.
struct Remedy {
  std::string dos_dir;
  std::string how;
  std::string rest;
};

// Ends the run when a file name the run will use does not fit a descriptor's
// full name, which would otherwise be cut and name another file.  The report
// ends with a line that tells how to shorten it, written whole.
void require_full_name_fits(const std::string& name, const Remedy& remedy);

// The remedy for names that lie beside the input: name the input through
// the new drive, as it was typed.
Remedy input_remedy(const std::string& input_full, const std::string& typed);

// Settles the input file: the name as typed or, when it has no extension,
// with ".mes" after it.  The file is resolved once, from the name as typed,
// and its name family bound, so every later open finds that same host file.
// Returns the input's uncut full name.
std::string settle_input(const std::string& typed);

}  // namespace weft
