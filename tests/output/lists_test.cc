// The thread summary and thread table lists, through the real binary: both
// files byte for byte, the console lines, and the failure to create them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/output_capture.h"

namespace weft::test {
namespace {

// Right-aligns a message number in eight columns: "412201" gets two blanks in front. An empty
// string gives eight blanks, which is how a message without a parent appears in the table. The
// text may have at most eight characters, since the subtraction is unsigned and would wrap.
std::string number(const std::string& n) { return std::string(8 - n.size(), ' ') + n; }

// One message line of the table list.
std::string msg_line(const std::string& current, const std::string& parent, const std::string& from,
                     const std::string& to, int level) {
  std::string lv = std::to_string(level);
  // Up to and including the colon the line takes 72 columns when the level has one or two digits:
  // 8+1+8+1+24+1+24+1+2 and the colon. Then come level - 1 blanks and the star, so level 1 has its
  // star right after the colon and level 3 has it after two blanks. The level must be between 1
  // and 99 here; a third digit would make the padding length wrap.
  return number(current) + " " + number(parent) + " " + pad(from, 24) + " " + pad(to, 24) + " " +
         std::string(2 - lv.size(), ' ') + lv + ":" + std::string(size_t(level - 1), ' ') + "*";
}

// The count is right-aligned in the four columns straight after the 24 of the subject, so it has
// room for 9999 at most. The summary list indents this same text by three blanks, which callers
// put in front; the table list uses it as it is.
std::string subject_line(const std::string& subject, int size) {
  std::string n = std::to_string(size);
  return pad(subject, 24) + std::string(4 - n.size(), ' ') + n;
}

// The section number goes in as text, so callers supply the leading zero themselves, as in "01".
std::string section_line(const std::string& sec, const std::string& name) {
  return "S" + sec + "/" + pad(name, 24);
}

TEST(ThreadLists, SampleListsLineForLine) {
  DriveD d;
  d.put("sample.mes", fixture("sample.mes"));
  RunResult r = d.run({"sample", "lists"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Each count equals the number of message lines the table below shows under the same subject: 5,
  // 2, 4, 2, 3 and 1, or 17 messages. In the summary a blank line closes each section, not each
  // subject.
  EXPECT_EQ(d.get("sample.sum"), crlf({"", "Thread Summary for d:\\sample.msg", "",   //
                                       section_line("01", "General"),                 //
                                       "   " + subject_line("Welcome newcomers", 5),  //
                                       "   " + subject_line("Old thread", 2),         //
                                       "",                                            //
                                       section_line("04", "Utilities"),               //
                                       "   " + subject_line("Backup question", 4),    //
                                       "   " + subject_line("Disk compression", 2),   //
                                       "",                                            //
                                       section_line("07", "Hardware"),                //
                                       "   " + subject_line("Modem settings", 3),     //
                                       "   " + subject_line("Printer trouble", 1),    //
                                       ""}));
  // In the table a blank line follows every subject group. A parent number is shown even when that
  // message has no line of its own: 412233 and 412236 both name 412190, yet each stands at level
  // 1, and their common subject alone puts them in one group.
  EXPECT_EQ(d.get("sample.tbl"),
            crlf({"",
                  "Thread Table for d:\\sample.msg",
                  "",
                  section_line("01", "General"),
                  subject_line("Welcome newcomers", 5),
                  msg_line("412201", "", "Ann Example", "All", 1),
                  msg_line("412205", "412201", "Ben Sample", "Ann Example", 2),
                  msg_line("412209", "412205", "Cara Testperson", "Ben Sample", 3),
                  msg_line("412214", "412209", "Ann Example", "Cara Testperson", 4),
                  msg_line("412207", "412201", "Dan Placeholder", "Ann Example", 2),
                  "",
                  subject_line("Old thread", 2),
                  msg_line("412233", "412190", "Eve Invented", "Gus Fictional", 1),
                  msg_line("412236", "412190", "Hal Imaginary", "Gus Fictional", 1),
                  "",
                  section_line("04", "Utilities"),
                  subject_line("Backup question", 4),
                  msg_line("412300", "", "Ben Sample", "All", 1),
                  msg_line("412345", "412300", "Ann Example", "Ben Sample", 2),
                  msg_line("412350", "412345", "Ben Sample", "Ann Example", 3),
                  msg_line("412360", "412300", "Cara Testperson", "Ben Sample", 2),
                  "",
                  subject_line("Disk compression", 2),
                  msg_line("412310", "", "Dan Placeholder", "All", 1),
                  msg_line("412320", "412310", "Eve Invented", "Dan Placeholder", 2),
                  "",
                  section_line("07", "Hardware"),
                  subject_line("Modem settings", 3),
                  msg_line("412401", "", "Frank Madeup", "All", 1),
                  msg_line("412405", "412401", "Cara Testperson", "Frank Madeup", 2),
                  msg_line("412409", "412405", "Frank Madeup", "Cara Testperson", 3),
                  "",
                  subject_line("Printer trouble", 1),
                  msg_line("412410", "412380", "Ivy Notreal", "Jon Pretend", 1),
                  ""}));
  // The message lines end as the depth says.
  EXPECT_NE(d.get("sample.tbl").find(" 3:  *\r\n"), std::string::npos);
}

TEST(ThreadLists, ConsoleShowsTheCountAndOverwritesTheRecLine) {
  // Each record starts with a carriage return and has no line end, so on a screen it overwrites
  // the one before. The record number is right-aligned in four columns and the count in three.
  auto rec = [](int n, const std::string& sec, const std::string& subject, int count) {
    std::string c = std::to_string(count);
    std::string k = std::to_string(n);
    return "\rRec:" + std::string(4 - k.size(), ' ') + k + " Sec:" + sec +
           " Sub:" + pad(subject, 24) + " Cnt:" + std::string(3 - c.size(), ' ') + c;
  };
  // The line end after the sixth record closes the overwritten line. The expected text in the
  // first case adds another one, which gives the blank line before "creating output".
  const std::string recs = rec(1, "01", "Welcome newcomers", 5) + rec(2, "01", "Old thread", 2) +
                           rec(3, "04", "Backup question", 4) +
                           rec(4, "04", "Disk compression", 2) + rec(5, "07", "Modem settings", 3) +
                           rec(6, "07", "Printer trouble", 1) + "\r\n";
  struct Case {
    const char* mode;
    std::string expected;
    std::string absent;
  } cases[] = {
      {"lists", "\r\nwriting lists  : 6 records\r\n" + recs + "\r\ncreating output\r\n", ""},
      {"lists quiet", "\r\nwriting lists  : 6 records\r\ncreating output\r\n", "\rRec:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DriveD d;
    d.put("sample.mes", fixture("sample.mes"));
    std::vector<std::string> args = {"sample"};
    // Turns the words found in the mode into separate arguments after the capture's name, so
    // "lists quiet" becomes sample, lists, quiet.
    for (const char* w : {"lists", "quiet"}) {
      if (std::string(c.mode).find(w) != std::string::npos) args.push_back(w);
    }
    RunResult r = d.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    // The first case has no text that must be missing. Searching for an empty string succeeds at
    // position 0, so without this condition the check would fail there.
    if (!c.absent.empty()) {
      EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
    }
  }
}

TEST(ThreadLists, GroupSpanningASectionIsListedOnceUnderTheFirst) {
  DriveD d;
  // 1530 answers 1510 from another section, so it starts a thread of its own
  // in section 07; its subject sorts first there and joins the group of 1510.
  d.put("span.mes",
        message("1500 S4/Utilities", "Alpha") + message("1510 S4/Utilities", "Tape drives") +
            message("1520 S7/Hardware", "Zoo") + message("1530 S7/Hardware", "#1510-Tape drives"));
  ASSERT_EQ(d.run({"span", "lists"}).exit_code, 0);
  // Tape drives counts 2 under section 04 although 1530 was captured in section 07. Section 07
  // then lists just Zoo, so the group is not repeated there.
  EXPECT_EQ(d.get("span.sum"),
            crlf({"", "Thread Summary for d:\\span.msg", "", section_line("04", "Utilities"),
                  "   " + subject_line("Alpha", 1), "   " + subject_line("Tape drives", 2), "",
                  section_line("07", "Hardware"), "   " + subject_line("Zoo", 1), ""}));
  // 1530 keeps 1510 in its parent column but stands at level 1, because it starts its own thread;
  // a reply threaded below 1510 would be at level 2.
  EXPECT_EQ(
      d.get("span.tbl"),
      crlf({"", "Thread Table for d:\\span.msg", "", section_line("04", "Utilities"),
            subject_line("Alpha", 1), msg_line("1500", "", "Ann Example", "Ben Sample", 1), "",
            subject_line("Tape drives", 2), msg_line("1510", "", "Ann Example", "Ben Sample", 1),
            msg_line("1530", "1510", "Ann Example", "Ben Sample", 1), "",
            section_line("07", "Hardware"), subject_line("Zoo", 1),
            msg_line("1520", "", "Ann Example", "Ben Sample", 1), ""}));
}

// A reply chain deeper than a line can show: the table list's lines are cut
// at 255 characters, so the deepest ones lose their star and then blanks.
TEST(ThreadLists, DeepChainLinesAreCutAtTheLineLimit) {
  DriveD d;
  // Deep enough to pass the limit by several levels: uncut, the line of level 190 would have 73 +
  // 189 = 262 characters, so it loses its star and six blanks.
  constexpr int kDepth = 190;
  std::string capture;
  // Five lines stand before the first message, so the line of level n has index 4 + n. The size
  // checks at the end rely on this.
  std::vector<std::string> expected = {"", "Thread Table for d:\\chain.msg", "",
                                       section_line("01", "General"), subject_line("Chain", kDepth)};
  for (int i = 0; i < kDepth; ++i) {
    const std::string current = std::to_string(2000 + i);
    // Every message answers the one just before it: 2001 has parent 2000, 2002 has parent 2001,
    // and so on. This makes the level grow by one with each message.
    const std::string parent = i == 0 ? "" : std::to_string(1999 + i);
    capture += message(current + " S1/General", i == 0 ? "Chain" : "#" + parent + "-Chain");
    const int level = i + 1;
    // The line is put together here because msg_line takes levels of two digits at most. From
    // level 100 on, the third digit moves the rest of the line one column to the right.
    std::string lv = std::to_string(level);
    if (lv.size() < 2) lv = " " + lv;
    const std::string line = number(current) + " " + number(parent) + " " +
                             pad("Ann Example", 24) + " " + pad("Ben Sample", 24) + " " + lv +
                             ":" + std::string(size_t(level - 1), ' ') + "*";
    // Lines shorter than the limit pass through substr unchanged.
    expected.push_back(line.substr(0, 255));
  }
  expected.push_back("");
  d.put("chain.mes", capture);
  ASSERT_EQ(d.run({"chain", "lists"}).exit_code, 0);
  EXPECT_EQ(d.get("chain.tbl"), crlf(expected));
  // The line of level 183 (at 4 + its level) is exactly 255
  // characters with its star; the next one is cut before its star.
  EXPECT_EQ(expected[4 + 183].size(), 255u);
  EXPECT_EQ(expected[4 + 183].back(), '*');
  EXPECT_EQ(expected[4 + 184].back(), ' ');
}

// The subject groups go section by section, whatever the message numbers:
// 2000 in section 1 comes before 1000 in section 2, in both lists and in the
// threaded output.
TEST(ThreadLists, SectionsComeFirstWhateverTheMessageNumbers) {
  DriveD d;
  const std::string late = message("2000 S1/General", "Late number");
  const std::string early = message("1000 S2/Other", "Early number");
  d.put("order.mes", late + early);
  ASSERT_EQ(d.run({"order", "lists"}).exit_code, 0);
  // Ordering by message number would put 1000 first; with sections first, the output keeps 2000
  // ahead of it, which here is also the order of capture.
  EXPECT_EQ(d.get("order.001"), dummy_header() + late + early);
  EXPECT_EQ(d.get("order.sum"),
            crlf({"", "Thread Summary for d:\\order.msg", "", section_line("01", "General"),
                  "   " + subject_line("Late number", 1), "", section_line("02", "Other"),
                  "   " + subject_line("Early number", 1), ""}));
  EXPECT_EQ(d.get("order.tbl"), crlf({"", "Thread Table for d:\\order.msg", "",
                                      section_line("01", "General"), subject_line("Late number", 1),
                                      msg_line("2000", "", "Ann Example", "Ben Sample", 1), "",
                                      section_line("02", "Other"), subject_line("Early number", 1),
                                      msg_line("1000", "", "Ann Example", "Ben Sample", 1), ""}));
}

// Thousands of messages, the lines of one group among them nine thousand:
// every line of both lists, and the output, in walk order.
TEST(ThreadLists, ManyMessagesAreListedInWalkOrder) {
  // With the message that starts it the group has 9001 messages, a count that still fits the four
  // columns of subject_line.
  constexpr int kReplies = 9000;
  const int topics[] = {3000, 2000};  // single-message threads per section
  DriveD d;
  std::string capture;
  std::vector<std::string> sum = {"", "Thread Summary for d:\\many.msg", ""};
  std::vector<std::string> tbl = {"", "Thread Table for d:\\many.msg", ""};
  auto topic_name = [](int k) {
    std::string n = std::to_string(k);
    return "Topic " + std::string(5 - n.size(), '0') + n;
  };
  for (int sec = 1; sec <= 2; ++sec) {
    const std::string section = sec == 1 ? "General" : "Other";
    const std::string head = " S" + std::to_string(sec) + "/" + section;
    sum.push_back(section_line("0" + std::to_string(sec), section));
    tbl.push_back(section_line("0" + std::to_string(sec), section));
    if (sec == 1) {
      capture += message("100000" + head, "Big");
      sum.push_back("   " + subject_line("Big", kReplies + 1));
      tbl.push_back(subject_line("Big", kReplies + 1));
      tbl.push_back(msg_line("100000", "", "Ann Example", "Ben Sample", 1));
      for (int i = 1; i <= kReplies; ++i) {
        const std::string n = std::to_string(100000 + i);
        // Every reply answers 100000 directly, so all of them are at level 2 and the group is
        // wide, not deep.
        capture += message(n + head, "#100000-Big");
        tbl.push_back(msg_line(n, "100000", "Ann Example", "Ben Sample", 2));
      }
      tbl.push_back("");
    }
    for (int k = 0; k < topics[sec - 1]; ++k) {
      // The numbers rise through the whole capture: 100000 to 109000 for Big, 200000 to 202999 for
      // the topics of section 1, and 400000 to 401999 for those of section 2. That is why the walk
      // meets the messages in capture order, which the last check needs.
      const std::string n = std::to_string(sec * 200000 + k);
      capture += message(n + head, topic_name(k));
      sum.push_back("   " + subject_line(topic_name(k), 1));
      tbl.push_back(subject_line(topic_name(k), 1));
      tbl.push_back(msg_line(n, "", "Ann Example", "Ben Sample", 1));
      tbl.push_back("");
    }
    // The summary gets its blank line once per section, while the table gets one after each group
    // in the loops above.
    sum.push_back("");
  }
  d.put("many.mes", capture);
  RunResult r = d.run({"many", "lists", "quiet"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Comparing inside EXPECT_TRUE keeps a failure from printing both texts, which run to thousands
  // of lines.
  EXPECT_TRUE(d.get("many.sum") == crlf(sum));
  EXPECT_TRUE(d.get("many.tbl") == crlf(tbl));
  // The messages were written as they were captured: walk order here.
  EXPECT_TRUE(d.get("many.001") == dummy_header() + capture);
}

// A list that cannot be created ends the run; the summary list comes first.
TEST(ThreadLists, ListThatCannotBeCreatedEndsTheRun) {
  for (const char* blocked : {"sample.sum", "sample.tbl"}) {
    SCOPED_TRACE(blocked);
    DriveD d;
    d.put("sample.mes", fixture("sample.mes"));
    // A directory that already bears the list's name makes creating the file fail.
    std::filesystem::create_directory(d.dir.file(blocked));
    RunResult r = d.run({"sample", "lists"});
    EXPECT_EQ(r.exit_code, 1);
    // No record count follows "writing lists  : " in either case, so both lists are opened before
    // the count is printed.
    std::string report = crlf({"writing lists  : ", "problem opening d:\\" + std::string(blocked),
                               "Error #5 Access denied"});
    // Keeps the unsigned subtraction in the next check from wrapping when the console text is
    // shorter than the report.
    ASSERT_GE(r.out.size(), report.size());
    EXPECT_EQ(r.out.substr(r.out.size() - report.size()), report) << r.out;
    EXPECT_FALSE(file_exists(d.dir.file("sample.001")));
    // Lists are published only together, when both are complete.
    if (std::string(blocked) == "sample.tbl") {
      // This is checked just for the blocked table, because in the other case the name sample.sum
      // belongs to the directory made above.
      EXPECT_FALSE(file_exists(d.dir.file("sample.sum")));
    }
  }
}

}  // namespace
}  // namespace weft::test
