// Reading back the work files a run of the binary left: the four tables
// through python3 dbfread, an independent reader, and the three index files
// through the layout of tables/table_format.h, walking their nodes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tables/table_format.h"

namespace weft::test {

// The first python3 on PATH that has the dbfread module, or "" when none has it.
inline std::string dbfread_python() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/python3";
    if (dir.empty() || access(candidate.c_str(), X_OK) != 0) continue;
    if (std::system(("'" + candidate + "' -c 'import dbfread' >/dev/null 2>&1").c_str()) == 0) {
      return candidate;
    }
  }
  return "";
}

// A reader that is missing fails the test in CI and skips it elsewhere.
#define REQUIRE_DBFREAD()                                                                \
  do {                                                                                   \
    const char* ci = std::getenv("CI");                                                  \
    if (dbfread_python().empty()) {                                                      \
      if (ci && std::string(ci) == "true") FAIL() << "python3 dbfread is not installed"; \
      GTEST_SKIP() << "python3 dbfread is not installed; skipped outside CI";            \
    }                                                                                    \
  } while (0)

// One table as dbfread shows it: its field widths, and every record's values
// as text (character fields padded back to their widths, numbers in decimal,
// dates as YYYY-MM-DD, logicals as T or F).
struct DbfTable {
  std::vector<std::string> names;
  std::vector<int> widths;
  std::vector<std::vector<std::string>> records;
  int deleted = -1;
  std::string error;  // what the reader said when it failed
  int column(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return int(i);
    }
    ADD_FAILURE() << "no field " << name;
    return 0;
  }
  const std::string& at(size_t record, const std::string& name) const {
    return records[record][size_t(column(name))];
  }
};

inline DbfTable read_with_dbfread(const std::string& file) {
  ScratchDir scratch;
  const std::string script = scratch.file("dump.py");
  write_file(script, R"PY(
import sys
from dbfread import DBF
t = DBF(sys.argv[1], load=True, char_decode_errors="strict")
out = sys.stdout
out.write("%d\n" % len(t.deleted))
out.write("\t".join("%s:%d" % (f.name, f.length) for f in t.fields) + "\n")
def shown(v, f):
    if isinstance(v, bool):
        return "T" if v else "F"
    if f.type == "C":
        return v.ljust(f.length)
    if f.type == "D":
        return v.isoformat() if v else ""
    return str(v)
for r in t.records:
    out.write("\t".join(shown(r[f.name], f) for f in t.fields) + "\n")
)PY");
  const std::string dump = scratch.file("dump.txt");
  DbfTable table;
  const std::string command = "'" + dbfread_python() + "' '" + script + "' '" + file + "' >'" +
                              dump + "' 2>'" + dump + ".err'";
  if (std::system(command.c_str()) != 0) {
    table.error = read_file(dump + ".err");
    return table;
  }
  std::stringstream in(read_file(dump));
  std::string line;
  std::getline(in, line);
  table.deleted = std::atoi(line.c_str());
  std::getline(in, line);
  std::stringstream fields(line);
  std::string field;
  while (std::getline(fields, field, '\t')) {
    const size_t colon = field.rfind(':');
    table.names.push_back(field.substr(0, colon));
    table.widths.push_back(std::atoi(field.c_str() + colon + 1));
  }
  while (std::getline(in, line)) {
    std::vector<std::string> values;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      values.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    table.records.push_back(values);
  }
  return table;
}

inline int32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(bytes[at + size_t(i)]);
  return int32_t(v);
}

// Walks the index file `path` of a table whose records give the keys `keys`
// (record 1 first): checks its header, its size, every node's own number and
// parent, and that the walk in key order meets every record once, keys
// ascending and equal keys by ascending record number.
inline void check_index(const std::string& path, const std::vector<std::string>& keys) {
  SCOPED_TRACE(path);
  const std::string bytes = read_file(path);
  ASSERT_GE(bytes.size(), size_t(kIndexBlockExtra));
  ASSERT_EQ(bytes.substr(kHdrSignature, 2), std::string(kIndexSignature, 2));
  const size_t length = uint8_t(bytes[kHdrKeyLength]);
  ASSERT_FALSE(keys.empty());
  ASSERT_EQ(length, keys[0].size());
  const size_t block = length + kIndexBlockExtra;
  const int32_t n = int32_t(keys.size());
  EXPECT_EQ(le32(bytes, kHdrCount), n);
  ASSERT_EQ(bytes.size(), block * size_t(n + 1)) << "one block per record and the header";
  std::vector<int32_t> order;                      // record numbers in key order
  std::vector<std::pair<int32_t, int32_t>> stack;  // node, and 0 going down or 1 coming back
  std::set<int32_t> seen;
  stack.push_back({1, 0});
  while (!stack.empty()) {
    auto [node, back] = stack.back();
    stack.pop_back();
    ASSERT_TRUE(node >= 1 && node <= n) << node;
    const size_t at = block * size_t(node);
    if (back) {
      order.push_back(le32(bytes, at + kNodeRecord));
      const int32_t greater = le32(bytes, at + kNodeGreater);
      if (greater != 0) stack.push_back({greater, 0});
      continue;
    }
    ASSERT_TRUE(seen.insert(node).second) << "node " << node << " reached twice";
    ASSERT_EQ(le32(bytes, at + kNodeSelf), node);
    ASSERT_EQ(size_t(uint8_t(bytes[at + kNodeKeyLength])), length);
    const int32_t record = le32(bytes, at + kNodeRecord);
    ASSERT_TRUE(record >= 1 && record <= n) << "node " << node << " record " << record;
    ASSERT_EQ(bytes.substr(at + kNodeKey, length), keys[size_t(record - 1)])
        << "node " << node << " record " << record;
    for (int side : {kNodeGreater, kNodeLesser}) {
      const int32_t child = le32(bytes, at + size_t(side));
      if (child != 0) {
        ASSERT_TRUE(child >= 1 && child <= n);
        ASSERT_EQ(le32(bytes, block * size_t(child) + kNodeParent), node);
      }
    }
    stack.push_back({node, 1});
    const int32_t lesser = le32(bytes, at + kNodeLesser);
    if (lesser != 0) stack.push_back({lesser, 0});
  }
  ASSERT_EQ(order.size(), size_t(n));
  for (size_t i = 1; i < order.size(); ++i) {
    const std::string& a = keys[size_t(order[i - 1] - 1)];
    const std::string& b = keys[size_t(order[i] - 1)];
    ASSERT_TRUE(a < b || (a == b && order[i - 1] < order[i]))
        << "entries " << i << " and " << i + 1 << ": records " << order[i - 1] << ", " << order[i];
  }
  EXPECT_EQ(le32(bytes, kHdrFirst), order.front());
  EXPECT_EQ(le32(bytes, kHdrLast), order.back());
}

// The keys of a table's records: the named fields at their full widths.
inline std::vector<std::string> keys_of(const DbfTable& t, const std::vector<std::string>& fields) {
  std::vector<std::string> keys;
  for (size_t r = 0; r < t.records.size(); ++r) {
    std::string key;
    for (const std::string& f : fields) key += t.at(r, f);
    keys.push_back(key);
  }
  return keys;
}

// The record numbers of an index's walk in key order (the index checked).
inline std::vector<int32_t> index_order(const std::vector<std::string>& keys) {
  std::vector<int32_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i + 1);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return keys[size_t(a - 1)] < keys[size_t(b - 1)]; });
  return order;
}

// A table file holds exactly its header, its records and the end marker.
inline void check_table_file(const std::string& path, size_t records) {
  SCOPED_TRACE(path);
  const std::string bytes = read_file(path);
  ASSERT_GE(bytes.size(), size_t(kFileHeaderPrefix));
  const size_t header = uint8_t(bytes[kHeaderLength]) | uint8_t(bytes[kHeaderLength + 1]) << 8;
  const size_t record =
      uint8_t(bytes[kHeaderRecordLength]) | uint8_t(bytes[kHeaderRecordLength + 1]) << 8;
  EXPECT_EQ(size_t(le32(bytes, kHeaderRecordCount)), records);
  ASSERT_EQ(bytes.size(), header + records * record + 1);
  EXPECT_EQ(bytes.back(), char(kEndOfFileMarker));
}

}  // namespace weft::test
