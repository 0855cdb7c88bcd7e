// The work tables: the field-list builder, the set-up of the four tables,
// and reading the files back with independent dBASE readers.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base/file_info.h"
#include "base/run_state.h"
#include "run/driver.h"
#include "support/in_process_run.h"
#include "support/tables_support.h"
#include "worktables/work_tables.h"

namespace weft::test {
namespace {

struct FieldCase {
  const char* name;
  char type;
  uint8_t width;
  uint8_t decimals;
  // True when add_field is to return normally, false when it is to end with error 201.
  bool accepted;
};

TEST_F(TablesTest, AddFieldChecks) {
  // The cases sit on both sides of each limit. N takes a width up to 19 and at most 15 decimals,
  // which must also leave two places: 17 with 15 and 5 with 3 pass, 5 with 4 fails. C stops at
  // 254. Types f and x are refused, while d, l and m pass whatever width is given.
  const FieldCase cases[] = {
      {"n19", 'n', 19, 0, true},      {"n20", 'n', 20, 0, false},  {"n17d15", 'N', 17, 15, true},
      {"n19d16", 'n', 19, 16, false}, {"n5d3", 'n', 5, 3, true},   {"n5d4", 'n', 5, 4, false},
      {"n1", 'n', 1, 0, true},        {"c254", 'c', 254, 0, true}, {"c255", 'C', 255, 0, false},
      {"f", 'f', 8, 0, false},        {"x", 'x', 1, 0, false},     {"d", 'd', 200, 9, true},
      {"l", 'l', 0, 0, true},         {"m", 'm', 77, 0, true},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fields collect in a list shared between calls, so each case starts from an empty one.
    clear_fields();
    Outcome o = attempt([&] { add_field(c.name, c.type, c.width, c.decimals); });
    if (c.accepted) {
      // attempt gives -1 when the call came back by itself; any other code is the one the run
      // ended with.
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
  // The name is cut to its first 10 characters and put in upper case, and the date gets width 8
  // although 10 was asked for. With no records, the end mark 0x1A directly follows the header.
  EXPECT_EQ(read_file(dir.file("b.dbf")),
            dbf_header({{"A_VERY_LON", 'C', 3, 0}, {"WHEN", 'D', 8, 0}}, 0) + "\x1A");
}

class WorkTablesTest : public TablesTest {
 protected:
  // The base is set up first. The four file descriptions are globals that open_work_tables works
  // from, so they are reset and filled anew for each test.
  void SetUp() override {
    TablesTest::SetUp();
    reset_run();
    // The two arrays are paired by position, so a change of order in one must be made in the
    // other.
    FileInfo* files[] = {&msg_file, &thd_order_file, &thd_start_file, &sub_start_file};
    const char* exts[] = {".msg", ".tor", ".tst", ".sub"};
    for (int i = 0; i < 4; ++i) describe_file(*files[i], std::string("d:\\work") + exts[i], "");
  }
  // Undone in the reverse order of SetUp, with the base last.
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
  // A header takes 32 bytes, 32 more per field and one closing byte: 14 fields give 32 + 448 + 1 =
  // 481. A record is one deletion byte plus the field widths, so thdorder has 1 + 8 + 8 + 4 + 4 =
  // 25.
  const Layout layouts[] = {{"work.msg", 481, 167, "msgtable", 1},
                            {"work.tor", 161, 25, "thdorder", 2},
                            {"work.tst", 193, 47, "thdstart", 3},
                            {"work.sub", 193, 47, "substart", 4}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.file);
    std::string bytes = read_file(dir.file(l.file));
    ASSERT_EQ(bytes.size(), size_t(l.header_length + 1));
    // The dBASE header stores its numbers low byte first: the record count in bytes 4 to 7, the
    // header length in 8 and 9, the record length in 10 and 11.
    EXPECT_EQ(uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8, l.header_length);
    EXPECT_EQ(uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8, l.record_length);
    EXPECT_EQ(get32(bytes, 4), 0);
    EXPECT_EQ(bytes.back(), '\x1A');
    ASSERT_EQ(attempt([&] { SelectAlias(l.alias); }).code, -1);
    EXPECT_EQ(current_work_area(), l.area);
    EXPECT_EQ(RecCount(), 0);
    EXPECT_TRUE(dEOF());
  }
  // Creating the files must also update their descriptions, which were taken before the files
  // existed.
  EXPECT_TRUE(msg_file.exists);
  EXPECT_TRUE(sub_start_file.exists);
  // Opening leaves the record buffer blank rather than zeroed: text is filled with spaces, and a
  // date keeps its slashes.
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
  // Two records go into each table so that there is something to empty. Closing brings the record
  // count to disk, which the check after it confirms for one of them.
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
  // Sets the table layer back to its starting state, so that the second opening is like that of a
  // new run.
  tables_init();
  Outcome o = open_all();
  ASSERT_EQ(o.code, -1) << o.out;
  EXPECT_EQ(o.out, "output files   : .msg, .tor, .tst, .sub\r\n");
  for (const char* alias : {"msgtable", "thdorder", "thdstart", "substart"}) {
    ASSERT_EQ(attempt([&] { SelectAlias(alias); }).code, -1);
    EXPECT_EQ(RecCount(), 0);
  }
  EXPECT_EQ(get32(read_file(dir.file("work.tor")), 4), 0);
  // 161 header bytes and the end mark. The two records of 25 bytes must be gone from the file, not
  // just from the count in its header.
  EXPECT_EQ(read_file(dir.file("work.tor")).size(), 162u);
}

TEST_F(WorkTablesTest, CreatesOnlyTheMissingFile) {
  ASSERT_EQ(open_all().code, -1);
  ASSERT_EQ(attempt([] { CloseDatabases(); }).code, -1);
  std::remove(dir.file("work.tor").c_str());
  // The file was removed behind the program's back, so its description is taken again and no
  // longer says that it exists.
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
  // The sizes in the second message are those of the record in memory, where a number takes 4
  // bytes whatever its width. One N field gives 1 + 4 = 5, while thdstart needs 1 + 4 + 9 + 3 + 25
  // + 4 = 46.
  const Foreign cases[] = {
      {"not a table", "plain text, no table here", 210, "D:\\WORK.TST is not a dBASE database."},
      {"another layout", dbf_header({{"ID", 'N', 8, 0}}, 0) + "\x1A", 216,
       "Database record/buffer size mismatch: D:\\WORK.TST [USE]\n\rRecord Size=5, Buffer Size=46"},
  };
  for (const Foreign& c : cases) {
    SCOPED_TRACE(c.label);
    // The case before ended in the middle of opening, so the table layer is reset before the next
    // one.
    tables_init();
    write_file(dir.file("work.tst"), c.bytes);
    refresh_file(thd_start_file);
    Outcome o = open_all();
    EXPECT_EQ(o.code, c.code);
    EXPECT_NE(o.out.find(c.detail_part), std::string::npos) << o.out;
    // A refused file must keep its bytes: the check has to come before the table is emptied.
    EXPECT_EQ(read_file(dir.file("work.tst")), c.bytes);
  }
}

// ---- Interoperability: independent readers see what the format says ----

// Whether the tests run in CI (CI=true), where every reader must be present.
bool in_ci() {
  const char* ci = std::getenv("CI");
  // The null test comes first, because building a std::string from a null pointer is undefined.
  // Only the exact text "true" counts.
  return ci != nullptr && std::string(ci) == "true";
}

// The executable files called `program` in the directories of PATH, in order.
std::vector<std::string> on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::vector<std::string> found;
  size_t start = 0;
  // For "/usr/bin:/bin" the pieces end at 8 and 13, and start moves to 9 and then 14, past the
  // size of 13, which ends the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    // An empty piece, as between two colons, has end equal to start and is passed over.
    if (end > start && access(candidate.c_str(), X_OK) == 0) found.push_back(candidate);
    start = end + 1;
  }
  return found;
}

// The first python3 on PATH that has the dbfread module (the distribution's
// interpreter may stand behind another one), or "" when none has it.
std::string dbfread_python() {
  // Each candidate is tried by importing the module, and exit status 0 means that it worked.
  // Nothing is remembered, so every call searches again.
  for (const std::string& candidate : on_path("python3")) {
    if (std::system(("'" + candidate + "' -c 'import dbfread' >/dev/null 2>&1").c_str()) == 0) {
      return candidate;
    }
  }
  return "";
}

bool have_dbfread() { return !dbfread_python().empty(); }

// What a shell command writes to standard output and standard error.
std::string run_command(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  // Errors are part of the returned text and the exit status is not looked at, so a reader that
  // fails shows itself as a mismatch in the comparison.
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

std::string run_python(const std::string& script, const std::string& dir_path) {
  const std::string script_path = dir_path + "/read.py";
  write_file(script_path, script);
  return run_command("'" + dbfread_python() + "' " + script_path + " " + dir_path);
}

// A reader that is missing fails the test in CI and skips it elsewhere.
#define REQUIRE_READER(present, name)                                               \
  do {                                                                              \
    if (!(present)) {                                                               \
      if (in_ci()) FAIL() << name << " is not installed, and CI=true needs it";     \
      GTEST_SKIP() << name << " is not installed; skipped outside CI (CI != true)"; \
    }                                                                               \
  } while (0)

TEST_F(WorkTablesTest, DbfreadReadsTheWorkTables) {
  // The macro leaves the function it stands in, by FAIL or by GTEST_SKIP, so it has to stand in
  // the test body itself and before the work begins.
  REQUIRE_READER(have_dbfread(), "python3 dbfread");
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
    // The buffer still holds the first record, and only the fields set here change. That is why
    // the expected second row repeats the number, section and names of the first.
    msgtable.file_ptr.set(-5);
    msgtable.msg_size.set(123456);  // too wide for N 5
    msgtable.date.set("  /  /  ");
    msgtable.visited = 0;
    Append();
    // Marks the record just appended. It stays in the file, and the reader lists it among the
    // deleted ones, hence "msg 1 1".
    DeleteRec();
    SelectAlias("thdorder");
    for (int i = 1; i <= 3; ++i) {
      ClearRecord();
      thdorder.thd_num.set(i);
      thdorder.msg_rec.set(100 * i);
      // LEVEL has 4 digits, so 10000 does not fit and reads as None in the third row. The negative
      // places in MSG_NUM do fit.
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
    // The files are closed before another program reads them, so that all records and counts are
    // on disk.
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

// What WEFT reads back from one work table: its fields and, per record, each
// field's value as the record buffer holds it (C as its text, N in decimal, D
// as MM/DD/YY, L as T or F).
struct ReadBack {
  std::string ext;  // the work file's extension, "msg"
  std::vector<RawField> fields;
  // Each row has one value per entry of fields, in the same order; the functions below step
  // through both by one index.
  std::vector<std::vector<std::string>> rows;
};

// The values of the record in `buffer`, walking its slots by the field list.
std::vector<std::string> buffer_values(const uint8_t* buffer, const std::vector<RawField>& fields) {
  std::vector<std::string> values;
  // Byte 0 of the record belongs to no field, so the first slot starts at 1.
  size_t at = 1;
  for (const RawField& f : fields) {
    switch (f.type) {
      case 'C':
        // A text slot starts with a byte that holds its length, so a field of width 24 takes 25
        // bytes.
        values.emplace_back(reinterpret_cast<const char*>(buffer + at + 1), buffer[at]);
        at += size_t(f.width) + 1;
        break;
      case 'N':
        // A number is a 4-byte integer with the low byte first, whatever its width in the file.
        values.push_back(std::to_string(get_le32(buffer + at)));
        at += 4;
        break;
      case 'D':
        values.emplace_back(reinterpret_cast<const char*>(buffer + at + 1), buffer[at]);
        // A date slot is 11 bytes long, although the length byte and MM/DD/YY fill just 9.
        // Stepping by 9 would shift each field after it.
        at += 11;
        break;
      default:  // L
        values.push_back(buffer[at] ? "T" : "F");
        at += 1;
        break;
    }
  }
  return values;
}

// CCYY, MM and DD of a read-back MM/DD/YY, the century by the POSIX %y rule;
// all empty for the blank date.
struct TrueDate {
  std::string ccyy, mm, dd;
};
TrueDate true_date(const std::string& mmddyy) {
  if (mmddyy == "  /  /  ") return {};
  const std::string yy = mmddyy.substr(6, 2);
  // "07/01/03" gives 2003, 07 and 01, and a year of 92 gives 1992. The split lies between 68,
  // which is 2068, and 69, which is 1969.
  return {(std::stoi(yy) >= 69 ? "19" : "20") + yy, mmddyy.substr(0, 2), mmddyy.substr(3, 2)};
}

// For text of nothing but spaces the search returns npos, and adding 1 wraps it to 0, so the
// result is empty.
std::string trim_right(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }
std::string trim(const std::string& s) {
  size_t start = s.find_first_not_of(' ');
  // Text of nothing but spaces is caught here, because substr throws when it is given npos as its
  // start.
  return start == std::string::npos ? "" : trim_right(s.substr(start));
}
std::string lower(std::string s) {
  // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

// Each reader: the program it needs, how to read a work file with it, and
// what it must show for WEFT's read-back of that file.
struct Reader {
  const char* name;
  std::function<bool()> present;
  std::function<std::string(const std::string& file)> read;
  // Built from WEFT's own read-back rather than from fixed text, so the test compares two ways of
  // reading the same file.
  std::function<std::string(const ReadBack&)> expected;
};

// dbview: the record count of its information, its field descriptions with
// the stored names, and the records in browse mode, each field as stored.
std::string dbview_read(const std::string& file) {
  std::string info = run_command("dbview -i -o '" + file + "'");
  // Only the line with the count is kept of the information. When the label is not found, the
  // whole output is returned, so that the failed comparison shows what dbview said.
  size_t at = info.find("Number of recs:");
  std::string count = at == std::string::npos ? info : info.substr(at, info.find('\n', at) - at);
  return count + "\n" + run_command("dbview -e -o -r '" + file + "'") +
         run_command("dbview -b -d '|' '" + file + "'");
}
std::string dbview_expected(const ReadBack& t) {
  std::string out = "Number of recs: " + std::to_string(t.rows.size()) + "\n";
  out += "Field Name\tType\tLength\tDecimal Pos\n";
  char line[64];
  for (const RawField& f : t.fields) {
    std::snprintf(line, sizeof line, "%-10s\t  %c\t%5d\t%5d\n", f.name.c_str(), f.type, f.width,
                  f.decimals);
    out += line;
  }
  for (const auto& row : t.rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      const RawField& f = t.fields[i];
      std::string v = row[i];
      // Numbers stand right-justified in the file: 812 in a field of width 5 has two spaces before
      // it. The value must fit the width, since the difference is unsigned.
      if (f.type == 'N') v = std::string(size_t(f.width) - v.size(), ' ') + v;
      if (f.type == 'D') {
        TrueDate d = true_date(v);
        // The file holds a date as CCYYMMDD, and a blank one as eight spaces.
        v = d.ccyy.empty() ? std::string(8, ' ') : d.ccyy + d.mm + d.dd;
      }
      out += v + "|";
    }
    out += "\n";
  }
  return out;
}

// pgdbf: the table definition and the rows it would copy into PostgreSQL.
std::string pgdbf_read(const std::string& file) {
  std::string sql = run_command("pgdbf '" + file + "'");
  size_t create = sql.find("CREATE TABLE");
  size_t copy = sql.find("\\COPY");
  size_t rows = sql.find('\n', copy);
  size_t end = sql.find("\\.\n", rows);
  // Each search starts where the one before it ended, so a missing \COPY makes the later positions
  // npos too, and testing end covers them. The full output is then returned and appears in the
  // mismatch.
  if (create == std::string::npos || end == std::string::npos) return sql;
  // Keeps the CREATE TABLE line and the data rows, from the line after \COPY up to the "\." that
  // closes the data.
  return sql.substr(create, sql.find('\n', create) + 1 - create) +
         sql.substr(rows + 1, end - rows - 1);
}
std::string pgdbf_expected(const ReadBack& t) {
  std::string out = "CREATE TABLE work (";
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const RawField& f = t.fields[i];
    std::string type = f.type == 'C'   ? "VARCHAR(" + std::to_string(f.width) + ")"
                       : f.type == 'N' ? "NUMERIC(" + std::to_string(f.width) + ")"
                       : f.type == 'D' ? "DATE"
                                       : "BOOLEAN";
    out += (i ? ", " : "") + lower(f.name) + " " + type;
  }
  out += ");\n";
  for (const auto& row : t.rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      std::string v = row[i];
      // Only trailing spaces are dropped; a message number keeps its leading ones.
      if (t.fields[i].type == 'C') v = trim_right(v);
      if (t.fields[i].type == 'D') {
        TrueDate d = true_date(v);
        // \N is how PostgreSQL's COPY format writes NULL, which stands for the blank date here.
        v = d.ccyy.empty() ? "\\N" : d.ccyy + "-" + d.mm + "-" + d.dd;
      }
      if (t.fields[i].type == 'L') v = v == "T" ? "t" : "f";
      out += (i ? "\t" : "") + v;
    }
    out += "\n";
  }
  return out;
}

// ogrinfo: the feature count, the field definitions and every feature's
// values; GDAL opens a table only under a .dbf name, so it reads a copy.
std::string ogrinfo_read(const std::string& file) {
  const std::string copy = file.substr(0, file.rfind('/') + 1) + "work.dbf";
  write_file(copy, read_file(file));
  std::string all = run_command("ogrinfo -ro -al '" + copy + "'");
  // The copy is deleted after each reading, so it does not stay among the run's files and the next
  // table can use the same name.
  std::remove(copy.c_str());
  // Lets through only the feature count, the field definitions, the feature headings and the
  // values. Other lines that GDAL prints are left out of the comparison.
  static const std::regex kWanted(
      R"(^(Feature Count: \d+|[A-Z][A-Z0-9_]*: \w+ \(\d+\.\d+\)|OGRFeature\(\w+\):\d+|  [A-Z][A-Z0-9_]* \(\w+\) = .*)$)");
  std::string out;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (std::regex_match(line, kWanted)) out += line + "\n";
    start = end + 1;
  }
  // When no line matched, the raw output is returned, so that an error message from GDAL is
  // visible in the failure.
  return out.empty() ? all : out;
}
std::string ogrinfo_expected(const ReadBack& t) {
  // GDAL shows a logical field as a string of one character, and a date
  // field at the width of its own date text.
  auto type_of = [](const RawField& f) {
    return f.type == 'N' ? "Integer" : f.type == 'D' ? "Date" : "String";
  };
  std::string out = "Feature Count: " + std::to_string(t.rows.size()) + "\n";
  for (const RawField& f : t.fields) {
    out +=
        f.name + ": " + type_of(f) + " (" + std::to_string(f.type == 'D' ? 10 : f.width) + ".0)\n";
  }
  for (size_t r = 0; r < t.rows.size(); ++r) {
    // GDAL numbers features from 0, while the tables count records from 1.
    out += "OGRFeature(work):" + std::to_string(r) + "\n";
    for (size_t i = 0; i < t.fields.size(); ++i) {
      const RawField& f = t.fields[i];
      // Text is compared without spaces on either side, so a right-justified message number
      // appears as its bare digits.
      std::string v = f.type == 'C' ? trim(t.rows[r][i]) : t.rows[r][i];
      if (f.type == 'D') {
        TrueDate d = true_date(v);
        v = d.ccyy.empty() ? "" : d.ccyy + "/" + d.mm + "/" + d.dd;
      }
      // An empty value, whether blank text or a blank date, is expected as "(null)".
      out += "  " + f.name + " (" + type_of(f) + ") = " + (v.empty() ? "(null)" : v) + "\n";
    }
  }
  return out;
}

// python3 dbfread: the records, the fields and each value as Python shows it.
std::string dbfread_read(const std::string& file) {
  // The script lies beside the table under the table's name with ".py" added, and is removed once
  // it has run.
  const std::string script_path = file + ".py";
  write_file(script_path, R"PY(
import sys
from dbfread import DBF
t = DBF(sys.argv[1], load=True, char_decode_errors="strict")
print(len(t.records), len(t.deleted))
print(";".join("%s:%s:%d:%d" % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))
for r in t.records:
    print(";".join("%s=%r" % (k, v) for k, v in r.items()))
)PY");
  std::string out = run_command("'" + dbfread_python() + "' '" + script_path + "' '" + file + "'");
  std::remove(script_path.c_str());
  return out;
}
std::string dbfread_expected(const ReadBack& t) {
  // The 0 is the count of deleted records: the tables left by a run must hold none that are merely
  // marked.
  std::string out = std::to_string(t.rows.size()) + " 0\n";
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const RawField& f = t.fields[i];
    out += (i ? ";" : "") + f.name + ":" + f.type + ":" + std::to_string(f.width) + ":" +
           std::to_string(f.decimals);
  }
  out += "\n";
  for (const auto& row : t.rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      const RawField& f = t.fields[i];
      std::string v = row[i];
      if (f.type == 'C') v = "'" + trim_right(v) + "'";
      if (f.type == 'D') {
        TrueDate d = true_date(v);
        // Python shows the date's parts as integers, so "03" goes through stoi and comes out as 3.
        v = d.ccyy.empty() ? "None"
                           : "datetime.date(" + d.ccyy + ", " + std::to_string(std::stoi(d.mm)) +
                                 ", " + std::to_string(std::stoi(d.dd)) + ")";
      }
      if (f.type == 'L') v = v == "T" ? "True" : "False";
      out += (i ? ";" : "") + f.name + "=" + v;
    }
    out += "\n";
  }
  return out;
}

bool have_program(const char* program) { return !on_path(program).empty(); }

TEST(WorkTablesReaders, FourReadersAgreeWithTheReadBackOfARun) {
  // A capture over three centuries' worth of two-digit years: 92, 99 and 03.
  const std::string capture =
      message_text({.head = "1001 S1/General Help",
                    .subject = "Printers",
                    .date = "    12-Mar-92  21:05:33"}) +
      message_text({.head = "1002 S1/General Help",
                    .subject = "#1001-Printers",
                    .date = "    31-Dec-99  23:59:59",
                    .to = "Ann Example 70000,101"}) +
      message_text(
          {.head = "2001 S2/Other Place", .subject = "Modems", .date = "    01-Jul-03  08:00:00"});
  InProcessRun run("work.mes", capture, {"work"});
  ASSERT_EQ(run.setup_code(), 0) << run.console();

  // WEFT's own read-back of the four tables the run left.
  const std::vector<RawField> started = {
      {"CURRENT", 'C', 8, 0}, {"SEC_NUM", 'C', 2, 0}, {"SUBJECT", 'C', 24, 0}};
  // Both lists come in by value, so started is copied and can be used for two tables. The nested
  // calls put the record number before the shared fields and the size after them.
  auto with = [](std::vector<RawField> head, std::vector<RawField> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Work {
    const char* ext;
    const char* alias;
    void* buffer;
    // Must be the size of the record buffer, because USE ends the run when it differs from what
    // the table's fields need.
    uint16_t size;
    std::vector<RawField> fields;
  };
  const Work works[] = {
      {"msg",
       "msgtable",
       &msgtable,
       sizeof msgtable,
       {{"FILE_PTR", 'N', 8, 0},
        {"MSG_SIZE", 'N', 5, 0},
        {"CURRENT", 'C', 8, 0},
        {"SEC_NUM", 'C', 2, 0},
        {"SECTION", 'C', 24, 0},
        {"DATE", 'D', 8, 0},
        {"TIME", 'C', 8, 0},
        {"PARENT", 'C', 8, 0},
        {"SUBJECT", 'C', 24, 0},
        {"FROM_NAME", 'C', 24, 0},
        {"FROM_ID", 'C', 11, 0},
        {"TO_NAME", 'C', 24, 0},
        {"TO_ID", 'C', 11, 0},
        {"VISITED", 'L', 1, 0}}},
      {"tor",
       "thdorder",
       &thdorder,
       sizeof thdorder,
       {{"THD_NUM", 'N', 8, 0},
        {"MSG_REC", 'N', 8, 0},
        {"LEVEL", 'N', 4, 0},
        {"MSG_NUM", 'N', 4, 0}}},
      {"tst", "thdstart", &thdstart, sizeof thdstart,
       with(with({{"THD_REC", 'N', 8, 0}}, started), {{"THD_SIZE", 'N', 4, 0}})},
      {"sub", "substart", &substart, sizeof substart,
       with(with({{"STT_REC", 'N', 8, 0}}, started), {{"SUB_SIZE", 'N', 4, 0}})},
  };
  std::vector<ReadBack> tables;
  ASSERT_EQ(run.phase([&] {
    for (const Work& w : works) {
      // Work area 0 stands for the next free one, as in dBASE, so each table opens beside those
      // before it.
      Select(0);
      USE(std::string("d:\\work.") + w.ext + " alias " + w.alias, w.buffer, w.size);
      ReadBack t{w.ext, w.fields, {}};
      for (int32_t i = 1; i <= RecCount(); ++i) {
        // GO loads the record into the table's own buffer, from which the values are then read.
        // They are copied out at once, since the next GO overwrites it.
        GO(i);
        t.rows.push_back(buffer_values(static_cast<const uint8_t*>(w.buffer), w.fields));
      }
      tables.push_back(t);
    }
    // Closed before the outside readers open the same files.
    CloseDatabases();
  }),
            0)
      << run.console();
  ASSERT_EQ(tables[0].rows.size(), 3u);
  std::vector<std::string> dates;
  for (const auto& row : tables[0].rows) {
    // Index 5 is DATE in the msg field list; a change to that list must be followed here.
    TrueDate d = true_date(row[5]);
    dates.push_back(d.ccyy + "-" + d.mm + "-" + d.dd);
  }
  EXPECT_EQ(dates, (std::vector<std::string>{"1992-03-12", "1999-12-31", "2003-07-01"}));

  const Reader readers[] = {
      {"dbview", [] { return have_program("dbview"); }, dbview_read, dbview_expected},
      {"pgdbf", [] { return have_program("pgdbf"); }, pgdbf_read, pgdbf_expected},
      {"ogrinfo (gdal-bin)", [] { return have_program("ogrinfo"); }, ogrinfo_read,
       ogrinfo_expected},
      {"python3 dbfread", have_dbfread, dbfread_read, dbfread_expected},
  };
  std::string missing;
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    if (!reader.present()) {
      // ADD_FAILURE does not leave the test, so the readers that are present are still compared.
      if (in_ci()) ADD_FAILURE() << reader.name << " is not installed, and CI=true needs it";
      missing += std::string(missing.empty() ? "" : ", ") + reader.name;
      continue;
    }
    for (const ReadBack& t : tables) {
      SCOPED_TRACE(t.ext);
      EXPECT_EQ(reader.read(run.dir().file("work." + t.ext)), reader.expected(t));
    }
  }
  // GTEST_SKIP returns from the test, so it waits until the readers at hand have been compared.
  // Outside CI the missing ones are named here.
  if (!missing.empty() && !in_ci())
    GTEST_SKIP() << "not installed, skipped outside CI: " << missing;
}

}  // namespace
}  // namespace weft::test
