// TEMPORARY differential check: the parser as it was, compared with the
// current one on generated and mutated captures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/fatal_report.h"
#include "base/file_info.h"
#include "intake/input_scanner.h"
#include "intake/message_header.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "platform/host_door.h"
#include "support/in_process_run.h"
#include "tables/table_layer.h"
#include "worktables/work_tables.h"

namespace weft::legacy {
// The old parser lives in a namespace of its own, so that calls among these functions reach the
// old versions while the types, the record and the scanner are those of weft. They are declared
// first because some are called above their definitions.
Text date_from_header(const Text& date);
Text date_to_header(const Text& date);
void find_message_start();
void parse_message();
int64_t find_message_end(FileHandle input, int64_t file_ptr, int64_t file_size);
namespace scanner {
using weft::scanner::load_window;
using weft::scanner::full_name;
// Declared ahead because move_over() uses it. Loading a window and the file's name come from the
// current scanner through the using lines above; the other moves are separate copies, so a change
// in the current ones shows up as a difference.
bool at_end(const InputScanner& s);
namespace {
// Moves the window so that it begins at file offset `offset` and loads it.
void load_at(InputScanner& s, int32_t offset) {
  // window_start and the file position must name the same offset before the load, since position()
  // works out a file offset as window_start + cursor.
  s.window_start = offset;
  set_file_position(s.file, offset);
  load_window(s);
}

// Moves forward while the characters' membership in `set` equals `member`,
// window after window.  The cursor ends after the whole run; the first 255
// characters of it are returned when `keep` is set.
Text move_over(InputScanner& s, const CharSet& set, bool member, bool keep) {
  Text kept;
  for (;;) {
    if (at_end(s)) break;
    // Taken anew on each turn, because a load replaces the buffer and what was kept so far came
    // from the window before.
    const uint16_t from = s.cursor;
    while (s.cursor < s.loaded && set[s.buffer[s.cursor]] == member) ++s.cursor;
    if (keep && kept.size() < kMaxText) {
      size_t n = s.cursor - from;
      // Only the room left in the text is filled. For a run of 300 characters the first 255 are
      // returned, but the cursor still moves past all 300.
      if (n > kMaxText - kept.size()) n = kMaxText - kept.size();
      kept.append(reinterpret_cast<const char*>(s.buffer.get()) + from, n);
    }
    if (s.cursor < s.loaded) break;  // stopped on a character that ends the run
    if (position_at_end(s.file)) break;
    // The cursor stands at the end of the loaded bytes here, so the next window begins with the
    // first byte not yet seen.
    load_at(s, s.window_start + s.cursor);
    // A file that shrank since it was looked up yields nothing more.
    if (s.loaded == 0) break;
  }
  return kept;
}



}  // namespace
uint8_t peek(const InputScanner& s) {
  // Past the loaded bytes the window is zero-filled.
  return s.cursor < s.loaded ? s.buffer[s.cursor] : 0;
}

int32_t position(const InputScanner& s) { return s.window_start + s.cursor; }

// Both halves are needed: a used-up window may still have file after it, and a file read to its
// end may still have bytes in the window. The comparison is >= because take() can leave the cursor
// beyond the loaded bytes.
bool at_end(const InputScanner& s) { return s.cursor >= s.loaded && position_at_end(s.file); }

void advance(InputScanner& s, uint8_t n) {
  // Landing exactly on loaded also reloads, so that a following peek() sees the next byte of the
  // file and not the 0 for an empty place. Beyond the end of the file the window start still moves
  // on, which is how the fixed steps of a cut header are counted.
  if (s.cursor + n >= s.loaded) {
    load_at(s, s.window_start + s.cursor + n);
  } else {
    s.cursor = static_cast<uint16_t>(s.cursor + n);
  }
}

void skip_until(InputScanner& s, const CharSet& set) { move_over(s, set, false, false); }

void skip_while(InputScanner& s, const CharSet& set) { move_over(s, set, true, false); }

Text collect_while(InputScanner& s, const CharSet& set) { return move_over(s, set, true, true); }

Text collect_until(InputScanner& s, const CharSet& set) { return move_over(s, set, false, true); }

Text take(InputScanner& s, uint8_t n) {
  // Reloading from the cursor brings the whole piece into one window. If the file has fewer than n
  // bytes left, the zero-filled rest of the window supplies NULs, so the result is n characters
  // long either way.
  if (s.cursor + n >= s.loaded) load_at(s, s.window_start + s.cursor);
  Text out(reinterpret_cast<const char*>(s.buffer.get()) + s.cursor, n);
  s.cursor = static_cast<uint16_t>(s.cursor + n);
  return out;
}

// The window may be reloaded, but the position in the file stays the same: window_start grows by
// what the cursor loses.
uint8_t peek_at(InputScanner& s, uint8_t n) {
  if (s.cursor + n >= s.loaded) load_at(s, s.window_start + s.cursor);
  return s.buffer[s.cursor + n];
}



}  // namespace scanner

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
// "#1000-" still belongs to the subject; "#1001-" is the first that gives a parent.
constexpr int32_t kHighestNonParent = 1000;
constexpr size_t kSubjectTail = 40;
constexpr size_t kSubjectKept = 30;
constexpr int kNumberWidth = 8;
constexpr size_t kHeaderDateKept = 10;
// Each entry is four characters wide, so the names begin at the 1-based places 1, 5, 9 and so on
// up to 45. date_from_header() turns a place back into a month by dividing.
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
// Line ends are in this set but not in the one that ends a sender name. A recipient without digits
// therefore stops at the end of the line, while a sender name runs on to the next digit.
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
  // Held by reference, so moves made through one reader last after it is gone. parse_message()
  // depends on this: it makes its own reader after find_message_start() has moved the scanner.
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
  // Not held to the size: the position may pass the end, as it does in the scanner, and
  // find_message_end() brings the result back to the file size.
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
  // Like move_over(), this passes the whole run but keeps only its first kMaxText characters.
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
    // A byte outside the window starts a new window at exactly that byte. Since the header is read
    // forwards, the bytes needed next are then mostly loaded already.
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
  // Zero loaded bytes make the first byte_at() miss the window and read the file.
  int64_t window_loaded_ = 0;
};

// The items of one header as read, before they go into the record.
struct HeaderItems {
  int64_t file_ptr = 0;
  Text number, section_digits, section, date, time, subject_line;
  Text from_name, from_id, to_name, to_id;
  int64_t next_start = 0;
};

// Written once for both readers, so the scanner and the positioned file reading follow the same
// steps. The reader must stand at the start of a line, because its first character is taken as one
// without a check.
template <class Reader>
void seek_message_start(Reader& r) {
  while (!r.at_end()) {
    // Whole lines are skipped until one opens with the mark, so a "#" in mid-line isn't
    // considered.
    while (!r.at_end() && r.peek() != kStartMark) {
      r.skip_until(line_end_set());
      r.skip_while(line_end_set());
    }
    if (r.at_end()) return;
    if (r.peek_at(1) == kStartColon && r.peek_at(2) == kStartBlank) return;
    // One step past a mark that failed. In "##: " the second "#" is tried next and accepted; in
    // "#:x" the reader now stands on ":" and the loop above skips the rest of the line.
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
  // Must be taken before the first move, as the start of the message is what the record stores and
  // its size is counted from.
  h.file_ptr = r.position();
  r.advance(kStartLength);
  h.number = r.collect_while(digit_set());
  r.advance(kSectionLetterSkip);
  h.section_digits = r.collect_while(digit_set());
  r.advance(kSlashSkip);
  h.section = r.collect_until(line_end_set());
  r.skip_while(line_end_set());

  // From here to the time the steps have fixed widths and look at no separator. A line of another
  // shape gives odd text but not a failure, and next_line() brings the reader back to a line
  // start.
  r.advance(kDateIndent);
  h.date = r.take(kDateLength);
  r.advance(kTimeGap);
  h.time = r.take(kTimeLength);
  next_line(r);

  // The whole line is consumed, but only 80 characters are kept, so a hyphen further right has no
  // part in finding the parent.
  h.subject_line = cut_text(r.collect_until(line_end_set()), kSubjectLineKept);
  r.skip_while(line_end_set());

  r.advance(kTagLength);
  // Only a digit ends the name, so it may span lines. The next_line() below then counts from where
  // the digits ended, and a recipient line swallowed on the way is not read again.
  h.from_name = trim_text(r.collect_until(digit_set()), ' ', 'T');
  h.from_id = r.collect_while(id_set());
  next_line(r);

  r.advance(kTagLength);
  h.to_name = trim_text(r.collect_until(to_name_end_set()), ' ', 'T');
  h.to_id = r.collect_while(id_set());
  next_line(r);

  // The next_line() before this leaves the reader at a line start, which the search needs. Body
  // lines are passed over here, up to the next mark.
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
  // A place past the end yields an empty text and not an exception from substr. "Sb: #2000-" needs
  // this: the hyphen is character 10 and the subject would begin at 11.
  if (from < 1 || static_cast<size_t>(from) > s.size()) return Text();
  return s.substr(static_cast<size_t>(from) - 1, n);
}

// Derives parent and subject from the subject line.
void split_subject_line(const Text& line, Text& parent, Text& subject) {
  Text l = line;
  parent = fill_text(' ', kNumberWidth);
  int h = place_of(l, '#');
  int k = place_of(l, '-');
  // For "Sb: #412300-Backup question" h is 5 and k is 12, so the 12 - 5 - 1 = 6 characters from
  // place 6 are the number. Only the first "#" and the first "-" count, which rules out "Sb:
  // -#1001-x" with h at 6 and k at 5.
  if (h == kParentMarkPlace && k > h) {
    parent = right_justify(copy_text(l, h + 1, static_cast<size_t>(k - h - 1)), ' ', kNumberWidth);
  }
  if (text_to_int(parent) > kHighestNonParent) {
    l = copy_text(l, k + 1, kSubjectTail);
  } else {
    l = copy_text(l, kTagLength + 1, kSubjectTail);
    // The number tried above may already be in parent, as with "#1000-Test", so it is blanked
    // again once it turns out to be part of the subject.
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
  // Clearing first gives callers their sign that nothing was found: on the early return below,
  // msg_size is still 0.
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
  // Measured to the next start, so the body and any stray text after it are included. For a header
  // cut by the end of the file the value exceeds the bytes that exist.
  msgtable.msg_size.set(static_cast<int32_t>(h.next_start - h.file_ptr));
}

Text date_from_header(const Text& date) {
  Text d = cut_text(date, kHeaderDateKept);
  Text month = upper_text(copy_text(d, 4, 3));
  size_t found = month.empty() ? Text::npos : Text(kMonthList).find(month);
  int place = found == Text::npos ? 0 : static_cast<int>(found) + 1;
  // Whole division turns a place into a month: DEC at 45 gives 45 / 4 + 1 = 12, and JAN at 1 gives
  // 1. Place 0, for a month that is missing or unknown, gives 1 as well.
  int n = place / kMonthEntry + 1;
  Text mm = zero_padded(n, 2);
  return cut_text(mm + "/" + left_text(d, 2) + "/" + right_text(d, 2), kHeaderDateKept);
}

Text date_to_header(const Text& date) {
  int month = text_to_int(left_text(date, 2));
  // The range is checked before the name is looked up; a month outside 1 to 12 becomes three
  // blanks, which keeps the width of the date.
  Text name = (month >= 1 && month <= kMonths) ? Text(clock_month_abbrev(month)) : Text("   ");
  return cut_text(copy_text(date, 4, 2) + "-" + name + "-" + right_text(date, 2), kHeaderDateKept);
}

int64_t find_message_end(FileHandle input, int64_t file_ptr, int64_t file_size) {
  if (file_ptr >= file_size) return file_size;
  FileReader r(input, file_ptr, file_size);
  HeaderItems h;
  // The same read_header() as in the parser decides where the message ends, so a malformed header
  // swallows the same text in both.
  read_header(r, h);
  return std::min(h.next_start, file_size);
}


}  // namespace weft::legacy

namespace weft::test {
namespace {

// One parse as seen from outside: the record buffer, the scanner's state and
// the host calls made so far.
struct Step {
  std::string record;
  int32_t window_start;
  uint16_t loaded, cursor;
  // Equal results are not enough: the two parsers must also have made the same number of host
  // calls of each kind at every step.
  int64_t calls[kHostCallKinds];
  bool at_end;
  bool operator==(const Step& o) const {
    return record == o.record && window_start == o.window_start && loaded == o.loaded &&
           cursor == o.cursor && std::memcmp(calls, o.calls, sizeof calls) == 0 &&
           at_end == o.at_end;
  }
};

constexpr int kMaxMessages = 20000;

std::vector<Step> trace(const std::string& dir, const std::string& input, bool old) {
  write_file(dir + "/x.mes", input);
  // A scanner from the set-up or from an earlier trace is given up first, so each trace starts
  // with a new one at the beginning of the file just written.
  if (the_scanner) scanner::destroy(the_scanner);
  the_scanner = scanner::create();
  scanner::attach(*the_scanner, "d:\\x.mes");
  scanner::load_window(*the_scanner);
  // Reset after the first load, so the counts hold only what the parses themselves cause.
  dos_reset_call_counts();
  std::vector<Step> out;
  for (int i = 0; i < kMaxMessages; ++i) {
    if (old) legacy::parse_message(); else parse_message();
    Step st;
    // The raw bytes are copied, not the fields, so a difference in any byte of the record is seen.
    // The next parse overwrites msgtable.
    st.record.assign(reinterpret_cast<const char*>(&msgtable), sizeof msgtable);
    st.window_start = the_scanner->window_start;
    st.loaded = the_scanner->loaded;
    st.cursor = the_scanner->cursor;
    for (int k = 0; k < kHostCallKinds; ++k) st.calls[k] = dos_call_count(static_cast<HostCall>(k));
    st.at_end = scanner::at_end(*the_scanner);
    out.push_back(st);
    if (st.at_end) break;
  }
  return out;
}

std::string describe(const Step& s) {
  std::ostringstream o;
  o << "ws=" << s.window_start << " loaded=" << s.loaded << " cursor=" << s.cursor
    << " end=" << s.at_end << " calls=";
  for (int k = 0; k < kHostCallKinds; ++k) o << s.calls[k] << ",";
  o << " rec=";
  for (unsigned char c : s.record) {
    if (c >= 32 && c < 127) o << c; else o << "\\x" << std::hex << int(c) << std::dec;
  }
  return o.str();
}

int64_t g_checked = 0;

void compare(InProcessRun& run, const std::string& input, const std::string& what) {
  const std::string dir = run.dir().path();
  std::vector<Step> a = trace(dir, input, true);
  std::vector<Step> b = trace(dir, input, false);
  ++g_checked;
  size_t n = std::min(a.size(), b.size());
  // The common steps are compared before the counts, so that a failure names the first step that
  // went apart and shows both states.
  for (size_t i = 0; i < n; ++i) {
    if (!(a[i] == b[i])) {
      // The failing input is kept one level above the run's directory for replay. The name is
      // fixed, so a later failure overwrites it.
      std::ofstream(dir + "/../diff_fail.mes", std::ios::binary) << input;
      FAIL() << what << " step " << i << "\nold " << describe(a[i]) << "\nnew " << describe(b[i]);
    }
  }
  ASSERT_EQ(a.size(), b.size()) << what;
  // The measure of a message from any offset.
  FileHandle in = kNoHandle;
  ASSERT_EQ(dos_open("d:\\x.mes", OpenMode::kRead, &in), kDosOk);
  const int64_t size = static_cast<int64_t>(input.size());
  std::vector<int64_t> starts;
  for (const Step& s : a) {
    MsgRecord m;
    std::memcpy(&m, s.record.data(), sizeof m);
    starts.push_back(m.file_ptr.get());
  }
  // Seeded with the size, so the same input is measured from the same offsets again. These may
  // fall inside a header or a line, where the two versions must still agree.
  std::mt19937 r(static_cast<uint32_t>(size));
  for (int i = 0; i < 20 && size > 0; ++i) starts.push_back(int64_t(r() % uint32_t(size + 1)));
  for (int64_t st : starts) {
    ASSERT_EQ(legacy::find_message_end(in, st, size), find_message_end(in, st, size)) << what << " at " << st;
  }
  dos_close(in);
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Inputs: the capture files named in WEFT_DIFF_INPUTS (colon separated).
std::vector<std::string> bases() {
  std::vector<std::string> out;
  const char* env = std::getenv("WEFT_DIFF_INPUTS");
  if (env) {
    std::string list = env;
    size_t p = 0;
    // An empty piece has q equal to p and is skipped: "a.mes::b.mes" gives two inputs. Setting p
    // to q + 1 after the last piece ends the loop.
    while (p <= list.size()) {
      size_t q = list.find(':', p);
      if (q == std::string::npos) q = list.size();
      if (q > p) out.push_back(slurp(list.substr(p, q - p)));
      p = q + 1;
    }
  }
  // Added whether or not the variable is set, so the list is never empty and MutatedCaptures can
  // divide by its size.
  out.push_back(fixture("sample.mes"));
  return out;
}

// The line ends, the three characters of the start mark, and the digits and comma that bound names
// and identifiers are among these, so one changed byte can alter how a header is split. There is
// no closing NUL, so sizeof is the number of choices.
const char kInteresting[] = {'\r', '\n', '#', ':', ' ', '-', '0', '5', '9', ',', '\0', '\x1a',
                             '\xff', 'a', 'S', '/', 'T', '\t', 'F', 'm'};

std::string mutate(std::string s, std::mt19937& r) {
  int ops = 1 + int(r() % 8);
  for (int o = 0; o < ops; ++o) {
    // Read again for each change, because the one before may have altered the length or emptied
    // the text. The cases that index or erase check n for this reason.
    size_t n = s.size();
    size_t at = n ? r() % n : 0;
    switch (r() % 13) {
      case 0: case 1: case 2:
        if (n) s[at] = kInteresting[r() % sizeof kInteresting];
        break;
      case 3:
        s.insert(at, 1, kInteresting[r() % sizeof kInteresting]);
        break;
      case 4:
        if (n) s.erase(at, std::min<size_t>(n - at, 1 + r() % 40));
        break;
      case 5:
        s.resize(at);
        break;
      case 6: {
        size_t len = 1 + r() % 400;
        s.insert(at, std::string(len, "x\r\n# "[r() % 5]));
        break;
      }
      case 7:
        s.insert(at, std::string(16000 + r() % 2000, 'L'));
        break;
      case 8:
        s.insert(at, "\r\n#: ");
        break;
      case 9: {
        size_t from = n ? r() % n : 0;
        s.insert(at, s.substr(from, r() % 600));
        break;
      }
      case 10:
        // Up to 299 characters with no line end go in front. They shift every offset and put a
        // mark that opened the text into mid-line, where it no longer starts a message.
        s.insert(0, std::string(r() % 300, 'p'));
        break;
      case 11:
        if (n) s[at] = char(r() % 256);
        break;
      case 12: {
        // The mark goes right after the first line-end character found. In a CR LF pair that is
        // usually the CR, so the mark lands between the two and is still at a line start.
        size_t le = s.find_first_of("\r\n", at);
        if (le != std::string::npos) s.insert(le + 1, r() % 2 ? "#" : "#:");
        break;
      }
    }
  }
  return s;
}

TEST(ParserDiff, GeneratedCapturesAsTheyAre) {
  InProcessRun run("");
  for (const std::string& b : bases()) compare(run, b, "base");
}

TEST(ParserDiff, HeadersAcrossEveryWindowBoundaryOffset) {
  InProcessRun run("");
  const std::vector<std::string> heads = {
      "#: 412345 S4/Utilities\r\n    12-Mar-92  21:05:33\r\nSb: #412300-Backup question\r\n"
      "Fm: Carl Jensen 71234,567\r\nTo: Dora Miles 70321,123\r\n\r\nHow do I?\r\n",
      "#: 412345 S4/Utilities\n    12-Mar-92  21:05:33\nSb: Plain subject that is long enough\n"
      "Fm: Carl Jensen   \nTo: Dora Miles 70321,123\n\nHow\n",
      "#: 1 S/X\r\r\n\r\n    1-jun-9\rSb: #99999999999-x\rFm: 7\rTo: \r\n#: 2 S12/Y\r\n",
      "#: 77 S3/Z\r\n    01-Feb-93  10:00:00\r\nSb: x\r\nFm: A 1\r\nTo: B 2\r\n\r\n#x\r\na#: b\r\n"
      "#:\r\n##: 3\r\n\r#:x\n#: \n",
  };
  for (const std::string& h : heads) {
    // The filler and its line end put the first header at kScannerCapacity - k + 2: two bytes past
    // the first window for k = 0, exactly at its end for k = 2, and 258 bytes before it for k =
    // 260.
    for (int k = 0; k <= 260; ++k) {
      std::string pre(size_t(kScannerCapacity - k), 'z');
      // Line feeds break the filler into lines of 70 characters, so the search for a mark passes
      // many line starts before the window ends.
      for (size_t i = 70; i < pre.size(); i += 71) pre[i] = '\n';
      std::string input = pre + "\r\n" + h + h + std::string(50, 'b');
      compare(run, input, "boundary k=" + std::to_string(k));
      // Takes off the 50 closing bytes and half of the second copy, so the input ends inside that
      // copy.
      compare(run, input.substr(0, input.size() - 50 - h.size() / 2), "cut k=" + std::to_string(k));
      // A fatal failure inside compare() only returns from compare(). Without this check the loop
      // would go on and overwrite the saved input.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ParserDiff, MutatedCaptures) {
  InProcessRun run("");
  const std::vector<std::string> b = bases();
  const char* env = std::getenv("WEFT_DIFF_ROUNDS");
  const int rounds = env ? std::atoi(env) : 300;
  const char* seed = std::getenv("WEFT_DIFF_SEED");
  // The default seed is fixed, so a plain run repeats the same rounds; another seed gives other
  // mutations.
  std::mt19937 r(seed ? uint32_t(std::atoi(seed)) : 12345u);
  for (int i = 0; i < rounds; ++i) {
    const std::string& base = b[size_t(r() % b.size())];
    // Small pieces keep each round quick.
    size_t from = base.size() > 200000 ? r() % (base.size() - 200000) : 0;
    // The piece has 20000 to 199999 bytes, or fewer if the base ends sooner, and may begin in the
    // middle of a line or header.
    std::string piece = base.substr(from, 20000 + r() % 180000);
    compare(run, mutate(piece, r), "round " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
  std::printf("checked %lld inputs\n", static_cast<long long>(g_checked));
}

TEST(ParserDiff, DateFromHeader) {
  std::mt19937 r(7);
  static const char kAlpha[] = "0123JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDECjanfebdecxyz,-/ \x00\xff";
  // The length is given because the alphabet contains a NUL; only the closing one is dropped.
  // Single letters and commas also produce parts of the month list: "EB," is found at place 6 and
  // gives 6 / 4 + 1 = 2, which both versions must share.
  const std::string alpha(kAlpha, sizeof kAlpha - 1);
  for (int i = 0; i < 200000; ++i) {
    // Lengths 0 to 12 cover dates shorter than the nine characters of a header date and longer
    // than the ten that are kept.
    std::string d(r() % 13, ' ');
    for (char& c : d) c = alpha[r() % alpha.size()];
    ASSERT_EQ(legacy::date_from_header(d), date_from_header(d)) << d;
  }
}

}  // namespace
}  // namespace weft::test
