// The directory a converter writes its site to, put in place whole.
//
// The site is written in a fresh directory beside its final place and
// renamed there when complete, so a run that fails leaves no half site: the
// fresh directory is removed at any end before that.  An existing directory
// is replaced only when it holds the marker file that every site has;
// anything else there is refused and left alone.
#pragma once

#include <string>
#include <string_view>

namespace weft {

// The marker file in every site's directory.
inline constexpr const char* kSiteMarker = ".weft-html";

// Checks the final place `dir` (absolute) and makes the fresh directory
// beside it.  Ends the run (kExitOutput) when `dir` is there and is no site,
// or the fresh directory cannot be made.
void site_begin(const std::string& dir);

// Writes one file of the site, piece by piece: site_file_open, then
// site_write as often as needed, then site_file_close.  One file is open at
// a time.  A failed write ends the run (disk full, or the host's reason).
void site_file_open(const std::string& name);
void site_write(std::string_view text);
// The buffer the open file's text is gathered in; it reaches the file as it
// fills, and site_flush_if_full sends it on once it holds enough.
std::string& site_buffer();
void site_flush_if_full();
void site_file_close();

// Puts the complete site in its final place, replacing an older site there.
void site_publish();

}  // namespace weft
