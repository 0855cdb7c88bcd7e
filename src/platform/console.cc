#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/plain_words.h"
#include "platform/process.h"

namespace weft {
namespace {

constexpr int kStandardOutput = 1;
// Output without a line end (a counter overwritten in place, many times over)
// is held until this much has gathered, so that a counter step costs no
// system call of its own.
constexpr size_t kFlushThreshold = 64 * 1024;
// A terminal gets a line still being drawn at least every this many bytes,
// so that progress shows.
constexpr size_t kTerminalFlushThreshold = 4 * 1024;
constexpr std::string_view kEscape = "\x1b[";
constexpr std::string_view kYellowOnBlack = "\x1b[33;40m";
constexpr std::string_view kClearLine = "\x1b[2K";
constexpr std::string_view kPreviousLine = "\x1b[F";
constexpr std::string_view kNormalAttributes = "\x1b[0m";

enum class TerminalState { kUnknown, kYes, kNo };

struct Console {
  std::string pending;  // written but not yet handed to standard output
  bool capturing = false;
  std::string captured;
  TerminalState host_terminal = TerminalState::kUnknown;
  TerminalState forced = TerminalState::kUnknown;
  int fail_countdown = 0;
  // Set once a write has failed: nothing more is written, so the report of
  // the failure cannot fail again.
  bool broken = false;
  bool null_sink = false;
  std::string tail;  // what the null sink kept
};

Console g_console;

bool host_is_terminal() {
  if (g_console.host_terminal == TerminalState::kUnknown) {
    g_console.host_terminal = isatty(kStandardOutput) ? TerminalState::kYes : TerminalState::kNo;
  }
  return g_console.host_terminal == TerminalState::kYes;
}

[[noreturn]] void console_failed(int host_errno) {
  g_console.broken = true;
  g_console.pending.clear();
  say("standard output: " +
      (host_errno != 0 ? host_reason(host_errno) : std::string("could not be written")));
  end_run(kDeviceWriteFault);
}

void flush_pending() {
  if (g_console.pending.empty()) return;
  std::string out;
  out.swap(g_console.pending);
  size_t done = 0;
  while (done < out.size()) {
    ssize_t r = write(kStandardOutput, out.data() + done, out.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) console_failed(r < 0 ? errno : 0);
    done += static_cast<size_t>(r);
  }
}

// The null sink keeps the text after the last empty line, and a little of it.
constexpr size_t kNullTailLimit = 4096;

void keep_tail(std::string_view text) {
  if (text == kLineEnd) {
    g_console.tail.clear();
    return;
  }
  if (g_console.tail.size() + text.size() > kNullTailLimit) g_console.tail.clear();
  g_console.tail.append(text.substr(0, kNullTailLimit));
}

// Every piece of console output passes here: one call is one console write.
void emit(std::string_view text) {
  if (g_console.null_sink) return keep_tail(text);
  if (g_console.broken) return;
  if (g_console.fail_countdown > 0 && --g_console.fail_countdown == 0) console_failed(EIO);
  if (g_console.capturing) {
    g_console.captured.append(text);
    return;
  }
  g_console.pending.append(text);
  const size_t pending = g_console.pending.size();
  if (pending >= kFlushThreshold || text.find('\n') != std::string_view::npos ||
      (console_is_terminal() && pending >= kTerminalFlushThreshold)) {
    flush_pending();
  }
}

void emit_screen(std::string_view sequence) {
  if (console_is_terminal()) emit(sequence);
}

}  // namespace

void console_open() {
  g_console.broken = false;
  g_console.host_terminal = TerminalState::kUnknown;
}

void console_write(std::string_view text) { emit(text); }

void console_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + kLineEnd.size());
  line.append(text);
  line.append(kLineEnd);
  emit(line);
}

void console_show(std::string_view text) {
  emit(text);
  if (console_is_terminal()) console_flush();
}

void console_flush() {
  if (g_console.broken || g_console.capturing) return;
  flush_pending();
}

void console_close() { console_flush(); }

void console_to_null() {
  console_flush();
  g_console.null_sink = true;
}

std::string console_null_tail() { return g_console.tail; }

bool console_is_terminal() {
  if (g_console.null_sink) return false;
  if (g_console.forced != TerminalState::kUnknown) return g_console.forced == TerminalState::kYes;
  // A capture is a string, not a screen, unless a test says otherwise.
  return !g_console.capturing && host_is_terminal();
}

void screen_clear_rows(int first, int last) {
  if (!console_is_terminal()) return;
  std::string seq(kYellowOnBlack);
  for (int row = first; row <= last; ++row) {
    seq += std::string(kEscape) + std::to_string(row) + ";1H";
    seq += kClearLine;
  }
  emit(seq);
}

void screen_cursor_to(int row, int col) {
  emit_screen(std::string(kEscape) + std::to_string(row) + ";" + std::to_string(col) + "H");
}

void screen_cursor_previous_line() { emit_screen(kPreviousLine); }

void screen_reset_attributes() { emit_screen(kNormalAttributes); }

void console_capture_begin() {
  // What was written before the capture goes out first, in order.
  if (!g_console.broken) flush_pending();
  g_console.capturing = true;
  g_console.captured.clear();
  g_console.broken = false;
  g_console.fail_countdown = 0;
}

std::string console_capture_end() {
  g_console.capturing = false;
  g_console.broken = false;
  g_console.fail_countdown = 0;
  std::string out;
  out.swap(g_console.captured);
  return out;
}

void console_force_terminal(bool terminal) {
  g_console.forced = terminal ? TerminalState::kYes : TerminalState::kNo;
}

void console_fail_write(int nth) { g_console.fail_countdown = nth; }

}  // namespace weft
