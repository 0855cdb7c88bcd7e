// The input scanner: the one forward reader of the input, a 16384-byte window.
//
// Once start-up has checked the input's last byte, the input is held open
// for the rest of the run: every window is read from that one handle, and the
// output copies from it, so that a file renamed over the input changes
// nothing.  Before that, a window load opens and closes the file.  Reading
// past the end yields NUL bytes and empty runs; nothing reports the end as an
// error.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "base/file_info.h"
#include "base/text.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"

namespace weft {

inline constexpr uint16_t kScannerCapacity = 16384;

// A set of byte values; all 256 can be members.
using CharSet = std::array<bool, 256>;
constexpr CharSet make_char_set(std::initializer_list<int> members) {
  CharSet set{};
  for (int m : members) set[static_cast<uint8_t>(m)] = true;
  return set;
}
constexpr CharSet make_char_range(int first, int last) {
  CharSet set{};
  for (int c = first; c <= last; ++c) set[static_cast<uint8_t>(c)] = true;
  return set;
}

// The first kMaxText characters of a run, gathered without allocating: in
// `chars`, or where they lie in the scanner's window when `at` is set (valid
// until the window moves).
struct RunText {
  size_t size = 0;
  const char* at = nullptr;
  char chars[kMaxText];
  std::string_view view() const { return {at != nullptr ? at : chars, size}; }
};

struct InputScanner {
  std::unique_ptr<uint8_t[]> buffer;
  uint16_t capacity = 0;
  uint16_t loaded = 0;
  uint16_t cursor = 0;
  int32_t window_start = 0;
  FileInfo file;
  // The input's DOS name as last looked up and what it resolved to, so that
  // a window load opens the file without walking its path again.
  Text resolved_name;
  DosResolved resolved;
  // The input held open for the run, and its stamp when it was opened.
  FileHandle held = kNoHandle;
  DosFileStamp held_stamp;
  // Where the input is taken to end, when before its size; -1 for its size.
  int32_t end = -1;
};

// The run's one scanner; null before scanner::create and after destroy.
extern InputScanner* the_scanner;

namespace scanner {

// Makes the_scanner with a zero-filled window of kScannerCapacity bytes.
InputScanner* create();
void destroy(InputScanner*& s);
// Describes the input file (empty note); nothing is read.
void attach(InputScanner& s, const Text& path);
bool exists(const InputScanner& s);
int32_t file_size(const InputScanner& s);
Text full_name(const InputScanner& s);
Text extension(const InputScanner& s);
// Sets the extension (first 4 characters) and looks the file up again.
void set_extension(InputScanner& s, const Text& ext);
void copy_descriptor(const InputScanner& s, FileInfo& out);
// Takes the input as ending after `size` bytes (at most its size): its size
// is that, and no window holds a byte past it.  The file is left as it is.
void end_input_at(InputScanner& s, int32_t size);
// Loads the window that begins at file.position; a failed open ends the run
// with ";problem opening <name>;# $".
void load_window(InputScanner& s);
// Opens the input for reading and holds it for the run, taking its stamp; a
// failed open ends the run with ";problem opening <name>;# $".
void hold_input(InputScanner& s);
// The held input, or kNoHandle.
FileHandle held_input(const InputScanner& s);
// The size of the held input when it was opened.
int64_t held_size(const InputScanner& s);
// Whether the held input's size and modification time are still what they
// were when it was opened (false when it cannot be told).
bool held_input_unchanged(const InputScanner& s);
// Closes the held input, ending the run through the failed close's report.
void release_input(InputScanner& s);
uint8_t peek(const InputScanner& s);
int32_t position(const InputScanner& s);
bool at_end(const InputScanner& s);
void advance(InputScanner& s, uint8_t n);
void skip_until(InputScanner& s, const CharSet& set);
void skip_while(InputScanner& s, const CharSet& set);
// Until the scanner stands on `c` or at the end: skip_until(ends) and then
// skip_while(ends), that is past the rest of a line and its line ends.
void skip_lines_until(InputScanner& s, const CharSet& ends, uint8_t c);
// Collect a run: the cursor ends after the whole run, however long; the
// result holds its first 255 characters.
Text collect_while(InputScanner& s, const CharSet& set);
Text collect_until(InputScanner& s, const CharSet& set);
// The same moves, with the first 255 characters of the run put in `out`.
void collect_while(InputScanner& s, const CharSet& set, RunText& out);
void collect_until(InputScanner& s, const CharSet& set, RunText& out);
// The next n characters (NUL past the end of the file); moves past them.
Text take(InputScanner& s, uint8_t n);
void take(InputScanner& s, uint8_t n, RunText& out);
uint8_t peek_at(InputScanner& s, uint8_t n);

// The line ends, CR and LF.  A run until one of them is found eight bytes
// at a time.
inline constexpr CharSet kLineEnds = make_char_set({13, 10});

// The first CR or LF from p, or `end`.
inline const uint8_t* line_end_at(const uint8_t* p, const uint8_t* end) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t cr = word ^ (kOnes * 13);
    const uint64_t lf = word ^ (kOnes * 10);
    // A byte of zero in either marks a line end; the lowest one marked is
    // the first, whatever the bytes after it.
    const uint64_t found = ((cr - kOnes) & ~cr & kHighs) | ((lf - kOnes) & ~lf & kHighs);
    if (found != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return p + std::countr_zero(found) / 8;
      } else {
        break;
      }
    }
    p += 8;
  }
  while (p < end && *p != 13 && *p != 10) ++p;
  return p;
}

// The end of the run from p (at most `end`) of characters whose membership
// in `set` equals `member`.
inline const uint8_t* run_end(const uint8_t* p, const uint8_t* end, const CharSet& set,
                              bool member) {
  if (!member && &set == &kLineEnds) return line_end_at(p, end);
  while (p < end && set[*p] == member) ++p;
  return p;
}

// The scanner's moves under the names a reader of the header parser uses,
// loading windows as they need.
struct ScannerMoves {
  InputScanner& s;
  bool at_end() { return scanner::at_end(s); }
  uint8_t peek() { return scanner::peek(s); }
  uint8_t peek_at(uint8_t n) { return scanner::peek_at(s, n); }
  void advance(uint8_t n) { scanner::advance(s, n); }
  void skip_until(const CharSet& set) { scanner::skip_until(s, set); }
  void skip_while(const CharSet& set) { scanner::skip_while(s, set); }
  void skip_lines_until(const CharSet& ends, uint8_t c) { scanner::skip_lines_until(s, ends, c); }
  void collect_while(const CharSet& set, RunText& out) { scanner::collect_while(s, set, out); }
  void collect_until(const CharSet& set, RunText& out) { scanner::collect_until(s, set, out); }
  void take(uint8_t n, RunText& out) { scanner::take(s, n, out); }
  int64_t position() { return scanner::position(s); }
};

// A reader of the loaded window alone that makes the scanner's moves without
// loading a window: where the scanner would load one, the reader fails, and
// from then on stands still and is at its end.  commit() (REQUIRES: not
// failed) puts the scanner's cursor where the reader stands.  So a caller
// reads at speed inside the window and, when the reader failed, does its
// work again with the scanner.  Texts it keeps lie in the window itself.
class WindowReader {
 public:
  explicit WindowReader(InputScanner& s)
      : s_(s), window_(s.buffer.get()), p_(window_ + s.cursor), end_(window_ + s.loaded) {}

  bool failed() const { return failed_; }
  void commit() { s_.cursor = static_cast<uint16_t>(p_ - window_); }

  bool at_end() const { return failed_ || (p_ >= end_ && position_at_end(s_.file)); }
  uint8_t peek() const { return p_ < end_ ? *p_ : 0; }
  uint8_t peek_at(uint8_t n) { return room(n) ? p_[n] : 0; }
  void advance(uint8_t n) {
    if (room(n)) p_ += n;
  }
  void take(uint8_t n, RunText& out) {
    if (!room(n)) return;
    out.at = reinterpret_cast<const char*>(p_);
    out.size = n;
    p_ += n;
  }
  void skip_until(const CharSet& set) { move(set, false, nullptr); }
  void skip_while(const CharSet& set) { move(set, true, nullptr); }
  void collect_while(const CharSet& set, RunText& out) { move(set, true, &out); }
  void collect_until(const CharSet& set, RunText& out) { move(set, false, &out); }
  void skip_lines_until(const CharSet& ends, uint8_t c) {
    if (failed_ || ends[c] || p_ >= end_) {
      while (!at_end() && peek() != c) {
        move(ends, false, nullptr);
        move(ends, true, nullptr);
      }
      return;
    }
    // The moves stop on the first c that is where the reader stands or
    // just after a line end; without one they run to the end of the window.
    for (const uint8_t* q = p_;; ++q) {
      q = static_cast<const uint8_t*>(std::memchr(q, c, static_cast<size_t>(end_ - q)));
      if (q == nullptr) break;
      if (q == p_ || ends[q[-1]]) {
        p_ = q;
        return;
      }
    }
    p_ = end_;
    if (!position_at_end(s_.file)) failed_ = true;
  }
  int64_t position() const { return s_.window_start + (p_ - window_); }

 private:
  // Whether the scanner would move n characters on without a load.
  bool room(uint8_t n) {
    if (!failed_ && end_ - p_ > n) return true;
    failed_ = true;
    return false;
  }
  void move(const CharSet& set, bool member, RunText* kept) {
    if (kept != nullptr) kept->size = 0;
    if (at_end()) return;
    const uint8_t* const stop = run_end(p_, end_, set, member);
    if (kept != nullptr) {
      const size_t n = static_cast<size_t>(stop - p_);
      kept->at = reinterpret_cast<const char*>(p_);
      kept->size = n < kMaxText ? n : kMaxText;
    }
    p_ = stop;
    // A run that reaches the end of the window goes on in the next one.
    if (p_ == end_ && !position_at_end(s_.file)) failed_ = true;
  }

  InputScanner& s_;
  const uint8_t* const window_;
  const uint8_t* p_;
  const uint8_t* const end_;
  bool failed_ = false;
};

}  // namespace scanner
}  // namespace weft
