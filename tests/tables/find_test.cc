// FIND against a model of the index: the first entry in key order whose key
// begins with the text, for runs of searches of one length long enough for
// the layer to answer them from its table of prefixes, and after Append and
// Replace change the entries under it.
#include <algorithm>
#include <random>

#include "support/tables_support.h"

namespace weft::test {
namespace {

std::string padded(const std::string& s) {
  std::string p = s;
  p.resize(8, ' ');
  return p;
}

class FindTest : public TablesTest {
 protected:
  // The record FIND of `text` should make current, 0 for none.
  int32_t first_with_prefix(const std::string& text) const {
    int32_t best = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string key = padded(names[i]);
      if (key.compare(0, text.size(), text, 0, std::min<size_t>(text.size(), 8)) != 0) continue;
      if (best == 0 || key < padded(names[size_t(best - 1)])) best = int32_t(i + 1);
    }
    return best;
  }
  // FINDs every text, `rounds` times over, each against the model.
  void expect_finds(const std::vector<std::string>& texts, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_EQ(attempt([&] { FIND(text); }).code, -1);
        const int32_t want = first_with_prefix(text);
        ASSERT_EQ(Found(), want != 0);
        ASSERT_EQ(RecNo(), want != 0 ? want : int32_t(names.size()) + 1);
      }
    }
  }

  std::vector<std::string> names;
};

TEST_F(FindTest, FindsAgreeWithTheModelAsTheEntriesChange) {
  std::mt19937 random(2027);
  const char letters[] = "abcde";
  for (int i = 0; i < 2000; ++i) {
    std::string n;
    for (int k = 0, length = 2 + int(random() % 7); k < length; ++k) n += letters[random() % 5];
    names.push_back(n);
  }
  ASSERT_EQ(attempt([&] {
              create_test_table();
              use_test_table();
              for (const std::string& n : names) {
                ClearRecord();
                rec.name.set(n);
                Append();
              }
              Index_On(name_key, "D:\\T.IDX");
              Set_Index_To(name_key, "D:\\T.IDX", 1);
            }).code,
            -1);
  // Every two-letter prefix, some that no key has, and texts longer than
  // the key.
  std::vector<std::string> twos = {"af", "f ", "  "};
  for (char a : std::string(letters)) {
    for (char b : std::string(letters)) twos.push_back({a, b});
  }
  const std::vector<std::string> others = {"abc",  "eee",      "ab ",      "a",
                                           "dddd", "abcdeabc", "abcdeabcd"};
  expect_finds(twos, 4);
  expect_finds(others, 2);
  expect_finds(twos, 1);
  // An appended record with a prefix of its own and one ahead of the others
  // with its prefix; a replaced record that moves to the end.
  for (const std::string& n : {std::string("abzz"), std::string("aa")}) {
    names.push_back(n);
    ASSERT_EQ(attempt([&] {
                ClearRecord();
                rec.name.set(n);
                Append();
              }).code,
              -1);
    twos.push_back(n.substr(0, 2));
    expect_finds(twos, 3);
  }
  names[4] = "eeeeeeee";
  ASSERT_EQ(attempt([&] {
              GO(5);
              rec.name.set(names[4]);
              Replace();
            }).code,
            -1);
  expect_finds(twos, 3);
  expect_finds(others, 2);
}

}  // namespace
}  // namespace weft::test
