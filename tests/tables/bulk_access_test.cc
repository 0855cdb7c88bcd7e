// RecNoAhead names the records a walk by SKIP would make current, without
// moving: in key order under an index (from a GO too), in record order
// without one, and 0 past either end.
#include <vector>

#include "support/tables_support.h"
#include "tables/bulk_access.h"

namespace weft::test {
namespace {

// The records SKIP visits from the current one on, and what RecNoAhead gives
// for each step from there; both end where the table does.
struct Ahead {
  std::vector<int32_t> skipped;
  std::vector<int32_t> ahead;
};

Ahead look_and_walk() {
  Ahead a;
  for (int32_t k = 1; k <= 6; ++k) a.ahead.push_back(RecNoAhead(k));
  while (!dEOF()) {
    SKIP(1);
    a.skipped.push_back(dEOF() ? 0 : RecNo());
  }
  return a;
}

TEST_F(TablesTest, RecNoAheadNamesTheRecordsSkipWouldVisit) {
  struct Case {
    const char* name;
    bool indexed;
    int32_t go;  // the record the walk starts on; 0: GoTop
  };
  const Case cases[] = {
      {"key order from the top", true, 0},
      {"key order from a GO", true, 3},
      {"record order", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ahead a;
    ASSERT_EQ(attempt([&] {
                create_test_table();
                use_test_table();
                // Names out of key order: "d" "b" "e" "a" "c".
                for (const char* n : {"d", "b", "e", "a", "c"}) {
                  ClearRecord();
                  rec.name.set(n);
                  Append();
                }
                if (c.indexed) {
                  Index_On(name_key, "D:\\T.IDX");
                  Set_Index_To(name_key, "D:\\T.IDX", 1);
                }
                if (c.go == 0) {
                  GoTop();
                } else {
                  GO(c.go);
                }
                a = look_and_walk();
              }).code,
              -1);
    std::vector<int32_t> want = a.skipped;
    want.resize(6, 0);
    EXPECT_EQ(a.ahead, want);
  }
  // Past the end there is nothing ahead.
  ASSERT_EQ(attempt([] { EXPECT_EQ(RecNoAhead(1), 0); }).code, -1);
}

}  // namespace
}  // namespace weft::test
