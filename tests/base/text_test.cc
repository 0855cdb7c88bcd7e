// Text helpers, error texts, report lines and the two ways a run ends on a
// failure: the fatal report and the report of an untested operation.
#include <gtest/gtest.h>

#include <string>

#include "base/fatal_report.h"
#include "base/text.h"
#include "platform/console.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace weft {
namespace {

using test::crlf;

// Each `got` is computed while the table is being built, so every call has already run before the
// first comparison. A call that threw would end the test with no row checked, and `what` is then
// the only link from a mismatch back to its call.
struct TextCase {
  const char* what;
  Text got;
  Text want;
};

// Widths differ in meaning between helpers: int_to_text and zero_padded treat them as a minimum,
// so 1234 in 3 columns stays "1234", while right_justify also shortens and keeps the first
// characters, "abcdef" in 3 giving "abc". Trim mode 'A' removes the character inside the text too,
// where 'B' strips only the ends. Case changes leave bytes such as \xC4 alone. 3.125 and 2.5 are
// exact in binary, so they are true ties; rounding half to even would give 3.12 and 2 instead of
// 3.13 and 3.
TEST(RunText, HelpersGiveTheExpectedTexts) {
  const Text long_a(300, 'a');
  const TextCase cases[] = {
      {"cut_text of a long text", cut_text(long_a), Text(255, 'a')},
      {"cut_text to a count", cut_text("abcdef", 2), "ab"},
      {"fill_text 0", fill_text('x', 0), ""},
      {"fill_text 3", fill_text('-', 3), "---"},
      {"fill_text negative", fill_text('-', -4), ""},
      {"fill_text past 255", fill_text('-', 400), Text(255, '-')},
      {"trim L only c", trim_text("xxx", 'x', 'L'), ""},
      {"trim T only c", trim_text("xxx", 'x', 'T'), ""},
      {"trim B only c", trim_text("xxx", 'x', 'B'), ""},
      {"trim A only c", trim_text("xxx", 'x', 'A'), ""},
      {"trim A blanks", trim_text(" a b ", ' ', 'A'), "ab"},
      {"trim L", trim_text("  a b  ", ' ', 'L'), "a b  "},
      {"trim T", trim_text("  a b  ", ' ', 'T'), "  a b"},
      {"trim B", trim_text("  a b  ", ' ', 'B'), "a b"},
      {"trim lower-case mode", trim_text("  a  ", ' ', 'b'), "a"},
      {"trim other mode", trim_text("  a  ", ' ', 'X'), "  a  "},
      {"trim empty", trim_text("", ' ', 'B'), ""},
      {"yes_no true", yes_no(true), "Yes"},
      {"yes_no false keeps its blank", yes_no(false), "No "},
      {"right_justify pads", right_justify("abc", '0', 5), "00abc"},
      {"right_justify cuts to the first", right_justify("abcdef", '0', 3), "abc"},
      {"right_justify exact", right_justify("abc", ' ', 3), "abc"},
      {"right_justify 0", right_justify("abc", ' ', 0), ""},
      {"replace_char", replace_char(" 7/ 3", ' ', '0'), "07/03"},
      {"lower_text", lower_text("D:\\IBM\xC4X.MES"), "d:\\ibm\xC4x.mes"},
      {"upper_text", upper_text("work=e:\\\xE4q"), "WORK=E:\\\xE4Q"},
      {"left_text shorter", left_text("abc", 5), "abc"},
      {"left_text 0", left_text("abc", 0), ""},
      {"left_text 2", left_text("abc", 2), "ab"},
      {"right_text 2", right_text("abc", 2), "bc"},
      {"right_text longer", right_text("abc", 5), "abc"},
      {"right_text 0", right_text("abc", 0), ""},
      {"int_to_text pads", int_to_text(7, 3), "  7"},
      {"int_to_text never cuts", int_to_text(1234, 3), "1234"},
      {"int_to_text negative", int_to_text(-5, 1), "-5"},
      {"int_to_text zero width", int_to_text(42, 0), "42"},
      {"zero_padded fills with 0", zero_padded(7, 3), "007"},
      {"zero_padded never cuts", zero_padded(1993, 2), "1993"},
      {"real_to_text rounds up", real_to_text(1.875, 1, 2), "1.88"},
      {"real_to_text tie goes away from zero", real_to_text(3.125, 1, 2), "3.13"},
      {"real_to_text whole", real_to_text(4.0, 1, 2), "4.00"},
      {"real_to_text pads", real_to_text(4.0, 7, 2), "   4.00"},
      {"real_to_text carries", real_to_text(9.996, 1, 2), "10.00"},
      {"real_to_text no decimals", real_to_text(2.5, 1, 0), "3"},
      {"real_to_text negative", real_to_text(-1.875, 1, 2), "-1.88"},
      {"real_to_text thirds", real_to_text(1.0 / 3.0, 1, 2), "0.33"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The limit holds for the result, whether the excess comes from a long input or from a requested
// width.
TEST(RunText, ResultsAreCutTo255) {
  const Text long_a(300, 'a');
  EXPECT_EQ(lower_text(long_a).size(), 255u);
  EXPECT_EQ(replace_char(long_a, 'a', 'b'), Text(255, 'b'));
  EXPECT_EQ(right_justify("x", ' ', 300).size(), 255u);
  // The padding stops at the limit as well: width 400 asks for 399 blanks before the digit, but
  // only 255 characters come back.
  EXPECT_EQ(int_to_text(1, 400).size(), 255u);
}

// Rejected text gives 0, so the result alone cannot tell a bad text from a zero. Leading blanks
// are accepted and trailing ones are not. A sign goes before the hexadecimal mark, so "-$10" is
// -16. One step past either end of the 32-bit range gives 0 rather than a wrapped value.
TEST(RunText, TextToIntAcceptsOnlyWholeNumbers) {
  struct {
    const char* text;
    int32_t want;
  } cases[] = {
      {" 42", 42},
      {"42 ", 0},
      {"-17", -17},
      {"", 0},
      {"   ", 0},
      {"+8", 8},
      {"$1F", 31},
      {"$ff", 255},
      {"-$10", -16},
      {"$", 0},
      {"-", 0},
      {"12a", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0},
      {"$7FFFFFFF", 2147483647},
      {"$100000000", 0},
      {"0042", 42},
      {"4 2", 0},
  };
  // The quotes make blanks visible in a failure, which is all that separates " 42" from "42 ".
  for (const auto& c : cases) EXPECT_EQ(text_to_int(c.text), c.want) << '"' << c.text << '"';
}

// An unknown number is right-aligned in three columns, so 7 gets two extra blanks and -1 gets one,
// while 1234 simply widens the text.
TEST(RunErrorText, TableAndUnknownNumbers) {
  struct {
    int16_t number;
    const char* want;
  } cases[] = {
      {0, "No error"},
      {2, "File not found"},
      {5, "Access denied"},
      {18, "No more files"},
      {100, "Disk read error"},
      {106, "Invalid numeric format"},
      {150, "Disk is write-protected"},
      {162, "File in use by another"},
      {210, "Not a dBase file"},
      {223, "Index file version number mismatch"},
      {254, "TOPAZ internal error occured"},
      {7, "Undefined error code   7"},
      {19, "Undefined error code  19"},
      {99, "Undefined error code  99"},
      {300, "Undefined error code 300"},
      {999, "Undefined error code 999"},
      {1234, "Undefined error code 1234"},
      {-1, "Undefined error code  -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.number), c.want) << c.number;
}

// One "#" and one "$" are replaced per segment, in whichever order they stand. The inserted "Error
// #5" holds a "#" of its own that is not expanded again, so "## $$" becomes "Error #5# Access
// denied$".
TEST(RunErrorText, ReportLinesReplaceTheFirstPlaceholders) {
  struct {
    int16_t error;
    const char* segment;
    const char* want;
  } cases[] = {
      {2, "# $", "Error #2 File not found"},
      {2, "# : $", "Error #2 : File not found"},
      {0, "# $", "Error #0 No error"},
      {254, "# $", "Error #254 TOPAZ internal error occured"},
      {300, "# $", "Error #300 Undefined error code 300"},
      {-3, "#", "Error #-3"},
      {5, "problem opening d:\\x.mes", "problem opening d:\\x.mes"},
      {5, "## $$", "Error #5# Access denied$"},
      {5, "$ then #", "Access denied then Error #5"},
      {5, "", ""},
  };
  for (const auto& c : cases) {
    // The error number is not an argument: expand_report_line takes it from last_error, which must
    // be set before the call.
    last_error = c.error;
    EXPECT_EQ(expand_report_line(c.segment), c.want) << c.segment;
  }
  last_error = 5;
  // "Error #5" is 8 characters, so the expanded line would be 262 long; the limit applies after
  // the replacement, not just to the segment.
  EXPECT_EQ(expand_report_line(Text(254, 'x') + "#").size(), 255u);
  last_error = 0;
}

// A result of 0 is stored too, so a later success wipes out the earlier 5. Code that needs the
// number must read it before the next io_failed call.
TEST(RunErrorText, IoFailedStoresTheResult) {
  EXPECT_TRUE(io_failed(5));
  EXPECT_EQ(last_error, 5);
  EXPECT_FALSE(io_failed(0));
  EXPECT_EQ(last_error, 0);
}

// Runs `report` and returns its transcript and exit code.
template <typename F>
std::pair<std::string, int> ending(F report) {
  console_capture_begin();
  // No expected code is -1, so a report that returns without throwing RunEnd fails the code
  // comparison.
  int code = -1;
  try {
    report();
  } catch (const RunEnd& end) {
    code = end.code;
  }
  // The capture is closed after the catch, so text written before the throw is part of the
  // transcript.
  return {console_capture_end(), code};
}

// Semicolons separate the segments and each segment becomes one line, empty ones included:
// ";trailing;" gives an empty line, "trailing" and another empty line. The exit code is
// independent of last_error, as the row with error 0 and code 3 shows.
TEST(RunFatalReport, WritesEverySegmentAndEndsTheRun) {
  struct {
    const char* message;
    int16_t error;
    uint16_t code;
    std::string want;
  } cases[] = {
      {";no messages found", 0, 1, crlf({"", "no messages found"})},
      {";problem opening c:\\msgs\\ibmcom.mes;# $", 2, 1,
       crlf({"", "problem opening c:\\msgs\\ibmcom.mes", "Error #2 File not found"})},
      {";problem reading last byte of d:\\a.mes;# : $", 100, 1,
       crlf({"", "problem reading last byte of d:\\a.mes", "Error #100 : Disk read error"})},
      {";trailing;", 0, 1, crlf({"", "trailing", ""})},
      {";# $", 0, 3, crlf({"", "Error #0 No error"})},
      {"no leading separator", 0, 1, crlf({"no leading separator"})},
  };
  for (const auto& c : cases) {
    // The placeholders in the message are filled from this value, so it has to be in place before
    // FatalReport runs.
    last_error = c.error;
    auto [out, code] = ending([&] { FatalReport(c.message, c.code); });
    EXPECT_EQ(out, c.want) << c.message;
    EXPECT_EQ(code, c.code) << c.message;
  }
  // last_error outlives the test, so it is put back to 0 for whatever runs next.
  last_error = 0;
}

// Here the error number is passed in and serves twice, in the report text and as the exit code.
TEST(RunFatalReport, UntestedOperationEndsWithItsErrorNumber) {
  last_error = 0;
  auto [out, code] = ending([] { fail_operation(5, "read", "d:\\ibmcom.mes"); });
  EXPECT_EQ(out, crlf({"", "failed to read d:\\ibmcom.mes", "Error #5 Access denied"}));
  EXPECT_EQ(code, 5);
  // The 5 does not stay behind in last_error, so code that catches the RunEnd must take the number
  // from its exit code.
  EXPECT_EQ(last_error, 0);
}

}  // namespace
}  // namespace weft
