#include "intake/input_scanner.h"

#include <algorithm>
#include <cstring>

#include "base/fatal_report.h"
#include "platform/dos_file.h"

namespace weft {

InputScanner* the_scanner = nullptr;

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
// characters of it go to `kept` when it is given.
void move_over(InputScanner& s, const CharSet& set, bool member, RunText* kept) {
  if (kept != nullptr) {
    kept->size = 0;
    kept->at = nullptr;
  }
  for (;;) {
    if (at_end(s)) break;
    const uint8_t* const window = s.buffer.get();
    const uint8_t* const from = window + s.cursor;
    const uint8_t* const stop = run_end(from, window + s.loaded, set, member);
    s.cursor = static_cast<uint16_t>(stop - window);
    if (kept != nullptr && kept->size < kMaxText) {
      size_t n = static_cast<size_t>(stop - from);
      if (n > kMaxText - kept->size) n = kMaxText - kept->size;
      std::memcpy(kept->chars + kept->size, from, n);
      kept->size += n;
    }
    if (s.cursor < s.loaded) break;  // stopped on a character that ends the run
    if (position_at_end(s.file)) break;
    load_at(s, s.window_start + s.cursor);
    // A file that shrank since it was looked up yields nothing more.
    if (s.loaded == 0) break;
  }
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
  // A run that ends early lets go of the input without a word.
  if (doomed->held != kNoHandle) (void)dos_close(doomed->held);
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

void end_input_at(InputScanner& s, int32_t size) {
  if (size < 0 || size > s.file.size) size = s.file.size;
  s.end = size;
  s.file.size = size;
}

void load_window(InputScanner& s) {
  const Text name = file_full_name(s.file);
  FileHandle handle = s.held;
  if (handle == kNoHandle && !open_input(s, name, &handle)) {
    FatalReport(";problem opening " + name + ";# $", 1, {name, {}});
  }
  // The window is empty until the read is in; past the bytes the read gives
  // it is zero-filled (clearing only those, not the whole window first).
  s.loaded = 0;
  s.cursor = 0;
  size_t got = 0;
  DosError err = kDosOk;
  if (s.held != kNoHandle) {
    err = dos_read_at(handle, s.file.position, s.buffer.get(), s.capacity, &got);
  } else {
    err = dos_seek(handle, s.file.position);
    if (err != kDosOk) {
      (void)dos_close(handle);
      fail_operation(err, "seek in", name);
    }
    err = dos_read(handle, s.buffer.get(), s.capacity, &got);
  }
  if (got > s.capacity) got = s.capacity;
  if (s.end >= 0) got = std::min<size_t>(got, size_t(std::max<int64_t>(0, s.end - s.file.position)));
  std::memset(s.buffer.get() + got, 0, s.capacity - got);
  if (err != kDosOk) {
    if (s.held == kNoHandle) (void)dos_close(handle);
    fail_operation(err, "read", name);
  }
  if (s.held == kNoHandle) {
    err = dos_close(handle);
    if (err != kDosOk) fail_operation(err, "close", name);
  }
  // A load that comes up short before the size measured at attach means the
  // input shrank under the run; going on would load the same place forever.
  if (got < s.capacity && s.file.position + int64_t(got) < s.file.size) {
    fail_operation(kDiskReadError, "read", name);
  }
  s.file.position += static_cast<int32_t>(got);
  s.loaded = static_cast<uint16_t>(got);
  s.cursor = 0;
}

void hold_input(InputScanner& s) {
  const Text name = file_full_name(s.file);
  FileHandle handle = kNoHandle;
  if (!open_input(s, name, &handle)) FatalReport(";problem opening " + name + ";# $", 1, {name, {}});
  s.held = handle;
  const DosError err = dos_file_stamp(handle, &s.held_stamp);
  if (err != kDosOk) fail_operation(err, "look up", name);
}

FileHandle held_input(const InputScanner& s) { return s.held; }

int64_t held_size(const InputScanner& s) { return s.held_stamp.size; }

bool held_input_unchanged(const InputScanner& s) {
  DosFileStamp now;
  return s.held != kNoHandle && dos_file_stamp(s.held, &now) == kDosOk && now == s.held_stamp;
}

void release_input(InputScanner& s) {
  if (s.held == kNoHandle) return;
  const FileHandle handle = s.held;
  s.held = kNoHandle;
  const DosError err = dos_close(handle);
  if (err != kDosOk) fail_operation(err, "close", file_full_name(s.file));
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

void skip_until(InputScanner& s, const CharSet& set) { move_over(s, set, false, nullptr); }

void skip_while(InputScanner& s, const CharSet& set) { move_over(s, set, true, nullptr); }

void skip_lines_until(InputScanner& s, const CharSet& ends, uint8_t c) {
  while (!at_end(s) && peek(s) != c) {
    move_over(s, ends, false, nullptr);
    move_over(s, ends, true, nullptr);
  }
}

Text collect_while(InputScanner& s, const CharSet& set) {
  RunText run;
  move_over(s, set, true, &run);
  return Text(run.view());
}

Text collect_until(InputScanner& s, const CharSet& set) {
  RunText run;
  move_over(s, set, false, &run);
  return Text(run.view());
}

void collect_while(InputScanner& s, const CharSet& set, RunText& out) {
  move_over(s, set, true, &out);
}

void collect_until(InputScanner& s, const CharSet& set, RunText& out) {
  move_over(s, set, false, &out);
}

Text take(InputScanner& s, uint8_t n) {
  RunText run;
  take(s, n, run);
  return Text(run.view());
}

void take(InputScanner& s, uint8_t n, RunText& out) {
  if (s.cursor + n >= s.loaded) load_at(s, s.window_start + s.cursor);
  std::memcpy(out.chars, s.buffer.get() + s.cursor, n);
  out.size = n;
  out.at = nullptr;
  s.cursor = static_cast<uint16_t>(s.cursor + n);
}

uint8_t peek_at(InputScanner& s, uint8_t n) {
  if (s.cursor + n >= s.loaded) load_at(s, s.window_start + s.cursor);
  return s.buffer[s.cursor + n];
}

}  // namespace scanner
}  // namespace weft
