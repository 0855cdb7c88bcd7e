#include "intake/message_header.h"

#include <algorithm>
#include <memory>

#include "base/fatal_report.h"
#include "intake/input_scanner.h"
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
constexpr int kParentMarkPlace = 5;  // the "#" of "Sb: #<number>-"
constexpr int32_t kHighestNonParent = 1000;
constexpr size_t kSubjectTail = 40;
constexpr size_t kSubjectKept = 30;
constexpr int kNumberWidth = 8;
constexpr size_t kHeaderDateKept = 10;
constexpr const char* kMonthList = "JAN,FEB,MAR,APR,MAY,JUN,JUL,AUG,SEP,OCT,NOV,DEC,";
constexpr int kMonthEntry = 4;  // "JAN," in kMonthList
constexpr int kMonths = 12;

const CharSet& line_end_set() {
  static const CharSet s = make_char_set({13, 10});
  return s;
}
const CharSet& digit_set() {
  static const CharSet s = make_char_range('0', '9');
  return s;
}
const CharSet& id_set() {
  static const CharSet s = [] {
    CharSet c = make_char_range('0', '9');
    c[','] = true;
    return c;
  }();
  return s;
}
const CharSet& to_name_end_set() {
  static const CharSet s = [] {
    CharSet c = make_char_range('0', '9');
    c[13] = c[10] = true;
    return c;
  }();
  return s;
}

// The parser's moves over the run's input scanner.
struct ScannerReader {
  InputScanner& s;
  bool at_end() { return scanner::at_end(s); }
  uint8_t peek() { return scanner::peek(s); }
  uint8_t peek_at(uint8_t n) { return scanner::peek_at(s, n); }
  void advance(uint8_t n) { scanner::advance(s, n); }
  void skip_until(const CharSet& set) { scanner::skip_until(s, set); }
  void skip_while(const CharSet& set) { scanner::skip_while(s, set); }
  Text collect_while(const CharSet& set) { return scanner::collect_while(s, set); }
  Text collect_until(const CharSet& set) { return scanner::collect_until(s, set); }
  Text take(uint8_t n) { return scanner::take(s, n); }
  int64_t position() { return scanner::position(s); }
};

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
  Text collect_while(const CharSet& set) { return collect(set, true); }
  Text collect_until(const CharSet& set) { return collect(set, false); }
  Text take(uint8_t n) {
    Text t;
    for (uint8_t i = 0; i < n; ++i) t.push_back(static_cast<char>(byte_at(pos_ + i)));
    pos_ += n;
    return t;
  }
  int64_t position() const { return pos_; }

 private:
  Text collect(const CharSet& set, bool members) {
    Text t;
    while (!at_end() && set[peek()] == members) {
      if (t.size() < kMaxText) t.push_back(static_cast<char>(peek()));
      ++pos_;
    }
    return t;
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

// The items of one header as read, before they go into the record.
struct HeaderItems {
  int64_t file_ptr = 0;
  Text number, section_digits, section, date, time, subject_line;
  Text from_name, from_id, to_name, to_id;
  int64_t next_start = 0;
};

template <class Reader>
void seek_message_start(Reader& r) {
  while (!r.at_end()) {
    while (!r.at_end() && r.peek() != kStartMark) {
      r.skip_until(line_end_set());
      r.skip_while(line_end_set());
    }
    if (r.at_end()) return;
    if (r.peek_at(1) == kStartColon && r.peek_at(2) == kStartBlank) return;
    r.advance(1);
  }
}

// Steps past the rest of the line and every line end after it.
template <class Reader>
void next_line(Reader& r) {
  r.skip_until(line_end_set());
  r.skip_while(line_end_set());
}

// REQUIRES: the reader stands on a message start.  Reads the header
// positionally and leaves the reader on the next message start or its end.
template <class Reader>
void read_header(Reader& r, HeaderItems& h) {
  h.file_ptr = r.position();
  r.advance(kStartLength);
  h.number = r.collect_while(digit_set());
  r.advance(kSectionLetterSkip);
  h.section_digits = r.collect_while(digit_set());
  r.advance(kSlashSkip);
  h.section = r.collect_until(line_end_set());
  r.skip_while(line_end_set());

  r.advance(kDateIndent);
  h.date = r.take(kDateLength);
  r.advance(kTimeGap);
  h.time = r.take(kTimeLength);
  next_line(r);

  h.subject_line = cut_text(r.collect_until(line_end_set()), kSubjectLineKept);
  r.skip_while(line_end_set());

  r.advance(kTagLength);
  h.from_name = trim_text(r.collect_until(digit_set()), ' ', 'T');
  h.from_id = r.collect_while(id_set());
  next_line(r);

  r.advance(kTagLength);
  h.to_name = trim_text(r.collect_until(to_name_end_set()), ' ', 'T');
  h.to_id = r.collect_while(id_set());
  next_line(r);

  seek_message_start(r);
  h.next_start = r.position();
}

// One digit d gives "0d", none gives "0 ", more keep their first two.
Text complete_section(const Text& digits) {
  if (digits.empty()) return "0 ";
  if (digits.size() == 1) return "0" + digits;
  return left_text(digits, 2);
}

// 1-based place of c in s, 0 when absent.
int place_of(const Text& s, char c) {
  size_t p = s.find(c);
  return p == Text::npos ? 0 : static_cast<int>(p) + 1;
}

// Up to n characters of s from 1-based place `from`.
Text copy_text(const Text& s, int from, size_t n) {
  if (from < 1 || static_cast<size_t>(from) > s.size()) return Text();
  return s.substr(static_cast<size_t>(from) - 1, n);
}

// Derives parent and subject from the subject line.
void split_subject_line(const Text& line, Text& parent, Text& subject) {
  Text l = line;
  parent = fill_text(' ', kNumberWidth);
  int h = place_of(l, '#');
  int k = place_of(l, '-');
  if (h == kParentMarkPlace && k > h) {
    parent = right_justify(copy_text(l, h + 1, static_cast<size_t>(k - h - 1)), ' ', kNumberWidth);
  }
  if (text_to_int(parent) > kHighestNonParent) {
    l = copy_text(l, k + 1, kSubjectTail);
  } else {
    l = copy_text(l, kTagLength + 1, kSubjectTail);
    parent = fill_text(' ', kNumberWidth);
  }
  subject =
      (!l.empty() && l[0] == '#') ? copy_text(l, 2, kSubjectKept) : copy_text(l, 1, kSubjectKept);
}

}  // namespace

void find_message_start() {
  ScannerReader r{*the_scanner};
  seek_message_start(r);
}

void parse_message() {
  ClearRecord();
  find_message_start();
  ScannerReader r{*the_scanner};
  if (r.at_end()) return;
  HeaderItems h;
  read_header(r, h);

  Text parent, subject;
  split_subject_line(h.subject_line, parent, subject);
  msgtable.file_ptr.set(static_cast<int32_t>(h.file_ptr));
  msgtable.current.set(right_justify(h.number, ' ', kNumberWidth));
  msgtable.sec_num.set(complete_section(h.section_digits));
  msgtable.section.set(h.section);
  msgtable.date.set(date_from_header(h.date));
  msgtable.time.set(h.time);
  msgtable.parent.set(parent);
  msgtable.subject.set(subject);
  msgtable.from_name.set(h.from_name);
  msgtable.from_id.set(h.from_id);
  msgtable.to_name.set(h.to_name);
  msgtable.to_id.set(h.to_id);
  msgtable.msg_size.set(static_cast<int32_t>(h.next_start - h.file_ptr));
}

Text date_from_header(const Text& date) {
  Text d = cut_text(date, kHeaderDateKept);
  Text month = upper_text(copy_text(d, 4, 3));
  size_t found = month.empty() ? Text::npos : Text(kMonthList).find(month);
  int place = found == Text::npos ? 0 : static_cast<int>(found) + 1;
  int n = place / kMonthEntry + 1;
  Text mm = zero_padded(n, 2);
  return cut_text(mm + "/" + left_text(d, 2) + "/" + right_text(d, 2), kHeaderDateKept);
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

}  // namespace weft
