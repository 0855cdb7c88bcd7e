// The table layer: error texts and the error report that ends the run.
#include <algorithm>

#include "base/fatal_report.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/plain_words.h"
#include "platform/process.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"
#include "tables/table_layer.h"

namespace weft {

namespace {

// Turns an error number and a detail text into the console report that ends a run. Control enters
// at table_fail, which looks the number up in the fixed text table, clears room at the top of the
// screen, prints the report there and adds one plain-words line below it. That last line is built
// around a file name picked out of the detail when there is one, and around the detail itself
// otherwise. Nothing is kept between calls; the one thing the steps share is the screen, so their
// order matters.
constexpr int kReportRule = 80;
constexpr char kBell = 7;
constexpr char kQuote = '"';
// The table layer's own error numbers begin here; below are DOS errors.
constexpr int kFirstTableError = 200;

// The file a report's detail names: its first full DOS name ("e:\feb.msg"),
// without a closing full stop; empty when it names none.
std::string named_file(const std::string& detail) {
  // Adding to i, rather than taking 2 from the unsigned size, keeps the test right for a detail of
  // fewer than three characters, which then skips the loop.
  for (size_t i = 0; i + 2 < detail.size(); ++i) {
    if (!ascii_is_letter(detail[i]) || detail[i + 1] != ':' || detail[i + 2] != '\\') continue;
    // A drive letter stands alone: in "abc:\x" the c follows another letter, so it starts no name.
    if (i > 0 && (ascii_is_letter(detail[i - 1]) || detail[i - 1] == '\\')) continue;
    // The name runs to the first blank, quote, bracket or line end. With none of these, npos
    // serves as the length and substr takes the rest: "Cannot open e:\feb.msg." matches at 12 and
    // gives "e:\feb.msg." until the loop below drops the stop.
    size_t end = detail.find_first_of(" \"'[]()\n", i);
    std::string name = detail.substr(i, end == std::string::npos ? end : end - i);
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name;
  }
  // A match holds at least the letter, colon and backslash, so an empty result can only mean that
  // no name was found.
  return {};
}

// The plain-words line after a table report.
void say_table_failure(int number, const std::string& detail) {
  // Numbers below 200 leave the words empty; say_failure is handed the number as well.
  const std::string words = number >= kFirstTableError ? own_words(number) : std::string();
  const std::string file = named_file(detail);
  if (file.empty()) {
    // Without a file the detail itself is the line, and the colon appears only when words follow
    // it.
    say(detail + (words.empty() ? "" : ": " + words));
  } else {
    say_failure({file, words}, number);
  }
}

}  // namespace

// Starting from a std::string makes each + a concatenation instead of arithmetic on the char.
std::string quoted(const std::string& s) { return std::string(1, kQuote) + s + kQuote; }

// Pads with blanks on the left but never cuts: at width 3, 5 becomes "  5" while 1003 stays
// "1003". The size test also keeps the unsigned subtraction from wrapping.
std::string right_aligned(long long value, size_t width) {
  std::string s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// Searches the table from the top for an exact match, so the entries need no order, though of two
// with the same number only the first would be found. Gaps are allowed: 7 has no entry and gives
// "Undefined error".
std::string table_error_text(int n) {
  struct Entry {
    int number;
    const char* text;
  };
  static const Entry kTexts[] = {
      {1, "Invalid DOS function code"},
      {2, "File not found"},
      {3, "Path not found"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {6, "Invalid file handle"},
      {8, "Not enough memory"},
      {9, "Memory block address invalid"},
      {10, "Environment invalid"},
      {11, "Format invalid"},
      {12, "Invalid file access code"},
      {13, "Data invalid"},
      {14, "Unknown unit"},
      {15, "Invalid drive number"},
      {16, "Cannot remove current directory"},
      {17, "Cannot rename across drives"},
      {18, "Too many open files"},
      {19, "Disk write-protected"},
      {20, "Unknown unit"},
      {21, "Drive not ready"},
      {22, "Unknown command"},
      {23, "CRC error in data"},
      {24, "Bad drive request structure length"},
      {25, "Disk seek error"},
      {26, "Unknown media type"},
      {27, "Disk sector not found"},
      {28, "Printer out of paper"},
      {29, "Device write fault"},
      {30, "Device read fault"},
      {31, "General failure"},
      {32, "File sharing violation"},
      {33, "File lock violation"},
      {34, "Disk change invalid"},
      {35, "File Control Block unavailable"},
      {36, "File sharing buffer overflow"},
      {50, "Unsupported network request"},
      {51, "Remote machine not listening"},
      {52, "Duplicate name on network"},
      {53, "Network name not found"},
      {54, "Network busy"},
      {55, "Device no longer exists on network"},
      {56, "Net-Bios command limit exceeded"},
      {57, "Error in network adapter hardware"},
      {58, "Incorrect response from network"},
      {59, "Unexpected network error"},
      {60, "Remote adapter incompatible"},
      {100, "Disk read error"},
      {101, "Disk write error (probable cause: not enough space on disk)."},
      {102, "File not assigned"},
      {103, "File not open"},
      {104, "File not open for input"},
      {105, "File not open for output"},
      {106, "Invalid numeric format"},
      {150, "Disk write-protected"},
      {151, "Unknown unit"},
      {152, "Drive not ready"},
      {153, "Unknown command"},
      {154, "CRC error in data"},
      {155, "Bad drive request structure length"},
      {156, "Disk seek error"},
      {157, "Unknown media type"},
      {158, "Disk sector not found"},
      {159, "Printer out of paper"},
      {160, "Device write fault"},
      {161, "Device read fault"},
      {162, "File already open or hardware failure"},
      {200, "Division by zero error"},
      {201, "Range check error"},
      {202, "Stack overflow error"},
      {203, "Heap overflow error"},
      {204, "Invalid pointer operation"},
      {205, "Floating point overflow"},
      {206, "Floating point underflow"},
      {207, "Invalid floating point operation"},
      {208, "Overlay-manager not installed"},
      {209, "Overlay file read error"},
      {210, "Not a dBASE data file"},
      {211, "Invalid database field type encountered"},
      {212, "Request beyond range"},
      {213, "End of file found unexpectedly"},
      {214, "File already in use"},
      {215, "No database in use"},
      {216, "Invalid size"},
      {217, "Insufficient memory"},
      {218, "Invalid pointer specified"},
      {219, "Cannot duplicate file handle"},
      {220, "Invalid parameter"},
      {221, "Index file not open"},
      {222, "Corrupted index file"},
      {223, "Index version mismatch"},
      {224, "Cyclical relationship detected"},
      {225, "Exclusive Use() required"},
      {226, "BROWSE not active"},
      {227, "Insufficient disk space "},
      {239, "Missing colon in time"},
      {240, "Non-numeric character in time"},
      {241, "Invalid time specified"},
      {242, "Negative time specified"},
      {243, "TimeDiff result negative"},
      {254, "Topaz internal error"},
      {1003, "Invalid memo address"},
      {1004, "Disk full"},
      {1005, "Memo file write error"},
      {1007, "Memo file is already open"},
      {1012, "Insufficient disk space to pack memo file"},
      {1017, "Cannot lock memo file"},
      {1018, "Cannot unlock memo file"},
      {1019, "Invalid memo operation: database not open or no memo field in database"},
      {1100, "Not a valid operation on Linked List"},
      {1101, "Virtual File Manager Unit not Linked in"},
      {1102, "Virtual File Memory Management Error"},
      {1103, "Invalid Operation "},
      {1200, "Record not locked"},
      {1201, "File not locked"},
      {1202, "Semaphore file error"},
      {1300, "File format not supported"},
  };
  // This whole range shares one text and is answered before the search; its neighbours 1202 and
  // 1300 have entries of their own.
  constexpr int kNetworkFirst = 1203;
  constexpr int kNetworkLast = 1299;
  if (n >= kNetworkFirst && n <= kNetworkLast) return "Network Error";
  for (const Entry& e : kTexts) {
    if (e.number == n) return e.text;
  }
  return "Undefined error";
}

// Must not return: callers such as Select go on after it as if the failed case were gone, and
// would otherwise store an invalid area.
[[noreturn]] void table_fail(int number, const std::string& detail) {
  // One line more than the line breaks, which sizes the cleared area and places the cursor
  // afterwards. A detail with one break gives 2, so rows 1 to 7 are cleared and the closing line
  // starts on row 8.
  int lines = 1 + static_cast<int>(std::count(detail.begin(), detail.end(), '\n'));
  console_write(std::string(1, kBell));
  console_line();
  screen_clear_rows(1, lines + 5);
  screen_cursor_to(1, 1);
  console_line();
  console_line("Program halted.");
  console_line("Error # " + right_aligned(number, 3) + " (" + table_error_text(number) + ")");
  console_line(detail);
  console_write(std::string(kReportRule, '-'));
  // The blank line, two headings, the detail and the rule fill lines + 4 rows if nothing wraps, so
  // this leaves one cleared row beneath the rule.
  screen_cursor_to(lines + 6, 1);
  screen_reset_attributes();
  say_table_failure(number, detail);
  // Only the low eight bits go out as the exit code: 215 stays 215, but 1003 becomes 235. The full
  // number appears only in the report above, which therefore has to be written first.
  end_run(number & 0xFF);
}

}  // namespace weft
