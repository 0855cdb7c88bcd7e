// The whole console transcript of the real binary over a small capture, byte
// for byte: start-up, the intake and threading phases with their meters and
// the index layer's build displays, the output phase.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace weft::test {
namespace {

std::string message(const std::string& first_line, const std::string& subject,
                    const std::string& body) {
  return message_text({.head = first_line.substr(3),
                       .subject = subject,
                       .body = body,
                       .date = "    02-Jan-93  10:00:00",
                       .to = "All"});
}

// Text before the first header, a pass header, a numberless header, two
// captures each of 1001 and 1004, replies to an absent message 1005, and a
// reply in section 4 to 1011 of section 1 that is keyed right after 1011's
// last reply and so joins 1011's thread.  Record numbers after the pack:
// 1 1002, 2 1003, 3 1001, 4 1010, 5 1011, 6 2002, 7 1012, 8 1004, 9 2001.
std::string capture() {
  return "Capture log\r\n\r\n" +
         message("#: 0 S0/Forum Header Announcement", "Pass 1 Header", "Welcome.") +
         message("#: 1001 S1/General", "First topic", "Opening words.") +
         message("#: 1002 S1/General", "#1001-First topic", "Reply one.") +
         message("#: 1003 S1/General", "#1001-First topic", "Reply two.") +
         message("#: 1004 S1/General", "#1002-First topic", "Reply to one.") +
         message("#: 1001 S1/General", "First topic", "Opening words, again.") +
         message("#: S1/General", "No number", "Dropped.") +
         message("#: 1010 S1/General", "#1005-Lost thread", "Late one.") +
         message("#: 1011 S1/General", "#1005-Lost thread", "Late two.") +
         message("#: 2002 S4/Utilities", "#2001-Lost thread", "Far reply.") +
         message("#: 1012 S1/General", "#1011-Lost thread", "Answer.") +
         message("#: 1004 S1/General", "#1002-First topic", "Reply to one, again.") +
         message("#: 2001 S4/Utilities", "#1011-Lost thread", "Across sections.");
}

std::string dots(size_t n) { return std::string(n, '.'); }
const std::string kRuler(75, '-');
const std::string kEol = "\r\n";

// The index layer's build display over `records` records, nodes in the
// order they are written.
std::string index_display(int records, const std::vector<int>& nodes) {
  std::string s = "\rGenerating keys...\r\n";
  for (int i = 1; i <= records; ++i) s += "\r" + std::to_string(i);
  s += "\r      Sorting keys...   \r\nCreating Index File...\r\n";
  for (int n : nodes) {
    char cell[8];
    std::snprintf(cell, sizeof cell, "%5d", n);
    s += "\r" + std::string(cell);
  }
  return s + kEol;
}

// Pack's percentage line over 11 records.
const std::string kPackDisplay =
    "% complete.  9% complete. 18% complete. 27% complete. 36% complete. 45% complete. 55% "
    "complete. 64% complete. 73% complete. 82% complete. 91% complete.100% complete.\r\n";

std::string startup(const std::string& mode_line, const std::string& size) {
  std::string s = crlf({"", "WEFT 1.0 - Tarno Message Threader", "",
                        "input file     : d:\\thr.mes, " + size + " bytes"});
  if (!mode_line.empty()) s += mode_line + kEol;
  return s + crlf({"message output : d:\\thr.mes, exists : Yes",
                   "message table  : d:\\thr.msg, exists : No ",
                   "message index  : d:\\thr.min, exists : No ",
                   "thread order   : d:\\thr.tor, exists : No ",
                   "thread start   : d:\\thr.tst, exists : No ",
                   "thread index   : d:\\thr.tin, exists : No ",
                   "subject start  : d:\\thr.sub, exists : No ",
                   "subject index  : d:\\thr.sin, exists : No ", "",
                   "output files   : creating .msg, creating .tor, creating .tst, creating .sub"});
}

// The message table's 13 parses each tick more than a dot's worth of bytes;
// the backlog covers the finish.  11 records are kept.
std::string message_table_phase(const std::string& ratio_line) {
  return kEol + "creating message table" + kEol + ratio_line + kRuler + kEol + dots(13) + kEol +
         "indexing message table : 11 records" + kEol +
         index_display(11, {1, 2, 4, 5, 6, 3, 7, 9, 8, 10, 11});
}

// 11 records, the second captures of 1001 and 1004 survive.
std::string duplicates_phase(const std::string& ratio_line, size_t dots_per_record) {
  return kEol + "scanning for duplicates" + kEol + ratio_line + kRuler + kEol +
         dots(12 * dots_per_record) + kEol + "removing 2 duplicates, and rebuilding index" + kEol +
         kPackDisplay + index_display(9, {1, 2, 4, 5, 6, 3, 7, 8, 9}) + "9 records" + kEol;
}

// Four thread starts: 1001 (4 messages), 1010, 1011 (with 1012 and 2001),
// 2002; two subject groups, "Lost thread" spanning both sections.
std::string subject_phase(const std::string& ratio_line) {
  return kEol + "building subject start table" + kEol + ratio_line + kRuler + kEol + dots(5 * 18) +
         kEol + "indexing subject start table : 2 records" + kEol + index_display(2, {1, 2});
}

const std::string kThreadIndexing =
    "indexing thread start table : 4 records" + kEol + index_display(4, {1, 2, 3, 4});

class TranscriptTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir.file("thr.mes"), capture()); }
  RunResult weft(const std::vector<std::string>& args) { return run_weft_on_d(dir, args); }
  std::string size() const { return std::to_string(capture().size()); }
  // The message table meter's ratio line over the input's bytes.
  std::string bytes_ratio_line() const {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", double(capture().size()) / 75);
    return size() + " records / 75 = " + ratio + " records processed per dot" + kEol;
  }
  ScratchDir dir;
};

TEST_F(TranscriptTest, DebugRunWholeTranscript) {
  RunResult r = weft({"thr", "debug"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string expected =
      startup("DEBUG mode activated - will write additional process info to screen", size()) +
      message_table_phase(bytes_ratio_line()) +
      duplicates_phase("75 / 11 records = 6.82 dots per record processed" + kEol, 6) +
      crlf({"",
            "building thread tables",
            "",
            "Thread table recursion output",
            "",
            "this_sec         >01<",
            "msgtable.sec_num >01<",
            ">1  recno:3",
            "          *** thread start record    1 started ***",
            " >2  recno:1",
            "  >3  recno:8",
            " <2  recno:8",
            "<1  recno:1",
            " >2  recno:2",
            "<1  recno:2",
            "<0  recno:3",
            "          *** thread start record    1 appended ***",
            "skipping visited records",
            ">1  recno:4",
            "          *** thread start record    2 started ***",
            "<0  recno:4",
            "          *** thread start record    2 appended ***",
            ">1  recno:5",
            "          *** thread start record    3 started ***",
            " >2  recno:7",
            "<1  recno:7",
            " >2  recno:9",
            "<1  recno:9",
            "<0  recno:5",
            "          *** thread start record    3 appended ***",
            "skipping visited records",
            "",
            "this_sec         >04<",
            "msgtable.sec_num >04<",
            "skipping visited records",
            ">1  recno:6",
            "          *** thread start record    4 started ***",
            "<0  recno:6",
            "          *** thread start record    4 appended ***",
            "end of thread output"}) +
      kThreadIndexing + subject_phase("75 / 4 records = 18.75 dots per record processed" + kEol) +
      crlf({"", "creating output", "output file    : d:\\thr.001", "writing dummy pass header",
            "cache activity - r=read, w=write"}) +
      // Nine messages read, one block written; the finish draws with the
      // subject table's meter, the last one started.
      "rrrrrrrrrW" + dots(18) + kEol;
  EXPECT_EQ(r.out, expected);
}

TEST_F(TranscriptTest, NormalRunWholeTranscript) {
  RunResult r = weft({"thr"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string expected = startup("", size()) + message_table_phase("") +
                               duplicates_phase("", 6) + kEol + "building thread tables" + kEol +
                               kRuler + kEol + dots(10 * 8) + kEol + kThreadIndexing +
                               subject_phase("") +
                               crlf({"", "creating output", "output file    : d:\\thr.001",
                                     "writing dummy pass header", kRuler}) +
                               dots(10 * 8) + kEol;
  EXPECT_EQ(r.out, expected);
}

}  // namespace
}  // namespace weft::test
