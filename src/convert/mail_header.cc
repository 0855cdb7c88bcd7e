/*
 * Builds mail header values and fields from table dates, names, ids and texts. mail_date turns the
 * date and time texts into a checked MailDate with its weekday, which the two date writers then
 * print. Participant and text values are put together first, quoted or encoded as their characters
 * demand, and append_field then writes the field and folds it. It can fold only at blanks, which
 * is why encoded_words parts its words with them.
 */
#include "convert/mail_header.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/clock.h"

namespace weft {
namespace {

// Lines are folded to this many characters where the text allows, and
// never pass the hard limit.
constexpr size_t kFoldWidth = 78;
constexpr size_t kLineLimit = 998;
// An encoded word is at most 75 characters, and a line that holds encoded
// words at most 76.
constexpr size_t kEncodedWordLimit = 75;
constexpr size_t kEncodedLineLimit = 76;
constexpr std::string_view kWordOpen = "=?utf-8?q?";
constexpr std::string_view kWordClose = "?=";
constexpr std::string_view kDomainSuffix = ".forum.invalid";
constexpr size_t kMaxDomain = 253;
constexpr size_t kMaxLabel = 63;
constexpr const char* kGroupWithoutName = "unknown";

constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};


// The two digits at `at` as a number; -1 when they are not two digits.
int two_digits(const std::string& s, size_t at) {
  // The bounds test comes first, so a text that is too short gives -1 and is not read past its
  // end.
  if (at + 1 >= s.size() || !ascii_is_digit(s[at]) || !ascii_is_digit(s[at + 1])) return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

void append_number(std::string& out, int64_t value) {
  // Room for the longest value, 19 digits and a sign; the digits are filled in from the back.
  char digits[24];
  char* end = digits + sizeof digits;
  char* at = end;
  const bool negative = value < 0;
  // Negating as unsigned also works for the smallest int64_t, whose plain negation would overflow.
  uint64_t v = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  do {
    *--at = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--at = '-';
  out.append(at, size_t(end - at));
}

// Writes the last two digits of v, which must not be negative: 7 gives 07.
void append_two_digits(std::string& out, int v) {
  out += char('0' + v / 10 % 10);
  out += char('0' + v % 10);
}

// "08:12:45".
void append_time(std::string& out, const MailDate& d) {
  append_two_digits(out, d.hour);
  out += ':';
  append_two_digits(out, d.minute);
  out += ':';
  append_two_digits(out, d.second);
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, since it indexes the table; mail_date checks that before calling.
int days_in(int month, int year) {
  constexpr int kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDaysIn[month - 1];
}

// Days since 1 January 1970 of a civil date.
int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, which puts a leap day at the end of its year, where it shifts no
  // other month.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 to 1 January 1970. That date counts as year
  // 1969: era 4, year 369 of it, day 306, which gives 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Atom characters (RFC 5322 atext).
bool is_atext(char c) {
  return ascii_is_alnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) !=
                                            std::string_view::npos;
}

bool is_printable_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// Whether `s` is atoms parted by single blanks.
bool is_atoms(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Looking one character ahead stays in range because the last character is known not to be a
    // blank.
    if (s[i] == ' ' ? s[i + 1] == ' ' : !is_atext(s[i])) return false;
  }
  return true;
}

bool is_dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.' ? s[i + 1] == '.' : !is_atext(s[i])) return false;
  }
  return true;
}

std::string quoted_string(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// The length of the UTF-8 sequence that begins with byte `b` (1 for a byte
// that begins none, which then stands alone).
size_t sequence_length(uint8_t b) {
  if (b >= 0xF0 && b < 0xF8) return 4;
  if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
  if (b >= 0xC0) return 2;
  return 1;
}

// `text` as encoded words of the Q encoding that a phrase allows too, parted
// by blanks, the first sized to follow `first_taken` characters of its line.
std::string encoded_words(std::string_view text, size_t first_taken) {
  constexpr char kHex[] = "0123456789ABCDEF";
  const size_t frame = kWordOpen.size() + kWordClose.size();
  // A field name of 7 characters passes 9 as first_taken, leaving 76 - 9 - 12 = 55 characters for
  // the first word's text. The cap of 40 keeps at least 24, enough for a 4-byte character written
  // as 12.
  size_t room = std::min(kEncodedWordLimit, kEncodedLineLimit - std::min(first_taken, size_t(40))) -
                frame;
  std::string out(kWordOpen);
  size_t used = 0;
  std::string piece;
  for (size_t i = 0; i < text.size();) {
    // A sequence cut off by the end of the text is taken as far as it goes.
    const size_t n = std::min(sequence_length(uint8_t(text[i])), text.size() - i);
    piece.clear();
    for (size_t k = 0; k < n; ++k) {
      const char c = text[i + k];
      if (ascii_is_alnum(c) || std::string_view("!*+-/").find(c) != std::string_view::npos) {
        piece += c;
      } else if (c == ' ') {
        piece += '_';
      } else {
        piece += '=';
        piece += kHex[uint8_t(c) >> 4];
        piece += kHex[uint8_t(c) & 15];
      }
    }
    // A word is closed only between whole characters, because each encoded word must decode by
    // itself. Later words start a fresh count with room for 63.
    if (used > 0 && used + piece.size() > room) {
      out += kWordClose;
      out += ' ';
      out += kWordOpen;
      used = 0;
      room = kEncodedWordLimit - frame;
    }
    out += piece;
    used += piece.size();
    i += n;
  }
  return out + std::string(kWordClose);
}

// Appends a display name as a phrase.
void append_phrase(std::string& out, std::string_view name, size_t first_taken) {
  if (name.empty()) return;
  // Plain text holding "=?" is encoded as well, or a reader could take it for an encoded word.
  if (is_printable_ascii(name) && name.find("=?") == std::string_view::npos) {
    // The temporary quoted string lives until the end of this statement, so the view of it is
    // still valid when appended.
    out += is_atoms(name) ? std::string_view(name) : std::string_view(quoted_string(name));
    return;
  }
  out += encoded_words(name, first_taken);
}

// Commas become dots, so 123,45 gives 123.45 before the '@'. If the result is still no dot-atom,
// it is taken back and the id is quoted with its commas kept.
void append_address(std::string& out, std::string_view id, std::string_view domain) {
  const size_t start = out.size();
  for (char c : id) out += c == ',' ? '.' : c;
  if (!is_dot_atom(std::string_view(out).substr(start))) {
    out.resize(start);
    out += quoted_string(id);
  }
  out += '@';
  out += domain;
}

}  // namespace

// Reads MM/DD/YY and HH:MM:SS. The two are checked apart: a bad date leaves MailDate's initial
// date but does not spoil a good time, and the other way round.
MailDate mail_date(const std::string& table_date, const std::string& table_time) {
  MailDate d;
  const int month = two_digits(table_date, 0);
  const int day = two_digits(table_date, 3);
  const int yy = two_digits(table_date, 6);
  if (table_date.size() == 8 && table_date[2] == '/' && table_date[5] == '/' && month >= 1 &&
      month <= 12 && yy >= 0) {
    const int year = full_year(yy);
    if (day >= 1 && day <= days_in(month, year)) {
      d.year = year;
      d.month = month;
      d.day = day;
    }
  }
  const int hour = two_digits(table_time, 0);
  const int minute = two_digits(table_time, 3);
  const int second = two_digits(table_time, 6);
  // Second 60 is let through, as a leap second has it.
  if (table_time.size() == 8 && table_time[2] == ':' && table_time[5] == ':' && hour >= 0 &&
      hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second <= 60) {
    d.hour = hour;
    d.minute = minute;
    d.second = second;
  }
  const int64_t days = days_from_civil(d.year, d.month, d.day);
  // Day 0 was a Thursday, index 4, and 11 is 4 plus 7, which keeps the sum positive for days
  // before 1970. 5 March 1995 is day 9194: remainder 3, plus 11 is 14, index 0, Sunday.
  d.weekday = int(((days % 7) + 11) % 7);
  return d;
}

void append_rfc5322_date(std::string& out, const MailDate& d) {
  out += kDays[d.weekday];
  out += ", ";
  append_number(out, d.day);
  out += ' ';
  out += clock_month_abbrev(d.month);
  out += ' ';
  append_number(out, d.year);
  out += ' ';
  append_time(out, d);
  // In RFC 5322 "-0000" says that the local time zone is not known.
  out += " -0000";
}

void append_asctime_date(std::string& out, const MailDate& d) {
  out += kDays[d.weekday];
  out += ' ';
  out += clock_month_abbrev(d.month);
  // A one-digit day gets a second blank, so the day takes two columns.
  out += d.day < 10 ? "  " : " ";
  append_number(out, d.day);
  out += ' ';
  append_time(out, d);
  out += ' ';
  append_number(out, d.year);
}

// Makes one label of the base name's letters, digits and hyphens: "My_Forum 2" gives
// myforum2.forum.invalid. With none of these left, the suffix stands alone without its leading
// dot.
std::string default_domain(const std::string& capture_base) {
  std::string label;
  for (char c : capture_base) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ascii_is_alnum(c) || c == '-') label += c;
  }
  if (label.size() > kMaxLabel) label.resize(kMaxLabel);
  return label.empty() ? std::string(kDomainSuffix.substr(1)) : label + std::string(kDomainSuffix);
}

bool valid_domain(const std::string& domain) {
  if (domain.empty() || domain.size() > kMaxDomain) return false;
  // Characters since the last dot; a dot that finds 0 here ends an empty label, as in "a..b".
  size_t label = 0;
  for (char c : domain) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (ascii_is_alnum(c) || c == '-') {
      if (++label > kMaxLabel) return false;
    } else {
      return false;
    }
  }
  // Refuses a domain that ends with a dot.
  return label > 0;
}

// The id depends on nothing but its arguments, so the same message gets the same id wherever it is
// named. Number 12 in section "3 " gives 12.S3 before the '@', and a blank section counts as 0.
void append_message_id(std::string& out, int32_t number, std::string_view section,
                       std::string_view domain) {
  while (!section.empty() && section.back() == ' ') section.remove_suffix(1);
  out += '<';
  append_number(out, number);
  out += ".S";
  out += section.empty() ? std::string_view("0") : section;
  out += '@';
  out += domain;
  out += '>';
}

std::string address_of(std::string_view id, std::string_view domain) {
  std::string out;
  append_address(out, id, domain);
  return out;
}

void append_participant_field(std::string& out, std::string_view field, std::string_view name,
                              std::string_view id, std::string_view domain) {
  // Kept between calls to reuse its memory, so it must be cleared first and calls must not
  // overlap.
  static std::string value;
  value.clear();
  append_phrase(value, name, field.size() + 2);
  // Without an id there is no address to give, so the name becomes an empty group, "name:;".
  if (id.empty()) {
    if (value.empty()) value += kGroupWithoutName;
    value += ":;";
  } else if (value.empty()) {
    append_address(value, id, domain);
  } else {
    value += " <";
    append_address(value, id, domain);
    value += '>';
  }
  append_field(out, field, value);
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ':';
  if (value.empty()) {
    out += '\n';
    return;
  }
  size_t line = name.size() + 1;
  bool first = true;
  // Running up to and including value.size() keeps a blank that ends the value, as one last empty
  // token.
  for (size_t at = 0; at <= value.size();) {
    size_t blank = value.find(' ', at);
    if (blank == std::string_view::npos) blank = value.size();
    const std::string_view token = value.substr(at, blank - at);
    // The blank before the token becomes the one that opens the folded line, so unfolding gives
    // the value back. The first token stays beside the field name, and a token wider than the line
    // is not broken.
    if (!first && !token.empty() && line + 1 + token.size() > kFoldWidth) {
      out += '\n';
      line = 0;
    }
    first = false;
    out += ' ';
    out += token;
    line += 1 + token.size();
    at = blank + 1;
  }
  out += '\n';
}

void append_text_field(std::string& out, std::string_view name, std::string_view text) {
  const size_t taken = name.size() + 2;
  bool plain = is_printable_ascii(text) && text.find("=?") == std::string_view::npos;
  for (size_t at = 0; plain && at < text.size();) {
    size_t blank = text.find(' ', at);
    if (blank == std::string_view::npos) blank = text.size();
    // append_field cannot break a token, so one that would pass 998 characters sends the whole
    // text to encoded_words, which can split it anywhere between characters.
    plain = blank - at + taken <= kLineLimit;
    at = blank + 1;
  }
  append_field(out, name, plain ? std::string(text) : encoded_words(text, taken));
}

}  // namespace weft
