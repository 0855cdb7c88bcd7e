/*
 * Works on texts of limited length: cutting, trimming, padding, changing case, and converting
 * numbers both ways. Zero and negative widths or counts are treated as 0, and results go through
 * cut_text where they could pass the limit. Number output ends in pad_left, which fills up to the
 * width but does not shorten a number to fit it. text_to_int goes the other way and answers 0 for
 * what it cannot read.
 */
#include "base/text.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/ascii.h"

namespace weft {
namespace {

// Clamps a count or width to what a text can hold.
size_t clamp_count(int n) {
  if (n <= 0) return 0;
  return static_cast<size_t>(n) < kMaxText ? static_cast<size_t>(n) : kMaxText;
}

// Pads s on the left with blanks to `width`; never cuts.
Text pad_left(const std::string& s, int width) {
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  if (s.size() >= w) return cut_text(s);
  return cut_text(std::string(w - s.size(), ' ') + s);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Text cut_text(const Text& s, size_t n) { return s.size() <= n ? s : s.substr(0, n); }

Text fill_text(char c, int n) { return Text(clamp_count(n), c); }

Text trim_text(const Text& s, char c, char mode) {
  char m = ascii_upper(mode);
  // An unknown mode trims nothing. With a blank as c, 'B' turns " a b " into "a b", while 'A' also
  // drops the inner blank and gives "ab".
  if (m != 'L' && m != 'T' && m != 'B' && m != 'A') return cut_text(s);
  size_t first = 0;
  size_t last = s.size();
  if (m == 'L' || m == 'B' || m == 'A') {
    while (first < last && s[first] == c) ++first;
  }
  if (m == 'T' || m == 'B' || m == 'A') {
    while (last > first && s[last - 1] == c) --last;
  }
  Text out = s.substr(first, last - first);
  if (m == 'A') {
    Text kept;
    kept.reserve(out.size());
    for (char ch : out) {
      if (ch != c) kept.push_back(ch);
    }
    out = kept;
  }
  return cut_text(out);
}

Text yes_no(bool flag) { return flag ? "Yes" : "No "; }

Text right_justify(const Text& s, char c, int width) {
  size_t w = clamp_count(width);
  // A text that is too long keeps its left end: "1234" in width 3 becomes "123", while "7" padded
  // with '0' becomes "007".
  if (s.size() >= w) return s.substr(0, w);
  return Text(w - s.size(), c) + s;
}

Text replace_char(const Text& s, char x, char y) {
  Text out = cut_text(s);
  for (char& ch : out) {
    if (ch == x) ch = y;
  }
  return out;
}

Text lower_text(const Text& s) { return ascii_lower(cut_text(s)); }

Text upper_text(const Text& s) { return ascii_upper(cut_text(s)); }

Text left_text(const Text& s, int n) { return cut_text(s, clamp_count(n)); }

Text right_text(const Text& s, int n) {
  size_t k = clamp_count(n);
  Text t = s.size() <= k ? s : s.substr(s.size() - k);
  return cut_text(t);
}

Text int_to_text(int64_t v, int width) { return pad_left(std::to_string(v), width); }

Text zero_padded(int64_t v, int width) { return replace_char(int_to_text(v, width), ' ', '0'); }

Text real_to_text(double v, int width, int decimals) {
  int d = decimals < 0 ? 0 : (decimals > 30 ? 30 : decimals);
  // The exact decimal expansion of the double (glibc prints it in full), then
  // rounding half away from zero on its digits, so ties such as 3.125 go up.
  std::vector<char> exact(1600);
  // A double needs at most 1074 decimals, so 1100 show it exactly; with up to 309 digits before
  // the point the buffer of 1600 is enough.
  int n = std::snprintf(exact.data(), exact.size(), "%.1100f", v);
  if (n <= 0 || static_cast<size_t>(n) >= exact.size()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", d, v);
    return pad_left(buf, width);
  }
  std::string digits(exact.data(), static_cast<size_t>(n));
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  std::string frac = digits.substr(point + 1);
  // As the digits are exact, the first dropped one decides alone: 3.125 with two decimals drops a
  // 5 and becomes 3.13.
  bool round_up = frac.size() > static_cast<size_t>(d) && frac[static_cast<size_t>(d)] >= '5';
  std::string kept = whole + frac.substr(0, static_cast<size_t>(d));
  if (round_up) {
    size_t i = kept.size();
    while (i > 0) {
      --i;
      if (kept[i] == '9') {
        kept[i] = '0';
      } else {
        ++kept[i];
        break;
      }
      // The carry ran past the first digit: 9.5 with no decimals turns "9" into "0" and then "10".
      if (i == 0) kept.insert(kept.begin(), '1');
    }
  }
  size_t whole_len = kept.size() - static_cast<size_t>(d);
  std::string out = kept.substr(0, whole_len);
  if (d > 0) out += "." + kept.substr(whole_len);
  // A value rounded to zero loses its sign: -0.001 with two decimals gives "0.00".
  bool all_zero = out.find_first_not_of("0.") == std::string::npos;
  if (negative && !all_zero) out.insert(out.begin(), '-');
  return pad_left(out, width);
}

// Leading blanks, one sign and "$" for hexadecimal are accepted, so "$1F" is 31. Other characters,
// a trailing blank included, give 0, which a caller cannot tell from a real zero.
int32_t text_to_int(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = i < s.size() && s[i] == '$';
  if (hex) ++i;
  if (i >= s.size()) return 0;
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    int digit = hex ? hex_digit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (digit < 0) return 0;
    value = value * (hex ? 16 : 10) + digit;
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // 2147483648 gives 0, but -2147483648 is accepted.
    if (value > limit) return 0;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace weft
