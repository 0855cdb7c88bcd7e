// Text helpers on length-counted byte strings of at most 255 characters.
//
// Every result longer than 255 characters is cut to its first 255.  Case
// conversion touches only A-Z and a-z.  None of these keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace weft {

using Text = std::string;

inline constexpr size_t kMaxText = 255;

// Returns s cut to at most n characters (the rule for every bounded field).
Text cut_text(const Text& s, size_t n = kMaxText);

Text fill_text(char c, int n);
// Mode letters (either case): L leading, T trailing, B both ends, A all.
Text trim_text(const Text& s, char c, char mode);
// "Yes" or "No " (with its trailing blank).
Text yes_no(bool flag);
Text right_justify(const Text& s, char c, int width);
Text replace_char(const Text& s, char x, char y);
Text lower_text(const Text& s);
Text upper_text(const Text& s);
Text left_text(const Text& s, int n);
Text right_text(const Text& s, int n);
// v in decimal, right-aligned with blanks in `width`; never cut.
Text int_to_text(int64_t v, int width);
// v in decimal, right-aligned in `width` with its blanks turned into "0"
// (int_to_text followed by replace_char): 7 in 3 gives 007.
Text zero_padded(int64_t v, int width);
// v fixed-point with `decimals` decimals, rounded, right-aligned in `width`.
Text real_to_text(double v, int width, int decimals);
// Signed 32-bit value of s (leading blanks skipped; +/-; decimal or $hex);
// 0 for anything else, trailing blanks included.
int32_t text_to_int(std::string_view s);

}  // namespace weft
