// The record cache short of memory: a block it cannot get ends the run with
// the layer's report, and the table is left so that closing it writes a file
// holding every record as it stood before the failed operation.
#include <functional>

#include "platform/large_memory.h"
#include "support/tables_support.h"
#include "tables/bulk_access.h"
#include "tables/table_internal.h"

namespace weft::test {
namespace {

// One test record as the file holds it, with NUM n and the other fields
// blank.
std::string record_named(const std::string& name, int n) {
  std::string text = name;
  text.resize(8, ' ');
  std::string num = std::to_string(n);
  num.insert(0, 4 - num.size(), ' ');
  return " " + text + num + std::string(8, ' ') + "F";
}

TEST_F(TablesTest, ABlockTheCacheCannotGetEndsTheRunAndTheCloseStillWritesTheTable) {
  struct Case {
    const char* label;
    std::function<void()> prepare;  // runs with memory to spare
    std::function<void()> op;       // runs with the next block refused
    std::string file;               // after the close
  };
  const std::string header0 = dbf_header(kTestFields, 0);
  const std::string abc = record_named("a", 1) + record_named("b", 2) + record_named("c", 3);
  const Case cases[] = {
      // The first record needs the first block.
      {"first append", [this] { use_test_table(); }, [this] { append_names({"a"}); },
       header0 + "\x1A"},
      // A longer name lays every record out again, into new blocks; the
      // records appended before it are not yet in the file.
      {"appends laid out again",
       [this] {
         use_test_table();
         append_names({"a", "b", "c"});
       },
       [] {
         ClearRecord();
         rec.name.set("abcdefgh");
         Append();
       },
       dbf_header(kTestFields, 3) + abc + "\x1A"},
      // The same for a record changed in place.
      {"replace laid out again",
       [this] {
         use_test_table();
         append_names({"a", "b", "c"});
         USE("", nullptr, 0);
         use_test_table();
         GO(2);
         rec.name.set("bb");
         Replace();
       },
       [] {
         GO(3);
         rec.name.set("abcdefgh");
         Replace();
       },
       dbf_header(kTestFields, 3) + record_named("a", 1) + record_named("bb", 2) +
           record_named("c", 3) + "\x1A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tables_init();
    ASSERT_EQ(attempt([this] { create_test_table(); }).code, -1);
    ASSERT_EQ(attempt(c.prepare).code, -1);
    large_memory_fail_at(1);
    const Outcome failed = attempt(c.op);
    large_memory_fail_at(0);
    EXPECT_EQ(failed.code, 217 & 0xFF);
    EXPECT_EQ(failed.out,
              error_report("217", table_error_text(217), "Not enough memory to open D:\\T.DBF"));
    EXPECT_EQ(attempt([] { tables_exit_step(); }).code, -1);
    EXPECT_EQ(read_file(host("t.dbf")), c.file);
  }
}

// An index build over enough keys to take large blocks for them, refused
// its first, ends the run with its report; the table stays as it was and a
// build after it goes through.
TEST_F(TablesTest, AnIndexBuildShortOfMemoryEndsTheRunAndLeavesTheTable) {
  constexpr int kRecords = 70000;  // keys of 8 bytes: over a large piece
  ASSERT_EQ(attempt([this] {
              create_test_table();
              use_test_table();
              for (int i = 0; i < kRecords; ++i) {
                ClearRecord();
                rec.name.set(std::to_string(kRecords - i));
                Append();
              }
            }).code,
            -1);
  large_memory_fail_at(1);
  const Outcome failed = attempt([] { Index_On(name_key, "D:\\T.IDX"); });
  large_memory_fail_at(0);
  EXPECT_EQ(failed.code, 217 & 0xFF);
  EXPECT_EQ(failed.out,
            error_report("217", table_error_text(217),
                         "Insufficient memory to create index D:\\T.IDX. [Index_On/MakeIndex]"));
  ASSERT_EQ(attempt([&] {
              EXPECT_EQ(RecNo(), kRecords);
              BuildAndSetIndex(name_key, "D:\\T.IDX", 1);
              FIND("1 ");
              EXPECT_EQ(RecNo(), kRecords);
            }).code,
            -1);
}

}  // namespace
}  // namespace weft::test
