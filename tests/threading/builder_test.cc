// The thread builder and the subject start table: thread order, levels,
// thread starts, subject groups and the debug trace, from captures read in.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "intake/duplicates.h"
#include "intake/message_table.h"
#include "support/in_process_run.h"
#include "tables/table_layer.h"
#include "threading/subject_start.h"
#include "threading/thread_builder.h"
#include "worktables/work_tables.h"

namespace weft::test {
namespace {

// One thdorder record told by its message: thread, number, level, place.
struct Placed {
  int32_t thd_num;
  // The message number as an 8-character key, or "?" when the record's msg_rec points at no
  // msgtable record.
  std::string current;
  int32_t level;
  // The place within the thread, counted from 1 and starting over with each thread.
  int32_t msg_num;
  bool operator==(const Placed&) const = default;
};

// thd_rec is the thdorder record at which the thread begins, and thd_size counts its messages. A
// thread of 1 at record 1 is therefore followed by one at record 2.
struct ThreadStart {
  int32_t thd_rec;
  std::string sec_num, subject, current;
  int32_t thd_size;
  bool operator==(const ThreadStart&) const = default;
};

// stt_rec is the physical thdstart record of the group's first thread, not its place in the index.
// sub_size adds up the messages of the grouped threads, not the threads.
struct Group {
  int32_t stt_rec;
  std::string sec_num, subject, current;
  int32_t sub_size;
  bool operator==(const Group&) const = default;
};

// GoogleTest prints a mismatch through these operators; without them it would show raw bytes. They
// stand in the namespace of the structs so that argument-dependent lookup finds them.
std::ostream& operator<<(std::ostream& os, const Placed& p) {
  return os << "{" << p.thd_num << ",'" << p.current << "'," << p.level << "," << p.msg_num << "}";
}
std::ostream& operator<<(std::ostream& os, const ThreadStart& t) {
  return os << "{" << t.thd_rec << "," << t.sec_num << ",'" << t.subject << "','" << t.current
            << "'," << t.thd_size << "}";
}
std::ostream& operator<<(std::ostream& os, const Group& g) {
  return os << "{" << g.stt_rec << "," << g.sec_num << ",'" << g.subject << "','" << g.current
            << "'," << g.sub_size << "}";
}

// Message numbers are stored right-justified in 8 characters, so "1001" is compared with four
// spaces before it.
std::string num(const std::string& n) { return right_justify(n, ' ', 8); }

// What the threading phases left in the tables.
struct Threads {
  // Stays -1 until the threading phases have returned their code, so an unfilled Threads does not
  // look like a success.
  int code = -1;
  std::string console;
  std::vector<Placed> order;        // thdorder in record order
  std::vector<ThreadStart> starts;  // thdstart in record order
  std::vector<Group> groups;        // substart in record order
  std::vector<MsgRecord> messages;  // msgtable in record order
};

// Each phase works on the tables left by the one before, so the order is fixed. The checks are
// EXPECT because ASSERT returns without a value, which does not compile in a function that returns
// Threads.
Threads thread_capture(const std::string& capture, RunModes run_modes = RunModes{.quiet = true}) {
  Threads t;
  InProcessRun run(capture, run_modes);
  EXPECT_EQ(run.setup_code(), 0);
  EXPECT_EQ(run.phase(build_message_table), 0);
  EXPECT_EQ(run.phase(remove_duplicates), 0);
  // The text so far is taken and dropped, so that the next read starts with the threading phases.
  // The tests compare from its first character.
  run.console();
  t.code = run.phase([] {
    build_thread_tables();
    build_subject_start();
  });
  t.console = run.console();
  // After a failure the vectors stay empty, but the code and console text are still handed back.
  if (t.code != 0) return t;
  t.messages = records("msgtable", msgtable);
  for (const ThdOrderRecord& r : records("thdorder", thdorder)) {
    // Record numbers count from 1, so msg_rec 1 is messages[0]. A number outside the table becomes
    // "?" and shows up as a mismatch instead of reading past the vector.
    int32_t rec = r.msg_rec.get();
    std::string current = rec >= 1 && rec <= int32_t(t.messages.size())
                              ? t.messages[size_t(rec - 1)].current.get()
                              : "?";
    t.order.push_back({r.thd_num.get(), current, r.level.get(), r.msg_num.get()});
  }
  for (const ThdStartRecord& r : records("thdstart", thdstart)) {
    t.starts.push_back(
        {r.thd_rec.get(), r.sec_num.get(), r.subject.get(), r.current.get(), r.thd_size.get()});
  }
  for (const SubStartRecord& r : records("substart", substart)) {
    t.groups.push_back(
        {r.stt_rec.get(), r.sec_num.get(), r.subject.get(), r.current.get(), r.sub_size.get()});
  }
  return t;
}

// A answers none, B and C answer A, D answers B.
const std::string kFourInOne = msg("1001", "1", "First topic") + reply("1002", "1", "1001") +
                               reply("1003", "1", "1001") + reply("1004", "1", "1002");

TEST(ThreadBuilder, OneThreadDepthFirst) {
  Threads t = thread_capture(kFourInOne);
  ASSERT_EQ(t.code, 0);
  // 1004 answers 1002 and so comes before 1003, although 1003 has the lower number. The level goes
  // 1, 2, 3 and back to 2, while the place keeps counting to 4.
  EXPECT_EQ(t.order, (std::vector<Placed>{{1, num("1001"), 1, 1},
                                          {1, num("1002"), 2, 2},
                                          {1, num("1004"), 3, 3},
                                          {1, num("1003"), 2, 4}}));
  EXPECT_EQ(t.starts,
            (std::vector<ThreadStart>{{1, "01", pad("First topic", 24), num("1001"), 4}}));
  // The walk marks each record it places, and the mark must have reached the table itself, not
  // just the record buffer.
  for (const MsgRecord& m : t.messages) EXPECT_EQ(m.visited, 1);
  EXPECT_EQ(t.console,
            crlf({"building thread tables", "indexing thread start table : 1 records",
                  "building subject start table", "indexing subject start table : 1 records"}));
}

TEST(ThreadBuilder, ThreadStartsAcrossSections) {
  struct Case {
    std::string name, capture;
    std::vector<Placed> order;
    std::vector<int32_t> sizes;
  };
  // In the first case 1999 is absent, so 2002 and 2003 each start a thread and only 2004, whose
  // parent exists, gets level 2. In the second, 1001 has no reply in its own section, and 2001
  // starts a thread. In the third, 2001 directly follows 1002 in section and parent order, and is
  // taken along.
  const std::vector<Case> cases = {
      {"two replies to one absent message",
       reply("2002", "1", "1999") + reply("2003", "1", "1999") + reply("2004", "1", "2003"),
       {{1, num("2002"), 1, 1}, {2, num("2003"), 1, 1}, {2, num("2004"), 2, 2}},
       {1, 2}},
      {"reply to a message of another section",
       msg("1001", "1", "Topic") + reply("2001", "2", "1001") + msg("2000", "2", "Other"),
       {{1, num("1001"), 1, 1}, {2, num("2000"), 1, 1}, {3, num("2001"), 1, 1}},
       {1, 1, 1}},
      // The reply loop compares the parent only: the first record of the
      // next section, bearing the same parent, joins the thread.
      {"next section's record with the same parent",
       msg("1001", "1", "Topic") + reply("1002", "1", "1001") + reply("2001", "2", "1001") +
           reply("2002", "2", "1500"),
       {{1, num("1001"), 1, 1},
        {1, num("1002"), 2, 2},
        {1, num("2001"), 2, 3},
        {2, num("2002"), 1, 1}},
       {3, 1}},
      {"roots first, then replies to absent messages by parent",
       reply("3005", "3", "3900") + reply("3004", "3", "3800") + msg("3009", "3", "Root") +
           reply("3003", "3", "3900"),
       {{1, num("3009"), 1, 1},
        {2, num("3004"), 1, 1},
        {3, num("3003"), 1, 1},
        {4, num("3005"), 1, 1}},
       {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    Threads t = thread_capture(c.capture);
    ASSERT_EQ(t.code, 0) << c.name;
    EXPECT_EQ(t.order, c.order) << c.name;
    std::vector<int32_t> sizes;
    // The threads must cover thdorder without gap or overlap. With sizes 1 and 2 the starts are
    // records 1 and 2, and a further thread would begin at 4.
    int32_t first = 1;
    for (const ThreadStart& s : t.starts) {
      sizes.push_back(s.thd_size);
      EXPECT_EQ(s.thd_rec, first) << c.name;
      first += s.thd_size;
    }
    EXPECT_EQ(sizes, c.sizes) << c.name;
  }
}

// A record of the next section that joins a thread there has its replies
// sought in the section walked: 1500 lies in section 2, and 1600 of section 1
// answers it.
TEST(ThreadBuilder, RecordJoiningFromTheNextSectionTakesRepliesOfTheSectionWalked) {
  Threads t = thread_capture(msg("1900", "1", "Topic") + reply("1901", "1", "1900") +
                             reply("1500", "2", "1900") + reply("1600", "1", "1500"));
  ASSERT_EQ(t.code, 0);
  // By section and parent 1600 sorts before 1901, yet it is placed last, because the walk reaches
  // it only through 1500. Its level 3 comes from 1500 having level 2.
  const std::vector<Placed> order = {{1, num("1900"), 1, 1},
                                     {1, num("1901"), 2, 2},
                                     {1, num("1500"), 2, 3},
                                     {1, num("1600"), 3, 4}};
  EXPECT_EQ(t.order, order);
  ASSERT_EQ(t.starts.size(), 1u);
  EXPECT_EQ(t.starts[0].thd_size, 4);
}

// Chains of parents that lead back to themselves, and a reply keyed before
// the message it answers: each message is placed exactly once.
TEST(ThreadBuilder, ParentCyclesEndWithEveryMessagePlacedOnce) {
  // In parent order 1400 comes first and starts a thread before its parent 1500 is reached; 1500
  // then finds its only reply already placed. 5000 is its own parent and is skipped as a reply to
  // itself, leaving 5001. 7000 starts the pair, takes 6000, and the way back to 7000 is closed by
  // its mark.
  const std::string capture = reply("5000", "1", "5000", "Self") + reply("5001", "1", "5000") +
                              reply("6000", "1", "7000", "Pair") + reply("7000", "1", "6000") +
                              reply("1500", "1", "1600", "Orphan") + reply("1400", "1", "1500");
  Threads t = thread_capture(capture);
  ASSERT_EQ(t.code, 0);
  EXPECT_EQ(t.order, (std::vector<Placed>{{1, num("1400"), 1, 1},
                                          {2, num("1500"), 1, 1},
                                          {3, num("5000"), 1, 1},
                                          {3, num("5001"), 2, 2},
                                          {4, num("7000"), 1, 1},
                                          {4, num("6000"), 2, 2}}));
  // The set holds distinct numbers, so a message left out makes it smaller than the table. A
  // second placement is caught by the list above.
  std::set<std::string> placed;
  for (const Placed& p : t.order) placed.insert(p.current);
  EXPECT_EQ(placed.size(), t.messages.size());
}

TEST(ThreadBuilder, DebugTrace) {
  Threads t = thread_capture(kFourInOne, RunModes{.debug = true});
  ASSERT_EQ(t.code, 0);
  // A ">" line gives the level entered and the record placed; a "<" line gives the level returned
  // to and the record just left. Lines are indented by one space per level beyond the first, so
  // record 4 at level 3 has two.
  std::string expected = crlf({"",
                               "building thread tables",
                               "",
                               "Thread table recursion output",
                               "",
                               "this_sec         >01<",
                               "msgtable.sec_num >01<",
                               ">1  recno:1",
                               "          *** thread start record    1 started ***",
                               " >2  recno:2",
                               "  >3  recno:4",
                               " <2  recno:4",
                               "<1  recno:2",
                               " >2  recno:3",
                               "<1  recno:3",
                               "<0  recno:1",
                               "          *** thread start record    1 appended ***",
                               "skipping visited records",
                               "end of thread output",
                               "indexing thread start table : 1 records"});
  // Only the start is compared, since the index display and the subject phase follow in the same
  // text.
  EXPECT_EQ(t.console.substr(0, expected.size()), expected);
}

// The ruler is 75 wide, and 75 / 4 messages is 18.75, cut to 18 dots each. With the 18 of the
// finish that makes 90 dots, more than the ruler is long.
TEST(ThreadBuilder, MeterTicksOncePerMessage) {
  Threads t = thread_capture(kFourInOne, RunModes{});
  ASSERT_EQ(t.code, 0);
  // Four messages: 18 dots per message, 18 more at the finish.
  std::string expected = "\r\nbuilding thread tables\r\n" + std::string(75, '-') + "\r\n" +
                         std::string(5 * 18, '.') +
                         "\r\nindexing thread start table : 1 records\r\n";
  EXPECT_EQ(t.console.substr(0, expected.size()), expected);
}

// A reply chain 200,000 deep is walked to its end; levels and places beyond
// the 4-digit fields read back as 0.
TEST(ThreadBuilder, VeryDeepChain) {
  constexpr int kDepth = 200000;
  // From 100001 to 300000 each number has six digits, so the messages have the same length and
  // keep their order.
  constexpr int kFirst = 100001;
  std::string capture;
  // A reply comes to 78 bytes here, so 80 per message holds the whole text without regrowing.
  capture.reserve(size_t(kDepth) * 80);
  for (int i = 0; i < kDepth; ++i) {
    std::string n = std::to_string(kFirst + i);
    // A leading "#number-" in the subject names the parent: message 100002 has "#100001-Chain".
    // The first message has none and is the root.
    std::string subject = i == 0 ? "Chain" : "#" + std::to_string(kFirst + i - 1) + "-Chain";
    capture += "#: " + n + " S1/a\r\n    01-Jan-93  00:00:00\r\nSb: " + subject +
               "\r\nFm: a 1\r\nTo: b 2\r\n";
  }
  Threads t = thread_capture(capture);
  ASSERT_EQ(t.code, 0);
  ASSERT_EQ(t.order.size(), size_t(kDepth));
  ASSERT_EQ(t.starts.size(), 1u);
  EXPECT_EQ(t.starts[0].thd_size, 0);  // 200000 does not fit 4 digits
  // ASSERT stops at the first wrong record instead of reporting up to 200,000 of them. At i = 9998
  // the level is 9999 and still fits; at i = 9999 it would be 10000 and reads back as 0.
  for (int i = 0; i < kDepth; ++i) {
    const Placed& p = t.order[size_t(i)];
    ASSERT_EQ(p.current, num(std::to_string(kFirst + i))) << i;
    ASSERT_EQ(p.level, i < 9999 ? i + 1 : 0) << i;
    ASSERT_EQ(p.msg_num, i < 9999 ? i + 1 : 0) << i;
  }
}

TEST(SubjectStart, GroupsConsecutiveThreadsOfOneSubject) {
  struct Case {
    std::string name, capture;
    std::vector<Group> groups;
  };
  // Threads are taken by section and subject, and equal neighbours are merged. Zeta, with 1
  // message in section 1 and 2 in section 2, becomes one group of 3 under the section and number
  // of its first thread. Comparison is by exact case over the 24 stored characters, so Zeta and
  // zeta stay apart, while the two long subjects share their first 24 and merge.
  const std::vector<Case> cases = {
      {"groups of 3 + 2 and 1",
       msg("1001", "1", "Alpha") + reply("1002", "1", "1001") + reply("1003", "1", "1001") +
           msg("1004", "1", "Beta") + msg("1005", "1", "Alpha") + reply("1006", "1", "1005"),
       {{1, "01", pad("Alpha", 24), num("1001"), 5}, {2, "01", pad("Beta", 24), num("1004"), 1}}},
      {"a subject spanning two sections",
       msg("1001", "1", "Alpha") + msg("1002", "1", "Zeta") + msg("2001", "2", "Zeta") +
           reply("2002", "2", "2001") + msg("2003", "2", "Zulu"),
       {{1, "01", pad("Alpha", 24), num("1001"), 1},
        {2, "01", pad("Zeta", 24), num("1002"), 3},
        {4, "02", pad("Zulu", 24), num("2003"), 1}}},
      {"letter case and text beyond 24 characters",
       msg("1001", "1", "Zeta") + msg("1002", "1", "zeta") +
           msg("1003", "1", "A subject of twenty-four and more") +
           msg("1004", "1", "A subject of twenty-four or so"),
       {{3, "01", pad("A subject of twenty-four", 24), num("1003"), 2},
        {1, "01", pad("Zeta", 24), num("1001"), 1},
        {2, "01", pad("zeta", 24), num("1002"), 1}}},
      {"subjects that differ only in the 24th character",
       msg("1001", "1", "Printer driver update v2") + msg("1002", "1", "Printer driver update v1"),
       {{2, "01", "Printer driver update v1", num("1002"), 1},
        {1, "01", "Printer driver update v2", num("1001"), 1}}},
      {"a single thread", kFourInOne, {{1, "01", pad("First topic", 24), num("1001"), 4}}},
  };
  for (const Case& c : cases) {
    Threads t = thread_capture(c.capture);
    ASSERT_EQ(t.code, 0) << c.name;
    EXPECT_EQ(t.groups, c.groups) << c.name;
  }
}

// The thread starts in thread-index order, and the subject groups in
// subject-index order, are what the tables are left open with.
TEST(SubjectStart, TablesLeftUnderTheirIndexes) {
  InProcessRun run(msg("1001", "1", "Beta") + msg("1002", "1", "Alpha") + msg("2001", "2", "Alpha"),
                   RunModes{.quiet = true});
  ASSERT_EQ(run.phase([] {
    build_message_table();
    remove_duplicates();
    build_thread_tables();
    build_subject_start();
  }),
            0);
  std::vector<std::string> seen;
  // The walk follows the open index, so the order is by section and then subject: Alpha comes
  // before Beta though 1002 was read in after 1001.
  for (const ThdStartRecord& r : records_in_order("thdstart", thdstart)) {
    seen.push_back(r.sec_num.get() + r.subject.get().substr(0, 5) + r.current.get());
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"01Alpha    1002", "01Beta     1001", "02Alpha    2001"}));
  seen.clear();
  // Beta stands between the two Alpha threads, so they are not neighbours and form two groups. The
  // index puts 1001 before 1002, by section and message number rather than by subject.
  for (const SubStartRecord& r : records_in_order("substart", substart)) {
    seen.push_back(r.sec_num.get() + r.current.get() + ":" + std::to_string(r.sub_size.get()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"01    1001:1", "01    1002:1", "02    2001:1"}));
}

}  // namespace
}  // namespace weft::test
