// The work files of a large run, read back: every table through an
// independent reader, compared with the messages of the capture and with one
// another, and every index walked node by node; again after a rerun that
// reuses the files, and after a pack that removes the table's last records.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/work_files_reader.h"

namespace weft::test {
namespace {

// What the header parser makes of one message of a generated capture, as the
// message table holds it, and whether the table keeps it.
struct Parsed {
  std::map<std::string, std::string> fields;
  bool kept = true;
};

std::string right8(const std::string& s) {
  const std::string t = s.substr(0, 8);
  return std::string(8 - t.size(), ' ') + t;
}
std::string at_width(const std::string& s, size_t width) { return pad(s.substr(0, width), width); }
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A name up to the first digit (trailing blanks dropped) and the run of
// digits and commas after it.
void name_and_id(const std::string& line, std::string& name, std::string& id) {
  size_t digit = line.find_first_of("0123456789");
  if (digit == std::string::npos) digit = line.size();
  name = at_width(trimmed(line.substr(0, digit)), 24);
  const size_t end = line.find_first_not_of("0123456789,", digit);
  id = at_width(line.substr(digit, end == std::string::npos ? end : end - digit), 11);
}

// The messages of a capture whose headers are in the generator's regular
// form (five lines, CR LF), in file order.
std::vector<Parsed> parse_capture(const std::string& bytes) {
  std::vector<size_t> starts;
  if (bytes.compare(0, 3, "#: ") == 0) starts.push_back(0);
  for (size_t at = bytes.find("\n#: "); at != std::string::npos; at = bytes.find("\n#: ", at + 1)) {
    starts.push_back(at + 1);
  }
  size_t end_of_data = bytes.size();
  std::vector<Parsed> out;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t start = starts[i];
    const size_t next = i + 1 < starts.size() ? starts[i + 1] : end_of_data;
    std::vector<std::string> lines;
    size_t at = start;
    while (lines.size() < 5) {
      const size_t eol = bytes.find("\r\n", at);
      lines.push_back(bytes.substr(at, eol - at));
      at = eol + 2;
    }
    Parsed p;
    auto& f = p.fields;
    f["FILE_PTR"] = std::to_string(start);
    f["MSG_SIZE"] = std::to_string(next - start);
    const std::string& l1 = lines[0];
    const size_t blank = l1.find(' ', 3);
    f["CURRENT"] = right8(l1.substr(3, blank - 3));
    const size_t slash = l1.find('/');
    std::string sec = l1.substr(blank + 2, slash - blank - 2);
    f["SEC_NUM"] = sec.size() == 1 ? "0" + sec : sec.substr(0, 2);
    f["SECTION"] = at_width(l1.substr(slash + 1), 24);
    const std::string& l2 = lines[1];
    static const std::string kMonths = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    std::string abbreviation = l2.substr(7, 3);
    for (char& c : abbreviation) c = char(std::toupper(uint8_t(c)));
    const size_t month = kMonths.find(abbreviation) / 3 + 1;
    f["DATE"] = "19" + l2.substr(11, 2) + "-" + (month < 10 ? "0" : "") + std::to_string(month) +
                "-" + l2.substr(4, 2);
    f["TIME"] = l2.substr(15, 8);
    std::string sb = lines[2].substr(0, 80);
    f["PARENT"] = std::string(8, ' ');
    const size_t hyphen = sb.find('-');
    int value = 0;
    if (sb.size() > 4 && sb[4] == '#' && hyphen != std::string::npos && hyphen > 4) {
      const std::string number = sb.substr(5, hyphen - 5);
      value = std::atoi(number.c_str());
      if (value > 1000) f["PARENT"] = right8(number);
    }
    std::string rest = value > 1000 ? sb.substr(hyphen + 1, 40) : sb.substr(4, 40);
    if (!rest.empty() && rest[0] == '#') rest = rest.substr(1);
    f["SUBJECT"] = at_width(rest.substr(0, 30), 24);
    name_and_id(lines[3].substr(4), f["FROM_NAME"], f["FROM_ID"]);
    name_and_id(lines[4].substr(4), f["TO_NAME"], f["TO_ID"]);
    f["VISITED"] = "T";
    p.kept = f["SUBJECT"].compare(0, 5, "Pass ") != 0;
    out.push_back(p);
  }
  // Of the copies of one message (equal section, parent and number) only the
  // last in the file is kept.
  std::map<std::string, size_t> last;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!out[i].kept) continue;
    const std::string key =
        out[i].fields["SEC_NUM"] + out[i].fields["PARENT"] + out[i].fields["CURRENT"];
    auto [it, fresh] = last.emplace(key, i);
    if (!fresh) {
      out[it->second].kept = false;
      it->second = i;
    }
  }
  std::vector<Parsed> kept;
  for (const Parsed& p : out) {
    if (p.kept) kept.push_back(p);
  }
  return kept;
}

// Reads back everything the run in `d` left under base name `base` and
// checks it against the capture it threaded.
void check_work_files(const ScratchDir& d, const std::string& base) {
  const std::vector<Parsed> messages = parse_capture(read_file(d.file(base + ".mes")));
  const DbfTable msg = read_with_dbfread(d.file(base + ".msg"));
  const DbfTable tor = read_with_dbfread(d.file(base + ".tor"));
  const DbfTable tst = read_with_dbfread(d.file(base + ".tst"));
  const DbfTable sub = read_with_dbfread(d.file(base + ".sub"));
  for (const DbfTable* t : {&msg, &tor, &tst, &sub}) {
    ASSERT_EQ(t->error, "");
    EXPECT_EQ(t->deleted, 0);
  }

  // The message table: the capture's messages, in file order, field by field.
  ASSERT_EQ(msg.records.size(), messages.size());
  for (size_t r = 0; r < messages.size(); ++r) {
    for (const auto& [name, value] : messages[r].fields) {
      ASSERT_EQ(msg.at(r, name), value) << "msgtable record " << r + 1 << " field " << name;
    }
  }
  check_table_file(d.file(base + ".msg"), msg.records.size());
  const std::vector<std::string> msg_keys = keys_of(msg, {"SEC_NUM", "PARENT", "CURRENT"});
  check_index(d.file(base + ".min"), msg_keys);

  // The thread order: every message once; each thread's records consecutive,
  // numbered from 1, its first at level 1 and each reply one level below the
  // nearest message before it at the level above, which it answers.
  ASSERT_EQ(tor.records.size(), msg.records.size());
  std::vector<int> placed(msg.records.size() + 1, 0);
  for (size_t r = 0; r < tor.records.size(); ++r) {
    const int m = std::atoi(tor.at(r, "MSG_REC").c_str());
    ASSERT_TRUE(m >= 1 && m <= int(msg.records.size())) << "thdorder record " << r + 1;
    ASSERT_EQ(++placed[size_t(m)], 1) << "message record " << m << " placed twice";
  }
  size_t r = 0;
  for (size_t t = 0; t < tst.records.size(); ++t) {
    SCOPED_TRACE("thread " + std::to_string(t + 1));
    ASSERT_EQ(tst.at(t, "THD_REC"), std::to_string(r + 1));
    const int size = std::atoi(tst.at(t, "THD_SIZE").c_str());
    ASSERT_GE(size, 1);
    ASSERT_LE(r + size_t(size), tor.records.size());
    const size_t first = size_t(std::atoi(tor.at(r, "MSG_REC").c_str()) - 1);
    for (const char* f : {"CURRENT", "SEC_NUM", "SUBJECT"})
      ASSERT_EQ(tst.at(t, f), msg.at(first, f));
    std::vector<std::string> above;  // the current of the latest message at each level
    for (int i = 0; i < size; ++i, ++r) {
      ASSERT_EQ(tor.at(r, "THD_NUM"), std::to_string(t + 1));
      ASSERT_EQ(tor.at(r, "MSG_NUM"), std::to_string(i + 1));
      const size_t level = size_t(std::atoi(tor.at(r, "LEVEL").c_str()));
      const size_t m = size_t(std::atoi(tor.at(r, "MSG_REC").c_str()) - 1);
      ASSERT_EQ(level == 1, i == 0) << "thdorder record " << r + 1;
      ASSERT_LE(level, above.size() + 1) << "thdorder record " << r + 1;
      if (level > 1) {
        ASSERT_EQ(msg.at(m, "PARENT"), above[level - 2]) << "thdorder record " << r + 1;
      }
      ASSERT_EQ(msg.at(m, "SEC_NUM"), msg.at(first, "SEC_NUM"));
      above.resize(level - 1);
      above.push_back(msg.at(m, "CURRENT"));
    }
  }
  ASSERT_EQ(r, tor.records.size());
  check_table_file(d.file(base + ".tor"), tor.records.size());
  check_table_file(d.file(base + ".tst"), tst.records.size());
  const std::vector<std::string> tst_keys = keys_of(tst, {"SEC_NUM", "SUBJECT", "CURRENT"});
  check_index(d.file(base + ".tin"), tst_keys);

  // The subject start table: the runs of equal subjects along the thread
  // index, each with its first thread and the sum of their sizes.
  std::vector<std::vector<std::string>> groups;
  std::string subject;
  for (int32_t t : index_order(tst_keys)) {
    const size_t i = size_t(t - 1);
    if (groups.empty() || tst.at(i, "SUBJECT") != subject) {
      subject = tst.at(i, "SUBJECT");
      groups.push_back(
          {std::to_string(t), tst.at(i, "CURRENT"), tst.at(i, "SEC_NUM"), subject, "0"});
    }
    groups.back()[4] = std::to_string(std::atoi(groups.back()[4].c_str()) +
                                      std::atoi(tst.at(i, "THD_SIZE").c_str()));
  }
  ASSERT_EQ(sub.records.size(), groups.size());
  for (size_t g = 0; g < groups.size(); ++g)
    ASSERT_EQ(sub.records[g], groups[g]) << "group " << g + 1;
  check_table_file(d.file(base + ".sub"), sub.records.size());
  check_index(d.file(base + ".sin"), keys_of(sub, {"SEC_NUM", "CURRENT"}));
}

// 60,000 messages fill many write batches of every table and many chunks of
// every index; the rerun over a smaller capture reuses the seven files.
TEST(WorkFilesReadBack, ALargeRunAndARerunLeaveTablesAndIndexesWhole) {
  REQUIRE_DBFREAD();
  ScratchDir d;
  make_capture("60000", d.file("big.mes"));
  RunResult r = run_weft_on_d(d, {"big", "quiet", "lists"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  {
    SCOPED_TRACE("first run");
    check_work_files(d, "big");
  }
  make_capture("--recaptures=150 --sections=3 21000", d.file("big.mes"));
  r = run_weft_on_d(d, {"big", "quiet", "lists"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("output files   : .msg, .tor, .tst, .sub\r\n"), std::string::npos) << r.out;
  {
    SCOPED_TRACE("rerun");
    check_work_files(d, "big");
  }
}

// A message captured three times as the last three messages: the pack
// removes the table's last two records, and the file ends after the kept
// records with its end marker.
TEST(WorkFilesReadBack, APackOfTheTableEndLeavesOnlyTheKeptRecords) {
  REQUIRE_DBFREAD();
  ScratchDir d;
  std::string capture;
  for (const char* n : {"5001", "5002", "5003"}) {
    capture += message_text(
        {.head = std::string(n) + " S1/General", .subject = "Topic " + std::string(n)});
  }
  const std::string last = message_text({.head = "5004 S1/General", .subject = "Again"});
  capture += last + last + last;
  write_file(d.file("pack.mes"), capture);
  const RunResult r = run_weft_on_d(d, {"pack"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ASSERT_NE(r.out.find("removing 2 duplicates"), std::string::npos) << r.out;
  check_work_files(d, "pack");
  EXPECT_EQ(read_file(d.file("pack.msg")).size(), 481u + 4 * 167 + 1);
}

}  // namespace
}  // namespace weft::test
