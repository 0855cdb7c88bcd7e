// The table layer: file bytes, record conversions, work areas, navigation,
// editing, packing and the error report.
#include <cstring>
#include <functional>

#include "support/tables_support.h"
#include "tables/bulk_access.h"
#include "tables/table_internal.h"

namespace weft::test {
namespace {

using namespace std::string_literals;

// One test record as the file holds it.
std::string record_text(char mark, const std::string& name, const std::string& num,
                        const std::string& day, char flag) {
  // resize both pads and cuts, so a name ends up exactly 8 characters long. The number and the day
  // go in as given: callers must pass 4 and 8 characters, or the fields after them shift. For ' ',
  // "abc", "  12", "19920312", 'T' the result is 22 bytes.
  std::string n = name;
  n.resize(8, ' ');
  return std::string(1, mark) + n + num + day + flag;
}

// A table file written without the layer: header, records, marker.
void write_raw_table(const std::string& path, const std::vector<std::string>& records,
                     int32_t count = -1) {
  // A negative count stands for the number of records passed. A count of zero or more goes into
  // the header as it is, so the header can be made to disagree with the records that follow it.
  std::string bytes = dbf_header(kTestFields, count < 0 ? int32_t(records.size()) : count);
  for (const std::string& r : records) bytes += r;
  write_file(path, bytes + "\x1A");
}

// The specs start out in a form the file cannot hold: lower-case names and types, a date 10 wide,
// a flag 7 wide, and decimals on text, date and flag. The header comparison proves that the
// corrected values reach the file, and the checks after it that the caller's array is corrected
// too.
TEST_F(TablesTest, CreateDbfWritesHeaderAndEndMarkerOnly) {
  FieldSpec fields[4] = {};
  const char* names[] = {"name", "num", "day", "flag"};
  const char types[] = {'c', 'n', 'd', 'l'};
  const uint8_t widths[] = {8, 4, 10, 7};
  const uint8_t decimals[] = {3, 0, 2, 1};
  for (int i = 0; i < 4; ++i) {
    std::snprintf(fields[i].name, sizeof fields[i].name, "%s", names[i]);
    fields[i].type = types[i];
    fields[i].width = widths[i];
    fields[i].decimals = decimals[i];
  }
  TableRecord scratch;
  // attempt gives -1 when the lambda runs to its end. When the layer halts the run, it gives the
  // exit code instead, with the printed report in out. The path has no extension, yet the file
  // appears as t.dbf, so CreateDbf adds it.
  ASSERT_EQ(attempt([&] { CreateDbf(scratch, "D:\\T", 4, fields); }).code, -1);
  EXPECT_EQ(read_file(host("t.dbf")), dbf_header(kTestFields, 0) + "\x1A");
  // The specs are normalised in place.
  EXPECT_STREQ(fields[0].name, "NAME");
  EXPECT_EQ(fields[2].type, 'D');
  EXPECT_EQ(fields[2].width, 8);
  EXPECT_EQ(fields[3].width, 1);
  EXPECT_EQ(fields[0].decimals, 0);
  EXPECT_EQ(fields[2].decimals, 0);
}

TEST_F(TablesTest, ThreeAppendsThenCloseGiveCountRecordsAndMarker) {
  // The checks inside the lambda run while the table is still open: the count and the current
  // record follow the appends at once. USE with an empty name closes the table, and the file is
  // examined after that.
  ASSERT_EQ(attempt([&] {
              create_test_table();
              use_test_table();
              append_names({"abc", "b", "c"});
              EXPECT_EQ(RecCount(), 3);
              EXPECT_EQ(RecNo(), 3);
              USE("", nullptr, 0);
            }).code,
            -1);
  // An empty date is eight blanks in the file, though the buffer shows it with its slashes as "  /
  // /  ".
  const std::string blank_day(8, ' ');
  std::string expected = dbf_header(kTestFields, 3) +
                         record_text(' ', "abc", "   1", blank_day, 'F') +
                         record_text(' ', "b", "   2", blank_day, 'F') +
                         record_text(' ', "c", "   3", blank_day, 'F') + "\x1A";
  std::string got = read_file(host("t.dbf"));
  // The size is compared apart from the content so that a missing or doubled end marker shows up
  // as a number: header, 3 times the record length, and one byte.
  EXPECT_EQ(got.size(), size_t(kTestHeaderLength + 3 * kTestRecordLength + 1));
  EXPECT_EQ(got, expected);
}

// The file of the test table holding "abc", "b" and "c" as append_names
// makes them.
std::string abc_table_file() {
  const std::string blank_day(8, ' ');
  return dbf_header(kTestFields, 3) + record_text(' ', "abc", "   1", blank_day, 'F') +
         record_text(' ', "b", "   2", blank_day, 'F') +
         record_text(' ', "c", "   3", blank_day, 'F') + "\x1A";
}

TEST_F(TablesTest, ReopenInPlaceWritesWhatACloseWritesAndKeepsTheTable) {
  const std::string blank_day(8, ' ');
  const std::string written = abc_table_file();
  ASSERT_EQ(attempt([&] {
              create_test_table();
              use_test_table();
              append_names({"abc", "b", "c"});
              // An alias that is not the current table's is refused with false and moves nothing,
              // so record 3 stays current. The next call succeeds with "T", and later ones with
              // "t", so case does not matter.
              EXPECT_FALSE(ReopenInPlace("other"));
              EXPECT_EQ(RecNo(), 3);
              EXPECT_TRUE(ReopenInPlace("T"));
            }).code,
            -1);
  // The file holds what a close writes; the first record is current, as
  // after a USE.
  EXPECT_EQ(read_file(host("t.dbf")), written);
  ASSERT_EQ(attempt([&] {
              EXPECT_EQ(RecNo(), 1);
              EXPECT_FALSE(dEOF());
              EXPECT_EQ(rec.name.get(), "abc     ");
              // The reopen made record 1 current, so a step of 2 lands on record 3, the one
              // holding "c". The edit that follows must survive a second reopen.
              SKIP(2);
              EXPECT_EQ(rec.num.get(), 3);
              rec.name.set("cc");
              Replace();
              EXPECT_TRUE(ReopenInPlace("t"));
            }).code,
            -1);
  std::string changed = written;
  // Two whole records lie before the third one. Within it, offset 0 is the deletion mark and
  // offset 1 the first letter of the name, so offset 2 is the blank that turns "c" into "cc".
  changed[size_t(kTestHeaderLength + 2 * kTestRecordLength + 2)] = 'c';
  EXPECT_EQ(read_file(host("t.dbf")), changed);
  // A full disk is told by the in-place reopen, as by the close it stands for.
  auto full = attempt([&] {
    SKIP(1);
    rec.name.set("x");
    Replace();
    // The fault is armed after Replace, so that the first write counted is one made by the reopen.
    // That write stores 0 bytes, as on a full disk.
    dos_short_write(1, 0);
    ReopenInPlace("t");
  });
  EXPECT_EQ(full.code, kDiskWriteError);
  EXPECT_NE(full.out.find("Program halted."), std::string::npos);
  // The layer must still accept a close after the failed reopen. The change of record 2 to "x" is
  // not written by it: the file keeps "b" there, along with the "cc" stored by the earlier
  // successful reopen.
  ASSERT_EQ(attempt([&] { USE("", nullptr, 0); }).code, -1);
  EXPECT_EQ(read_file(host("t.dbf")), dbf_header(kTestFields, 3) +
                                          record_text(' ', "abc", "   1", blank_day, 'F') +
                                          record_text(' ', "b", "   2", blank_day, 'F') +
                                          record_text(' ', "cc", "   3", blank_day, 'F') + "\x1A");
}

// Reopened in place with its records left for the close: the file holds its
// count and its length at once, and the records once closed;
// a full disk is told by the reopen all the same.
TEST_F(TablesTest, ReopenInPlaceCanLeaveTheRecordsForTheClose) {
  const std::string written = abc_table_file();
  ASSERT_EQ(attempt([&] {
              create_test_table();
              use_test_table();
              append_names({"abc", "b", "c"});
              // The second argument leaves the record bytes to the later close. Header, length and
              // end marker must be right already, which is why the test looks at those three and
              // says nothing yet about the records.
              EXPECT_TRUE(ReopenInPlace("t", true));
            }).code,
            -1);
  // The header and the marker are in place; where the records go, the file
  // holds what it held until the close writes them.
  const std::string reopened = read_file(host("t.dbf"));
  ASSERT_EQ(reopened.size(), size_t(kTestHeaderLength + 3 * kTestRecordLength + 1));
  EXPECT_EQ(reopened.substr(0, kTestHeaderLength), dbf_header(kTestFields, 3));
  EXPECT_EQ(reopened.back(), '\x1A');
  // Record 1 has to be readable although its bytes may not have reached the file, so it must come
  // from memory here. The close then brings the file to the same content as an ordinary close.
  ASSERT_EQ(attempt([&] {
              EXPECT_EQ(RecNo(), 1);
              EXPECT_EQ(rec.name.get(), "abc     ");
              USE("", nullptr, 0);
            }).code,
            -1);
  EXPECT_EQ(read_file(host("t.dbf")), written);
  // The same full disk as the reopen that writes the records meets.
  std::string reports[2];
  // Round 0 reopens with the records written at once, round 1 with the records left for the close.
  // Both meet the same failing first write, and the two reports are compared as whole strings, so
  // any difference in wording or exit code output would show.
  for (int later = 0; later < 2; ++later) {
    auto full = attempt([&] {
      create_test_table();
      use_test_table();
      append_names({"abc", "b", "c"});
      dos_short_write(1, 0);
      ReopenInPlace("t", later == 1);
    });
    // The faults are lifted before the clean-up, so that CloseDatabases does not run into one and
    // the next round starts from a working disk.
    dos_reset_faults();
    EXPECT_EQ(full.code, kDiskWriteError);
    reports[later] = full.out;
    (void)attempt([&] { CloseDatabases(); });
  }
  EXPECT_NE(reports[0].find("Program halted."), std::string::npos) << reports[0];
  EXPECT_EQ(reports[1], reports[0]);
}

TEST_F(TablesTest, ReopenInPlaceOfAnEmptyTableOrAnEmptyArea) {
  ASSERT_EQ(attempt([&] {
              // With no table in the area the call answers false instead of halting with the "No
              // database in use" report that other routines give.
              EXPECT_FALSE(ReopenInPlace("t"));
              create_test_table();
              use_test_table();
              append_names({"a", "b"});
              ZAP();
              // Two appends leave record 2 current and ZAP does not change that number. The reopen
              // acts like a fresh USE of an empty table: the record number drops to 0, the end
              // flag is set and the buffer is blank.
              EXPECT_TRUE(ReopenInPlace("t"));
              EXPECT_EQ(RecNo(), 0);
              EXPECT_TRUE(dEOF());
              EXPECT_EQ(rec.name.get(), "        ");
              USE("", nullptr, 0);
            }).code,
            -1);
  EXPECT_EQ(read_file(host("t.dbf")), dbf_header(kTestFields, 0) + "\x1A");
}

TEST_F(TablesTest, BlankAndFullTextsReachTheFileBetweenTheirNeighbours) {
  // Names that are all blank, and then all of the field's width, in a table
  // whose other fields are a number, a date and a flag.
  const std::vector<std::vector<std::string>> cases = {{"", "", ""}, {"abcdefgh", "abcdefgh"}};
  for (const std::vector<std::string>& names : cases) {
    SCOPED_TRACE(names[0]);
    ASSERT_EQ(attempt([&] {
                create_test_table();
                use_test_table();
                // append_names leaves the last record current, so the date, the flag and the
                // Replace below touch that one alone. This is why the expected text differs
                // between the last record and those before it.
                append_names(names);
                rec.day.set("03/12/92");
                rec.flag = 1;
                Replace();
                USE("", nullptr, 0);
              }).code,
              -1);
    std::string expected = dbf_header(kTestFields, int32_t(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      const bool last = i + 1 == names.size();
      expected += record_text(' ', names[i], "   " + std::to_string(i + 1),
                              last ? "19920312" : "        ", last ? 'T' : 'F');
    }
    EXPECT_EQ(read_file(host("t.dbf")), expected + "\x1A");
  }
}

// One conversion from buffer to file and back. The values set, the bytes stored and the values
// found in the buffer afterwards are listed separately because they can differ: 12345 does not fit
// 4 columns, is stored as "****" and comes back as 0.
struct WriteCase {
  const char* label;
  const char* epoch;
  std::string name;
  int32_t num;
  std::string day;
  uint8_t flag;
  std::string stored;    // the record as written
  int32_t num_back;      // NUM in the buffer after Append
  std::string day_back;  // DAY in the buffer after Append
};

TEST_F(TablesTest, BufferToFileConversions) {
  // Numbers are right-aligned in 4 columns and the minus sign takes one of them, so -999 fits and
  // -1000 does not. Dates turn from month/day/two-digit year into year-month-day with four year
  // digits: years 69 to 99 become 19xx, 00 to 68 become 20xx.
  const WriteCase cases[] = {
      {"plain", kEpoch1993, "abc", 12, "03/12/92", 1,
       record_text(' ', "abc", "  12", "19920312", 'T'), 12, "03/12/92"},
      {"N too wide", kEpoch1993, "x", 12345, "  /  /  ", 0,
       record_text(' ', "x", "****", "        ", 'F'), 0, "  /  /  "},
      {"N negative fits", kEpoch1993, "x", -999, "", 0,
       record_text(' ', "x", "-999", "        ", 'F'), -999, "  /  /  "},
      {"N negative too wide", kEpoch1993, "x", -1000, "  -  -    ", 0,
       record_text(' ', "x", "****", "        ", 'F'), 0, "  /  /  "},
      {"N zero", kEpoch1993, "x", 0, "  .  .  ", 0, record_text(' ', "x", "   0", "        ", 'F'),
       0, "  /  /  "},
      // The century comes from the two-digit year, not from the day of writing.
      {"92 written in 2024", kEpoch2024, "x", 9999, "03/12/92", 0,
       record_text(' ', "x", "9999", "19920312", 'F'), 9999, "03/12/92"},
      {"03 written in 1993", kEpoch1993, "x", 3, "07/01/03", 0,
       record_text(' ', "x", "   3", "20030701", 'F'), 3, "07/01/03"},
      {"69 is the first 19xx year", kEpoch2024, "x", 69, "01/01/69", 0,
       record_text(' ', "x", "  69", "19690101", 'F'), 69, "01/01/69"},
      {"68 is the last 20xx year", kEpoch1993, "x", 68, "12/31/68", 0,
       record_text(' ', "x", "  68", "20681231", 'F'), 68, "12/31/68"},
      {"00", kEpoch1993, "x", 0, "02/29/00", 0, record_text(' ', "x", "   0", "20000229", 'F'), 0,
       "02/29/00"},
      {"full name", kEpoch1993, "abcdefgh", 1, "12/31/99", 1,
       record_text(' ', "abcdefgh", "   1", "19991231", 'T'), 1, "12/31/99"},
  };
  create_test_table();
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The clock is set anew for each case, before the table is opened. Cases pair a year with a
    // clock from another century on purpose, so a century taken from today's date would give a
    // wrong record.
    setenv("SOURCE_DATE_EPOCH", c.epoch, 1);
    Outcome o = attempt([&] {
      use_test_table();
      // All cases use the same file, and ZAP empties it first. The case's record is therefore
      // always number 1, which is the one cut out of the file below.
      ZAP();
      ClearRecord();
      rec.name.set(c.name);
      rec.num.set(c.num);
      rec.day.set(c.day);
      rec.flag = c.flag;
      Append();
      // These checks come straight after Append, with no reread. Append itself must leave in the
      // buffer what the stored record says, not what the program had put there.
      EXPECT_EQ(rec.num.get(), c.num_back);
      EXPECT_EQ(rec.day.get(), c.day_back);
      // The name was set with as little as one letter, yet has the full field width afterwards,
      // because the buffer now shows the record as stored, blanks included.
      EXPECT_EQ(rec.name.get().size(), 8u);
      USE("", nullptr, 0);
    });
    ASSERT_EQ(o.code, -1) << o.out;
    std::string got = read_file(host("t.dbf"));
    EXPECT_EQ(got.substr(kTestHeaderLength, kTestRecordLength), c.stored);
  }
}

// The record bytes as another program may have written them, followed by the values expected in
// the buffer after reading them.
struct ReadCase {
  std::string stored;
  uint8_t deleted;
  std::string name;
  int32_t num;
  std::string day;
  uint8_t flag;
};

TEST_F(TablesTest, FileToBufferConversions) {
  // A number may have leading blanks or zeros, so "  12" gives 12 and "0007" gives 7. A blank
  // after the digits, a lone minus or stars make it 0: "12  " and " -5 " both read as 0. T, t, Y
  // and y set the flag; F, N, n and a blank clear it. The mark '*' gives deleted = 1.
  const ReadCase cases[] = {
      {record_text(' ', "abc", "  12", "19920312", 'T'), 0, "abc     ", 12, "03/12/92", 1},
      {record_text('*', "abcdefgh", "-999", "        ", 't'), 1, "abcdefgh", -999, "  /  /  ", 1},
      {record_text(' ', "", "12  ", "20011105", 'Y'), 0, "        ", 0, "11/05/01", 1},
      {record_text(' ', "", "    ", "        ", 'y'), 0, "        ", 0, "  /  /  ", 1},
      {record_text(' ', "", "****", "        ", 'F'), 0, "        ", 0, "  /  /  ", 0},
      {record_text(' ', "", " -5 ", "        ", 'N'), 0, "        ", 0, "  /  /  ", 0},
      {record_text(' ', "", "0007", "        ", ' '), 0, "        ", 7, "  /  /  ", 0},
      {record_text(' ', "", "-   ", "        ", 'n'), 0, "        ", 0, "  /  /  ", 0},
  };
  std::vector<std::string> records;
  for (const ReadCase& c : cases) records.push_back(c.stored);
  write_raw_table(host("t.dbf"), records);
  ASSERT_EQ(attempt([&] { use_test_table(); }).code, -1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].stored);
    // Record numbers start at 1 while the cases are counted from 0. Each GO runs in its own
    // attempt, so a failing read is reported under the trace of its own case.
    ASSERT_EQ(attempt([&] { GO(int32_t(i + 1)); }).code, -1);
    EXPECT_EQ(rec.deleted, cases[i].deleted);
    EXPECT_EQ(rec.name.get(), cases[i].name);
    EXPECT_EQ(rec.num.get(), cases[i].num);
    EXPECT_EQ(rec.day.get(), cases[i].day);
    EXPECT_EQ(rec.flag, cases[i].flag);
  }
}

// A foreign table may declare a date field narrower than 8 bytes or a flag
// of no width: its records read and write within their fields.
TEST_F(TablesTest, OddDateAndFlagWidthsStayWithinTheirFields) {
  // With the mark, a record of this table is 1 + 4 + 0 + 3 = 8 bytes. A reader that assumed 8
  // bytes for the date or 1 for the flag would run into the name.
  const std::vector<RawField> fields = {{"DAY", 'D', 4, 0}, {"OK", 'L', 0, 0}, {"NAME", 'C', 3, 0}};
  const std::string header = dbf_header(fields, 1);
  write_file(host("odd.dbf"), header + " 1992abc" + "\x1A");
  // The buffer keeps its usual slots whatever the file's widths are: 10 characters for a date and
  // a byte for a flag, even if the file gives the flag no room.
  struct {
    uint8_t deleted;
    CharSlot<10> day;
    uint8_t ok;
    CharSlot<3> name;
  } odd;
  // USE compares this size with the one it works out from the fields, so the struct must have no
  // padding. Each CharSlot is its characters plus one length byte, which gives 1 + 11 + 1 + 4 =
  // 17.
  static_assert(sizeof odd == 1 + 11 + 1 + 4);
  ASSERT_EQ(attempt([&] {
              USE("D:\\ODD.DBF", &odd, sizeof odd);
              // The field holds "1992", which covers the four year digits and stops before month
              // and day. The last two year digits are shown and the other places stay blank.
              EXPECT_EQ(odd.day.get(), "  /  /92");
              EXPECT_EQ(odd.ok, 0);
              EXPECT_EQ(odd.name.get(), "abc");
              odd.name.set("xyz");
              // The flag has no byte in the file, so setting it must leave no trace. The expected
              // record shows the new name in its place, directly after the unchanged "1992".
              odd.ok = 1;
              Replace();
              USE("", nullptr, 0);
            }).code,
            -1);
  std::string written = read_file(host("odd.dbf"));
  EXPECT_EQ(written.substr(header.size()), " 1992xyz\x1A");
}

// The layer keeps records in memory in a form of its own; records written
// back without being changed keep every byte, whatever the file held.
TEST_F(TablesTest, RecordsWrittenBackUnchangedKeepEveryByte) {
  const std::string blank_day(8, ' ');
  // Many of these fields are not what the layer would write from the converted value. "0007" reads
  // as 7, which would be written as "   7", and "2001110x" is no date at all. The original bytes
  // must therefore be kept for records nobody changed.
  const std::vector<std::string> records = {
      record_text(' ', "a", "   1", "19920312", 'T'),
      record_text('*', "abcdefgh", "-999", blank_day, 't'),
      record_text(' ', "  lead", "0007", "2001110x", 'Y'),  // leading zero, odd date
      record_text(' ', "", "12  ", blank_day, 'y'),         // digits then blanks
      record_text(' ', "mid dle", "****", blank_day, 'F'),  // too wide when written
      record_text(' ', "x", " -5 ", blank_day, 'N'),
      record_text(' ', "x\x01y", "-   ", blank_day, '\0'),
      record_text(' ', "", "   0", blank_day, ' '),
      record_text(' ', "", "  -0", blank_day, ' '),
      record_text(' ', "zz", "9999", blank_day, 'F'),
  };
  // The extra bytes after the last field belong to no field.
  std::string header = dbf_header(kTestFields, int32_t(records.size()));
  // Byte 10 of a dBASE header is the low byte of the record length. The length with three extra
  // bytes still fits in it, so the high byte can stay as it is.
  header[10] = char(kTestRecordLength + 3);
  std::string body;
  // The s suffix makes a std::string of all three bytes. A plain literal would end at the zero
  // byte and only the first one would be added.
  for (const std::string& r : records) body += r + "\x7F\x00 "s;
  write_file(host("t.dbf"), header + body + "\x1A");
  // The three extra bytes do not count in the buffer size check: the table has to open with the
  // ordinary test buffer, although its header declares longer records.
  ASSERT_EQ(attempt([&] { use_test_table(); }).code, -1);
  // Changing the first and the last record writes back every record between.
  ASSERT_EQ(attempt([&] {
              GO(1);
              Replace();
              GO(int32_t(records.size()));
              Replace();
              CloseDatabases();
            }).code,
            -1);
  EXPECT_EQ(read_file(host("t.dbf")).substr(header.size()), body + "\x1A");
}

// Records appended with ever longer texts, and numbers no longer read back
// as written, come back whole.
TEST_F(TablesTest, AppendedRecordsOfGrowingWidthComeBackWhole) {
  create_test_table();
  ASSERT_EQ(attempt([&] { use_test_table(); }).code, -1);
  std::vector<std::string> expected;
  ASSERT_EQ(attempt([&] {
              // Name lengths run through 0 to 8 again and again, so short and full texts are mixed
              // and the longest one comes early. From i = 2500 the numbers have six digits and are
              // stored as stars.
              for (int i = 0; i < 3000; ++i) {
                ClearRecord();
                const std::string name(size_t(i % 9), char('a' + i % 26));
                rec.name.set(name);
                rec.num.set(i < 2500 ? i : 100000 + i);  // the last ones overflow
                rec.flag = i % 2;
                Append();
                std::string n = name;
                n.resize(8, ' ');
                // The expected record is built by hand, beside the Append, instead of being read
                // back through the layer. Numbers below 2500 have at most 4 digits, so the padding
                // count in the next line cannot go below zero.
                std::string num = i < 2500 ? std::to_string(i) : "****";
                num.insert(0, 4 - num.size(), ' ');
                expected.push_back(std::string(" ") + n + num + "        " + (i % 2 ? 'T' : 'F'));
              }
              // Reading goes from the end to the start, against the order of writing. The step of
              // 7 shares no factor with 9 or 26, so the records visited still cover all name
              // lengths and letters.
              for (int i = 2999; i >= 0; i -= 7) {
                GO(i + 1);
                EXPECT_EQ(rec.name.full(), expected[size_t(i)].substr(1, 8));
                EXPECT_EQ(rec.num.get(), i < 2500 ? i : 0);
              }
              CloseDatabases();
            }).code,
            -1);
  std::string body;
  for (const std::string& r : expected) body += r;
  EXPECT_EQ(read_file(host("t.dbf")).substr(kTestHeaderLength), body + "\x1A");
}

// A record buffer as a program may leave it before Append or Replace.
struct BufferCase {
  const char* label;
  uint8_t deleted;
  uint8_t name_length;
  const char* name_chars;  // all 8 characters, beyond the length too
  int32_t num;
  const char* day;
  uint8_t flag;
};

void fill_buffer(const BufferCase& c) {
  rec.deleted = c.deleted;
  // Length and characters are written directly, not through set, to plant states such as length
  // 200 or the letters "XYZ" after a text of length 3. The copy takes 8 bytes, so each case must
  // supply at least that many.
  rec.name.length = c.name_length;
  std::memcpy(rec.name.chars, c.name_chars, 8);
  rec.num.set(c.num);
  rec.day.set(c.day);
  rec.flag = c.flag;
}

// After Append and Replace the buffer holds every byte that reading the
// record back gives, whichever way the record was stored.
TEST_F(TablesTest, AppendAndReplaceLeaveTheRecordAsReadBack) {
  const BufferCase cases[] = {
      {"short text, bytes past it", 2, 3, "abcXYZ\0\1", 12, "03/12/92", 7},
      {"length past the width", 0, 200, "abcdefgh", -5, "01/01/1950", 1},
      {"trailing blanks", 1, 8, "ab      ", 0, "", 0},
      {"blank text", 0, 0, "\0\0\0\0\0\0\0\0", 9999, "  -  -    ", 0},
      {"number too wide", 0, 1, "x       ", 12345, "12/31/68", 1},
      {"negative too wide", 0, 2, "yy      ", -1000, "07/01/03", 0},
      {"inner blanks", 0, 7, "a b c d ", -999, "02/29/00", 1},
  };
  create_test_table();
  ASSERT_EQ(attempt([&] {
              use_test_table();
              // Records of short texts first, so that longer ones widen the cache.
              for (int i = 0; i < 3; ++i) {
                ClearRecord();
                rec.name.set("a");
                Append();
              }
              for (const BufferCase& c : cases) {
                SCOPED_TRACE(c.label);
                ClearRecord();
                fill_buffer(c);
                Append();
                // The buffer is copied before GO reads the same record again. The comparison
                // covers the whole struct, so stray bytes after a short text or an unnormalised
                // flag such as 7 count as differences too.
                TestRecord kept = rec;
                GO(RecCount());
                EXPECT_EQ(std::memcmp(&kept, &rec, sizeof rec), 0) << "Append";
                // The same values now go into an existing record, first stored with the one-letter
                // name "a". Replace may take another route than Append and has to leave the same
                // buffer.
                GO(2);
                fill_buffer(c);
                Replace();
                kept = rec;
                // Going to record 1 first fills the buffer with other data. The following GO(2)
                // then has to bring back all bytes itself and cannot pass by leaving the buffer
                // alone.
                GO(1);
                GO(2);
                EXPECT_EQ(std::memcmp(&kept, &rec, sizeof rec), 0) << "Replace";
              }
              CloseDatabases();
            }).code,
            -1);
}

TEST_F(TablesTest, OpeningEmptyTableGivesBlankRecordAndBothFlags) {
  create_test_table();
  // The buffer is filled with a pattern that is not a blank record. The values checked below can
  // then come from nowhere but USE.
  std::memset(&rec, 0x55, sizeof rec);
  ASSERT_EQ(attempt([&] { use_test_table(); }).code, -1);
  EXPECT_TRUE(dEOF());
  EXPECT_EQ(RecNo(), 0);
  EXPECT_EQ(rec.deleted, 0);
  EXPECT_EQ(rec.name.get(), "        ");
  EXPECT_EQ(rec.num.get(), 0);
  EXPECT_EQ(rec.day.get(), "  /  /  ");
  EXPECT_EQ(rec.flag, 0);
}

// ---- Navigation and editing ----

class NavigationTest : public TablesTest {
 protected:
  // Each test starts with r1, r2 and r3 stored in the file and record 1 current. Closing and
  // reopening after the appends matters: without it the table would begin with unsaved changes,
  // and the test that an unchanged table is not written would mean nothing.
  void SetUp() override {
    TablesTest::SetUp();
    ASSERT_EQ(attempt([&] {
                create_test_table();
                use_test_table();
                append_names({"r1", "r2", "r3"});
                USE("", nullptr, 0);
                use_test_table();
              }).code,
              -1);
  }
};

TEST_F(NavigationTest, SkipForwardPastTheEnd) {
  ASSERT_EQ(attempt([&] { SKIP(2); }).code, -1);
  EXPECT_EQ(RecNo(), 3);
  EXPECT_FALSE(dEOF());
  // Stepping off the last record is allowed once. The position becomes the record count plus one,
  // here 4, and the buffer is blank. A further step forward is what ends the run with 212.
  ASSERT_EQ(attempt([&] { SKIP(1); }).code, -1);
  EXPECT_TRUE(dEOF());
  EXPECT_EQ(RecNo(), 4);
  EXPECT_EQ(rec.name.get(), "        ");
  Outcome o = attempt([&] { SKIP(1); });
  EXPECT_EQ(o.code, 212);
  EXPECT_EQ(o.out, error_report("212", "Request beyond range",
                                "Database \"D:\\T.DBF\" is past EOF. [SKIP]"));
  // Backward from past the end reaches the last record.
  ASSERT_EQ(attempt([&] { SKIP(-1); }).code, -1);
  EXPECT_EQ(RecNo(), 3);
  EXPECT_FALSE(dEOF());
}

TEST_F(NavigationTest, SkipBackwardPastTheBeginning) {
  ASSERT_EQ(attempt([&] { GO(2); }).code, -1);
  // From record 2, five steps back would lead to -3. The move stops at record 1 without an error,
  // unlike a move past the end, which has a position of its own.
  ASSERT_EQ(attempt([&] { SKIP(-5); }).code, -1);
  EXPECT_EQ(RecNo(), 1);
  EXPECT_EQ(rec.name.get(), "r1      ");
  // The new name is put in the buffer but not stored. If the next SKIP read the record again, "r1"
  // would be back, so the text shows whether anything was read.
  rec.name.set("changed");
  // The beginning flag is set: a further backward step does nothing at all.
  ASSERT_EQ(attempt([&] { SKIP(-1); }).code, -1);
  EXPECT_EQ(RecNo(), 1);
  EXPECT_EQ(rec.name.get(), "changed");
  // The beginning flag must not stay set: a step forward goes from record 1 to record 2 as usual.
  ASSERT_EQ(attempt([&] { SKIP(1); }).code, -1);
  EXPECT_EQ(RecNo(), 2);
}

TEST_F(NavigationTest, SkipZeroRereadsTheCurrentRecord) {
  rec.name.set("changed");
  // SKIP(0) reads the current record again and throws away edits that were not stored. Other tests
  // use it for exactly this, to compare the buffer with the stored record.
  ASSERT_EQ(attempt([&] { SKIP(0); }).code, -1);
  EXPECT_EQ(rec.name.get(), "r1      ");
  EXPECT_EQ(RecNo(), 1);
}

TEST_F(NavigationTest, ZappedTableSkipAndGoTop) {
  ASSERT_EQ(attempt([&] {
              GO(2);
              ZAP();
            }).code,
            -1);
  EXPECT_EQ(RecCount(), 0);
  EXPECT_EQ(RecNo(), 2);  // left as it was
  EXPECT_TRUE(dEOF());
  EXPECT_EQ(rec.name.get(), "        ");  // the blank record
  EXPECT_EQ(rec.num.get(), 0);
  EXPECT_EQ(
      attempt([&] { SKIP(1); }).out,
      error_report("212", "Request beyond range", "Database \"D:\\T.DBF\" is past EOF. [SKIP]"));
  // On an empty table the two directions give different texts under the same code: forward is
  // "past EOF", backward is "is empty".
  EXPECT_EQ(attempt([&] { SKIP(-1); }).out,
            error_report("212", "Request beyond range", "Database \"D:\\T.DBF\" is empty. [SKIP]"));
  // GoTop has no record to read here. It neither fails nor touches the buffer, so the unsaved name
  // stays and so does record number 2.
  rec.name.set("kept");
  Outcome o = attempt([&] { GoTop(); });
  EXPECT_EQ(o.code, -1);
  EXPECT_EQ(rec.name.get(), "kept");
  EXPECT_EQ(RecNo(), 2);
  // The table is still open at this point, so ZAP must have cut the file and written the header
  // itself, without waiting for the close.
  EXPECT_EQ(read_file(host("t.dbf")), dbf_header(kTestFields, 0) + "\x1A");
}

// An operation expected to halt the run, with the code and the detail line of its report. The
// general text of the report is not stored here, because it follows from the code.
struct FailureCase {
  const char* label;
  std::function<void()> op;
  int code;
  std::string detail;
};

TEST_F(NavigationTest, RangeFailures) {
  const std::string go = "Database \"D:\\T.DBF\" [GO]";
  const FailureCase cases[] = {
      {"GO 0", [] { GO(0); }, 212, "Invalid record number = 0 " + go},
      {"GO past count", [] { GO(4); }, 212, "Invalid record number = 4 " + go},
      {"GO negative", [] { GO(-7); }, 212, "Invalid record number = -7 " + go},
      {"GO on empty",
       [] {
         ZAP();
         GO(1);
       },
       212, "Invalid record number = 1 " + go},
      {"Replace past end",
       [] {
         SKIP(3);
         Replace();
       },
       212, "Database \"D:\\T.DBF\" is at EOF. [REPLACE]"},
      {"Replace on table opened empty",
       [] {
         // The table is closed and opened again after ZAP, since the detail depends on it: a table
         // opened without records says "is empty", while a position after the last record says "is
         // at EOF".
         ZAP();
         USE("", nullptr, 0);
         USE("D:\\T.DBF alias t", &rec, sizeof rec);
         Replace();
       },
       212, "Database \"D:\\T.DBF\" is empty. [REPLACE]"},
      {"SKIP past end twice",
       [] {
         SKIP(3);
         SKIP(1);
       },
       212, "Database \"D:\\T.DBF\" is past EOF. [SKIP]"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Opening the table again puts record 1 in place for every case, whatever position the failure
    // before it left. SKIP(3) therefore ends at 4, just past the end, and does not fail itself.
    ASSERT_EQ(attempt([&] { use_test_table(); }).code, -1);
    Outcome o = attempt(c.op);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, error_report(std::to_string(c.code), "Request beyond range", c.detail));
    // The layer's state after a failure stays usable for the next case.
    if (RecCount() == 0) {
      // Two of the cases empty the table. The three records are appended again, because the next
      // cases count on them; "GO past count", for instance, relies on 4 being one too many.
      ASSERT_EQ(attempt([&] { append_names({"r1", "r2", "r3"}); }).code, -1);
    }
  }
}

TEST_F(NavigationTest, GoFailureSetsTheEndFlags) {
  // The outcome is ignored here, as the failure itself is tested above. What counts is the
  // position left behind: record count plus one, not the 9 that was asked for. A valid GO then
  // clears the end flag.
  attempt([] { GO(9); });
  EXPECT_TRUE(dEOF());
  EXPECT_EQ(RecNo(), 4);
  ASSERT_EQ(attempt([] { GO(2); }).code, -1);
  EXPECT_FALSE(dEOF());
  EXPECT_EQ(rec.name.get(), "r2      ");
}

TEST_F(NavigationTest, ReplaceRewritesInPlaceAndHeaderOnClose) {
  // The close runs under another date than the one the file was created with, so the header shows
  // whether it was rewritten. The expected year 124 counts from 1900 and means 2024.
  setenv("SOURCE_DATE_EPOCH", kEpoch2024, 1);
  ASSERT_EQ(attempt([&] {
              GO(2);
              rec.num.set(123456);
              rec.flag = 1;
              Replace();
              EXPECT_EQ(rec.num.get(), 0);  // refreshed from the record as written
              EXPECT_EQ(RecNo(), 2);
              USE("", nullptr, 0);
            }).code,
            -1);
  const std::string blank_day(8, ' ');
  // The header is rewritten with today's date; no marker is added.
  std::string expected = dbf_header(kTestFields, 3, 124, 6, 15) +
                         record_text(' ', "r1", "   1", blank_day, 'F') +
                         record_text(' ', "r2", "****", blank_day, 'T') +
                         record_text(' ', "r3", "   3", blank_day, 'F') + "\x1A";
  EXPECT_EQ(read_file(host("t.dbf")), expected);
}

// ReplaceLogical of a flag leaves the buffer, the report, the table and its
// index file as Replace does after the same change.
TEST_F(TablesTest, ReplaceLogicalWritesAsReplaceDoes) {
  struct FlagCase {
    const char* label;
    // A negative number asks for an empty table: nothing is appended and the flag is stored with
    // no record at all.
    int32_t record;  // 0: past the end
    uint8_t flag;
    bool indexed;
  };
  const FlagCase cases[] = {
      {"set", 2, 1, false},     {"any nonzero value", 1, 7, false}, {"cleared", 3, 0, false},
      {"with an index", 2, 1, true}, {"past the end", 0, 1, false},    {"empty table", -1, 1, false},
  };
  // The outcome of one way of storing the flag: the buffer after it, the
  // report and the bytes of both files.
  auto store = [&](const FlagCase& c, bool logical) {
    Outcome o = attempt([&] {
      create_test_table();
      use_test_table();
      // The names are appended out of order, so the order of the records is not that of their
      // names when an index is built on them.
      if (c.record >= 0) append_names({"r3", "r1", "r2"});
      USE("", nullptr, 0);
      use_test_table();
      if (c.indexed) BuildAndSetIndex(name_key, "D:\\T.IDX", 1);
      if (c.record > 0) {
        GO(c.record);
        rec.flag = c.flag;
      } else if (c.record == 0) {
        GO(1);
        // From record 1, three steps forward give position 4, past the last record. Storing must
        // then fail with the same report in both ways.
        SKIP(3);
      }
      logical ? ReplaceLogical(&rec.flag) : Replace();
      TestRecord after = rec;
      // The record is read again and compared with the copy, so the buffer left by the store has
      // to match the stored record. If the store halted the run, these lines are not reached.
      SKIP(0);
      EXPECT_EQ(std::memcmp(&after, &rec, sizeof rec), 0) << "read back";
    });
    // Both files are read below, so the tables must be closed first: changed records are written
    // at the close, not when they are stored.
    EXPECT_EQ(attempt([] { CloseDatabases(); }).code, -1);
    return std::to_string(o.code) + o.out + "|" + read_file(host("t.dbf")) + "|" +
           (c.indexed ? read_file(host("t.idx")) : "");
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(store(c, true), store(c, false));
  }
}

// Flags stored between appends that widen the cache's texts, which moves
// every later field within a record's slot, land where Replace puts them.
TEST_F(TablesTest, ReplaceLogicalFollowsTheCacheAsItWidens) {
  auto store = [&](bool logical) {
    Outcome o = attempt([&] {
      create_test_table();
      use_test_table();
      // The texts have 1, 3 and 8 letters, so each append needs more room than the one before.
      // After each, the flag is stored in the new record and then in record 1, which was laid out
      // before the widening.
      for (const char* name : {"a", "bbb", "cccccccc"}) {
        append_names({name});
        rec.flag = 1;
        logical ? ReplaceLogical(&rec.flag) : Replace();
        GO(1);
        // The count is 1, 2 and 3 in turn, so record 1 gets the flag 1, 0 and 1. The value changes
        // every time, and a store that went to the wrong place would not stay hidden.
        rec.flag = uint8_t(RecCount() % 2);
        logical ? ReplaceLogical(&rec.flag) : Replace();
      }
    });
    EXPECT_EQ(o.code, -1) << o.out;
    EXPECT_EQ(attempt([] { CloseDatabases(); }).code, -1);
    return read_file(host("t.dbf"));
  };
  EXPECT_EQ(store(true), store(false));
}

TEST_F(TablesTest, OnlyAGrownTableGetsAnEndMarkerOnClose) {
  // A file without the final marker, as another program may leave it.
  const std::string head = dbf_header(kTestFields, 1);
  const std::string body = record_text(' ', "a", "   1", "        ", 'F');
  struct MarkerCase {
    const char* label;
    std::function<void()> op;
    std::string expected;
  };
  const MarkerCase cases[] = {
      {"rewritten in place",
       [] {
         rec.num.set(2);
         Replace();
       },
       head + record_text(' ', "a", "   2", "        ", 'F')},
      {"marked deleted", [] { DeleteRec(); },
       head + record_text('*', "a", "   1", "        ", 'F')},
      {"grown",
       [] {
         rec.num.set(3);
         Append();
       },
       dbf_header(kTestFields, 2) + body + record_text(' ', "a", "   3", "        ", 'F') + "\x1A"},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The file is written again for each case, without an end marker. Rewriting or marking a
    // record must leave it so, because the length does not change; an appended record moves the
    // end of the file and brings a marker with it.
    write_file(host("t.dbf"), head + body);
    Outcome o = attempt([&] {
      use_test_table();
      c.op();
      USE("", nullptr, 0);
    });
    ASSERT_EQ(o.code, -1) << o.out;
    EXPECT_EQ(read_file(host("t.dbf")), c.expected);
  }
}

TEST_F(NavigationTest, UnchangedTableIsNotWrittenOnClose) {
  const std::string before = read_file(host("t.dbf"));
  // With the clock moved to another year, even a rewrite of the header alone would change the
  // file. The test thus covers the header as well as the records.
  setenv("SOURCE_DATE_EPOCH", kEpoch2024, 1);
  ASSERT_EQ(attempt([&] {
              SKIP(2);
              GoTop();
              USE("", nullptr, 0);
            }).code,
            -1);
  EXPECT_EQ(read_file(host("t.dbf")), before);
}

TEST_F(NavigationTest, DeleteRecMarksTheRecordAndPackRemovesIt) {
  setenv("SOURCE_DATE_EPOCH", kEpoch2024, 1);
  ASSERT_EQ(attempt([&] {
              // Three steps from record 1 lead past the end. DeleteRec does nothing there, where
              // Replace would halt the run with 212.
              SKIP(3);
              DeleteRec();  // past the end: nothing
              EXPECT_EQ(rec.deleted, 0);
              GO(2);
              DeleteRec();
              EXPECT_EQ(rec.deleted, 1);
              EXPECT_EQ(RecCount(), 3);
              // The record is read again to show that the mark was stored and not just set in the
              // buffer. The count stays at 3, since a marked record remains in the table until
              // Pack.
              SKIP(0);
              EXPECT_EQ(rec.deleted, 1);
              USE("", nullptr, 0);
            }).code,
            -1);
  std::string file = read_file(host("t.dbf"));
  // The mark is the first byte of a record, so that of record 2 lies one record length after the
  // header.
  EXPECT_EQ(file[kTestHeaderLength + kTestRecordLength], '*');
  EXPECT_EQ(file[kTestHeaderLength], ' ');
  // A table with a deletion mark counts as rewritten: its header carries the
  // date of the close.
  EXPECT_EQ(file.substr(0, 8), dbf_header(kTestFields, 3, 124, 6, 15).substr(0, 8));
  // The clock goes back so that the packed file can be compared with a header made with the
  // default date.
  setenv("SOURCE_DATE_EPOCH", kEpoch1993, 1);
  ASSERT_EQ(attempt([&] {
              use_test_table();
              // Pack leaves record 1 current. The old record 3 is now number 2, so a single step
              // from r1 reaches r3.
              Pack();
              EXPECT_EQ(RecCount(), 2);
              EXPECT_EQ(RecNo(), 1);
              EXPECT_EQ(rec.name.get(), "r1      ");
              SKIP(1);
              EXPECT_EQ(rec.name.get(), "r3      ");
              // Pack cuts the file and writes its header at once; the records
              // it moved are written back as the table is closed.
              EXPECT_EQ(read_file(host("t.dbf")).size(),
                        size_t(kTestHeaderLength) + 2 * kTestRecordLength + 1);
              USE("", nullptr, 0);
            }).code,
            -1);
  const std::string blank_day(8, ' ');
  std::string expected = dbf_header(kTestFields, 2) +
                         record_text(' ', "r1", "   1", blank_day, 'F') +
                         record_text(' ', "r3", "   3", blank_day, 'F') + "\x1A";
  EXPECT_EQ(read_file(host("t.dbf")), expected);
}

TEST_F(TablesTest, PackKeepsOrderCutsFileAndShowsProgress) {
  struct PackCase {
    const char* label;
    std::vector<bool> deleted;
    std::vector<std::string> kept;
  };
  const PackCase cases[] = {
      {"none deleted", {false, false, false, false}, {"a", "b", "c", "d"}},
      {"first and third", {true, false, true, false}, {"b", "d"}},
      {"last only", {false, false, false, true}, {"a", "b", "c"}},
      {"all", {true, true, true, true}, {}},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> records;
    const char* names[] = {"a", "b", "c", "d"};
    for (size_t i = 0; i < 4; ++i) {
      records.push_back(record_text(c.deleted[i] ? '*' : ' ', names[i],
                                    "   " + std::to_string(i + 1), "        ", 'F'));
    }
    // Bytes past the last record are cut away too.
    write_raw_table(host("t.dbf"), records);
    // The extra bytes stand after the end marker. The expected file ends with its marker, so Pack
    // has to set the length even when no record is deleted.
    write_file(host("t.dbf"), read_file(host("t.dbf")) + "junk");
    Outcome o = attempt([&] {
      use_test_table();
      TalkOn();
      Pack();
      TalkOff();
      EXPECT_EQ(RecCount(), int32_t(c.kept.size()));
      if (c.kept.empty()) {
        EXPECT_EQ(RecNo(), 0);
        EXPECT_TRUE(dEOF());
      } else {
        EXPECT_EQ(RecNo(), 1);
        EXPECT_EQ(rec.name.get().substr(0, 1), c.kept[0]);
      }
      USE("", nullptr, 0);
    });
    ASSERT_EQ(o.code, -1) << o.out;
    // The output is the same for all four cases, including the one that keeps nothing. The
    // percentage therefore follows the records gone through, one of four being 25%, not those
    // kept.
    EXPECT_EQ(o.out, "% complete. 25% complete. 50% complete. 75% complete.100% complete.\r\n");
    std::string expected = dbf_header(kTestFields, int32_t(c.kept.size()));
    for (const std::string& name : c.kept) {
      // The letter leads back to the original position: 'b' gives index 1 and so the number "
      // 2". A packed record must keep its own fields and not be numbered anew.
      size_t i = size_t(name[0] - 'a');
      expected += record_text(' ', name, "   " + std::to_string(i + 1), "        ", 'F');
    }
    EXPECT_EQ(read_file(host("t.dbf")), expected + "\x1A");
  }
}

TEST_F(TablesTest, PackProgressOverwritesItselfOnATerminal) {
  write_raw_table(host("t.dbf"), {record_text(' ', "a", "   1", "        ", 'F'),
                                  record_text(' ', "b", "   2", "        ", 'F'),
                                  record_text(' ', "c", "   3", "        ", 'F')});
  console_force_terminal(true);
  Outcome o = attempt([&] {
    use_test_table();
    TalkOn();
    Pack();
  });
  // The setting is put back before the first assertion, because a failing ASSERT leaves the test
  // at once and later tests would still see a terminal.
  console_force_terminal(false);
  ASSERT_EQ(o.code, -1);
  // Each step ends with a carriage return alone, so the next one covers it, and the line is
  // finished after 100%. One and two records of three show as 33 and 67, so the value is rounded
  // to the nearest.
  EXPECT_EQ(o.out, "% complete.\r 33% complete.\r 67% complete.\r100% complete.\r\n");
}

// ---- Work areas, USE and its checks ----

TEST_F(TablesTest, SelectAliasIgnoresCaseAndTrailingBlanks) {
  create_test_table();
  create_test_table("U.DBF");
  ASSERT_EQ(attempt([&] {
              // The name is given with extra blanks, lower-case letters and an upper-case ALIAS.
              // The file must be found all the same, and the alias must answer to "MsgTable  "
              // later.
              USE("  d:\\t.dbf   ALIAS   msgtable  ", &rec, sizeof rec);
              Select(0);
              USE("D:\\U", &rec, sizeof rec);  // no alias: the base name; ".DBF" added
            }).code,
            -1);
  EXPECT_EQ(current_work_area(), 2);
  ASSERT_EQ(attempt([] { SelectAlias("MsgTable  "); }).code, -1);
  EXPECT_EQ(current_work_area(), 1);
  ASSERT_EQ(attempt([] { SelectAlias("u"); }).code, -1);
  EXPECT_EQ(current_work_area(), 2);
  // The report gives the alias in capitals although it was passed in small letters, so the name is
  // converted before the search.
  Outcome o = attempt([] { SelectAlias("thdorder"); });
  EXPECT_EQ(o.code, 220);
  EXPECT_EQ(o.out, error_report("220", "Invalid parameter",
                                "Alias name \"THDORDER\" not found. [SelectAlias]"));
}

TEST_F(TablesTest, SelectChoosesTheLowestFreeAreaAndRejectsOthers) {
  create_test_table();
  ASSERT_EQ(attempt([&] {
              // Area 3 is taken while 1 and 2 are free. Select(0) must then pick 1, the lowest
              // free area, and not the one after the area last used.
              Select(3);
              use_test_table();
              Select(0);
            }).code,
            -1);
  EXPECT_EQ(current_work_area(), 1);
  Outcome o = attempt([] { Select(34); });
  EXPECT_EQ(o.code, 220);
  EXPECT_EQ(o.out,
            error_report("220", "Invalid parameter", "Invalid workarea selected = [Select(34)]"));
  // Fill every area, then no free one is left.
  Outcome fill = attempt([&] {
    // Area 3 is left out because it already holds the test table. Each of the others needs a file
    // and an alias of its own, since USE refuses a file or an alias that is in use elsewhere.
    for (int i = 1; i <= kWorkAreas; ++i) {
      if (i == 3) continue;
      Select(uint8_t(i));
      std::string name = "F" + std::to_string(i) + ".DBF";
      create_test_table(name);
      use_test_table(name, "f" + std::to_string(i));
    }
  });
  ASSERT_EQ(fill.code, -1) << fill.out;
  o = attempt([] { Select(0); });
  EXPECT_EQ(o.code, 220);
  EXPECT_EQ(o.out,
            error_report("220", "Invalid parameter", "No free workarea available [Select(0)]"));
  // Closing all tables also makes area 1 current again. Select(0) then finds area 1 itself free
  // and stays there.
  ASSERT_EQ(attempt([] { CloseDatabases(); }).code, -1);
  EXPECT_EQ(current_work_area(), 1);
  ASSERT_EQ(attempt([] { Select(0); }).code, -1);
  EXPECT_EQ(current_work_area(), 1);
}

TEST_F(TablesTest, UseChecksInOrder) {
  create_test_table();
  create_test_table("U.DBF");
  write_file(host("notdbf.dbf"), "This is a text file, not a table at all.\r\n");
  // The first 100 bytes look like a table, but a header with four fields is longer than that. The
  // file has to be refused because its header is cut short.
  write_file(host("long.dbf"), dbf_header(kTestFields, 0).substr(0, 100));
  std::string bad_type = dbf_header(kTestFields, 0);
  // A field descriptor takes 32 bytes, as does the block at the start, so the second descriptor
  // begins at 64. Its type is at offset 11, which makes NUM the field named in the report.
  bad_type[32 * 2 + 11] = 'X';
  write_file(host("badtype.dbf"), bad_type + "\x1A");
  const std::string text_before = read_file(host("notdbf.dbf"));
  const FailureCase cases[] = {
      {"buffer without size", [] { USE("D:\\T.DBF alias t", &rec, 0); }, 220,
       "Buffer is NIL or size is zero, attempting to open D:\\T.DBF ALIAS T  [USE]"},
      {"size without buffer", [] { USE("d:\\t.dbf", nullptr, 26); }, 220,
       "Buffer is NIL or size is zero, attempting to open D:\\T.DBF  [USE]"},
      {"open in another area",
       [] {
         // The table stays open in one area while the second USE names the same file under another
         // alias. The file is what counts, not the alias.
         USE("D:\\T.DBF alias t", &rec, sizeof rec);
         Select(0);
         USE("D:\\T.DBF alias x", &rec, sizeof rec);
       },
       214, "File: D:\\T.DBF is already in use. [USE]"},
      {"missing file", [] { USE("D:\\NONE.DBF alias t", &rec, sizeof rec); }, 2,
       "Failure to open D:\\NONE.DBF [OpenDbf]"},
      {"not a table", [] { USE("D:\\NOTDBF.DBF alias t", &rec, sizeof rec); }, 210,
       "D:\\NOTDBF.DBF is not a dBASE database."},
      {"header longer than the file", [] { USE("D:\\LONG.DBF alias t", &rec, sizeof rec); }, 210,
       "D:\\LONG.DBF is not a dBASE database."},
      {"bad field type", [] { USE("D:\\BADTYPE.DBF alias t", &rec, sizeof rec); }, 211,
       "Field: NUM [X] in D:\\BADTYPE.DBF is not a valid field type."},
      {"buffer size mismatch", [] { USE("D:\\T.DBF alias t", &rec, sizeof rec - 1); }, 216,
       "Database record/buffer size mismatch: D:\\T.DBF [USE]\n\rRecord Size=26, Buffer Size=25"},
      {"alias in use",
       [] {
         USE("D:\\T.DBF alias same", &rec, sizeof rec);
         Select(0);
         USE("D:\\U.DBF alias same", &rec, sizeof rec);
       },
       220, "Alias name \"SAME\" already in use. [USE]"},
  };
  // The general texts of the expected reports, picked by code further down. A code without a
  // branch of its own falls through to the last text, which here is code 2.
  const char* texts[] = {
      "Invalid parameter", "Not a dBASE data file", "Invalid database field type encountered",
      "Invalid size",      "File already in use",   "File not found"};
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome o = attempt(c.op);
    EXPECT_EQ(o.code, c.code);
    std::string text = c.code == 220   ? texts[0]
                       : c.code == 210 ? texts[1]
                       : c.code == 211 ? texts[2]
                       : c.code == 216 ? texts[3]
                       : c.code == 214 ? texts[4]
                                       : texts[5];
    // The report shows the code at least three columns wide, so the padding turns 2 into "  2" and
    // leaves 220 unchanged.
    EXPECT_EQ(o.out,
              error_report(std::to_string(c.code).insert(0, 3 - std::to_string(c.code).size(), ' '),
                           text, c.detail));
    // Some cases leave a table open or another area current. Closing everything brings back area 1
    // with nothing in it, so the next case meets its own error and not "already in use".
    ASSERT_EQ(attempt([] { CloseDatabases(); }).code, -1);
  }
  EXPECT_EQ(read_file(host("notdbf.dbf")), text_before);
}

TEST_F(TablesTest, UseWithoutBufferMakesItsOwn) {
  create_test_table();
  ASSERT_EQ(attempt([&] {
              // No buffer together with size 0 is a valid request, while one without the other is
              // refused with 220. ClearRecord and Append must then work on the buffer made by the
              // layer.
              USE("D:\\T.DBF", nullptr, 0);
              ClearRecord();
              Append();
              EXPECT_EQ(RecCount(), 1);
              // USE was given no alias, so the table answers to the base name of its file.
              SelectAlias("T");
            }).code,
            -1);
}

TEST_F(TablesTest, NoDatabaseInUseNamesTheRoutine) {
  // Each routine is paired with the name it gives in the report, which is not always the name in
  // the code: ZAP reports "Zap", and SKIP and GO add brackets.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"RecCount", [] { RecCount(); }},
      {"RecNo", [] { RecNo(); }},
      {"dEOF", [] { dEOF(); }},
      {"GoTop", [] { GoTop(); }},
      {"SKIP()", [] { SKIP(1); }},
      {"GO()", [] { GO(1); }},
      {"ClearRecord", [] { ClearRecord(); }},
      {"Append", [] { Append(); }},
      {"Replace", [] { Replace(); }},
      {"DeleteRec", [] { DeleteRec(); }},
      {"Pack", [] { Pack(); }},
      {"Zap", [] { ZAP(); }},
  };
  // An empty area other than the first is chosen, so that the number in the report has to come
  // from the current area. It must still be 7 after each failure.
  ASSERT_EQ(attempt([] { Select(7); }).code, -1);
  for (const auto& [routine, op] : cases) {
    SCOPED_TRACE(routine);
    Outcome o = attempt(op);
    EXPECT_EQ(o.code, 215);
    EXPECT_EQ(o.out,
              error_report("215", "No database in use",
                           std::string("No database in use [") + routine + "]  WorkArea = 7"));
  }
}

TEST_F(TablesTest, RecordCutShortGives213WhenRead) {
  const std::string r = record_text(' ', "a", "   1", "        ", 'F');
  // Three records in the header, one and a half in the file.
  write_file(host("t.dbf"), dbf_header(kTestFields, 3) + r + r.substr(0, 10));
  ASSERT_EQ(attempt([&] { use_test_table(); }).code, -1);
  // The count comes from the header, not from the length of the file. Opening succeeds because
  // record 1 is whole; the error appears when the step to record 2 finds 10 bytes of its 22.
  EXPECT_EQ(RecCount(), 3);
  Outcome o = attempt([] { SKIP(1); });
  EXPECT_EQ(o.code, 213);
  EXPECT_EQ(o.out, error_report("213", "End of file found unexpectedly",
                                "File:  D:\\T.DBF  [GetDbfRecord]"));
  // With no whole record, opening already reads record 1.
  ASSERT_EQ(attempt([] { CloseDatabases(); }).code, -1);
  write_file(host("t.dbf"), dbf_header(kTestFields, 3));
  EXPECT_EQ(attempt([&] { use_test_table(); }).code, 213);
}

TEST_F(TablesTest, AnotherLayoutGives216NamingBothSizes) {
  // A file of the same name written by another program, with other fields.
  write_file(host("t.dbf"), dbf_header({{"ID", 'N', 8, 0}, {"NOTE", 'C', 30, 0}}, 0) + "\x1A");
  const std::string before = read_file(host("t.dbf"));
  Outcome o = attempt([&] { use_test_table(); });
  EXPECT_EQ(o.code, 216);
  // Both numbers are sizes in memory, not in the file. The mark takes 1 byte, a number 4 and a
  // text of 30 characters 31 with its length byte, which makes 36. The test buffer is 1 + 9 + 4 +
  // 11 + 1 = 26.
  EXPECT_NE(o.out.find("Record Size=36, Buffer Size=26"), std::string::npos) << o.out;
  EXPECT_EQ(read_file(host("t.dbf")), before);
}

// USE with a layout compares the whole field list, so a change the buffer
// size does not show is refused too, naming the first field that differs.
TEST_F(TablesTest, UseWithALayoutRefusesAnotherFieldList) {
  // The test table's layout: name C 8, num N 4, day D, flag L.
  auto layout = [](std::vector<FieldSpec>& specs) {
    const char* names[] = {"name", "num", "day", "flag"};
    const char types[] = {'c', 'n', 'd', 'l'};
    // The date is given as 10 wide while the file says 8, and the table described as the same must
    // still open. The layout is therefore compared in its corrected form.
    const uint8_t widths[] = {8, 4, 10, 1};
    specs.assign(4, FieldSpec{});
    for (int i = 0; i < 4; ++i) {
      std::snprintf(specs[i].name, sizeof specs[i].name, "%s", names[i]);
      specs[i].type = types[i];
      specs[i].width = widths[i];
    }
  };
  struct Case {
    // A number takes 4 bytes in the buffer whatever its width in the file, so narrowing NUM from 4
    // to 2 leaves the size at 26 and passes the size check. For a renamed field the report gives
    // the layout's name, NUM, not the file's NUX.
    const char* label;
    std::vector<RawField> fields;
    const char* field;  // "" when the table opens
  } cases[] = {
      {"the same",
       {{"NAME", 'C', 8, 0}, {"NUM", 'N', 4, 0}, {"DAY", 'D', 8, 0}, {"FLAG", 'L', 1, 0}},
       ""},
      {"a narrowed number",
       {{"NAME", 'C', 8, 0}, {"NUM", 'N', 2, 0}, {"DAY", 'D', 8, 0}, {"FLAG", 'L', 1, 0}},
       "NUM"},
      {"another name",
       {{"NAME", 'C', 8, 0}, {"NUX", 'N', 4, 0}, {"DAY", 'D', 8, 0}, {"FLAG", 'L', 1, 0}},
       "NUM"},
      {"another type",
       {{"NAME", 'C', 8, 0}, {"NUM", 'F', 4, 0}, {"DAY", 'D', 8, 0}, {"FLAG", 'L', 1, 0}},
       "NUM"},
      {"fields in another order",
       {{"NAME", 'C', 8, 0}, {"NUM", 'N', 4, 0}, {"FLAG", 'L', 1, 0}, {"DAY", 'D', 8, 0}},
       "DAY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(host("t.dbf"), dbf_header(c.fields, 0) + "\x1A");
    // The specs are built anew for every case, so nothing an earlier USE did to them can influence
    // the next comparison.
    std::vector<FieldSpec> specs;
    layout(specs);
    Outcome o = attempt([&] { USE("D:\\T.DBF alias t", &rec, sizeof rec, 4, specs.data()); });
    if (std::string(c.field).empty()) {
      EXPECT_EQ(o.code, -1) << o.out;
    } else {
      EXPECT_EQ(o.code, 216);
      EXPECT_NE(o.out.find(std::string("Field: ") + c.field +
                           " of D:\\T.DBF does not match the work table layout [USE]"),
                std::string::npos)
          << o.out;
    }
    USE("", nullptr, 0);
  }
  // Without a layout the narrowed number is let through, as before.
  write_file(host("t.dbf"), dbf_header(cases[1].fields, 0) + "\x1A");
  EXPECT_EQ(attempt([&] { use_test_table(); }).code, -1);
}

// ---- The error report and the exit step ----

TEST_F(TablesTest, ErrorReportCountsDetailLines) {
  // A detail with one line feed clears one more screen row; without a
  // terminal only the text is written.
  console_force_terminal(false);
  Outcome o = attempt([] { table_fail(1004, "one\n\rtwo"); });
  // The exit code has room for one byte, so 1004 ends the run with 236. The report still shows the
  // full number.
  EXPECT_EQ(o.code, 1004 & 0xFF);
  EXPECT_EQ(o.out, error_report("1004", "Disk full", "one\n\rtwo"));
  // A number without a text of its own gives "Undefined error", and the 7 is padded to three
  // columns.
  o = attempt([] { table_fail(7, "x"); });
  EXPECT_EQ(o.code, 7);
  EXPECT_EQ(o.out, error_report("  7", "Undefined error", "x"));
  EXPECT_EQ(table_error_text(1250), "Network Error");
  EXPECT_EQ(table_error_text(101), "Disk write error (probable cause: not enough space on disk).");

  // On a terminal: rows 1 to L + 5 are cleared before the text, and the
  // cursor goes to row L + 6 after the rule (L = 1 + the line feeds).
  struct ScreenCase {
    const char* detail;
    int lines;
  };
  const ScreenCase screen_cases[] = {{"x", 1}, {"one\n\rtwo", 2}, {"a\nb\nc", 3}};
  console_force_terminal(true);
  for (const ScreenCase& c : screen_cases) {
    SCOPED_TRACE(c.detail);
    // The expected control sequences are produced by calling the screen routines themselves and
    // capturing their output. The test thus checks order and row numbers without fixing the
    // sequences. For "one\n\rtwo", two lines, rows 1 to 7 are cleared and the cursor ends in row
    // 8.
    console_capture_begin();
    screen_clear_rows(1, c.lines + 5);
    screen_cursor_to(1, 1);
    const std::string clear = console_capture_end();
    console_capture_begin();
    screen_cursor_to(c.lines + 6, 1);
    screen_reset_attributes();
    const std::string after = console_capture_end();
    o = attempt([&] { table_fail(212, c.detail); });
    EXPECT_EQ(o.code, 212);
    const std::string text = error_report("212", "Request beyond range", c.detail);
    // The bell and its line end come first, then the clearing.
    EXPECT_EQ(o.out, text.substr(0, 3) + clear + text.substr(3) + after);
  }
  console_force_terminal(false);
}

// The run ends with the appended record still unsaved and the table open. No close is called here,
// so whatever reaches the file was written by the exit step.
void append_and_end_the_run() {
  USE("D:\\T.DBF alias t", &rec, sizeof rec);
  ClearRecord();
  rec.name.set("kept");
  Append();
  end_run(1);
}

TEST_F(TablesTest, ExitStepClosesTablesAtAnyEndOfTheRun) {
  create_test_table();
  console_capture_begin();
  // The exit code 1 must come through unchanged, and the file must hold the record, the new count
  // and the end marker, just as after a regular close.
  int code = run_guarded(append_and_end_the_run);
  console_capture_end();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(
      read_file(host("t.dbf")),
      dbf_header(kTestFields, 1) + record_text(' ', "kept", "   0", "        ", 'F') + "\x1A");
}

TEST_F(TablesTest, FailedWritesEndTheRunWithTheirReport) {
  struct WriteFault {
    const char* label;
    std::function<void()> prepare;  // runs without faults
    // Writes are counted from the moment the preparation is finished. At the close of a grown
    // table the records are written first and the header second, so 1 and 2 select different
    // reports from the same close.
    int nth_write;
    std::function<void()> op;
    std::string detail;
  };
  const WriteFault cases[] = {
      {"create", [] {}, 1, [this] { create_test_table(); }, "Error writing D:\\T.DBF. [CreateDbf]"},
      {"records at close",
       [this] {
         create_test_table();
         use_test_table();
         append_names({"a"});
       },
       1, [] { USE("", nullptr, 0); }, "File:  D:\\T.DBF [Replace/Append/PutDbfRecord]"},
      {"header at close",
       [this] {
         create_test_table();
         use_test_table();
         append_names({"a"});
       },
       2, [] { USE("", nullptr, 0); }, "File:  D:\\T.DBF [CloseDbf(D:\\T.DBF)]"},
      {"zap",
       [this] {
         create_test_table();
         use_test_table();
       },
       1, [] { ZAP(); }, "Error zapping D:\\T.DBF"},
      {"pack",
       [this] {
         create_test_table();
         use_test_table();
         append_names({"a"});
       },
       2, [] { Pack(); }, "Error packing D:\\T.DBF"},
  };
  for (const WriteFault& c : cases) {
    SCOPED_TRACE(c.label);
    // A case that failed in the middle may leave tables open with unsaved records. Starting the
    // layer anew keeps them from being written during the next case and upsetting its count.
    tables_init();
    ASSERT_EQ(attempt(c.prepare).code, -1);
    dos_short_write(c.nth_write, 0);
    Outcome o = attempt(c.op);
    dos_reset_faults();
    EXPECT_EQ(o.code, 101);
    EXPECT_EQ(o.out, error_report("101", table_error_text(101), c.detail));
  }
}

TEST_F(TablesTest, FailedOpenAndReadReportTheFileError) {
  create_test_table();
  // The codes 5 and 6 pass through as they are, both in the report and as the exit code. After the
  // failed open the same USE is tried again; this time it gets past the open and fails in the
  // first read.
  dos_fail_next_open(5);
  Outcome o = attempt([&] { use_test_table(); });
  EXPECT_EQ(o.code, 5);
  EXPECT_EQ(o.out,
            error_report("  5", "File access denied", "Failure to open D:\\T.DBF [OpenDbf]"));
  dos_fail_next_read(6);
  o = attempt([&] { use_test_table(); });
  EXPECT_EQ(o.code, 6);
  EXPECT_EQ(o.out, error_report("  6", "Invalid file handle", "Error reading D:\\T.DBF"));
}

TEST_F(TablesTest, EveryShortWriteOfASessionIsReported) {
  // Fail the nth write for n = 1, 2, ... until the whole session completes;
  // each earlier attempt must end through the report.
  for (int n = 1;; ++n) {
    // The loop has no end condition of its own. This limit stops it if the session never
    // completes, for example because a failed write is reported even when no fault was met.
    ASSERT_LE(n, 20);
    tables_init();
    // The file left by the previous attempt is removed, so all attempts begin alike and the number
    // n always means the same write of the session.
    std::remove(host("t.dbf").c_str());
    dos_short_write(n, 0);
    Outcome o = attempt([&] {
      create_test_table();
      use_test_table();
      append_names({"a", "b"});
      GO(1);
      DeleteRec();
      Pack();
      append_names({"c"});
      USE("", nullptr, 0);
    });
    dos_reset_faults();
    // A session that completes proves that the armed write was never reached. With six writes in
    // all this happens first at n = 7. Completing earlier would mean that a failed write went
    // unreported, or that the number of writes has changed.
    if (o.code == -1) {
      EXPECT_EQ(n, 7);  // six writes: create, Pack (2), close (3)
      break;
    }
    SCOPED_TRACE(n);
    EXPECT_EQ(o.code, 101);
    EXPECT_NE(o.out.find("Program halted.\r\nError # 101"), std::string::npos) << o.out;
  }
}

}  // namespace
}  // namespace weft::test
