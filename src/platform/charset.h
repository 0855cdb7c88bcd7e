// Decoding text of a host character set into UTF-8 through the host's
// converter (iconv), which knows the charsets by their names.
#pragma once

#include <string>
#include <string_view>

namespace weft {

// U+FFFD in UTF-8: what a byte that does not decode becomes.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One open decoder; a plain record, closed by charset_close.
struct Charset {
  void* converter = nullptr;
};

// Opens a decoder from the charset `name` into UTF-8; false when the host
// knows no such charset.
bool charset_open(const std::string& name, Charset* charset);
// Decodes `in` whole, starting from the charset's initial state, and
// appends the UTF-8 to `out`.  Each byte that does not decode (a byte the
// charset lacks, a sequence cut off by the end) gives U+FFFD and is passed.
void charset_decode(Charset& charset, std::string_view in, std::string& out);
void charset_close(Charset* charset);

// Whether `charset` decodes text byte by byte, so that a table of what each
// byte decodes to alone decodes any text: each ASCII byte from `first` to
// `last` decodes to itself, and every high byte decodes alone as it does
// before another byte.
bool charset_decodes_by_bytes(Charset& charset, unsigned char first, unsigned char last);

}  // namespace weft
