// The index layer: the tree as written, reading it back, key order walks,
// FIND by prefix, rebuilds, and every failure of the layer.
#include <algorithm>
#include <functional>
#include <random>

#include "support/tables_support.h"
#include "tables/bulk_access.h"
#include "tables/table_internal.h"

namespace weft::test {
namespace {

constexpr const char* kIndex = "D:\\T.IDX";

// NAME followed by NUM right-justified in 4: a 12-character key.
void name_num_key(std::string& key) {
  std::string num = std::to_string(rec.num.get());
  key = rec.name.get() + std::string(4 - std::min<size_t>(4, num.size()), ' ') + num;
}
// A key of another length than the index was built with.
void short_key(std::string& key) { key = rec.name.get().substr(0, 3); }

struct Node {
  int32_t record, greater, lesser, parent;
};

std::string index_block0(int32_t first, int32_t last, int key_length, int32_t count) {
  std::string b(size_t(key_length) + 21, '\0');
  b[0] = '1';
  b[1] = 'T';
  put32(b, 2, first);
  put32(b, 6, last);
  b[10] = char(key_length);
  put32(b, 13, count);
  return b;
}

std::string index_node(int32_t self, const Node& n, const std::string& key) {
  std::string b(21, '\0');
  put32(b, 0, n.record);
  put32(b, 4, self);
  put32(b, 8, n.greater);
  put32(b, 12, n.lesser);
  put32(b, 16, n.parent);
  b[20] = char(key.size());
  return b + key;
}

std::string padded(const std::string& s) {
  std::string p = s;
  p.resize(8, ' ');
  return p;
}

class IndexTest : public TablesTest {
 protected:
  // The index file a build over the table's records writes, the table being
  // opened again first.
  std::string fresh_build() {
    Outcome o = attempt([] {
      USE("", nullptr, 0);
      USE("D:\\T.DBF alias t", &rec, sizeof rec);
      Index_On(name_key, "D:\\FRESH.IDX");
    });
    EXPECT_EQ(o.code, -1) << o.out;
    return read_file(host("fresh.idx"));
  }
  // A fresh table holding one record per name, NUM 1, 2, ...; left open.
  void make_table(const std::vector<std::string>& names) {
    Outcome o = attempt([&] {
      create_test_table();
      use_test_table();
      append_names(names);
      USE("", nullptr, 0);
      use_test_table();
    });
    ASSERT_EQ(o.code, -1) << o.out;
  }
  void build_and_open(KeyMaker key_maker = name_key) {
    Outcome o = attempt([&] {
      Index_On(key_maker, kIndex);
      Set_Index_To(key_maker, kIndex, 1);
    });
    ASSERT_EQ(o.code, -1) << o.out;
  }
  // Record numbers in the current order, from GoTop to the end.
  std::vector<int32_t> walk() {
    std::vector<int32_t> order;
    Outcome o = attempt([&] {
      GoTop();
      while (!dEOF()) {
        order.push_back(RecNo());
        SKIP(1);
      }
    });
    EXPECT_EQ(o.code, -1) << o.out;
    return order;
  }
};

TEST_F(IndexTest, TreeLayoutAsWritten) {
  struct TreeCase {
    const char* label;
    std::vector<std::string> names;  // in record order
    std::vector<Node> nodes;         // node 1 first
    std::string written;             // the build display's node numbers
  };
  const TreeCase cases[] = {
      // Key order a(2) b(4) c(6) d(1) e(7) f(3) g(5): node 1 holds entry 4,
      // node 2 entry 2, node 3 entry 6, then entries 1, 3, 5, 7.
      {"seven distinct",
       {"d", "a", "f", "b", "g", "c", "e"},
       {{1, 3, 2, 0},
        {4, 5, 4, 1},
        {3, 7, 6, 1},
        {2, 0, 0, 2},
        {6, 0, 0, 2},
        {7, 0, 0, 3},
        {5, 0, 0, 3}},
       "\r    1\r    2\r    4\r    5\r    3\r    6\r    7"},
      // Key order a(2) b(1) b(3) b(5) c(4): a node takes the first entry of
      // its run of equal keys, so equal keys lie in its greater subtree.
      {"equal keys",
       {"b", "a", "b", "c", "b"},
       {{1, 3, 2, 0}, {2, 0, 0, 1}, {3, 4, 0, 1}, {5, 5, 0, 3}, {4, 0, 0, 4}},
       "\r    1\r    2\r    3\r    4\r    5"},
      {"two", {"b", "a"}, {{2, 2, 0, 0}, {1, 0, 0, 1}}, "\r    1\r    2"},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.label);
    tables_init();
    make_table(c.names);
    IndexTalkOn();
    Outcome o = attempt([&] { Index_On(name_key, kIndex); });
    IndexTalkOff();
    ASSERT_EQ(o.code, -1) << o.out;
    // First and last entries: the records of the smallest and largest keys,
    // equal keys by record number.
    std::vector<int32_t> order(c.names.size());
    for (size_t r = 0; r < order.size(); ++r) order[r] = int32_t(r + 1);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return c.names[size_t(a - 1)] < c.names[size_t(b - 1)];
    });
    const int32_t first = order.front(), last = order.back();
    std::string expected_nodes;
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      const Node& n = c.nodes[i];
      expected_nodes += index_node(int32_t(i + 1), n, padded(c.names[size_t(n.record - 1)]));
    }
    EXPECT_EQ(read_file(host("t.idx")),
              index_block0(first, last, 8, int32_t(c.names.size())) + expected_nodes);
    std::string progress = "\rGenerating keys...\r\n";
    for (size_t r = 1; r <= c.names.size(); ++r) progress += "\r" + std::to_string(r);
    progress += "\r      Sorting keys...   \r\nCreating Index File...\r\n" + c.written + "\r\n";
    EXPECT_EQ(o.out, progress);
    // The table keeps its position through the build.
    EXPECT_EQ(RecNo(), 1);
    EXPECT_EQ(rec.name.get(), padded(c.names[0]));
  }
}

TEST_F(IndexTest, EmptyAndOneRecordTables) {
  make_table({});
  IndexTalkOn();
  Outcome o = attempt([&] { Index_On(name_key, kIndex); });
  ASSERT_EQ(o.code, -1) << o.out;
  EXPECT_EQ(o.out, "");  // no display below two records
  EXPECT_EQ(read_file(host("t.idx")),
            index_block0(0, 0, 8, 0) + index_node(1, {0, 0, 0, 0}, std::string(8, '\0')));
  o = attempt([&] {
    Set_Index_To(name_key, kIndex, 1);
    EXPECT_TRUE(dEOF());
    FIND("a");
    EXPECT_FALSE(Found());
    GoTop();
    EXPECT_TRUE(dEOF());
  });
  ASSERT_EQ(o.code, -1) << o.out;

  tables_init();
  make_table({"solo"});
  o = attempt([&] { Index_On(name_key, kIndex); });
  ASSERT_EQ(o.code, -1) << o.out;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(read_file(host("t.idx")),
            index_block0(1, 1, 8, 1) + index_node(1, {1, 0, 0, 0}, padded("solo")));
}

TEST_F(IndexTest, EqualKeysWalkInRecordOrderAndFindTheFirst) {
  make_table({"m", "b", "z", "same", "c", "y", "same", "d", "same", "a"});
  build_and_open();
  EXPECT_EQ(RecNo(), 10);  // opening the index goes to its first entry
  EXPECT_EQ(walk(), (std::vector<int32_t>{10, 2, 5, 8, 1, 4, 7, 9, 6, 3}));
  ASSERT_EQ(attempt([] { FIND("same"); }).code, -1);
  EXPECT_TRUE(Found());
  EXPECT_EQ(RecNo(), 4);
  ASSERT_EQ(attempt([] { SKIP(1); }).code, -1);
  EXPECT_EQ(RecNo(), 7);
  // Records appended under the open index join their equal keys at the end.
  ASSERT_EQ(attempt([&] { append_names({"same", "same"}); }).code, -1);
  EXPECT_EQ(walk(), (std::vector<int32_t>{10, 2, 5, 8, 1, 4, 7, 9, 11, 12, 6, 3}));
}

TEST_F(IndexTest, FindByPrefix) {
  // Keys: x 3, y 2, x 1, x 2, z 5 (name, then NUM right-justified in 4).
  make_table({"x", "y", "x", "x", "z"});
  ASSERT_EQ(attempt([] {
              GO(1);
              rec.num.set(3);
              Replace();
              GO(3);
              rec.num.set(1);
              Replace();
              GO(4);
              rec.num.set(2);
              Replace();
              GoTop();
            }).code,
            -1);
  build_and_open(name_num_key);
  EXPECT_EQ(walk(), (std::vector<int32_t>{3, 4, 1, 2, 5}));
  struct FindCase {
    std::string text;
    bool found;
    int32_t recno;
  };
  const FindCase cases[] = {
      {"x", true, 3},
      {"x       ", true, 3},
      {padded("x") + "   2", true, 4},
      {padded("x") + "   2 and more", true, 4},  // cut to the key length
      {"y       ", true, 2},
      {"z", true, 5},
      {"w", false, 6},
      {padded("x") + "   4", false, 6},
      {"zz", false, 6},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(attempt([] { GO(2); }).code, -1);
    ASSERT_EQ(attempt([&] { FIND(c.text); }).code, -1);
    EXPECT_EQ(Found(), c.found);
    EXPECT_EQ(RecNo(), c.recno);
    EXPECT_EQ(dEOF(), !c.found);
    if (!c.found) {
      EXPECT_EQ(rec.name.get(), "        ");
    }
  }
  // An empty text finds nothing and leaves the table where it was.
  ASSERT_EQ(attempt([] {
              GO(4);
              FIND("x");
              GO(2);
              FIND("");
            }).code,
            -1);
  EXPECT_FALSE(Found());
  EXPECT_EQ(RecNo(), 2);
  EXPECT_FALSE(dEOF());
}

// The entries are visited out of key order, so that each SKIP starts from
// the GO before it and not from where the last SKIP left the index; the
// index is open as the first one and as the third with the slots before it
// closed.
TEST_F(IndexTest, GoThenSkipFollowsKeyOrder) {
  const std::vector<int32_t> order = {2, 4, 6, 1, 7, 3, 5};
  const size_t visits[] = {3, 0, 6, 2, 5, 1, 4};
  for (const int slot : {1, 3}) {
    SCOPED_TRACE(slot);
    make_table({"d", "a", "f", "b", "g", "c", "e"});
    ASSERT_EQ(attempt([&] {
                Index_On(name_key, kIndex);
                Set_Index_To(name_key, kIndex, slot);
              }).code,
              -1);
    for (const size_t i : visits) {
      SCOPED_TRACE(order[i]);
      ASSERT_EQ(attempt([&] {
                  GO(order[i]);
                  SKIP(1);
                }).code,
                -1);
      if (i + 1 < order.size()) {
        EXPECT_EQ(RecNo(), order[i + 1]);
      } else {
        EXPECT_TRUE(dEOF());
        EXPECT_EQ(RecNo(), 8);
      }
    }
  }
  // Backward past the first entry stays on it with the beginning flag.
  ASSERT_EQ(attempt([] {
              GO(4);
              SKIP(-1);
              SKIP(-1);
              SKIP(-1);
            }).code,
            -1);
  EXPECT_EQ(RecNo(), 2);
  ASSERT_EQ(attempt([] {
              SKIP(7);
              SKIP(-1);
            }).code,
            -1);
  EXPECT_EQ(RecNo(), 5);
}

// The record numbers of `names` in the order an index on them walks: by
// padded name, equal names in record order.
std::vector<int32_t> key_order(const std::vector<std::string>& names) {
  std::vector<int32_t> model(names.size());
  for (size_t i = 0; i < model.size(); ++i) model[i] = int32_t(i + 1);
  std::stable_sort(model.begin(), model.end(), [&](int32_t a, int32_t b) {
    return padded(names[size_t(a - 1)]) < padded(names[size_t(b - 1)]);
  });
  return model;
}

TEST_F(IndexTest, LargeTableMatchesASortedModel) {
  std::mt19937 random(1993);
  std::vector<std::string> names;
  const char letters[] = "abcde";
  for (int i = 0; i < 3000; ++i) {
    std::string n;
    for (int k = 0; k < 3; ++k) n += letters[random() % 5];
    names.push_back(n);
  }
  make_table(names);
  build_and_open();
  const std::vector<int32_t> model = key_order(names);
  EXPECT_EQ(walk(), model);
  const std::vector<std::string> probes = {"a",  "ab", "abc", "e", "eee", "c",
                                           "cd", "ba", "f",   " ", "abca"};
  for (const std::string& p : probes) {
    SCOPED_TRACE(p);
    int32_t want = 0;
    for (int32_t r : model) {
      if (padded(names[size_t(r - 1)]).compare(0, p.size(), p) == 0) {
        want = r;
        break;
      }
    }
    ASSERT_EQ(attempt([&] { FIND(p); }).code, -1);
    EXPECT_EQ(Found(), want != 0);
    EXPECT_EQ(RecNo(), want != 0 ? want : int32_t(names.size()) + 1);
  }
}

TEST_F(IndexTest, KeysSortAsUnsignedBytesWithEqualKeysInRecordOrder) {
  // Long runs of keys that share their first bytes, and bytes above 127.
  std::mt19937 random(1992);
  const std::string letters = "a \x7f\x80\xe9\xff";
  std::vector<std::string> names;
  for (int i = 0; i < 4000; ++i) {
    std::string n = i % 3 == 0 ? "zzzzz" : "";
    while (n.size() < 8 && random() % 4 != 0) n += letters[random() % letters.size()];
    names.push_back(n);
  }
  make_table(names);
  build_and_open();
  const std::vector<int32_t> model = key_order(names);
  EXPECT_EQ(walk(), model);
  // FIND compares its text by the same order, the bytes past the last whole
  // eight too: prefixes of every length of some keys, and the same with
  // their last byte raised, each lands on the model's first key that begins
  // so, or nowhere.
  for (size_t length = 1; length <= 8; ++length) {
    for (size_t i = 0; i < names.size(); i += 97) {
      for (const bool raised : {false, true}) {
        std::string prefix = padded(names[i]).substr(0, length);
        if (raised) prefix.back() = static_cast<char>(uint8_t(prefix.back()) + 1);
        int32_t want = 0;
        for (const int32_t r : model) {
          if (padded(names[size_t(r - 1)]).compare(0, length, prefix) == 0) {
            want = r;
            break;
          }
        }
        SCOPED_TRACE(testing::Message() << "prefix of " << length << " of key " << i + 1
                                        << (raised ? ", raised" : ""));
        ASSERT_EQ(attempt([&] { FIND(prefix); }).code, -1);
        EXPECT_EQ(Found(), want != 0);
        if (want != 0) {
          EXPECT_EQ(RecNo(), want);
        }
      }
    }
  }
}

TEST_F(IndexTest, ReopenInPlaceClosesTheIndexWritingIt) {
  make_table({"b", "a", "c"});
  build_and_open();
  Outcome o = attempt([&] {
    append_names({"0"});
    EXPECT_TRUE(ReopenInPlace("t"));
  });
  ASSERT_EQ(o.code, -1) << o.out;
  EXPECT_EQ(walk(), (std::vector<int32_t>{1, 2, 3, 4}));
  const std::string written = read_file(host("t.idx"));
  o = attempt([&] {
    Index_On(name_key, kIndex);
    Set_Index_To(name_key, kIndex, 1);
  });
  ASSERT_EQ(o.code, -1) << o.out;
  EXPECT_EQ(read_file(host("t.idx")), written);
  EXPECT_EQ(walk(), (std::vector<int32_t>{4, 2, 1, 3}));
}

TEST_F(IndexTest, BuildAndSetIndexIsIndexOnThenSetIndexTo) {
  std::mt19937 random(7);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back(std::string(1, char('a' + random() % 6)));
  make_table(names);
  // Each way of building from the same place: the file, the walk, the
  // position and a FIND after it.
  struct Result {
    std::string file;
    std::vector<int32_t> order;
    int32_t recno_after = 0;
    int32_t found_at = 0;
  };
  auto build = [&](bool together) {
    Result r;
    Outcome o = attempt([&] {
      GO(7);
      if (together) {
        BuildAndSetIndex(name_key, kIndex, 1);
      } else {
        Index_On(name_key, kIndex);
        Set_Index_To(name_key, kIndex, 1);
      }
      r.recno_after = RecNo();
      FIND("c");
      r.found_at = RecNo();
    });
    EXPECT_EQ(o.code, -1) << o.out;
    r.file = read_file(host("t.idx"));
    r.order = walk();
    // The index is closed for the next build.
    EXPECT_EQ(attempt([] { ReopenInPlace("t"); }).code, -1);
    return r;
  };
  const Result apart = build(false);
  const Result together = build(true);
  EXPECT_EQ(together.file, apart.file);
  EXPECT_EQ(together.order, apart.order);
  EXPECT_EQ(together.recno_after, apart.recno_after);
  EXPECT_EQ(together.found_at, apart.found_at);

  // Set_Index_To's failures come after the build, which leaves its file and
  // no handle open.
  const int handles = dos_open_handle_count();
  std::remove(host("t.idx").c_str());
  Outcome o = attempt([] { BuildAndSetIndex(name_key, kIndex, 0); });
  EXPECT_EQ(o.code, 220);
  EXPECT_EQ(o.out, error_report("220", "Invalid parameter",
                                "Index Order parameter out of range [Set_Index_To(<>,D:\\T.IDX,0)]"));
  EXPECT_EQ(read_file(host("t.idx")), apart.file);
  EXPECT_EQ(dos_open_handle_count(), handles);
}

// Keys read from the fields the key maker makes them of give the build the
// key maker gives: the file, the display, the walk and the position after.
// Fields that do not make the key maker's keys leave the keys to it.
TEST_F(IndexTest, BuildFromKeyFieldsIsTheKeyMakersBuild) {
  std::mt19937 random(11);
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    // Shorter than the field: the keys end in blanks the records do not keep.
    names.push_back(std::string(1 + random() % 5, char('a' + random() % 5)));
  }
  make_table(names);
  struct Result {
    std::string file, display;
    std::vector<int32_t> order;
    int32_t recno_after = 0;
  };
  auto build = [&](KeyMaker key_maker, const KeyFields& fields) {
    Result r;
    IndexTalkOn();
    Outcome o = attempt([&] {
      GO(9);
      BuildAndSetIndex(key_maker, kIndex, 1, fields);
      r.recno_after = RecNo();
    });
    IndexTalkOff();
    EXPECT_EQ(o.code, -1) << o.out;
    r.display = o.out;
    r.file = read_file(host("t.idx"));
    r.order = walk();
    EXPECT_EQ(attempt([] { ReopenInPlace("t"); }).code, -1);
    return r;
  };
  struct KeyCase {
    const char* label;
    KeyMaker key_maker;
    KeyFields fields;
  };
  const KeyCase cases[] = {
      {"the key's field", name_key, {"name"}},
      {"a field of another type", name_key, {"num"}},
      {"a field that is not there", name_key, {"nothing"}},
      {"fewer fields than the key has", name_num_key, {"name"}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Result by_maker = build(c.key_maker, {});
    const Result by_fields = build(c.key_maker, c.fields);
    EXPECT_EQ(by_fields.file, by_maker.file);
    EXPECT_EQ(by_fields.display, by_maker.display);
    EXPECT_EQ(by_fields.order, by_maker.order);
    EXPECT_EQ(by_fields.recno_after, by_maker.recno_after);
  }
}

TEST_F(IndexTest, PackRebuildsTheOpenIndex) {
  make_table({"c", "a", "c", "b", "a"});
  build_and_open();
  ASSERT_EQ(attempt([] {
              GO(1);
              DeleteRec();
              GO(2);
              DeleteRec();
            }).code,
            -1);
  IndexTalkOn();
  Outcome o = attempt([] { Pack(); });
  IndexTalkOff();
  ASSERT_EQ(o.code, -1) << o.out;
  EXPECT_EQ(o.out.substr(0, 21), "\rGenerating keys...\r\n");
  // Left: c(1) b(2) a(3); the table stands on the first entry in key order.
  EXPECT_EQ(RecCount(), 3);
  EXPECT_EQ(RecNo(), 3);
  EXPECT_EQ(rec.name.get(), padded("a"));
  EXPECT_EQ(walk(), (std::vector<int32_t>{3, 2, 1}));
  const std::string written = read_file(host("t.idx"));
  EXPECT_EQ(written, fresh_build());
}

TEST_F(IndexTest, PackKeepsAnIndexBuiltAndOpenedAtOnceAsAFreshOne) {
  // Entries made here and kept current by Replace: Pack keeps those of the
  // records left, and the file is the one a fresh build writes.
  make_table({"c", "a", "c", "b", "a", "d"});
  ASSERT_EQ(attempt([] { BuildAndSetIndex(name_key, kIndex, 1); }).code, -1);
  ASSERT_EQ(attempt([] {
              GO(6);
              rec.name.set("0");
              Replace();
              GO(1);
              DeleteRec();
              GO(2);
              DeleteRec();
              Pack();
            }).code,
            -1);
  // Left: c(1) b(2) a(3) 0(4); the table stands on the first entry in key order.
  EXPECT_EQ(RecNo(), 4);
  EXPECT_EQ(walk(), (std::vector<int32_t>{4, 3, 2, 1}));
  const std::string written = read_file(host("t.idx"));
  EXPECT_EQ(written, fresh_build());
}


// After Pack the index file, the order and the build display are those of an
// index built afresh over the packed table, whether or not the open index
// still held the keys its table's records make.
TEST_F(IndexTest, PackedIndexEqualsAFreshOneEvenWhenItWasStale) {
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale" : "current");
    make_table({"c", "a", "c", "b", "a", "d", "b"});
    build_and_open();
    if (stale) {
      // Changed with the index closed, then opened again: its count still fits.
      ASSERT_EQ(attempt([] {
                  USE("", nullptr, 0);
                  USE("D:\\T.DBF alias t", &rec, sizeof rec);
                  GO(4);
                  rec.name.set("zz");
                  Replace();
                  Set_Index_To(name_key, kIndex, 1);
                }).code,
                -1);
    }
    ASSERT_EQ(attempt([] {
                GO(1);
                DeleteRec();
                GO(5);
                DeleteRec();
              }).code,
              -1);
    IndexTalkOn();
    Outcome packed = attempt([] { Pack(); });
    ASSERT_EQ(packed.code, -1) << packed.out;
    const std::vector<int32_t> order = walk();
    const std::string packed_file = read_file(host("t.idx"));
    Outcome fresh = attempt([] {
      USE("", nullptr, 0);
      USE("D:\\T.DBF alias t", &rec, sizeof rec);
      Index_On(name_key, "D:\\FRESH.IDX");
    });
    IndexTalkOff();
    ASSERT_EQ(fresh.code, -1) << fresh.out;
    EXPECT_EQ(packed.out, fresh.out);
    EXPECT_EQ(packed_file, read_file(host("fresh.idx")));
    // Left: a(1) c(2) b(3) d(4) b(5), or zz(3) for b(3) when stale.
    const std::vector<int32_t> expected =
        stale ? std::vector<int32_t>{1, 5, 2, 4, 3} : std::vector<int32_t>{1, 3, 5, 2, 4};
    EXPECT_EQ(order, expected);
    ASSERT_EQ(attempt([] { CloseDatabases(); }).code, -1);
  }
}

TEST_F(IndexTest, ZapRebuildsTheIndexEmpty) {
  make_table({"b", "a"});
  build_and_open();
  ASSERT_EQ(attempt([] { ZAP(); }).code, -1);
  EXPECT_EQ(read_file(host("t.idx")),
            index_block0(0, 0, 8, 0) + index_node(1, {0, 0, 0, 0}, std::string(8, '\0')));
  EXPECT_TRUE(dEOF());
  EXPECT_EQ(walk(), std::vector<int32_t>{});
}

TEST_F(IndexTest, AppendAndReplaceKeepAnOpenIndexCurrent) {
  make_table({"m", "c"});
  build_and_open();
  ASSERT_EQ(attempt([&] {
              append_names({"a", "x"});
              GO(1);
              rec.name.set("b");
              Replace();
            }).code,
            -1);
  EXPECT_EQ(walk(), (std::vector<int32_t>{3, 1, 2, 4}));
  // Closing writes the changed index back; it opens again against the table.
  ASSERT_EQ(attempt([] {
              USE("", nullptr, 0);
              USE("D:\\T.DBF alias t", &rec, sizeof rec);
              Set_Index_To(name_key, kIndex, 1);
            }).code,
            -1);
  EXPECT_EQ(walk(), (std::vector<int32_t>{3, 1, 2, 4}));
}

TEST_F(IndexTest, EditsDuringAKeyOrderWalkKeepTheIndexCurrent) {
  // Replaces that keep or change the key of the entry the walk stands on,
  // and appends in and out of key order, walking an index in slot 2 with
  // another in slot 3 that the walk does not move.
  std::mt19937 random(1994);
  const char letters[] = "abc";
  auto random_name = [&] {
    std::string n;
    for (int k = 0; k < 3; ++k) n += letters[random() % 3];
    return n;
  };
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back(random_name());
  make_table(names);
  ASSERT_EQ(attempt([] {
              Index_On(name_key, kIndex);
              Set_Index_To(name_key, kIndex, 2);
              Index_On(name_num_key, "D:\\T2.IDX");
              Set_Index_To(name_num_key, "D:\\T2.IDX", 3);
            }).code,
            -1);
  Outcome edits = attempt([&] {
    GoTop();
    for (int step = 0; step < 600 && !dEOF(); ++step) {
      const unsigned roll = random() % 8;
      if (roll < 3) {
        rec.name.set(roll == 0 ? random_name() : names[size_t(RecNo() - 1)]);
        names[size_t(RecNo() - 1)] = rec.name.get();
        Replace();
      } else if (roll == 3) {
        const std::string name = random() % 2 == 0 ? std::string("ccc") : random_name();
        ClearRecord();
        rec.name.set(name);
        Append();
        names.push_back(name);
      }
      SKIP(1);
    }
  });
  ASSERT_EQ(edits.code, -1) << edits.out;
  std::vector<int32_t> model(names.size());
  for (size_t i = 0; i < model.size(); ++i) model[i] = int32_t(i + 1);
  std::stable_sort(model.begin(), model.end(), [&](int32_t a, int32_t b) {
    return names[size_t(a - 1)] < names[size_t(b - 1)];
  });
  EXPECT_EQ(walk(), model);
  // The indexes written at the close are those a build over the table makes.
  ASSERT_EQ(attempt([] {
              USE("", nullptr, 0);
              USE("D:\\T.DBF alias t", &rec, sizeof rec);
              Index_On(name_key, "D:\\FRESH.IDX");
              Index_On(name_num_key, "D:\\FRESH2.IDX");
            }).code,
            -1);
  EXPECT_EQ(read_file(host("t.idx")), read_file(host("fresh.idx")));
  EXPECT_EQ(read_file(host("t2.idx")), read_file(host("fresh2.idx")));
}

struct IndexFailure {
  const char* label;
  std::function<void()> op;
  int code;
  std::string text;
  std::string detail;
};

TEST_F(IndexTest, FailuresAndTheirTexts) {
  make_table({"b", "a", "c"});
  ASSERT_EQ(attempt([] { Index_On(name_key, kIndex); }).code, -1);
  const std::string good = read_file(host("t.idx"));
  std::string bad_signature = good;
  bad_signature[1] = 't';
  write_file(host("badsig.idx"), bad_signature);
  std::string wrong_count = good;
  put32(wrong_count, 13, 4);
  write_file(host("count.idx"), wrong_count);
  std::string cycle = good;  // node 2's lesser child points back at node 1
  put32(cycle, 29 * 2 + 12, 1);
  write_file(host("cycle.idx"), cycle);
  std::string out_of_range = good;
  put32(out_of_range, 29 * 1 + 8, 9);
  write_file(host("range.idx"), out_of_range);
  write_file(host("short.idx"), good.substr(0, 40));
  std::string node_size = good;
  node_size[10] = char(235);
  write_file(host("size.idx"), node_size);
  const std::string args = ",1)]";
  const IndexFailure cases[] = {
      {"order 0", [] { Set_Index_To(name_key, kIndex, 0); }, 220, "Invalid parameter",
       "Index Order parameter out of range [Set_Index_To(<>,D:\\T.IDX,0)]"},
      {"order 17", [] { Set_Index_To(name_key, "d:\\t.idx", 17); }, 220, "Invalid parameter",
       "Index Order parameter out of range [Set_Index_To(<>,D:\\T.IDX,17)]"},
      {"nil key maker", [] { Set_Index_To(nullptr, kIndex, 1); }, 220, "Invalid parameter",
       "Attempt to open index with NIL KeyMaker. [SET_INDEX_TO(<>,D:\\T.IDX,1)]"},
      {"no table",
       [] {
         Select(9);
         Set_Index_To(name_key, kIndex, 1);
       },
       215, "No database in use",
       "Attempt to open D:\\T.IDX index file with no DBF file open. [SET_INDEX_TO(<>,D:\\T.IDX" +
           args},
      {"missing file", [] { Set_Index_To(name_key, "D:\\NONE.IDX", 1); }, 2, "File not found",
       "Unable to open index: D:\\NONE.IDX"},
      {"signature", [] { Set_Index_To(name_key, "D:\\BADSIG.IDX", 1); }, 223,
       "Index version mismatch", "Index file version mismatch: D:\\BADSIG.IDX"},
      {"record count", [] { Set_Index_To(name_key, "D:\\COUNT.IDX", 1); }, 222,
       "Corrupted index file",
       "Index file corrupted. \r\nRecord count mismatch between D:\\COUNT.IDX and D:\\T.DBF"},
      {"node size", [] { Set_Index_To(name_key, "D:\\SIZE.IDX", 1); }, 222, "Corrupted index file",
       "Index file corrupted. D:\\SIZE.IDX (Invalid node size)."},
      {"key length",
       [] {
         GO(2);
         Set_Index_To(short_key, kIndex, 1);
       },
       216, "Invalid size",
       "Incorrect key length returned by user defined key maker.\r\nExpected Length=   8\r\nKey= "
       "[a  ] "
       "D:\\T.IDX [Set_Index_To]"},
      {"cycle in the tree", [] { Set_Index_To(name_key, "D:\\CYCLE.IDX", 1); }, 222,
       "Corrupted index file", "Index file corrupted. D:\\CYCLE.IDX"},
      {"child out of range", [] { Set_Index_To(name_key, "D:\\RANGE.IDX", 1); }, 222,
       "Corrupted index file", "Index file corrupted. D:\\RANGE.IDX"},
      {"file cut short", [] { Set_Index_To(name_key, "D:\\SHORT.IDX", 1); }, 222,
       "Corrupted index file", "Index file corrupted. D:\\SHORT.IDX"},
      {"FIND without index", [] { FIND("b"); }, 221, "Index file not open",
       "Index not open. while searching for \"b\" in D:\\T.DBF [FIND]"},
      {"FIND without table",
       [] {
         Select(9);
         FIND("b");
       },
       215, "No database in use", "[FIND]"},
      {"Index_On without name", [] { Index_On(name_key, "  "); }, 220, "Invalid parameter",
       "Index filename not specified. [Index_On/MakeIndex]"},
      {"Index_On without table",
       [] {
         Select(9);
         Index_On(name_key, kIndex);
       },
       215, "No database in use",
       "Database not open attempting to index to D:\\T.IDX. [Index_On/MakeIndex]"},
      {"Index_On over an open index",
       [] {
         Set_Index_To(name_key, kIndex, 1);
         Index_On(name_key, kIndex);
       },
       214, "File already in use", "D:\\T.IDX  [MakeIndex/INDEX_ON]"},
      {"Index_On cannot create",
       [] {
         dos_fail_next_open(5);
         Index_On(name_key, kIndex);
       },
       5, "File access denied", "Error creating index file: D:\\T.IDX"},
      {"Index_On block 0",
       [] {
         dos_short_write(1, 3);
         Index_On(name_key, kIndex);
       },
       101, table_error_text(101), "Error writing index file: D:\\T.IDX"},
      {"Index_On nodes",
       [] {
         dos_short_write(2, 3);
         Index_On(name_key, kIndex);
       },
       101, table_error_text(101), "Error writing index file: . [Index_On]"},
  };
  for (const IndexFailure& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(attempt([] {
                Select(1);
                USE("D:\\T.DBF alias t", &rec, sizeof rec);
              }).code,
              -1);
    Outcome o = attempt(c.op);
    dos_reset_faults();
    std::string number = std::to_string(c.code);
    number.insert(0, 3 - std::min<size_t>(3, number.size()), ' ');
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, error_report(number, c.text, c.detail));
  }
  // None of the failures touched the good index.
  EXPECT_EQ(read_file(host("badsig.idx")), bad_signature);
}

}  // namespace
}  // namespace weft::test
