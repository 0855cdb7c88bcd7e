// Start-up through the real binary: the usage text, settling the input file,
// the options, the file reports, the name-length and size limits and the
// end-of-file marker check.  A read-only input that ends in Ctrl-Z ends the
// run at the marker check, so those transcripts hold start-up alone and are
// compared whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace weft::test {
namespace {

using Lines = std::vector<std::string>;

// The transcripts expected below open with an empty line and then this text, so a change to it
// shows up in nearly every comparison here.
const char* const kBanner = "WEFT 1.0 - Tarno Message Threader";
// Index i here and in kWorkLabels describes the same work file, and the order is that of the
// report lines. ReportShowsWhatExists relies on the positions too: 0 is .msg and 4 is .tin.
const char* const kWorkExts[] = {".msg", ".min", ".tor", ".tst", ".tin", ".sub", ".sin"};
const char* const kWorkLabels[] = {
    "message table  : ", "message index  : ", "thread order   : ", "thread start   : ",
    "thread index   : ", "subject start  : ", "subject index  : "};

// It ends in Ctrl-Z, so that a read-only copy ends the run at the marker
// check's opening report.
const std::string kCapture =
    crlf({"#: 1001 S1/General", "    02-Jan-93  10:00:00", "Sb: First topic",
          "Fm: Ann Example 70000,101", "To: All", "", "Opening words.", ""}) +
    "\x1A";

// Joins expected transcripts piece by piece. The left side is taken by value, so it can be
// extended and handed on without touching the caller's lines. A bare braced list cannot stand as
// an operand of +, which is why the pieces below are spelled Lines{...}.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Banner and input line.
Lines head(const std::string& input, size_t size) {
  // The size is what the run should print, so callers count the bytes they put after kCapture, the
  // Ctrl-Z included. It is printed as given: the input beyond INT32_MAX, whose shown size is
  // capped, builds its lines itself.
  return {"", kBanner, "", "input file     : " + input + ", " + std::to_string(size) + " bytes"};
}

// "No " keeps its trailing blank, which makes it as wide as "Yes". The transcripts are compared
// whole, so dropping the blank would fail them.
std::string report(const std::string& label, const std::string& name, bool exists) {
  return label + name + ", exists : " + (exists ? "Yes" : "No ");
}

// The seven work file report lines for files named base + extension.
Lines work_reports(const std::string& base, bool exist = false) {
  Lines lines;
  for (size_t i = 0; i < 7; ++i)
    lines.push_back(report(kWorkLabels[i], base + kWorkExts[i], exist));
  return lines;
}

// The three lines that end a run whose input cannot be opened for writing. Work files are not yet
// made at that point, which lets a test compare the whole output instead of its beginning.
Lines read_only_end(const std::string& input) {
  return {"", "problem opening " + input + " to check for Ctrl-Z", "Error #5 : Access denied"};
}

bool have_binary() { return file_exists(WEFT_BINARY); }

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the test running. The do/while makes it a single statement. It comes first in each
// test, before any input is written.
#define REQUIRE_BINARY()                                  \
  do {                                                    \
    if (!have_binary()) {                                 \
      GTEST_SKIP() << "the weft binary is not built yet"; \
    }                                                     \
  } while (0)

// Each test gets its own three empty directories, mapped as drives C:, D: and E:. F: and Q: are
// left unmapped on purpose of the cases: the Q: names test a drive without a directory, and the
// remedy for long names expects F: to be the first free letter.
class RunStartup : public ::testing::Test {
 protected:
  // The run starts in the directory that is also drive D:, so a bare "thr" is expected back as
  // d:\thr.mes.
  RunResult weft(const std::vector<std::string>& args) {
    return run_weft(
        d.path(), args,
        {{"WEFT_DRIVE_C", c.path()}, {"WEFT_DRIVE_D", d.path()}, {"WEFT_DRIVE_E", e.path()}});
  }
  // Writes an input file that the run may read but not change.
  void read_only_input(const std::string& name, const std::string& bytes) {
    write_file(d.file(name), bytes);
    // The mode is changed after the bytes are written, since the write itself needs a writable
    // file. A failed assertion here leaves this helper but not the test that called it.
    ASSERT_EQ(chmod(d.file(name).c_str(), 0444), 0);
  }
  // Counts files and directories at every depth. Tests compare it with what they put there
  // themselves, to show that the run created nothing.
  static size_t entries(const ScratchDir& dir) {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::recursive_directory_iterator(dir.path())) ++n;
    return n;
  }
  ScratchDir c, d, e;
};

TEST_F(RunStartup, NoArgumentsShowsTheUsageText) {
  REQUIRE_BINARY();
  RunResult r = weft({});
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> expected = {"", kBanner};
  expected.insert(expected.end(), kUsageText.begin(), kUsageText.end());
  EXPECT_EQ(r.out, crlf(expected));
  // Asking for the usage text leaves the working directory empty.
  EXPECT_EQ(entries(d), 0u);
}

TEST_F(RunStartup, MissingInputNamesTheFileLookedFor) {
  REQUIRE_BINARY();
  // This file is there to be passed over: "ibmcom.txt" must be reported missing although
  // ibmcom.mes could be found.
  write_file(d.file("ibmcom.mes"), kCapture);
  struct {
    const char* param;
    const char* reported;
  } cases[] = {
      {"ibmcom.txt", "d:\\ibmcom.txt"},  // an extension was given: no .mes attempt
      {"forum", "d:\\forum.mes"},        // none given: the .mes name is reported
      {"D:\\Forum.Txt", "d:\\forum.txt"},
      {"d:\\nodir\\ibmcom", "d:\\nodir\\ibmcom.mes"},
      // A drive that is not mapped still gives a full name from its root.
      {"q:ibmcom", "q:\\ibmcom.mes"},
      {"Q:/msgs/../in/x.mes", "q:\\in\\x.mes"},
  };
  // The reported name is the settled one: lower case, backslashes for slashes and ".." folded
  // away, so Q:/msgs/../in/x.mes becomes q:\in\x.mes. "lists" is given as well, yet its activation
  // line is not expected, because a missing input ends the run before the options are reported.
  for (const auto& c : cases) {
    RunResult r = weft({c.param, "lists"});
    EXPECT_EQ(r.exit_code, 1) << c.param;
    EXPECT_EQ(r.out, crlf({"", kBanner, "", std::string(c.reported) + " not found."})) << c.param;
  }
  EXPECT_EQ(entries(d), 1u);
}

TEST_F(RunStartup, TranscriptWithListsAndWorkPath) {
  REQUIRE_BINARY();
  read_only_input("thr.mes", kCapture);
  RunResult r = weft({"thr", "lists", "work=e:\\"});
  EXPECT_EQ(r.exit_code, 1);
  // work= moves the seven work files to E: but leaves the two lists beside the input. Without
  // output=, the message output line names the input itself, hence "Yes".
  EXPECT_EQ(r.out,
            crlf(head("d:\\thr.mes", kCapture.size()) +
                 Lines{"LISTS mode activated - will write thread table and summary lists",
                       "work path      : e:\\", report("message output : ", "d:\\thr.mes", true)} +
                 work_reports("e:\\thr") +
                 Lines{report("table list     : ", "d:\\thr.tbl", false),
                       report("summary list   : ", "d:\\thr.sum", false), ""} +
                 read_only_end("d:\\thr.mes")));
  // The names on E: were reported, but the run ended before it made any of them.
  EXPECT_EQ(entries(e), 0u);
}

TEST_F(RunStartup, ReportShowsWhatExists) {
  REQUIRE_BINARY();
  read_only_input("thr.mes", kCapture);
  for (const char* name : {"thr.msg", "thr.tin", "thr.sum"}) write_file(d.file(name), "x");
  RunResult r = weft({"thr.mes", "lists"});
  Lines work = work_reports("d:\\thr");
  // Three of the files exist, one at each end of the work reports' range of uses: the message
  // table, the thread index at position 4 and the summary list. The others must still say "No ",
  // so each line has to look up its own file.
  work[0] = report(kWorkLabels[0], "d:\\thr.msg", true);
  work[4] = report(kWorkLabels[4], "d:\\thr.tin", true);
  EXPECT_EQ(r.out, crlf(head("d:\\thr.mes", kCapture.size()) +
                        Lines{"LISTS mode activated - will write thread table and summary lists",
                              report("message output : ", "d:\\thr.mes", true)} +
                        work +
                        Lines{report("table list     : ", "d:\\thr.tbl", false),
                              report("summary list   : ", "d:\\thr.sum", true), ""} +
                        read_only_end("d:\\thr.mes")));
}

TEST_F(RunStartup, OptionsInAnyCaseAndOrder) {
  REQUIRE_BINARY();
  read_only_input("thr.mes", kCapture);
  // Input for the last check of this test, where the keyword "debug" is itself the file name.
  read_only_input("debug.mes", kCapture);
  ASSERT_EQ(mkdir(d.file("out").c_str(), 0755), 0);
  // The file reports when no path is given, with the empty line that closes them. A run in quiet
  // mode leaves out this whole block.
  const Lines plain_reports =
      Lines{report("message output : ", "d:\\thr.mes", true)} + work_reports("d:\\thr") + Lines{""};
  const std::string kDebug = "DEBUG mode activated - will write additional process info to screen";
  const std::string kQuiet = "QUIET mode activated - will suppress most screen output";
  const std::string kLists = "LISTS mode activated - will write thread table and summary lists";
  const std::string kCleanup = "CLEANUP mode activated - will delete work files afterwards";
  const std::string kPrecedence = "DEBUG mode takes precedence over QUIET mode";
  // after_input is what stands between the input line and the marker check's report. The lines
  // keep a fixed order whatever the order of the arguments: modes first, then output path, then
  // work path. Keywords match inside a parameter, so "nodebug" turns debug on. With debug and
  // quiet together, the quiet line is missing and the reports stay. A path is echoed in lower case
  // but otherwise as typed, while the reports show it resolved: "q:sub\..\out\" is reported as
  // q:\out\thr. The value is a plain prefix, so d:\out\x gives d:\out\xthr.
  struct {
    std::vector<std::string> args;
    Lines after_input;
  } cases[] = {
      {{"thr"}, plain_reports},
      {{"thr", "DeBuG"}, Lines{kDebug} + plain_reports},
      {{"thr", "nodebug"}, Lines{kDebug} + plain_reports},
      {{"thr", "quiet", "debug"}, Lines{kDebug, kPrecedence} + plain_reports},
      {{"thr", "Debug", "QUIET"}, Lines{kDebug, kPrecedence} + plain_reports},
      {{"thr", "cleanup", "QuIeT"}, {kQuiet, kCleanup}},
      {{"thr", "quiet", "lists"}, {kQuiet, kLists}},
      // The colon form names no directory, and a keyword inside a path
      // value sets its mode too.
      {{"thr", "whatever", "work:e:\\"}, plain_reports},
      {{"thr", "work=c:\\quiet\\"}, {kQuiet, "work path      : c:\\quiet\\"}},
      {{"thr", "work=d:\\nodir\\"},
       Lines{"work path      : d:\\nodir\\", report("message output : ", "d:\\thr.mes", true)} +
           work_reports("d:\\nodir\\thr") + Lines{""}},
      {{"thr", "output=", "cleanup"},
       Lines{kCleanup, "output path    : ", report("message output : ", "d:\\thr", false)} +
           work_reports("d:\\thr") + Lines{""}},
      {{"thr", "OUTPUT=out\\", "work=E:"},
       Lines{"output path    : out\\",
             "work path      : e:", report("message output : ", "d:\\out\\thr", false)} +
           work_reports("e:\\thr") + Lines{""}},
      {{"thr", "work=q:", "output=q:sub\\..\\out\\"},
       Lines{"output path    : q:sub\\..\\out\\",
             "work path      : q:", report("message output : ", "q:\\out\\thr", false)} +
           work_reports("q:\\thr") + Lines{""}},
      {{"thr", "output=d:\\out\\x"},
       Lines{"output path    : d:\\out\\x", report("message output : ", "d:\\out\\xthr", false)} +
           work_reports("d:\\thr") + Lines{""}},
  };
  for (const auto& c : cases) {
    RunResult r = weft(c.args);
    std::string what = c.args.size() > 1 ? c.args[1] : "(none)";
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_EQ(r.out, crlf(head("d:\\thr.mes", kCapture.size()) + c.after_input +
                          read_only_end("d:\\thr.mes")))
        << what;
  }
  // Parameter 1 is never searched for keywords.
  RunResult r = weft({"debug"});
  // No debug line is expected here, although the same word in a later position would bring one.
  EXPECT_EQ(r.out, crlf(head("d:\\debug.mes", kCapture.size()) +
                        Lines{report("message output : ", "d:\\debug.mes", true)} +
                        work_reports("d:\\debug") + Lines{""} + read_only_end("d:\\debug.mes")));
}

TEST_F(RunStartup, InputWithoutExtensionIsTakenAsItIs) {
  REQUIRE_BINARY();
  read_only_input("thr", kCapture);
  write_file(d.file("thr.mes"), "other");
  RunResult r = weft({"thr", "quiet"});
  // The size tells the two files apart as well as the name: thr holds the capture, thr.mes just
  // the five bytes of "other".
  EXPECT_EQ(r.out, crlf(head("d:\\thr", kCapture.size()) +
                        Lines{"QUIET mode activated - will suppress most screen output"} +
                        read_only_end("d:\\thr")));
}

TEST_F(RunStartup, DirectoryAsInputFailsAtTheMarkerCheck) {
  REQUIRE_BINARY();
  ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
  RunResult r = weft({"sub", "quiet"});
  EXPECT_EQ(r.exit_code, 1);
  // A directory passes as an existing input of 0 bytes. It is the opening for the marker check
  // that fails, with the same report as for a read-only file.
  EXPECT_EQ(r.out, crlf(head("d:\\sub", 0) +
                        Lines{"QUIET mode activated - will suppress most screen output"} +
                        read_only_end("d:\\sub")));
}

TEST_F(RunStartup, EmptyInputHasNoLastByte) {
  REQUIRE_BINARY();
  write_file(d.file("empty.mes"), "");
  RunResult r = weft({"empty", "quiet"});
  EXPECT_EQ(r.exit_code, 1);
  // The file is writable, so the opening succeeds and the failure comes one step later than for a
  // read-only input: there is no last byte to read, which is reported as error 100.
  EXPECT_EQ(r.out, crlf(head("d:\\empty.mes", 0) +
                        Lines{"QUIET mode activated - will suppress most screen output", "",
                              "problem reading last byte of d:\\empty.mes",
                              "Error #100 : Disk read error"}));
  EXPECT_EQ(entries(d), 1u);
}

TEST_F(RunStartup, EndOfFileMarker) {
  REQUIRE_BINARY();
  // The one byte more is the tail each case adds. kCapture ends in a Ctrl-Z of its own, which then
  // stands second to last and must survive the run.
  const std::string quiet_head =
      crlf(head("d:\\thr.mes", kCapture.size() + 1) +
           Lines{"QUIET mode activated - will suppress most screen output"});
  const std::string kRemoved = "EOF marker found and removed\r\n";
  struct {
    std::string tail;        // bytes after the capture
    std::string tail_after;  // the same bytes after the run
    bool removed;
  } cases[] = {
      {"\x1A", " ", true},
      {"x", "x", false},
  };
  for (const auto& c : cases) {
    write_file(d.file("thr.mes"), kCapture + c.tail);
    RunResult r = weft({"thr", "quiet"});
    // These inputs are writable, so the run goes on past start-up and prints more. That is why
    // just the beginning of its output is compared.
    std::string want = quiet_head + (c.removed ? kRemoved : "");
    EXPECT_EQ(r.out.substr(0, want.size()), want);
    if (!c.removed) {
      // The comparison of the beginning would not notice a marker line printed further on, so the
      // whole output is searched for it.
      EXPECT_EQ(r.out.find("EOF marker"), std::string::npos);
    }
    // The marker is overwritten with a blank, not cut off: the file keeps its length.
    EXPECT_EQ(read_file(d.file("thr.mes")), kCapture + c.tail_after);
  }
  // Only the very last byte counts: a marker before a line end stays, and of
  // two markers only the last goes.
  for (const std::string& tail : {std::string("\x1A\r\n"), std::string("\x1A\x1A")}) {
    write_file(d.file("thr.mes"), kCapture + tail);
    weft({"thr", "quiet"});
    std::string want = kCapture + tail;
    // "\x1A\r\n" ends in a line feed and is expected back unchanged; "\x1A\x1A" is expected back
    // as "\x1A ".
    if (want.back() == '\x1A') want.back() = ' ';
    EXPECT_EQ(read_file(d.file("thr.mes")), want);
  }
  // A second run finds no marker.
  write_file(d.file("thr.mes"), kCapture + "\x1A");
  // This run turns the last byte into a blank. The next one finds that blank there, and the
  // capture's own Ctrl-Z before it does not count.
  weft({"thr", "quiet"});
  RunResult again = weft({"thr", "quiet"});
  EXPECT_EQ(again.out.find("EOF marker"), std::string::npos);
}

TEST_F(RunStartup, ReadOnlyInputIsNeverChanged) {
  REQUIRE_BINARY();
  read_only_input("thr.mes", kCapture + "\x1A");
  RunResult r = weft({"thr", "quiet"});
  EXPECT_EQ(r.exit_code, 1);
  // The opening for writing fails before the last byte is looked at, so there is no "found and
  // removed" line even though the file ends in a marker.
  EXPECT_EQ(r.out, crlf(head("d:\\thr.mes", kCapture.size() + 1) +
                        Lines{"QUIET mode activated - will suppress most screen output"} +
                        read_only_end("d:\\thr.mes")));
  EXPECT_EQ(read_file(d.file("thr.mes")), kCapture + "\x1A");
}

TEST_F(RunStartup, InputsOf100000000BytesAreRefused) {
  REQUIRE_BINARY();
  // The first size is the smallest one refused; the second lies beyond 32 bits, where a size cut
  // to int could look small or negative and slip through.
  for (int64_t size : {int64_t{100000000}, int64_t{3000000000}}) {
    write_file(d.file("big.mes"), "");
    // Growing the file to one byte short and appending a Ctrl-Z gives the exact size without
    // writing out all its bytes: 99999999 + 1 = 100000000. The marker would be due for removal if
    // the run got that far.
    std::filesystem::resize_file(d.file("big.mes"), static_cast<uintmax_t>(size - 1));
    {
      std::string marker = "\x1A";
      FILE* f = std::fopen(d.file("big.mes").c_str(), "ab");
      ASSERT_NE(f, nullptr);
      std::fwrite(marker.data(), 1, 1, f);
      std::fclose(f);
    }
    RunResult r = weft({"big", "quiet"});
    EXPECT_EQ(r.exit_code, 1);
    // The printed size stops at the largest 32-bit value, so 3000000000 is shown as 2147483647.
    // The refusal follows the input line directly, before the quiet mode is reported.
    const std::string shown = size > INT32_MAX ? "2147483647" : std::to_string(size);
    EXPECT_EQ(r.out,
              crlf({"", kBanner, "", "input file     : d:\\big.mes, " + shown + " bytes", "",
                    "d:\\big.mes is too large", "input files are limited to 99999999 bytes"}));
    EXPECT_EQ(std::filesystem::file_size(d.file("big.mes")), static_cast<uintmax_t>(size));
    std::filesystem::remove(d.file("big.mes"));
  }
  // One byte less is accepted: the run goes on to the marker check.
  write_file(d.file("big.mes"), "");
  std::filesystem::resize_file(d.file("big.mes"), 99999999 - 1);
  {
    FILE* f = std::fopen(d.file("big.mes").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputc(0x1A, f);
    std::fclose(f);
  }
  // Read-only, so that the accepted file ends the run at the marker check and is not processed in
  // full.
  ASSERT_EQ(chmod(d.file("big.mes").c_str(), 0444), 0);
  RunResult r = weft({"big", "quiet"});
  EXPECT_EQ(r.out, crlf(head("d:\\big.mes", 99999999) +
                        Lines{"QUIET mode activated - will suppress most screen output"} +
                        read_only_end("d:\\big.mes")));
}

// Names longer than 64 characters end the run before any file is touched.
TEST_F(RunStartup, FullNamesLongerThan64Characters) {
  REQUIRE_BINARY();
  // d:\aaaaaaaa\...\ with n directories of 8 characters is 3 + 9n long.
  auto nested = [](ScratchDir& root, int n) {
    // Builds the same chain of directories twice: as a host path, and as a DOS path from the root
    // with a backslash at both ends, so that a drive and a file name can be put straight onto it.
    // Each level has its own letter, and each is created inside the one before.
    std::string host = root.path(), dos = "\\";
    for (int i = 0; i < n; ++i) {
      std::string part(8, static_cast<char>('a' + i));
      host += "/" + part;
      dos += part + "\\";
      std::filesystem::create_directory(host);
    }
    return std::pair{host, dos};
  };
  auto [d_host, d_dos] = nested(d, 6);  // d:\ + 54 = 57 characters
  auto [e_host, e_dos] = nested(e, 6);
  // The cases use this from its second character on, so the leading semicolon is not part of the
  // expected line.
  const std::string too_long = ";full file name longer than 64 characters";
  const std::string content = kCapture + "\x1A";
  // thr.mes: 57 + 7 = 64 fits; thr1.mes: 65 and thr12345.mes: 69 do not.
  write_file(d_host + "/thr.mes", content);
  write_file(d_host + "/thr1.mes", content);
  write_file(d_host + "/thr12345.mes", content);
  write_file(d_host + "/thr1234.mes", content);
  write_file(d_host + "/abcdefg", content);  // 64 without extension; its .001 would be 68
  write_file(d.file("thr.mes"), content);
  const std::string in = "d:" + d_dos;
  // The report's last line: drive F: (the first one free) mapped to the
  // deep directory, and what to give through it.
  auto remedy = [](const std::string& host_dir, const std::string& what) {
    // The host path is resolved first, since the report gives the directory with symbolic links
    // followed and a scratch directory may lie behind one.
    return "map a drive to that directory: WEFT_DRIVE_F=" +
           std::filesystem::canonical(host_dir).string() + " and " + what;
  };
  // The cases differ in when the limit is met. A long input name ends the run right after the
  // banner; an output or work name does so once the options are reported, but before the file
  // reports. The prefix counts too: 57 + 2 for "xy" + 7 for "thr.001" is 66, and 57 + 4 + 7 for
  // "wxyzthr.msg" is 68. The remedy keeps what the user typed after the directory, so "thr1234"
  // comes back without the .mes.
  struct {
    std::vector<std::string> args;
    Lines want;
  } cases[] = {
      {{in + "thr1.mes", "quiet"},
       Lines{"", kBanner, "", in + "thr1.mes", too_long.substr(1),
             remedy(d_host, "name the file f:\\thr1.mes")}},
      {{in + "thr12345.mes", "quiet"},
       Lines{"", kBanner, "", in + "thr12345.mes", too_long.substr(1),
             remedy(d_host, "name the file f:\\thr12345.mes")}},
      // 64 characters as given, 68 with the .mes tried after it.
      {{in + "thr1234", "quiet"},
       Lines{"", kBanner, "", in + "thr1234.mes", too_long.substr(1),
             remedy(d_host, "name the file f:\\thr1234")}},
      {{in + "abcdefg", "quiet"},
       head(in + "abcdefg", content.size()) +
           Lines{"QUIET mode activated - will suppress most screen output", "", in + "abcdefg.001",
                 too_long.substr(1), remedy(d_host, "name the file f:\\abcdefg")}},
      {{"thr", "quiet", "output=e:" + e_dos + "xy"},
       head("d:\\thr.mes", content.size()) +
           Lines{"QUIET mode activated - will suppress most screen output",
                 "output path    : e:" + e_dos + "xy", "", "e:" + e_dos + "xythr.001",
                 too_long.substr(1), remedy(e_host, "give output=f:\\xy")}},
      {{"thr", "work=e:" + e_dos + "wxyz", "output=e:\\"},
       head("d:\\thr.mes", content.size()) + Lines{"output path    : e:\\",
                                                   "work path      : e:" + e_dos + "wxyz", "",
                                                   "e:" + e_dos + "wxyzthr.msg", too_long.substr(1),
                                                   remedy(e_host, "give work=f:\\wxyz")}},
  };
  // The console gives the report; the remedy, its last line here, goes to
  // standard error.
  for (const auto& c : cases) {
    RunResult r = weft(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    Lines console = c.want;
    // Copied before pop_back, which destroys the element; a reference would be left dangling.
    const std::string remedy_line = console.back();
    console.pop_back();
    EXPECT_EQ(r.out, crlf(console)) << c.args[0];
    // The remedy has to be a line of its own with the program's name before it. Other text on
    // standard error does not matter.
    EXPECT_NE(r.err.find("\nweft: " + remedy_line + "\n"), std::string::npos) << r.err;
  }
  // Nothing was created or changed: the markers are all still there.
  EXPECT_EQ(read_file(d_host + "/thr.mes"), content);
  EXPECT_EQ(read_file(d_host + "/thr1.mes"), content);
  EXPECT_EQ(read_file(d_host + "/thr12345.mes"), content);
  EXPECT_EQ(read_file(d_host + "/abcdefg"), content);
  EXPECT_EQ(read_file(d.file("thr.mes")), content);
  // The six are the nested directories themselves, so neither the output nor the work case left a
  // file on E:.
  EXPECT_EQ(entries(e), 6u);

  // At exactly 64 characters the input is accepted; the run reaches the
  // marker check.
  ASSERT_EQ(chmod((d_host + "/thr.mes").c_str(), 0444), 0);
  // The name as given has 60 characters; the .mes tried after it brings it to exactly 64.
  RunResult fits = weft({in + "thr", "quiet"});
  EXPECT_EQ(fits.out, crlf(head(in + "thr.mes", content.size()) +
                           Lines{"QUIET mode activated - will suppress most screen output"} +
                           read_only_end(in + "thr.mes")));
}

}  // namespace
}  // namespace weft::test
