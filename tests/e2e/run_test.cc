// End-to-end runs of the real binary over a small capture: the console
// transcript, the threaded output, the lists and the work files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace weft::test {
namespace {

// Takes the first line as it stands in a capture and drops its three leading characters, because
// message_text wants the head without the "#: " mark: "#: 1001 S1/General" is passed on as "1001
// S1/General". A first line shorter than three characters would make substr throw.
std::string message(const std::string& first_line, const std::string& date_line,
                    const std::string& subject, const std::string& from, const std::string& to,
                    const std::string& body) {
  return message_text({.head = first_line.substr(3),
                       .subject = subject,
                       .body = body,
                       .date = date_line,
                       .from = from,
                       .to = to});
}

// A pass header, a thread of four in section 1 (A; B and C answer A; D
// answers B), a thread and a reply to an absent message in section 4, and a
// second capture of the section 4 thread start.
struct Capture {
  // Numbered 0 in section 0, so it is not counted as a message: the transcript reports 7 records
  // for the eight blocks in the file, and the output opens with kDummyHeader in its place.
  std::string pass = message("#: 0 S0/Forum Header Announcement", "    01-Jan-93  00:00:00",
                             "Pass 1 Header", "Forum Host 70000,1", "All", "Welcome.");
  std::string a = message("#: 1001 S1/General", "    02-Jan-93  10:00:00", "First topic",
                          "Ann Example 70000,101", "All", "Opening words.");
  // The number between "#" and "-" in the subject names the message being answered, here 1001. The
  // lists show the topic without that prefix.
  std::string b = message("#: 1002 S1/General", "    02-Jan-93  11:00:00", "#1001-First topic",
                          "Ben Sample 70000,102", "Ann Example 70000,101", "Reply one.");
  // Captured before 1004 but written after it, since the reply to 1002 is followed to its end
  // before the next answer to 1001.
  std::string c = message("#: 1003 S1/General", "    03-Jan-93  09:30:00", "#1001-First topic",
                          "Cy Test 70000,103", "Ann Example 70000,101", "Reply two.");
  std::string d = message("#: 1004 S1/General", "    03-Jan-93  12:00:00", "#1002-First topic",
                          "Ann Example 70000,101", "Ben Sample 70000,102", "Reply to one.");
  std::string e = message("#: 2001 S4/Utilities", "    04-Feb-93  08:00:00", "Backup question",
                          "Dee Person 70000,104", "All", "How do I back up?");
  // No message 1999 is in the capture, so this reply starts a thread of its own at level 1,
  // although the thread table still prints 1999 as its parent.
  std::string f = message("#: 2002 S4/Utilities", "    05-Feb-93  08:15:00", "#1999-Old thread",
                          "Eve Writer 70000,105", "Dee Person 70000,104", "Late answer.");

  // The second `e` is the one duplicate. Seven messages are read, one is removed and six remain,
  // in threads starting at 1001, 2001 and 2002. The counts in the transcript test depend on this
  // sequence.
  std::string bytes() const { return pass + a + b + c + d + e + f + e; }
};

// Has the same first line and subject as the capture's own pass header but another date, sender
// and text, so a copied input header would not match. The date is literal text: the output matches
// only when a run writes exactly this time.
const std::string kDummyHeader = crlf({
    "#: 0 S0/Forum Header Announcement",
    "    07-Mar-93  09:05:02",
    "Sb: Pass 1 Header",
    "Fm: WEFT 1.0 - Tarno Message Threader",
    "To: The Esteemed Tarno User!",
    "",
    "Thanks for using WEFT!",
    "The WEFT developers [00000,000]",
    "",
});

// GoogleTest builds a new fixture for each test, so numbered outputs and work files from one test
// can't shift the extensions or "creating" lines another expects.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir.file("thr.mes"), capture.bytes()); }
  RunResult weft(const std::vector<std::string>& args) { return run_weft_on_d(dir, args); }
  ScratchDir dir;
  // Input and expected output are built from the same strings, so a changed message alters both.
  // The lists and counts are spelled out by hand and must be changed along with it.
  Capture capture;
};

TEST_F(RunTest, QuietTranscriptOutputAndLists) {
  RunResult r = weft({"thr", "quiet", "lists"});
  EXPECT_EQ(r.exit_code, 0);
  std::string size = std::to_string(capture.bytes().size());
  // The whole transcript is compared, so an extra, missing or reordered line fails. It also fixes
  // the order of work: duplicates go before the thread tables are built, and the lists are written
  // before the output file.
  EXPECT_EQ(r.out,
            crlf({
                "",
                "WEFT 1.0 - Tarno Message Threader",
                "",
                "input file     : d:\\thr.mes, " + size + " bytes",
                "QUIET mode activated - will suppress most screen output",
                "LISTS mode activated - will write thread table and summary lists",
                "output files   : creating .msg, creating .tor, creating .tst, creating .sub",
                "creating message table",
                "indexing message table : 7 records",
                "scanning for duplicates",
                "removing 1 duplicates, and rebuilding index",
                "6 records",
                "building thread tables",
                "indexing thread start table : 3 records",
                "building subject start table",
                "indexing subject start table : 3 records",
                "writing lists  : 3 records",
                "creating output",
                "output file    : d:\\thr.001",
            }));

  // Sections by number, subjects by first message, threads depth first.
  EXPECT_EQ(read_file(dir.file("thr.001")),
            kDummyHeader + capture.a + capture.b + capture.d + capture.c + capture.e + capture.f);

  // Each count covers the whole thread with its start: 4 for 1001 to 1004, and 1 for each thread
  // in section 4. Section numbers are padded to two digits, so S1 in the capture becomes S01 here.
  EXPECT_EQ(read_file(dir.file("thr.sum")), crlf({
                                                "",
                                                "Thread Summary for d:\\thr.msg",
                                                "",
                                                pad("S01/General", 28),
                                                "   " + pad("First topic", 24) + "   4",
                                                "",
                                                pad("S04/Utilities", 28),
                                                "   " + pad("Backup question", 24) + "   1",
                                                "   " + pad("Old thread", 24) + "   1",
                                                "",
                                            }));

  // Builds one expected row of the thread table. Numbers may have at most 8 characters and the
  // level must be at least 1, or the unsigned padding lengths would wrap round. An empty parent
  // becomes 8 blanks, which keeps the later columns in place.
  auto line = [](const std::string& cur, const std::string& par, const std::string& from,
                 const std::string& to, int level) {
    auto rj = [](const std::string& s) { return std::string(8 - s.size(), ' ') + s; };
    // The level is set to two places and the star is moved right by level - 1 blanks: level 1 ends
    // in " 1:*" and level 3 in " 3:  *".
    return rj(cur) + " " + (par.empty() ? std::string(8, ' ') : rj(par)) + " " + pad(from, 24) +
           " " + pad(to, 24) + " " + std::string(level < 10 ? " " : "") + std::to_string(level) +
           ":" + std::string(level - 1, ' ') + "*";
  };
  // Rows follow the order of the threaded output: 1001, 1002, 1004, 1003. Levels count from the
  // thread start, so 1004, answering 1002, which answers 1001, is at level 3.
  EXPECT_EQ(read_file(dir.file("thr.tbl")),
            crlf({
                "",
                "Thread Table for d:\\thr.msg",
                "",
                pad("S01/General", 28),
                pad("First topic", 24) + "   4",
                line("1001", "", "Ann Example", "All", 1),
                line("1002", "1001", "Ben Sample", "Ann Example", 2),
                line("1004", "1002", "Ann Example", "Ben Sample", 3),
                line("1003", "1001", "Cy Test", "Ann Example", 2),
                "",
                pad("S04/Utilities", 28),
                pad("Backup question", 24) + "   1",
                line("2001", "", "Dee Person", "All", 1),
                "",
                pad("Old thread", 24) + "   1",
                line("2002", "1999", "Eve Writer", "Dee Person", 1),
                "",
            }));

  // Without cleanup the seven work files stay.
  for (const char* ext : {"msg", "min", "tor", "tst", "tin", "sub", "sin"}) {
    EXPECT_TRUE(file_exists(dir.file(std::string("thr.") + ext))) << ext;
  }
}

TEST_F(RunTest, SecondRunReusesWorkFilesAndWritesNextExtension) {
  ASSERT_EQ(weft({"thr", "quiet"}).exit_code, 0);
  // Must be read before the second run, which writes to the same thr.msg.
  std::string msg_after_first = read_file(dir.file("thr.msg"));
  RunResult r = weft({"thr", "quiet"});
  EXPECT_EQ(r.exit_code, 0);
  // "creating" is missing before each extension because the files from the first run are found.
  EXPECT_NE(r.out.find("output files   : .msg, .tor, .tst, .sub\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("output file    : d:\\thr.002\r\n"), std::string::npos) << r.out;
  // Leftover records from the first run would show up here as extra or duplicated messages.
  EXPECT_EQ(read_file(dir.file("thr.002")), read_file(dir.file("thr.001")));
  // The reused table was emptied and filled again with the same records.
  EXPECT_EQ(read_file(dir.file("thr.msg")), msg_after_first);
}

TEST_F(RunTest, CleanupDeletesTheSevenWorkFiles) {
  // Takes the first number, so the run has to go on to .002, and gives clean-up an output file it
  // must leave alone.
  write_file(dir.file("thr.001"), "an earlier output");
  RunResult quiet = weft({"thr", "cleanup", "quiet"});
  EXPECT_EQ(quiet.exit_code, 0);
  // With quiet, clean-up reports a single line. Matching the very end of the transcript shows that
  // no file names follow it.
  std::string tail = "output file    : d:\\thr.002\r\nclean up - deleting work files\r\n";
  // The size is asserted first because the subtraction below is unsigned and would wrap on a
  // shorter transcript, making substr throw.
  ASSERT_GE(quiet.out.size(), tail.size());
  EXPECT_EQ(quiet.out.substr(quiet.out.size() - tail.size()), tail);
  for (const char* ext : {"msg", "min", "tor", "tst", "tin", "sub", "sin"}) {
    EXPECT_FALSE(file_exists(dir.file(std::string("thr.") + ext))) << ext;
  }
  EXPECT_EQ(read_file(dir.file("thr.001")), "an earlier output");
  EXPECT_TRUE(file_exists(dir.file("thr.002")));

  // The first run erased its work files, so this one has to create all seven again before it can
  // delete them. Without quiet each is named, and the names must be the last lines written.
  RunResult loud = weft({"thr", "cleanup"});
  EXPECT_EQ(loud.exit_code, 0);
  std::string lines = crlf({"clean up - deleting work files", "message table  : d:\\thr.msg",
                            "message index  : d:\\thr.min", "thread order   : d:\\thr.tor",
                            "thread start   : d:\\thr.tst", "thread index   : d:\\thr.tin",
                            "subject start  : d:\\thr.sub", "subject index  : d:\\thr.sin"});
  ASSERT_GE(loud.out.size(), lines.size());
  EXPECT_EQ(loud.out.substr(loud.out.size() - lines.size()), lines);
}

// A capture holding just a pass header counts as empty: the run fails with exit code 1 instead of
// writing an output that has only a header.
TEST_F(RunTest, NoMessagesEndsWithoutOutput) {
  write_file(dir.file("pass.mes"), capture.pass);
  RunResult r = weft({"pass", "quiet"});
  EXPECT_EQ(r.exit_code, 1);
  std::string tail = "creating message table\r\n\r\nno messages found\r\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_FALSE(file_exists(dir.file("pass.001")));
  // The message table is created before the messages are counted, so it stays behind when the run
  // ends early.
  EXPECT_TRUE(file_exists(dir.file("pass.msg")));
}

}  // namespace
}  // namespace weft::test
