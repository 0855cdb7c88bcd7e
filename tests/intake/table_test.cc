// The message table build and the duplicate removal: what is kept, the key
// order, the console lines in each mode, and which capture survives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/duplicates.h"
#include "intake/message_header.h"
#include "intake/message_table.h"
#include "platform/dos_file.h"
#include "support/in_process_run.h"
#include "tables/table_layer.h"
#include "worktables/work_tables.h"

namespace weft::test {
namespace {

// The ruler is 75 columns wide; with its CR LF it makes up the 77 in the prefix length that the
// normal-mode test checks.
const std::string kRuler(75, '-');

// The fields come out at their full stored width, so an expectation such as "01:    1001" also
// checks that the number is right-aligned in eight columns.
std::vector<std::string> numbers_of(const std::vector<MsgRecord>& recs) {
  std::vector<std::string> out;
  for (const MsgRecord& r : recs) out.push_back(r.sec_num.get() + ":" + r.current.get());
  return out;
}

// Seven messages go in and four are kept. 1003 has an ordinary number and section, so only its
// subject, "Pass 2 Header", can drop it. The kept subjects are near misses: "Passwords",
// "Pass-through" and "Pass" lack the number and the word after it, and 1002 has a lower case
// "pass".
TEST(MessageTable, KeepsNumberedMessagesAndDropsPassHeaders) {
  const std::string capture = msg("0", "0", "Pass 1 Header") + msg("1001", "1", "Passwords") +
                              "#: S1/No number\r\n    12-Mar-92  21:05:33\r\nSb: X\r\n"
                              "Fm: A 1\r\nTo: B 2\r\n\r\nBody\r\n" +
                              msg("1002", "1", "pass 2 in lower case") +
                              msg("1003", "1", "Pass 2 Header") + msg("1004", "1", "Pass-through") +
                              msg("1005", "1", "Pass");
  InProcessRun run(capture, RunModes{.quiet = true});
  ASSERT_EQ(run.setup_code(), 0);
  ASSERT_EQ(run.phase(build_message_table), 0);
  EXPECT_EQ(run.console(), crlf({"creating message table", "indexing message table : 4 records"}));
  std::vector<MsgRecord> recs = records("msgtable", msgtable);
  EXPECT_EQ(numbers_of(recs),
            (std::vector<std::string>{"01:    1001", "01:    1002", "01:    1004", "01:    1005"}));
  EXPECT_EQ(recs[0].subject.get(), pad("Passwords", 24));
  EXPECT_EQ(recs[0].visited, 0);
}

// Roots have a blank parent, so they sort ahead of every reply in their section. Replies then
// group by parent before their own number counts: 1005, a reply to 1001, comes before 1004, a
// reply to 1002.
TEST(MessageTable, IndexOrdersBySectionParentNumber) {
  const std::string capture = reply("3003", "2", "3001") + msg("3001", "2", "S2 root") +
                              reply("1004", "1", "1002") + reply("1003", "1", "1001") +
                              msg("1002", "1", "Second root") + reply("1005", "1", "1001") +
                              msg("1001", "1", "First root");
  InProcessRun run(capture, RunModes{.quiet = true});
  ASSERT_EQ(run.phase(build_message_table), 0);
  // The table stands on the first record in key order.
  SelectAlias("msgtable");
  // RecNo() is the position in the input, not in the key order: "First root" is the seventh
  // message of the capture but has the lowest key.
  EXPECT_EQ(RecNo(), 7);
  std::string key;
  message_key(key);
  // The key is two columns of section, eight of parent and eight of number. For a root the
  // parent's eight are blank, which with the number's own four leading blanks gives twelve.
  EXPECT_EQ(key, "01            1001");
  EXPECT_EQ(numbers_of(records_in_order("msgtable", msgtable)),
            (std::vector<std::string>{"01:    1001", "01:    1002", "01:    1003", "01:    1005",
                                      "01:    1004", "02:    3001", "02:    3003"}));
  GoTop();
  // The steps follow the index: from 1001 past 1002 to 1003, whose parent 1001 now fills the
  // middle columns of the key.
  SKIP(2);
  message_key(key);
  EXPECT_EQ(key, "01    1001    1003");
}

TEST(MessageTable, NormalModeShowsMeterAndIndexDisplay) {
  InProcessRun run(msg("1001", "1", "A") + msg("1002", "1", "B"));
  ASSERT_EQ(run.phase(build_message_table), 0);
  std::string out = run.console();
  // The prefix is 2 bytes for the leading CR LF, 24 for the message line with its line end, and 77
  // for the ruler with its own.
  EXPECT_EQ(out.substr(0, 2 + 24 + 77), "\r\ncreating message table\r\n" + kRuler + "\r\n");
  EXPECT_NE(out.find(".\r\nindexing message table : 2 records\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Generating keys..."), std::string::npos) << out;
}

// The three inputs reach an empty table in different ways: a message that is dropped, no bytes at
// all, and text without a header. Setup succeeds each time, so it is the table build that ends the
// run with code 1.
TEST(MessageTable, NothingKeptEndsTheRun) {
  const std::vector<std::string> inputs = {msg("0", "0", "Pass 1 Header"), "",
                                           "no header here\r\n"};
  for (const std::string& input : inputs) {
    InProcessRun run(input, RunModes{.quiet = true});
    ASSERT_EQ(run.setup_code(), 0);
    EXPECT_EQ(run.phase(build_message_table), 1) << input;
    EXPECT_EQ(run.console(), crlf({"creating message table", "", "no messages found"})) << input;
  }
}

// A window load that fails part way through a capture of many windows: the
// messages before it are in the table, in input order, the progress dots
// for them are shown, and then the report of the failed read.
TEST(MessageTable, AFailedLoadEndsTheRunAfterTheMessagesBeforeIt) {
  constexpr int kMessages = 4000;
  std::string capture;
  for (int i = 0; i < kMessages; ++i) capture += msg(std::to_string(10000 + i), "1", "Topic");
  // The messages the parser reads, one after another, before the same load fails.
  size_t parsed = 0;
  {
    // The reference run uses the bare parser to count the messages that come before the failure,
    // so the expected count does not depend on a window size written into the test.
    InProcessRun reference(capture);
    ASSERT_EQ(reference.setup_code(), 0);
    // The fault is armed after setup in both runs, so that the same load fails in each.
    dos_fail_call(HostCall::kRead, 12, kDiskReadError);
    EXPECT_EQ(reference.phase([&] {
      // The loop has no exit of its own: the failed read ends the phase from inside
      // parse_message(), so `parsed` counts only the calls that returned.
      for (;;) {
        parse_message();
        ++parsed;
      }
    }),
              kDiskReadError);
    dos_reset_door();
  }
  InProcessRun run(capture);
  ASSERT_EQ(run.setup_code(), 0);
  dos_fail_call(HostCall::kRead, 12, kDiskReadError);
  EXPECT_EQ(run.phase(build_message_table), kDiskReadError);
  dos_reset_door();
  const std::string out = run.console();
  const std::string head = "\r\ncreating message table\r\n" + kRuler + "\r\n";
  const std::string report = "\r\nfailed to read d:\\x.mes\r\nError #100 Disk read error\r\n";
  // This must hold before the substrings are cut: the sizes are unsigned, and the subtractions
  // below would wrap on a shorter output.
  ASSERT_GT(out.size(), head.size() + report.size()) << out;
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - report.size()), report) << out;
  const std::string dots = out.substr(head.size(), out.size() - head.size() - report.size());
  EXPECT_FALSE(dots.empty());
  EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos) << dots;
  const std::vector<MsgRecord> recs = records("msgtable", msgtable);
  // Every message here has a number and the subject "Topic", so none is dropped and the record
  // count must equal the parser's count.
  EXPECT_EQ(recs.size(), parsed);
  EXPECT_GT(recs.size(), 1000u);  // more than a few windows of them
  EXPECT_LT(recs.size(), size_t(kMessages));
  for (size_t i = 0; i < recs.size(); ++i) {
    ASSERT_EQ(recs[i].current.get(), "   " + std::to_string(10000 + i)) << i;
  }
}

// A message too long for its size field reads back as size 0; its end is
// found again in the input from its offset.
TEST(MessageTable, LongMessageIsFoundAgainFromItsOffset) {
  // The long message stands between two short ones, so its end has to be found at the header of
  // 1003 and not at the end of the input.
  const std::string big = msg("1002", "1", "Big", std::string(150000, 'b'));
  const std::string capture = msg("1001", "1", "Small") + big + msg("1003", "1", "After");
  InProcessRun run(capture, RunModes{.quiet = true});
  ASSERT_EQ(run.phase(build_message_table), 0);
  std::vector<MsgRecord> recs = records("msgtable", msgtable);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].msg_size.get(), 0);
  FileHandle input = kNoHandle;
  ASSERT_EQ(dos_open("d:\\x.mes", OpenMode::kRead, &input), kDosOk);
  int64_t start = recs[1].file_ptr.get();
  EXPECT_EQ(find_message_end(input, start, int64_t(capture.size())) - start, int64_t(big.size()));
  dos_close(input);
}

// Section, parent and number together make the key. Only 1001 in section 1 repeats, three times,
// so two of the seven records go. 1001 in section 2 and the two 1003s, one with a parent and one
// without, are different keys and stay.
TEST(Duplicates, LastCaptureOfEachKeySurvives) {
  const std::string capture = msg("1001", "1", "A", "copy one") + msg("1002", "1", "B") +
                              msg("1001", "1", "A", "copy two") +
                              msg("1001", "2", "Other section") + reply("1003", "1", "1001") +
                              msg("1001", "1", "A", "copy three") +
                              msg("1003", "1", "Same number, no parent");
  InProcessRun run(capture, RunModes{.quiet = true});
  ASSERT_EQ(run.phase(build_message_table), 0);
  // Reading the console here takes away the table build's lines, so that the next read holds only
  // those of the duplicate removal.
  run.console();
  ASSERT_EQ(run.phase(remove_duplicates), 0);
  EXPECT_EQ(run.console(), crlf({"scanning for duplicates",
                                 "removing 2 duplicates, and rebuilding index", "5 records"}));
  std::vector<MsgRecord> recs = records_in_order("msgtable", msgtable);
  EXPECT_EQ(numbers_of(recs), (std::vector<std::string>{"01:    1001", "01:    1002", "01:    1003",
                                                        "01:    1003", "02:    1001"}));
  // The three copies have identical headers, so the search text runs on into the body; only "copy
  // three" tells the last one's offset from the others.
  EXPECT_EQ(recs[0].file_ptr.get(), int32_t(capture.find("#: 1001 S1/Section 1\r\n    12-Mar-92  "
                                                         "21:05:33\r\nSb: A\r\nFm: Ann Example "
                                                         "70000,101\r\nTo: Ben Sample 70000,102\r\n"
                                                         "\r\ncopy three")));
  for (const MsgRecord& r : recs) EXPECT_EQ(r.deleted, 0);
}

TEST(Duplicates, NoneFound) {
  for (bool quiet : {true, false}) {
    InProcessRun run(msg("1001", "1", "A") + reply("1002", "1", "1001"), RunModes{.quiet = quiet});
    ASSERT_EQ(run.phase(build_message_table), 0);
    run.console();
    ASSERT_EQ(run.phase(remove_duplicates), 0);
    std::string out = run.console();
    if (quiet) {
      EXPECT_EQ(out, crlf({"scanning for duplicates", "no duplicates found"}));
    } else {
      // Two records: 37 dots per record, and 37 more at the finish.
      EXPECT_EQ(out, "\r\nscanning for duplicates\r\n" + kRuler + "\r\n" + std::string(111, '.') +
                         "\r\nno duplicates found\r\n");
    }
    SelectAlias("msgtable");
    EXPECT_TRUE(dEOF());
    EXPECT_EQ(RecCount(), 2);
  }
}

// One copy has nothing to be compared with, and four copies leave a single survivor, reported as
// "1 records" with the plural unchanged.
TEST(Duplicates, SingleRecordAndAllCopies) {
  struct Case {
    int copies;
    std::string last_line;
  };
  for (const Case& c : std::vector<Case>{{1, "no duplicates found"}, {4, "1 records"}}) {
    std::string capture;
    for (int i = 0; i < c.copies; ++i)
      capture += msg("1001", "1", "A", "copy " + std::to_string(i));
    InProcessRun run(capture, RunModes{.quiet = true});
    ASSERT_EQ(run.phase(build_message_table), 0);
    run.console();
    ASSERT_EQ(run.phase(remove_duplicates), 0);
    std::string out = run.console();
    EXPECT_NE(out.find(c.last_line + "\r\n"), std::string::npos) << out;
    std::vector<MsgRecord> recs = records("msgtable", msgtable);
    ASSERT_EQ(recs.size(), 1u);
    // The last header in the capture belongs to the last copy, so its offset shows which one
    // survived; with a single copy it is the only header.
    EXPECT_EQ(recs[0].file_ptr.get(), int32_t(capture.rfind("#: 1001")));
  }
}

}  // namespace
}  // namespace weft::test
