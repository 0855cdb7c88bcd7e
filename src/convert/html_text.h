// Capture text as page text: bytes decoded from the capture's charset into
// UTF-8, HTML-escaped, with every control byte shown.
//
// Bytes above 127 are decoded by the host's converter from the charset
// chosen (code page 437 unless told otherwise).  "<", ">" and "&" become
// their entities.  Tab and the line ends stay (CR LF and a lone CR become
// LF); any other control byte is shown: as its code page 437 glyph when the
// charset is code page 437 (NUL, which has none, as U+FFFD), else as U+FFFD.
// Nothing is ever dropped.
#pragma once

#include <string>
#include <string_view>

namespace weft {

// The charset used unless --charset names another.
inline constexpr const char* kDefaultCharset = "CP437";

// Makes the run's decoder for `charset`; false when the host knows no such
// charset.
bool html_text_open(const std::string& charset);
void html_text_close();

// Appends `bytes`, decoded and escaped, to `out`.
void append_text(std::string& out, std::string_view bytes);
// Appends text that is UTF-8 already (a title given on the command line, a
// host file name), escaped, with control bytes shown as U+FFFD.
void append_utf8(std::string& out, std::string_view text);

}  // namespace weft
