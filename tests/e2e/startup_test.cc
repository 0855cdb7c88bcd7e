// End-to-end start-up behaviour of the real binary: usage text, the input
// file rules, options and the end-of-file marker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace weft::test {
namespace {

const std::string kBanner = crlf({"", "WEFT 1.0 - Tarno Message Threader"});

// The transcript reports the capture's size, so expected lines use kMessage.size() and follow
// changes to this text.
const std::string kMessage =
    crlf({"#: 1001 S1/General", "    02-Jan-93  10:00:00", "Sb: First topic",
          "Fm: Ann Example 70000,101", "To: All", "", "Opening words.", ""});

RunResult weft_in(const ScratchDir& dir, const std::vector<std::string>& args) {
  return run_weft_on_d(dir, args);
}

// The whole transcript is compared, so one extra line after the usage text fails the test.
TEST(StartupTest, NoArgumentsWritesBannerAndUsage) {
  ScratchDir dir;
  RunResult r = weft_in(dir, {});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + crlf(kUsageText));
}

TEST(StartupTest, InputFileRules) {
  struct Case {
    const char* present;  // file in the directory, or ""
    const char* param;
    int code;
    const char* shown;  // input line name, or the name reported missing
  };
  // A bare name is reported with .mes, but falls back to the plain file when only that exists (row
  // four). An extension that is given is kept: ibmcom.txt is reported missing although ibmcom.mes
  // is there. Case is folded to lower.
  const Case cases[] = {
      {"ibmcom.mes", "ibmcom", 0, "d:\\ibmcom.mes"},
      {"ibmcom.mes", "ibmcom.txt", 1, "d:\\ibmcom.txt"},
      {"", "ibmcom", 1, "d:\\ibmcom.mes"},
      {"ibmcom", "IBMCOM", 0, "d:\\ibmcom"},
      {"ibmcom.mes", "D:\\IBMCOM.MES", 0, "d:\\ibmcom.mes"},
      {"ibmcom.mes", "./ibmcom", 0, "d:\\ibmcom.mes"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // An empty name leaves the directory empty, so neither form of the input can be found.
    if (*c.present) write_file(dir.file(c.present), kMessage);
    RunResult r = weft_in(dir, {c.param, "quiet"});
    EXPECT_EQ(r.exit_code, c.code) << c.param << "\n" << r.out;
    if (c.code == 0) {
      EXPECT_NE(r.out.find(std::string("input file     : ") + c.shown + ", " +
                           std::to_string(kMessage.size()) + " bytes\r\n"),
                std::string::npos)
          << r.out;
    } else {
      // Equality, not a search: the run must stop right after this report.
      EXPECT_EQ(r.out, kBanner + crlf({"", std::string(c.shown) + " not found."}));
    }
  }
}

TEST(StartupTest, OptionsAndReportLines) {
  ScratchDir dir;
  write_file(dir.file("ibmcom.mes"), kMessage);
  ::mkdir(dir.file("work").c_str(), 0755);
  std::string input_line =
      "input file     : d:\\ibmcom.mes, " + std::to_string(kMessage.size()) + " bytes";
  // No other argument mentions debug, so the expected DEBUG lines come from "nodebug"; they also
  // show it outranking "QuIeT", whatever its case.
  RunResult r = weft_in(dir, {"ibmcom", "lists", "work=d:\\work\\", "QuIeT", "nodebug"});
  EXPECT_EQ(r.exit_code, 0);
  // Without output= the message output line repeats the input's name, hence its "Yes". "No "
  // carries a trailing blank that the comparison needs.
  std::string expected_head =
      kBanner + crlf({
                    "",
                    input_line,
                    "DEBUG mode activated - will write additional process info to screen",
                    "DEBUG mode takes precedence over QUIET mode",
                    "LISTS mode activated - will write thread table and summary lists",
                    "work path      : d:\\work\\",
                    "message output : d:\\ibmcom.mes, exists : Yes",
                    "message table  : d:\\work\\ibmcom.msg, exists : No ",
                    "message index  : d:\\work\\ibmcom.min, exists : No ",
                    "thread order   : d:\\work\\ibmcom.tor, exists : No ",
                    "thread start   : d:\\work\\ibmcom.tst, exists : No ",
                    "thread index   : d:\\work\\ibmcom.tin, exists : No ",
                    "subject start  : d:\\work\\ibmcom.sub, exists : No ",
                    "subject index  : d:\\work\\ibmcom.sin, exists : No ",
                    "table list     : d:\\ibmcom.tbl, exists : No ",
                    "summary list   : d:\\ibmcom.sum, exists : No ",
                    "",
                    "output files   : creating .msg, creating .tor, creating .tst, creating .sub",
                });
  EXPECT_EQ(r.out.substr(0, expected_head.size()), expected_head);
  // Shows that the work path was used, not merely reported.
  EXPECT_TRUE(file_exists(dir.file("work/ibmcom.msg")));

  // The colon form names no directory (the work files lie beside the input);
  // output= alone gives an empty value.
  RunResult colon = weft_in(dir, {"ibmcom", "work:d:\\work\\", "output="});
  EXPECT_EQ(colon.exit_code, 0);
  // The first run left its table in work, so "No " for d:\ibmcom.msg confirms that the colon form
  // was not taken as a path.
  std::string expected_colon = kBanner + crlf({
                                             "",
                                             input_line,
                                             "output path    : ",
                                             "message output : d:\\ibmcom, exists : No ",
                                             "message table  : d:\\ibmcom.msg, exists : No ",
                                         });
  EXPECT_EQ(colon.out.substr(0, expected_colon.size()), expected_colon);
}

// With lists on, the summary list is the file whose opening fails, so the report names ibmcom.sum.
TEST(StartupTest, MissingOutputDirectoryFailsWhenFirstWritten) {
  ScratchDir dir;
  write_file(dir.file("ibmcom.mes"), kMessage);
  RunResult r = weft_in(dir, {"ibmcom", "quiet", "lists", "output=d:\\none\\"});
  EXPECT_EQ(r.exit_code, 1);
  std::string tail = crlf({"", "problem opening d:\\none\\ibmcom.sum", "Error #3 Path not found"});
  // Must stay fatal: with a shorter transcript the unsigned subtraction below would wrap and
  // substr would throw.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

TEST(StartupTest, EndOfFileMarker) {
  ScratchDir dir;
  write_file(dir.file("cz.mes"), kMessage + "\x1a");
  RunResult r = weft_in(dir, {"cz", "quiet"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\r\nEOF marker found and removed\r\n"), std::string::npos) << r.out;
  // The marker is overwritten with a blank, not cut off, so the capture keeps its length of
  // kMessage.size() + 1.
  EXPECT_EQ(read_file(dir.file("cz.mes")), kMessage + " ");
  RunResult again = weft_in(dir, {"cz", "quiet"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out.find("EOF marker"), std::string::npos);
  // The second run writes .002 beside .001; equal bytes show that removing the marker left no
  // trace in the first output.
  EXPECT_EQ(read_file(dir.file("cz.001")), read_file(dir.file("cz.002")));
}

TEST(StartupTest, UnusableInputs) {
  ScratchDir dir;
  write_file(dir.file("empty.mes"), "");
  RunResult empty = weft_in(dir, {"empty"});
  EXPECT_EQ(empty.exit_code, 1);
  // An empty file has no last byte to check for the marker, so the run ends with a read error and
  // exit code 1.
  std::string empty_tail =
      crlf({"", "problem reading last byte of d:\\empty.mes", "Error #100 : Disk read error"});
  ASSERT_GE(empty.out.size(), empty_tail.size());
  EXPECT_EQ(empty.out.substr(empty.out.size() - empty_tail.size()), empty_tail);

  // A read-only input is refused only when its final Ctrl-Z must go.
  write_file(dir.file("ro.mes"), kMessage + "\x1A");
  ::chmod(dir.file("ro.mes").c_str(), 0444);
  RunResult ro = weft_in(dir, {"ro", "quiet"});
  EXPECT_EQ(ro.exit_code, 1);
  std::string ro_tail =
      crlf({"", "problem opening d:\\ro.mes to check for Ctrl-Z", "Error #5 : Access denied"});
  ASSERT_GE(ro.out.size(), ro_tail.size());
  EXPECT_EQ(ro.out.substr(ro.out.size() - ro_tail.size()), ro_tail);
  EXPECT_EQ(read_file(dir.file("ro.mes")), kMessage + "\x1A");
  // The refusal comes before a message table is left behind, and the capture still has its marker.
  EXPECT_FALSE(file_exists(dir.file("ro.msg")));
}

}  // namespace
}  // namespace weft::test
