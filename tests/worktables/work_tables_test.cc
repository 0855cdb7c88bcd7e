// The work tables: the field-list builder, the set-up of the four tables,
// and reading the files back with an independent dBASE reader.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/file_info.h"
#include "base/run_state.h"
#include "run/driver.h"
#include "support/tables_support.h"
#include "worktables/work_tables.h"

namespace weft::test {
namespace {

struct FieldCase {
  const char* name;
  char type;
  uint8_t width;
  uint8_t decimals;
  bool accepted;
};

TEST_F(TablesTest, AddFieldChecks) {
  const FieldCase cases[] = {
      {"n19", 'n', 19, 0, true},      {"n20", 'n', 20, 0, false},  {"n17d15", 'N', 17, 15, true},
      {"n19d16", 'n', 19, 16, false}, {"n5d3", 'n', 5, 3, true},   {"n5d4", 'n', 5, 4, false},
      {"n1", 'n', 1, 0, true},        {"c254", 'c', 254, 0, true}, {"c255", 'C', 255, 0, false},
      {"f", 'f', 8, 0, false},        {"x", 'x', 1, 0, false},     {"d", 'd', 200, 9, true},
      {"l", 'l', 0, 0, true},         {"m", 'm', 77, 0, true},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    clear_fields();
    Outcome o = attempt([&] { add_field(c.name, c.type, c.width, c.decimals); });
    if (c.accepted) {
      EXPECT_EQ(o.code, -1);
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_EQ(o.code, 201);
      EXPECT_EQ(o.out, "\r\nError #201 Range check error\r\n");
    }
  }
}

TEST_F(TablesTest, BuilderCutsNamesAndUpperCasesTypes) {
  clear_fields();
  ASSERT_EQ(attempt([] {
              add_field("a_very_long_name", 'c', 3, 0);
              add_field("when", 'd', 10, 0);
              create_table_file("D:\\B.DBF");
            }).code,
            -1);
  EXPECT_EQ(read_file(dir.file("b.dbf")),
            dbf_header({{"A_VERY_LON", 'C', 3, 0}, {"WHEN", 'D', 8, 0}}, 0) + "\x1A");
}

class WorkTablesTest : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    reset_run();
    FileInfo* files[] = {&msg_file, &thd_order_file, &thd_start_file, &sub_start_file};
    const char* exts[] = {".msg", ".tor", ".tst", ".sub"};
    for (int i = 0; i < 4; ++i) describe_file(*files[i], std::string("d:\\work") + exts[i], "");
  }
  void TearDown() override {
    reset_run();
    TablesTest::TearDown();
  }
  Outcome open_all() {
    return attempt([] { open_work_tables(); });
  }
};

TEST_F(WorkTablesTest, CreatesTheFourTablesWhenMissing) {
  Outcome o = open_all();
  ASSERT_EQ(o.code, -1) << o.out;
  EXPECT_EQ(o.out,
            "output files   : creating .msg, creating .tor, creating .tst, creating .sub\r\n");
  // msgtable, in area 1, is the one selected at the end.
  EXPECT_EQ(current_work_area(), 1);
  struct Layout {
    const char* file;
    int header_length;
    int record_length;
    const char* alias;
    int area;
  };
  const Layout layouts[] = {{"work.msg", 481, 167, "msgtable", 1},
                            {"work.tor", 161, 25, "thdorder", 2},
                            {"work.tst", 193, 47, "thdstart", 3},
                            {"work.sub", 193, 47, "substart", 4}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.file);
    std::string bytes = read_file(dir.file(l.file));
    ASSERT_EQ(bytes.size(), size_t(l.header_length + 1));
    EXPECT_EQ(uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8, l.header_length);
    EXPECT_EQ(uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8, l.record_length);
    EXPECT_EQ(get32(bytes, 4), 0);
    EXPECT_EQ(bytes.back(), '\x1A');
    ASSERT_EQ(attempt([&] { SelectAlias(l.alias); }).code, -1);
    EXPECT_EQ(current_work_area(), l.area);
    EXPECT_EQ(RecCount(), 0);
    EXPECT_TRUE(dEOF());
  }
  EXPECT_TRUE(msg_file.exists);
  EXPECT_TRUE(sub_start_file.exists);
  EXPECT_EQ(msgtable.current.get(), "        ");
  EXPECT_EQ(msgtable.date.get(), "  /  /  ");
  // The msgtable descriptors, in the order of its schema.
  const std::string msg = read_file(dir.file("work.msg"));
  const std::vector<RawField> schema = {
      {"FILE_PTR", 'N', 8, 0},   {"MSG_SIZE", 'N', 5, 0}, {"CURRENT", 'C', 8, 0},
      {"SEC_NUM", 'C', 2, 0},    {"SECTION", 'C', 24, 0}, {"DATE", 'D', 8, 0},
      {"TIME", 'C', 8, 0},       {"PARENT", 'C', 8, 0},   {"SUBJECT", 'C', 24, 0},
      {"FROM_NAME", 'C', 24, 0}, {"FROM_ID", 'C', 11, 0}, {"TO_NAME", 'C', 24, 0},
      {"TO_ID", 'C', 11, 0},     {"VISITED", 'L', 1, 0}};
  EXPECT_EQ(msg, dbf_header(schema, 0) + "\x1A");
}

TEST_F(WorkTablesTest, ReusesExistingTablesAndEmptiesThem) {
  ASSERT_EQ(open_all().code, -1);
  ASSERT_EQ(attempt([] {
              for (const char* alias : {"msgtable", "thdorder", "thdstart", "substart"}) {
                SelectAlias(alias);
                ClearRecord();
                Append();
                Append();
              }
              CloseDatabases();
            }).code,
            -1);
  EXPECT_EQ(get32(read_file(dir.file("work.tor")), 4), 2);
  tables_init();
  Outcome o = open_all();
  ASSERT_EQ(o.code, -1) << o.out;
  EXPECT_EQ(o.out, "output files   : .msg, .tor, .tst, .sub\r\n");
  for (const char* alias : {"msgtable", "thdorder", "thdstart", "substart"}) {
    ASSERT_EQ(attempt([&] { SelectAlias(alias); }).code, -1);
    EXPECT_EQ(RecCount(), 0);
  }
  EXPECT_EQ(get32(read_file(dir.file("work.tor")), 4), 0);
  EXPECT_EQ(read_file(dir.file("work.tor")).size(), 162u);
}

TEST_F(WorkTablesTest, CreatesOnlyTheMissingFile) {
  ASSERT_EQ(open_all().code, -1);
  ASSERT_EQ(attempt([] { CloseDatabases(); }).code, -1);
  std::remove(dir.file("work.tor").c_str());
  refresh_file(thd_order_file);
  tables_init();
  Outcome o = open_all();
  ASSERT_EQ(o.code, -1) << o.out;
  EXPECT_EQ(o.out, "output files   : .msg, creating .tor, .tst, .sub\r\n");
}

TEST_F(WorkTablesTest, ForeignFileUnderAWorkNameEndsTheRun) {
  struct Foreign {
    const char* label;
    std::string bytes;
    int code;
    std::string detail_part;
  };
  const Foreign cases[] = {
      {"not a table", "plain text, no table here", 210, "D:\\WORK.TST is not a dBASE database."},
      {"another layout", dbf_header({{"ID", 'N', 8, 0}}, 0) + "\x1A", 216,
       "Database record/buffer size mismatch: D:\\WORK.TST [USE]\n\rRecord Size=5, Buffer Size=46"},
  };
  for (const Foreign& c : cases) {
    SCOPED_TRACE(c.label);
    tables_init();
    write_file(dir.file("work.tst"), c.bytes);
    refresh_file(thd_start_file);
    Outcome o = open_all();
    EXPECT_EQ(o.code, c.code);
    EXPECT_NE(o.out.find(c.detail_part), std::string::npos) << o.out;
    EXPECT_EQ(read_file(dir.file("work.tst")), c.bytes);
  }
}

// ---- Interoperability: an independent reader sees what the format says ----

// The first python3 on PATH that has the dbfread module (the distribution's
// interpreter may stand behind another one), or "" when none has it.
std::string dbfread_python() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/python3";
    if (end > start && access(candidate.c_str(), X_OK) == 0 &&
        std::system(("'" + candidate + "' -c 'import dbfread' >/dev/null 2>&1").c_str()) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

bool have_dbfread() { return !dbfread_python().empty(); }

std::string run_python(const std::string& script, const std::string& dir_path) {
  const std::string script_path = dir_path + "/read.py";
  write_file(script_path, script);
  std::string command = "'" + dbfread_python() + "' " + script_path + " " + dir_path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

TEST_F(WorkTablesTest, DbfreadReadsTheWorkTables) {
  if (!have_dbfread()) GTEST_SKIP() << "python3 dbfread is not installed";
  ASSERT_EQ(open_all().code, -1);
  Outcome o = attempt([] {
    SelectAlias("msgtable");
    ClearRecord();
    msgtable.file_ptr.set(1234567);
    msgtable.msg_size.set(812);
    msgtable.current.set("   12345");
    msgtable.sec_num.set("07");
    msgtable.section.set("General Help");
    msgtable.date.set("03/07/93");
    msgtable.time.set("09:05:02");
    msgtable.parent.set("        ");
    msgtable.subject.set("Threads");
    msgtable.from_name.set("Ann Example");
    msgtable.from_id.set("70000,101");
    msgtable.to_name.set("All");
    msgtable.to_id.set("");
    msgtable.visited = 1;
    Append();
    msgtable.file_ptr.set(-5);
    msgtable.msg_size.set(123456);  // too wide for N 5
    msgtable.date.set("  /  /  ");
    msgtable.visited = 0;
    Append();
    DeleteRec();
    SelectAlias("thdorder");
    for (int i = 1; i <= 3; ++i) {
      ClearRecord();
      thdorder.thd_num.set(i);
      thdorder.msg_rec.set(100 * i);
      thdorder.level.set(i == 3 ? 10000 : i);
      thdorder.msg_num.set(-i);
      Append();
    }
    SelectAlias("thdstart");
    ClearRecord();
    thdstart.thd_rec.set(1);
    thdstart.current.set("      42");
    thdstart.sec_num.set("01");
    thdstart.subject.set("Hello");
    thdstart.thd_size.set(3);
    Append();
    CloseDatabases();
  });
  ASSERT_EQ(o.code, -1) << o.out;
  const std::string script = R"PY(
import sys, os, datetime
from dbfread import DBF
d = sys.argv[1]
for ext in ("msg", "tor", "tst", "sub"):
    t = DBF(os.path.join(d, "work." + ext), load=True, char_decode_errors="strict")
    print(ext, len(t.records), len(t.deleted))
    print(";".join("%s:%s:%d:%d" % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))
    for r in list(t.records) + list(t.deleted):
        print(";".join("%s=%r" % (k, v) for k, v in r.items()))
)PY";
  const std::string expected =
      "msg 1 1\n"
      "FILE_PTR:N:8:0;MSG_SIZE:N:5:0;CURRENT:C:8:0;SEC_NUM:C:2:0;SECTION:C:24:0;DATE:D:8:0;TIME:C:"
      "8:0;"
      "PARENT:C:8:0;SUBJECT:C:24:0;FROM_NAME:C:24:0;FROM_ID:C:11:0;TO_NAME:C:24:0;TO_ID:C:11:0;"
      "VISITED:L:1:0\n"
      "FILE_PTR=1234567;MSG_SIZE=812;CURRENT='   12345';SEC_NUM='07';SECTION='General Help';"
      "DATE=datetime.date(1993, 3, 7);TIME='09:05:02';PARENT='';SUBJECT='Threads';FROM_NAME='Ann "
      "Example';"
      "FROM_ID='70000,101';TO_NAME='All';TO_ID='';VISITED=True\n"
      "FILE_PTR=-5;MSG_SIZE=None;CURRENT='   12345';SEC_NUM='07';SECTION='General Help';DATE=None;"
      "TIME='09:05:02';PARENT='';SUBJECT='Threads';FROM_NAME='Ann Example';FROM_ID='70000,101';"
      "TO_NAME='All';TO_ID='';VISITED=False\n"
      "tor 3 0\n"
      "THD_NUM:N:8:0;MSG_REC:N:8:0;LEVEL:N:4:0;MSG_NUM:N:4:0\n"
      "THD_NUM=1;MSG_REC=100;LEVEL=1;MSG_NUM=-1\n"
      "THD_NUM=2;MSG_REC=200;LEVEL=2;MSG_NUM=-2\n"
      "THD_NUM=3;MSG_REC=300;LEVEL=None;MSG_NUM=-3\n"
      "tst 1 0\n"
      "THD_REC:N:8:0;CURRENT:C:8:0;SEC_NUM:C:2:0;SUBJECT:C:24:0;THD_SIZE:N:4:0\n"
      "THD_REC=1;CURRENT='      42';SEC_NUM='01';SUBJECT='Hello';THD_SIZE=3\n"
      "sub 0 0\n"
      "STT_REC:N:8:0;CURRENT:C:8:0;SEC_NUM:C:2:0;SUBJECT:C:24:0;SUB_SIZE:N:4:0\n";
  EXPECT_EQ(run_python(script, dir.path()), expected);
}

}  // namespace
}  // namespace weft::test
