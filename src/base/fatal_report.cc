/*
 * Turns a failure number into words and ends the run with a report. A caller passes a file result
 * through io_failed, which leaves it in last_error; the report functions then expand the message
 * on the console, hand a plain-words line to say, and finish with end_run. Because last_error is
 * shared by the whole run, a report that relies on it has to be made before the next file
 * operation is tested. fail_operation carries its error as an argument and so does not depend on
 * that order.
 */
#include "base/fatal_report.h"

#include "base/run_state.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/plain_words.h"
#include "platform/process.h"

namespace weft {

int16_t last_error = 0;

namespace {

inline constexpr char kSegmentSeparator = ';';
inline constexpr char kNumberPlaceholder = '#';
inline constexpr char kTextPlaceholder = '$';
inline constexpr size_t kMaxErrorText = 64;
// Unknown numbers are written right-aligned in this many columns.
inline constexpr int kUnknownNumberWidth = 3;

struct ErrorEntry {
  int16_t number;
  const char* text;
};

// Operating system file errors (1-18), file layer errors (100-106), disk
// device errors (150-162), table and index layer errors (210-254).
constexpr ErrorEntry kErrorTexts[] = {
    {0, "No error"},
    {1, "Invalid function number"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "Access denied"},
    {6, "Invalid handle"},
    {8, "Not enough memory"},
    {10, "Invalid environment"},
    {11, "Invalid format"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Cannot remove current directory"},
    {17, "Cannot rename across drives"},
    {18, "No more files"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "File in use by another"},
    {210, "Not a dBase file"},
    {211, "Invalid field type was found"},
    {212, "Tried to read a record out of range"},
    {213, "Only a partial record was read"},
    {214, "Work area already occupied"},
    {215, "Work area not in use"},
    {216, "User data buffer wrong size"},
    {217, "Insufficient memory"},
    {218, "Improper NIL pointer passed as a parameter"},
    {219, "Unable to flush buffer of current file"},
    {220, "Invalid parameter"},
    {221, "Index not open"},
    {222, "Corrupted index"},
    {223, "Index file version number mismatch"},
    {254, "TOPAZ internal error occured"},
};

}  // namespace

// A success stores 0 as well, so testing one more operation wipes the number of an earlier
// failure.
bool io_failed(DosError result) {
  last_error = static_cast<int16_t>(result);
  return last_error != 0;
}

Text ErrorText(int16_t number) {
  for (const ErrorEntry& e : kErrorTexts) {
    if (e.number == number) return e.text;
  }
  // Numbers missing from the table, such as 7, give "Undefined error code   7", with the number
  // padded to three columns.
  return cut_text("Undefined error code " + int_to_text(number, kUnknownNumberWidth),
                  kMaxErrorText);
}

Text expand_report_line(const Text& segment) {
  Text line = segment;
  // Each placeholder is searched for once, so the "#" inside the inserted "Error #2" is not
  // expanded again. With last_error 2, "#: $" becomes "Error #2: File not found"; a second "#" or
  // "$" in the segment stays as typed.
  size_t at = line.find(kNumberPlaceholder);
  if (at != Text::npos) {
    line.replace(at, 1, "Error #" + int_to_text(last_error, 1));
  }
  at = line.find(kTextPlaceholder);
  if (at != Text::npos) line.replace(at, 1, ErrorText(last_error));
  return cut_text(line);
}

namespace {

// Writes the report's segments; returns them joined for a line without a cause.
std::string write_report(const Text& message) {
  const Text text = cut_text(message);
  std::string joined;
  size_t begin = 0;
  for (;;) {
    size_t end = text.find(kSegmentSeparator, begin);
    const Text line =
        expand_report_line(text.substr(begin, end == Text::npos ? Text::npos : end - begin));
    console_line(line);
    // An empty segment still makes a console line but adds nothing to the joined text. With
    // last_error 5, ";no room;#" writes an empty line, "no room" and "Error #5", and returns "no
    // room; Error #5".
    if (!line.empty()) joined += (joined.empty() ? "" : "; ") + line;
    if (end == Text::npos) break;
    begin = end + 1;
  }
  return joined;
}

bool is_work_extension(const std::string& ext) {
  // Only the given extension is lowered, so the entries of kWorkFiles have to be in lower case.
  for (const WorkFile& w : kWorkFiles) {
    if (ascii_lower(ext) == w.ext) return true;
  }
  return false;
}

// The directory part of a descriptor, as a report shows it.
std::string dir_of(const FileInfo& file) { return ascii_lower(file.drive + file.dir); }

// The path option that put `file` where it is, as " (work=e:\\)"; empty
// when none did.  (An unmapped drive's words name its variable themselves.)
std::string placed_by(const std::string& file) {
  const DosNameParts parts = dos_split_name(file);
  const std::string dir = ascii_lower(parts.dir);
  const bool work = is_work_extension(parts.ext);
  // The directory of msg_file is compared for any work extension, not only .msg.
  if (work && !work_option.empty() && dir == dir_of(msg_file)) return " (" + work_option + ")";
  if (!work && !output_option.empty() && dir == dir_of(output_file)) {
    return " (" + output_option + ")";
  }
  return {};
}

}  // namespace

// Without a file the words stand alone; with a file but no words the cause comes from the host;
// with both, the words follow the host path.
void say_failure(const PlainCause& cause, DosError error) {
  if (cause.file.empty()) {
    say(cause.words);
    return;
  }
  std::string line;
  if (cause.words.empty()) {
    line = host_failure_words(cause.file, error);
  } else {
    line = host_name_for(cause.file) + ": " + cause.words;
  }
  say(line + placed_by(cause.file));
}

void FatalReport(const Text& message, uint16_t exit_code) {
  const std::string joined = write_report(message);
  say(joined);
  end_run(exit_code);
}

void FatalReport(const Text& message, uint16_t exit_code, const PlainCause& cause) {
  write_report(message);
  // cause.error wins when set; kDosOk means the number is still in last_error, which write_report
  // leaves unchanged.
  say_failure(cause, cause.error != kDosOk ? cause.error : last_error);
  end_run(exit_code);
}

void fail_operation(DosError error, const std::string& operation, const std::string& file) {
  console_line();
  console_line(cut_text("failed to " + operation + " " + file));
  console_line(
      cut_text("Error #" + int_to_text(error, 1) + " " + ErrorText(static_cast<int16_t>(error))));
  // For a named file, the empty words make say_failure derive the cause from the file and the
  // error.
  say_failure({file, {}}, error);
  end_run(error);
}

}  // namespace weft
