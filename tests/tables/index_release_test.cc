// Indexes that gave up their keys, or their keys and entries, and tables that
// gave up their records: every operation after the release leaves the same
// position, results and files as with an index or table that kept them, the
// walks that do without them read nothing, and a failed read of the index
// file fails as it does when the index is opened.
#include <functional>

#include "platform/host_door.h"
#include "support/tables_support.h"
#include "tables/table_internal.h"

namespace weft::test {
namespace {

constexpr const char* kIndex = "D:\\T.IDX";
constexpr const char* kIndex2 = "D:\\T2.IDX";

// NAME followed by NUM right-justified in 4: a 12-character key.
void name_num_key(std::string& key) {
  std::string num = std::to_string(rec.num.get());
  key = rec.name.get() + std::string(4 - std::min<size_t>(4, num.size()), ' ') + num;
}

// What an operation leaves: its outcome, the position, the order of a walk
// from the top, and the files once the tables are closed.
struct State {
  Outcome outcome;
  int32_t recno = 0;
  bool eof = false;
  bool found = false;
  std::vector<int32_t> order;
  std::string dbf, index, index2;
};

struct Operation {
  const char* label;
  std::function<void()> op;
};

// The releases made before the operation: each a ReleaseIndexMemory call's
// keep_entries, then with `records` a ReleaseRecordMemory call.
struct Release {
  const char* label;
  std::vector<bool> calls;
  bool records = false;
};

class IndexReleaseTest : public TablesTest {
 protected:
  // The table over names with NUM 1, 2, ..., index 1 built and opened at
  // once, index 2 opened from its file.
  void open_table() {
    Outcome o = attempt([&] {
      create_test_table();
      use_test_table();
      append_names({"d", "a", "f", "b", "a", "c", "e", "b"});
      USE("", nullptr, 0);
      use_test_table();
      BuildAndSetIndex(name_key, kIndex, 1);
      Index_On(name_num_key, kIndex2);
      Set_Index_To(name_num_key, kIndex2, 2);
      GO(3);
    });
    ASSERT_EQ(o.code, -1) << o.out;
  }
  void release(const Release& r) {
    for (bool keep_entries : r.calls) ReleaseIndexMemory(keep_entries);
    if (r.records) ReleaseRecordMemory();
  }
  // What comparing an operation's state with `want` expects of it.
  static void expect_same(const State& got, const State& want) {
    EXPECT_EQ(got.outcome.code, -1);
    EXPECT_EQ(got.outcome.out, want.outcome.out);
    EXPECT_EQ(got.recno, want.recno);
    EXPECT_EQ(got.eof, want.eof);
    EXPECT_EQ(got.found, want.found);
    EXPECT_EQ(got.order, want.order);
    EXPECT_TRUE(got.dbf == want.dbf);
    EXPECT_TRUE(got.index == want.index);
    EXPECT_TRUE(got.index2 == want.index2);
  }
  State run(const Operation& op, const Release& r) {
    open_table();
    release(r);
    State s;
    s.outcome = attempt(op.op);
    if (s.outcome.code != -1) return s;
    s.recno = RecNo();
    s.eof = dEOF();
    s.found = Found();
    Outcome walk = attempt([&] {
      GoTop();
      while (!dEOF()) {
        s.order.push_back(RecNo());
        SKIP(1);
      }
      CloseDatabases();
    });
    EXPECT_EQ(walk.code, -1) << walk.out;
    s.dbf = read_file(host("t.dbf"));
    s.index = read_file(host("t.idx"));
    s.index2 = read_file(host("t2.idx"));
    return s;
  }
};

const Release kReleases[] = {
    {"keys", {true}},
    {"keys and entries", {false}},
    {"keys, then entries", {true, false}},
    {"twice", {false, false}},
    {"records", {}, true},
    {"keys, entries and records", {false}, true},
};

TEST_F(IndexReleaseTest, EveryOperationAfterAReleaseIsAsWithoutIt) {
  const Operation operations[] = {
      {"nothing", [] {}},
      {"GoTop", [] { GoTop(); }},
      {"GO, then SKIP on", [] {
         GO(5);
         SKIP(1);
         SKIP(2);
       }},
      {"GO, then SKIP back", [] {
         GO(4);
         SKIP(-1);
       }},
      {"SKIP from the position", [] { SKIP(1); }},
      {"FIND a hit", [] { FIND("b"); }},
      {"FIND a miss", [] { FIND("zz"); }},
      {"Append", [] {
         ClearRecord();
         rec.name.set("bb");
         rec.num.set(9);
         Append();
       }},
      {"Replace of a key", [] {
         GO(2);
         rec.name.set("g");
         Replace();
       }},
      {"Replace keeping the key", [] {
         GO(2);
         rec.num.set(2);
         Replace();
       }},
      {"Pack", [] {
         GO(1);
         DeleteRec();
         GO(4);
         DeleteRec();
         Pack();
       }},
      {"DeleteEarlierOfEqualKeys", [] {
         DeleteEarlierOfEqualKeys();
         Pack();
       }},
      {"ZAP", [] { ZAP(); }},
      {"Set_Index_To of another slot", [] {
         Index_On(name_num_key, "D:\\T3.IDX");
         Set_Index_To(name_num_key, "D:\\T3.IDX", 3);
       }},
      {"ReopenInPlace", [] { ReopenInPlace("t"); }},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.label);
    const State want = run(op, {"none", {}});
    ASSERT_EQ(want.outcome.code, -1) << want.outcome.out;
    for (const Release& r : kReleases) {
      SCOPED_TRACE(r.label);
      expect_same(run(op, r), want);
    }
  }
}

// A table whose records differ from its file keeps them: the change still
// reaches the file, and the record reads back changed.
TEST_F(IndexReleaseTest, RecordsNotYetWrittenAreKept) {
  auto change = [](bool release) {
    return [release] {
      GO(2);
      rec.name.set("g");
      Replace();
      if (release) ReleaseRecordMemory();
      GO(1);
      GO(2);
      EXPECT_EQ(rec.name.get(), "g       ");
    };
  };
  const State want = run({"kept", change(false)}, {"none", {}});
  ASSERT_EQ(want.outcome.code, -1) << want.outcome.out;
  expect_same(run({"released", change(true)}, {"none", {}}), want);
}

TEST_F(IndexReleaseTest, WalksThatNeedNothingGivenUpReadNothing) {
  // Without keys, walks in key order and GO; without entries too, GO.
  const struct {
    bool keep_entries;
    std::function<void()> walk;
  } cases[] = {
      {true, [] {
         GoTop();
         while (!dEOF()) SKIP(1);
         GO(6);
         SKIP(-2);
       }},
      {false, [] {
         for (int32_t r : {8, 1, 5, 3}) GO(r);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep_entries);
    open_table();
    ReleaseIndexMemory(c.keep_entries);
    dos_reset_call_counts();
    ASSERT_EQ(attempt(c.walk).code, -1);
    EXPECT_EQ(dos_total_call_count(), 0);
    ASSERT_EQ(attempt([] { CloseDatabases(); }).code, -1);
  }
}

TEST_F(IndexReleaseTest, AFailedReadBackFailsAsOpeningTheIndexDoes) {
  // The failures of opening the index from the same file: a read error of
  // its nodes, or a file cut short.
  const struct {
    const char* label;
    int64_t open_read;  // the read of Set_Index_To that fails; 0: the file is cut
  } faults[] = {{"read error", 2}, {"cut short", 0}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.label);
    open_table();
    const std::string whole = read_file(host("t.idx"));
    auto spoil = [&](int64_t nth) {
      if (nth == 0) {
        write_file(host("t.idx"), whole.substr(0, whole.size() - 40));
      } else {
        dos_fail_call(HostCall::kRead, nth, kDiskReadError);
      }
    };
    spoil(f.open_read);
    const Outcome opened = attempt([] { Set_Index_To(name_key, kIndex, 1); });
    dos_reset_door();
    ASSERT_NE(opened.code, -1);
    for (const Release& r : kReleases) {
      // Records given up are read back before the index: a failure is the table's.
      if (r.records) continue;
      SCOPED_TRACE(r.label);
      tables_init();
      write_file(host("t.idx"), whole);
      open_table();
      release(r);
      spoil(f.open_read == 0 ? 0 : 1);
      const Outcome found = attempt([] { FIND("b"); });
      dos_reset_door();
      EXPECT_EQ(found.code, opened.code);
      EXPECT_EQ(found.out, opened.out);
    }
    tables_init();
  }
}

}  // namespace
}  // namespace weft::test
