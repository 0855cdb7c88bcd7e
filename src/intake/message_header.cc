#include "intake/message_header.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/fatal_report.h"
#include "intake/input_scanner.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "tables/table_layer.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

constexpr char kStartMark = '#';
constexpr char kStartColon = ':';
constexpr char kStartBlank = ' ';
constexpr uint8_t kStartLength = 3;        // "#: "
constexpr uint8_t kSectionLetterSkip = 2;  // " S"
constexpr uint8_t kSlashSkip = 1;          // "/"
constexpr uint8_t kDateIndent = 4;
constexpr uint8_t kDateLength = 9;  // DD-MMM-YY
constexpr uint8_t kTimeGap = 2;
constexpr uint8_t kTimeLength = 8;  // HH:MM:SS
constexpr uint8_t kTagLength = 4;   // "Fm: ", "To: ", "Sb: "
constexpr size_t kSubjectLineKept = 80;
constexpr size_t kParentMarkPlace = 5;  // the "#" of "Sb: #<number>-"
constexpr int32_t kHighestNonParent = 1000;
constexpr size_t kSubjectTail = 40;
constexpr size_t kSubjectKept = 30;
constexpr size_t kNumberWidth = 8;
constexpr size_t kHeaderDateKept = 10;
constexpr size_t kMonthPlace = 3;  // the MMM of DD-MMM-YY
constexpr size_t kMonthLength = 3;
constexpr std::string_view kMonthList = "JAN,FEB,MAR,APR,MAY,JUN,JUL,AUG,SEP,OCT,NOV,DEC,";
constexpr int kMonthEntry = 4;  // "JAN," in kMonthList
constexpr int kMonths = 12;

using scanner::kLineEnds;
constexpr CharSet kDigits = make_char_range('0', '9');
constexpr CharSet kIdChars = [] {
  CharSet c = make_char_range('0', '9');
  c[','] = true;
  return c;
}();
constexpr CharSet kToNameEnds = [] {
  CharSet c = make_char_range('0', '9');
  c[13] = c[10] = true;
  return c;
}();

// The same moves over an open file read by position: a position past the
// end reads as NUL, and the end is reached when the position is at or past
// the file size, as for the scanner.
class FileReader {
 public:
  FileReader(FileHandle input, int64_t start, int64_t size)
      : input_(input), size_(size), pos_(start), window_(new uint8_t[kScannerCapacity]) {}

  bool at_end() const { return pos_ >= size_; }
  uint8_t peek() { return byte_at(pos_); }
  uint8_t peek_at(uint8_t n) { return byte_at(pos_ + n); }
  void advance(uint8_t n) { pos_ += n; }
  void skip_until(const CharSet& set) {
    while (!at_end() && !set[peek()]) ++pos_;
  }
  void skip_while(const CharSet& set) {
    while (!at_end() && set[peek()]) ++pos_;
  }
  void skip_lines_until(const CharSet& ends, uint8_t c) {
    while (!at_end() && peek() != c) {
      skip_until(ends);
      skip_while(ends);
    }
  }
  void collect_while(const CharSet& set, RunText& out) { collect(set, true, out); }
  void collect_until(const CharSet& set, RunText& out) { collect(set, false, out); }
  void take(uint8_t n, RunText& out) {
    for (uint8_t i = 0; i < n; ++i) out.chars[i] = static_cast<char>(byte_at(pos_ + i));
    out.size = n;
    out.at = nullptr;
    pos_ += n;
  }
  int64_t position() const { return pos_; }

 private:
  void collect(const CharSet& set, bool members, RunText& out) {
    out.size = 0;
    out.at = nullptr;
    while (!at_end() && set[peek()] == members) {
      if (out.size < kMaxText) out.chars[out.size++] = static_cast<char>(peek());
      ++pos_;
    }
  }
  uint8_t byte_at(int64_t p) {
    if (p >= size_) return 0;
    if (p < window_start_ || p >= window_start_ + window_loaded_) {
      size_t got = 0;
      DosError err = dos_read_at(input_, p, window_.get(), kScannerCapacity, &got);
      if (err != kDosOk) {
        fail_operation(err, "read", the_scanner ? scanner::full_name(*the_scanner) : Text());
      }
      window_start_ = p;
      window_loaded_ = static_cast<int64_t>(got);
      if (got == 0) return 0;  // the file is shorter than its recorded size
    }
    return window_[static_cast<size_t>(p - window_start_)];
  }

  FileHandle input_;
  int64_t size_;
  int64_t pos_;
  std::unique_ptr<uint8_t[]> window_;
  int64_t window_start_ = 0;
  int64_t window_loaded_ = 0;
};

// The same moves over bytes in memory; the end is the end of the bytes.
class MemoryReader {
 public:
  explicit MemoryReader(std::string_view bytes) : bytes_(bytes) {}

  bool at_end() const { return pos_ >= bytes_.size(); }
  uint8_t peek() const { return byte_at(pos_); }
  uint8_t peek_at(uint8_t n) const { return byte_at(pos_ + n); }
  void advance(uint8_t n) { pos_ += n; }
  void skip_until(const CharSet& set) { move(set, false, nullptr); }
  void skip_while(const CharSet& set) { move(set, true, nullptr); }
  void collect_while(const CharSet& set, RunText& out) { move(set, true, &out); }
  void collect_until(const CharSet& set, RunText& out) { move(set, false, &out); }
  void take(uint8_t n, RunText& out) {
    for (uint8_t i = 0; i < n; ++i) out.chars[i] = static_cast<char>(byte_at(pos_ + i));
    out.size = n;
    out.at = nullptr;
    pos_ += n;
  }
  int64_t position() const { return static_cast<int64_t>(pos_); }

 private:
  uint8_t byte_at(size_t p) const { return p < bytes_.size() ? uint8_t(bytes_[p]) : 0; }
  void move(const CharSet& set, bool members, RunText* kept) {
    const size_t from = pos_;
    while (!at_end() && set[peek()] == members) ++pos_;
    if (kept == nullptr) return;
    kept->at = bytes_.data() + std::min(from, bytes_.size());
    kept->size = std::min(pos_ - std::min(from, pos_), kMaxText);
  }

  std::string_view bytes_;
  size_t pos_ = 0;
};

// The items of one header as read, before they go into the record.
struct HeaderItems {
  int64_t file_ptr = 0;
  RunText number, section_digits, section, date, time, subject_line;
  RunText from_name, from_id, to_name, to_id;
  int64_t subject_at = 0;   // where the subject line begins
  int64_t subject_end = 0;  // and ends, before its line end
  int64_t body_at = 0;      // where the reader stood after the header lines
  int64_t next_start = 0;
};

template <class Reader>
void seek_message_start(Reader& r) {
  while (!r.at_end()) {
    r.skip_lines_until(kLineEnds, kStartMark);
    if (r.at_end()) return;
    if (r.peek_at(1) == kStartColon && r.peek_at(2) == kStartBlank) return;
    r.advance(1);
  }
}

// Steps past the rest of the line and every line end after it.
template <class Reader>
void next_line(Reader& r) {
  r.skip_until(kLineEnds);
  r.skip_while(kLineEnds);
}

// Drops the blanks that end `run`.
void trim_trailing_blanks(RunText& run) {
  const std::string_view text = run.view();
  while (run.size > 0 && text[run.size - 1] == ' ') --run.size;
}

// REQUIRES: the reader stands on a message start.  Reads the five header
// lines positionally and leaves the reader where the body begins.
template <class Reader>
void read_header_lines(Reader& r, HeaderItems& h) {
  h.file_ptr = r.position();
  r.advance(kStartLength);
  r.collect_while(kDigits, h.number);
  r.advance(kSectionLetterSkip);
  r.collect_while(kDigits, h.section_digits);
  r.advance(kSlashSkip);
  r.collect_until(kLineEnds, h.section);
  r.skip_while(kLineEnds);

  r.advance(kDateIndent);
  r.take(kDateLength, h.date);
  r.advance(kTimeGap);
  r.take(kTimeLength, h.time);
  next_line(r);

  h.subject_at = r.position();
  r.collect_until(kLineEnds, h.subject_line);
  h.subject_line.size = std::min(h.subject_line.size, kSubjectLineKept);
  h.subject_end = r.position();
  r.skip_while(kLineEnds);

  r.advance(kTagLength);
  r.collect_until(kDigits, h.from_name);
  trim_trailing_blanks(h.from_name);
  r.collect_while(kIdChars, h.from_id);
  next_line(r);

  r.advance(kTagLength);
  r.collect_until(kToNameEnds, h.to_name);
  trim_trailing_blanks(h.to_name);
  r.collect_while(kIdChars, h.to_id);
  next_line(r);
  h.body_at = r.position();
}

// REQUIRES: the reader stands on a message start.  Reads the header
// positionally and leaves the reader on the next message start or its end.
template <class Reader>
void read_header(Reader& r, HeaderItems& h) {
  read_header_lines(r, h);
  seek_message_start(r);
  h.next_start = r.position();
}

// Moves to the next message start and reads its header; false when there
// is no further message start.
template <class Reader>
bool read_message(Reader& r, HeaderItems& h) {
  seek_message_start(r);
  if (r.at_end()) return false;
  read_header(r, h);
  return true;
}

// A message number as stored: right-aligned with blanks in kNumberWidth
// characters, or its first kNumberWidth when longer; `room` holds the
// padded form.
std::string_view number_field(std::string_view digits, char (&room)[kNumberWidth]) {
  if (digits.size() >= kNumberWidth) return digits.substr(0, kNumberWidth);
  const size_t blanks = kNumberWidth - digits.size();
  std::memset(room, ' ', blanks);
  std::memcpy(room + blanks, digits.data(), digits.size());
  return {room, kNumberWidth};
}

// One digit d gives "0d", none gives "0 ", more keep their first two.
std::string_view complete_section(std::string_view digits, char (&room)[2]) {
  if (digits.empty()) return "0 ";
  if (digits.size() > 1) return digits.substr(0, 2);
  room[0] = '0';
  room[1] = digits[0];
  return {room, 2};
}

// Derives parent and subject from the subject line; `room` holds the
// padded parent number.
void split_subject_line(std::string_view line, char (&room)[kNumberWidth], std::string_view& parent,
                        std::string_view& subject) {
  constexpr std::string_view kNoParent = "        ";
  static_assert(kNoParent.size() == kNumberWidth);
  parent = kNoParent;
  const size_t hash = line.find('#');
  const size_t dash = line.find('-');
  if (hash + 1 == kParentMarkPlace && dash != std::string_view::npos && dash > hash) {
    parent = number_field(line.substr(hash + 1, dash - hash - 1), room);
  }
  std::string_view rest;
  if (text_to_int(parent) > kHighestNonParent) {
    rest = line.substr(dash + 1, kSubjectTail);
  } else {
    rest = line.substr(std::min<size_t>(line.size(), kTagLength), kSubjectTail);
    parent = kNoParent;
  }
  subject = (!rest.empty() && rest[0] == '#') ? rest.substr(1, kSubjectKept)
                                              : rest.substr(0, kSubjectKept);
}

// Up to n characters of s from 1-based place `from`.
Text copy_text(const Text& s, int from, size_t n) {
  if (from < 1 || static_cast<size_t>(from) > s.size()) return Text();
  return s.substr(static_cast<size_t>(from) - 1, n);
}

// 1 + where `name` is found in kMonthList, 0 where it is not.  A whole
// month's name without a comma can only be found at an entry's start, so
// the twelve are compared first.
int month_place(std::string_view name) {
  auto code = [](std::string_view three) {
    return uint32_t(uint8_t(three[0])) << 16 | uint32_t(uint8_t(three[1])) << 8 |
           uint32_t(uint8_t(three[2]));
  };
  if (name.size() == kMonthLength && name.find(',') == std::string_view::npos) {
    const uint32_t wanted = code(name);
    for (int m = 0; m < kMonths; ++m) {
      if (code(kMonthList.substr(size_t(m * kMonthEntry), kMonthLength)) == wanted) {
        return m * kMonthEntry + 1;
      }
    }
    return 0;
  }
  const size_t found = kMonthList.find(name);
  return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

// DD-MMM-YY -> MM/DD/YY into `room`, cut to kHeaderDateKept characters.
std::string_view table_date(std::string_view date, char (&room)[kHeaderDateKept]) {
  const std::string_view d = date.substr(0, kHeaderDateKept);
  int place = 0;
  if (d.size() > kMonthPlace) {
    char month[kMonthLength];
    const std::string_view name = d.substr(kMonthPlace, kMonthLength);
    for (size_t i = 0; i < name.size(); ++i) month[i] = ascii_upper(name[i]);
    place = month_place(std::string_view(month, name.size()));
  }
  const int n = place / kMonthEntry + 1;
  size_t k = 0;
  room[k++] = static_cast<char>('0' + n / 10);
  room[k++] = static_cast<char>('0' + n % 10);
  room[k++] = '/';
  const std::string_view day = d.substr(0, 2);
  for (char c : day) room[k++] = c;
  room[k++] = '/';
  const std::string_view year = d.substr(d.size() < 2 ? 0 : d.size() - 2);
  for (char c : year) room[k++] = c;
  return {room, k};
}

}  // namespace

void parse_message() {
  ClearRecord();
  HeaderItems h;
  // Inside the window first; a header that needs another window is read
  // again from the start with the scanner, which loads it.
  scanner::WindowReader w(*the_scanner);
  bool found = read_message(w, h);
  if (w.failed()) {
    scanner::ScannerMoves r{*the_scanner};
    found = read_message(r, h);
  } else {
    w.commit();
  }
  if (!found) return;

  char number_room[kNumberWidth], section_room[2], parent_room[kNumberWidth];
  char date_room[kHeaderDateKept];
  std::string_view parent, subject;
  split_subject_line(h.subject_line.view(), parent_room, parent, subject);
  msgtable.file_ptr.set(static_cast<int32_t>(h.file_ptr));
  msgtable.current.set(number_field(h.number.view(), number_room));
  msgtable.sec_num.set(complete_section(h.section_digits.view(), section_room));
  msgtable.section.set(h.section.view());
  msgtable.date.set(table_date(h.date.view(), date_room));
  msgtable.time.set(h.time.view());
  msgtable.parent.set(parent);
  msgtable.subject.set(subject);
  msgtable.from_name.set(h.from_name.view());
  msgtable.from_id.set(h.from_id.view());
  msgtable.to_name.set(h.to_name.view());
  msgtable.to_id.set(h.to_id.view());
  msgtable.msg_size.set(static_cast<int32_t>(h.next_start - h.file_ptr));
}

Text date_from_header(const Text& date) {
  char room[kHeaderDateKept];
  return Text(table_date(date, room));
}

Text date_to_header(const Text& date) {
  int month = text_to_int(left_text(date, 2));
  Text name = (month >= 1 && month <= kMonths) ? Text(clock_month_abbrev(month)) : Text("   ");
  return cut_text(copy_text(date, 4, 2) + "-" + name + "-" + right_text(date, 2), kHeaderDateKept);
}

int64_t find_message_end(FileHandle input, int64_t file_ptr, int64_t file_size) {
  if (file_ptr >= file_size) return file_size;
  FileReader r(input, file_ptr, file_size);
  HeaderItems h;
  read_header(r, h);
  return std::min(h.next_start, file_size);
}

MessageLayout message_layout(std::string_view message) {
  MemoryReader r(message);
  HeaderItems h;
  read_header_lines(r, h);
  auto place = [&message](int64_t at) { return std::min(static_cast<size_t>(at), message.size()); };
  return {place(h.subject_at), place(h.subject_end), place(h.body_at)};
}

}  // namespace weft
