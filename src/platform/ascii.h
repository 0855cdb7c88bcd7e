// ASCII case conversion: only A-Z and a-z change, every other byte stays.
#pragma once

#include <string>
#include <string_view>

namespace weft {

// The line end of every text WEFT writes: CR LF.
inline constexpr std::string_view kLineEnd = "\r\n";

// c in upper case when it is a-z, else c.
inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// c in lower case when it is A-Z, else c.
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Whether c is an ASCII letter (a-z, A-Z), a digit, or either.
inline bool ascii_is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool ascii_is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool ascii_is_alnum(char c) { return ascii_is_letter(c) || ascii_is_digit(c); }
// s with every a-z turned into A-Z.
std::string ascii_upper(std::string s);
// s with every A-Z turned into a-z.
std::string ascii_lower(std::string s);

}  // namespace weft
