#include "convert/mail_body.h"

#include <cstdint>
#include <cstring>

namespace weft {
namespace {

// The longest line 8-bit text may hold, its line end not counted.
constexpr size_t kMaxLine = 998;
// A quoted-printable line holds at most this many characters, a soft line
// break's '=' included.
constexpr size_t kMaxEncodedLine = 76;
constexpr std::string_view kFromLine = "From ";

bool is_literal(uint8_t b) { return b >= 33 && b <= 126 && b != '='; }

}  // namespace

bool needs_quoted_printable(const BodyFacts& facts) {
  return facts.controls || facts.longest_line > kMaxLine;
}

void append_quoted_printable(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  size_t line = 0;  // characters on the output line so far
  char piece[3];
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t b = uint8_t(text[i]);
    if (b == '\n') {
      out += '\n';
      line = 0;
      continue;
    }
    const bool ends_line = i + 1 == text.size() || text[i + 1] == '\n';
    size_t n = 1;
    if (is_literal(b) || ((b == ' ' || b == '\t') && !ends_line)) {
      piece[0] = char(b);
    } else {
      piece[0] = '=';
      piece[1] = kHex[b >> 4];
      piece[2] = kHex[b & 15];
      n = 3;
    }
    // The last piece of a line may fill it; any other leaves room for the
    // soft break's '='.
    const size_t limit = ends_line ? kMaxEncodedLine : kMaxEncodedLine - 1;
    if (line + n > limit) {
      out += "=\n";
      line = 0;
    }
    out.append(piece, n);
    line += n;
  }
}

void append_mboxrd(std::string& out, std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const char* nl = static_cast<const char*>(std::memchr(text.data() + at, '\n', text.size() - at));
    const size_t end = nl ? size_t(nl - text.data()) + 1 : text.size();
    size_t k = at;
    while (k < end && text[k] == '>') ++k;
    if (text.substr(k, kFromLine.size()) == kFromLine && k + kFromLine.size() <= end) out += '>';
    out.append(text.data() + at, end - at);
    at = end;
  }
}

}  // namespace weft
