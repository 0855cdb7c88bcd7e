// The console (standard output, binary, CR LF line ends) and the screen.
//
// Screen effects are written as ANSI sequences only when standard output is a
// terminal; a redirected transcript holds the text alone.  Output is buffered:
// a terminal gets every finished line at once, a file or pipe gets large
// blocks, and console_flush shows the rest.  A console write that fails ends
// the run with kDeviceWriteFault.
#pragma once

#include <string>
#include <string_view>

namespace weft {

// Binds the console to standard output (idempotent).
void console_open();
// Writes text without a line end.
void console_write(std::string_view text);
// Writes text followed by CR LF; the line goes out at once.
void console_line(std::string_view text = {});
// Writes one step of a line drawn in place (a counter, dots) without a line
// end: on a terminal it shows at once; to a file or pipe it goes out with the
// next line end.
void console_show(std::string_view text);
// Makes everything written so far visible at once, wherever it goes.
void console_flush();
// Flushes and gives the console back to the screen.
void console_close();
// True when standard output is a terminal.
bool console_is_terminal();
// Sends the console to a null sink for the rest of the process: nothing
// reaches standard output, the console is no terminal (so no screen
// effects), and only the text written since the last empty line is kept.
void console_to_null();
// That text: the report of a run that failed, when the console is null.
std::string console_null_tail();

// Screen effects; each does nothing unless the console is a terminal.
// Clears rows first..last (1-based) to yellow text on black.
void screen_clear_rows(int first, int last);
// Places the cursor at a row and column (1-based).
void screen_cursor_to(int row, int col);
// Moves the cursor to column 1 of the previous line.
void screen_cursor_previous_line();
// Restores the screen's normal colours.
void screen_reset_attributes();

// For tests: while capturing, console output goes into a string instead of
// standard output.  console_capture_end returns what was written.
void console_capture_begin();
std::string console_capture_end();
// For tests: pretend the console is (or is not) a terminal.
void console_force_terminal(bool terminal);
// For tests: the nth console write from now fails (1 = the next).
void console_fail_write(int nth);

}  // namespace weft
