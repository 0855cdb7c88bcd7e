#include "intake/input_scanner.h"

#include <cstring>

#include "base/fatal_report.h"
#include "platform/dos_file.h"

namespace weft {

InputScanner* the_scanner = nullptr;

CharSet make_char_set(std::initializer_list<int> members) {
  CharSet set{};
  for (int m : members) set[static_cast<uint8_t>(m)] = true;
  return set;
}

CharSet make_char_range(int first, int last) {
  CharSet set{};
  for (int c = first; c <= last; ++c) set[static_cast<uint8_t>(c)] = true;
  return set;
}

namespace scanner {
namespace {

inline constexpr size_t kMaxExtension = 4;

void clear_window(InputScanner& s) {
  std::memset(s.buffer.get(), 0, s.capacity);
  s.loaded = 0;
  s.cursor = 0;
}

// Moves the window so that it begins at file offset `offset` and loads it.
void load_at(InputScanner& s, int32_t offset) {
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
    const uint16_t from = s.cursor;
    while (s.cursor < s.loaded && set[s.buffer[s.cursor]] == member) ++s.cursor;
    if (keep && kept.size() < kMaxText) {
      size_t n = s.cursor - from;
      if (n > kMaxText - kept.size()) n = kMaxText - kept.size();
      kept.append(reinterpret_cast<const char*>(s.buffer.get()) + from, n);
    }
    if (s.cursor < s.loaded) break;  // stopped on a character that ends the run
    if (position_at_end(s.file)) break;
    load_at(s, s.window_start + s.cursor);
    // A file that shrank since it was looked up yields nothing more.
    if (s.loaded == 0) break;
  }
  return kept;
}

// Opens the input for reading for a window load, looking its path up only
// when the name changed (a file not found is looked up every time); false,
// with last_error set, as dos_open fails.  The scanner only reads, so an
// input that may not be changed is read too.
bool open_input(InputScanner& s, const Text& name, FileHandle* handle) {
  if (name != s.resolved_name) {
    s.resolved_name.clear();
    if (dos_resolve(name, &s.resolved) != kDosOk || !s.resolved.exists) {
      return !io_failed(dos_open(name, OpenMode::kRead, handle));
    }
    s.resolved_name = name;
  }
  return !io_failed(dos_open_resolved(s.resolved, OpenMode::kRead, handle));
}

}  // namespace

InputScanner* create() {
  if (the_scanner != nullptr) destroy(the_scanner);
  auto* s = new InputScanner;
  s->capacity = kScannerCapacity;
  s->buffer = std::make_unique<uint8_t[]>(s->capacity);
  clear_window(*s);
  s->window_start = 0;
  the_scanner = s;
  return s;
}

void destroy(InputScanner*& s) {
  InputScanner* doomed = s;
  s = nullptr;
  if (doomed == nullptr) return;
  if (the_scanner == doomed) the_scanner = nullptr;
  doomed->buffer.reset();
  doomed->capacity = 0;
  doomed->loaded = 0;
  doomed->cursor = 0;
  delete doomed;
}

void attach(InputScanner& s, const Text& path) { describe_file(s.file, path, Text()); }

bool exists(const InputScanner& s) { return s.file.exists; }

int32_t file_size(const InputScanner& s) { return s.file.size; }

Text full_name(const InputScanner& s) { return file_full_name(s.file); }

Text extension(const InputScanner& s) { return s.file.ext; }

void set_extension(InputScanner& s, const Text& ext) {
  s.file.ext = cut_text(ext, kMaxExtension);
  refresh_file(s.file);
}

void copy_descriptor(const InputScanner& s, FileInfo& out) { out = s.file; }

void load_window(InputScanner& s) {
  const Text name = file_full_name(s.file);
  FileHandle handle = kNoHandle;
  if (!open_input(s, name, &handle)) FatalReport(";problem opening " + name + ";# $", 1);
  DosError err = dos_seek(handle, s.file.position);
  if (err != kDosOk) {
    (void)dos_close(handle);
    fail_operation(err, "seek in", name);
  }
  clear_window(s);
  size_t got = 0;
  err = dos_read(handle, s.buffer.get(), s.capacity, &got);
  if (err != kDosOk) {
    (void)dos_close(handle);
    fail_operation(err, "read", name);
  }
  err = dos_close(handle);
  if (err != kDosOk) fail_operation(err, "close", name);
  if (got > s.capacity) got = s.capacity;
  s.file.position += static_cast<int32_t>(got);
  s.loaded = static_cast<uint16_t>(got);
  s.cursor = 0;
}

uint8_t peek(const InputScanner& s) {
  // Past the loaded bytes the window is zero-filled.
  return s.cursor < s.loaded ? s.buffer[s.cursor] : 0;
}

int32_t position(const InputScanner& s) { return s.window_start + s.cursor; }

bool at_end(const InputScanner& s) { return s.cursor >= s.loaded && position_at_end(s.file); }

void advance(InputScanner& s, uint8_t n) {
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
  if (s.cursor + n >= s.loaded) load_at(s, s.window_start + s.cursor);
  Text out(reinterpret_cast<const char*>(s.buffer.get()) + s.cursor, n);
  s.cursor = static_cast<uint16_t>(s.cursor + n);
  return out;
}

uint8_t peek_at(InputScanner& s, uint8_t n) {
  if (s.cursor + n >= s.loaded) load_at(s, s.window_start + s.cursor);
  return s.buffer[s.cursor + n];
}

}  // namespace scanner
}  // namespace weft
