// The input scanner: the one forward reader of the input, a 16384-byte window.
//
// The file is opened, positioned, read and closed again for every window, so
// no handle is held between loads.  Reading past the end yields NUL bytes and
// empty runs; nothing reports the end as an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/file_info.h"
#include "base/text.h"
#include "platform/dos_path.h"

namespace weft {

inline constexpr uint16_t kScannerCapacity = 16384;

// A set of byte values; all 256 can be members.
using CharSet = std::array<bool, 256>;
CharSet make_char_set(std::initializer_list<int> members);
CharSet make_char_range(int first, int last);

// The first kMaxText characters of a run, gathered without allocating.
struct RunText {
  size_t size = 0;
  char chars[kMaxText];
  std::string_view view() const { return {chars, size}; }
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
// Loads the window that begins at file.position; a failed open ends the run
// with ";problem opening <name>;# $".
void load_window(InputScanner& s);
uint8_t peek(const InputScanner& s);
int32_t position(const InputScanner& s);
bool at_end(const InputScanner& s);
void advance(InputScanner& s, uint8_t n);
void skip_until(InputScanner& s, const CharSet& set);
void skip_while(InputScanner& s, const CharSet& set);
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

}  // namespace scanner
}  // namespace weft
