// Helpers shared by the table-layer tests: a scratch directory mapped as
// drive D:, a small test table and its record buffer, raw table files, and
// running an operation that may end the run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"

namespace weft::test {

// 1993-03-07 09:05:02 UTC and 2024-06-15 12:00:00 UTC.
inline constexpr const char* kEpoch1993 = "731495102";
inline constexpr const char* kEpoch2024 = "1718452800";

// The test table: NAME C 8, NUM N 4, DAY D, FLAG L.
struct TestRecord {
  uint8_t deleted;
  CharSlot<8> name;
  IntSlot num;
  CharSlot<10> day;
  uint8_t flag;
};
static_assert(sizeof(TestRecord) == 26);

inline constexpr int kTestHeaderLength = 32 * 5 + 1;
inline constexpr int kTestRecordLength = 1 + 8 + 4 + 8 + 1;

inline TestRecord rec;

// Key maker over the test buffer: the NAME field at its full width.
inline void name_key(std::string& key) { key = rec.name.get(); }

struct RawField {
  std::string name;
  char type;
  int width;
  int decimals;
};

inline const std::vector<RawField> kTestFields = {
    {"NAME", 'C', 8, 0}, {"NUM", 'N', 4, 0}, {"DAY", 'D', 8, 0}, {"FLAG", 'L', 1, 0}};

inline void put32(std::string& s, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(uint32_t(v) >> (8 * i));
}
inline int32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + size_t(i)]);
  return int32_t(v);
}

// A table header written independently of the layer.
inline std::string dbf_header(const std::vector<RawField>& fields, int32_t count, int yy = 93,
                              int mm = 3, int dd = 7) {
  const size_t header_length = 32 * (fields.size() + 1) + 1;
  std::string h(header_length, '\0');
  h[0] = 3;
  h[1] = char(yy);
  h[2] = char(mm);
  h[3] = char(dd);
  put32(h, 4, count);
  int record_length = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const RawField& f = fields[i];
    size_t d = 32 * (i + 1);
    h.replace(d, f.name.size(), f.name);
    h[d + 11] = f.type;
    h[d + 16] = char(f.width);
    h[d + 17] = char(f.decimals);
    record_length += f.width;
  }
  h[8] = char(header_length & 0xFF);
  h[9] = char(header_length >> 8);
  h[10] = char(record_length & 0xFF);
  h[11] = char(record_length >> 8);
  h[header_length - 1] = 0x0D;
  return h;
}

// The outcome of an operation that may end the run.
struct Outcome {
  int code = -1;  // -1: returned normally
  std::string out;
};

template <class F>
Outcome attempt(F body) {
  Outcome o;
  console_capture_begin();
  try {
    body();
  } catch (const RunEnd& e) {
    o.code = e.code;
  }
  o.out = console_capture_end();
  return o;
}

// The layer's error report for a number, its text and a detail text.
inline std::string error_report(const std::string& number3, const std::string& text,
                                const std::string& detail) {
  return std::string("\a\r\n\r\nProgram halted.\r\nError # ") + number3 + " (" + text + ")\r\n" +
         detail + "\r\n" + std::string(80, '-');
}

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("SOURCE_DATE_EPOCH", kEpoch1993, 1);
    console_force_terminal(false);
    tables_init();
    IndexTalkOff();
    TalkOff();
  }
  void TearDown() override { tables_init(); }

  // Creates the test table as D:\<name> (e.g. "T.DBF").
  void create_test_table(const std::string& name = "T.DBF") {
    FieldSpec fields[4] = {};
    const char* names[] = {"name", "num", "day", "flag"};
    const char types[] = {'c', 'n', 'd', 'l'};
    const uint8_t widths[] = {8, 4, 10, 1};
    for (int i = 0; i < 4; ++i) {
      std::snprintf(fields[i].name, sizeof fields[i].name, "%s", names[i]);
      fields[i].type = types[i];
      fields[i].width = widths[i];
    }
    TableRecord scratch;
    CreateDbf(scratch, "D:\\" + name, 4, fields);
  }
  void use_test_table(const std::string& name = "T.DBF", const std::string& alias = "t") {
    USE("D:\\" + name + " alias " + alias, &rec, sizeof rec);
  }
  // Appends records named by `names` with NUM 1, 2, 3, ...
  void append_names(const std::vector<std::string>& names) {
    int n = 0;
    for (const std::string& name : names) {
      ClearRecord();
      rec.name.set(name);
      rec.num.set(++n);
      Append();
    }
  }
  std::string host(const std::string& lower_name) const { return dir.file(lower_name); }

  ScratchDir dir;
  MappedDriveD drive{dir.path()};
};

}  // namespace weft::test
