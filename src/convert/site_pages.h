// The pages of the site: index.html, one page per subject group and the
// stylesheet, written from the model and a second walk of the messages
// with their bytes.
#pragma once

#include <string>

namespace weft {

// Writes every page into the site's fresh directory.  `title` is UTF-8.
// With `progress`, a bar on standard error follows the messages written.
// REQUIRES: build_site_model has run and site_begin has made the directory.
void write_site_pages(const std::string& title, bool progress);

}  // namespace weft
