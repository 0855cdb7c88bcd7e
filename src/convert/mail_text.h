// Capture text as mail text: bytes decoded from the capture's charset into
// UTF-8, a body with its line ends made LF, header text on one line.
//
// Bytes above 127 are decoded by the host's converter from the charset
// chosen (code page 437 unless told otherwise); a byte that does not decode
// becomes U+FFFD.  A body keeps every other byte: only CR LF becomes LF.
// Header text loses its line breaks and control bytes, which have no place
// in a header field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace weft {

// The charset used unless --charset names another.
inline constexpr const char* kMailDefaultCharset = "CP437";

// Makes the run's decoder for `charset`; false when the host knows no such
// charset.
bool mail_text_open(const std::string& charset);
void mail_text_close();

// What a decoded body holds that plain 8-bit mail text may not.
struct BodyFacts {
  bool controls = false;    // a byte below 32 other than tab and LF, or 127
  size_t longest_line = 0;  // in bytes, its LF not counted
};

// Appends `bytes` decoded to `out`, each CR LF made LF, and tells what the
// appended text holds.  With `mboxrd`, each line that begins with any
// number of '>' and then "From " gets one more '>' in front, as an mboxrd
// file holds it; the facts are of the text without them.
BodyFacts append_body_text(std::string& out, std::string_view bytes, bool mboxrd);

// Appends `bytes` decoded to `out` as one line of header text: each run of
// CR, LF and tab becomes one blank, and any other control byte U+FFFD.
void append_header_text(std::string& out, std::string_view bytes);

}  // namespace weft
