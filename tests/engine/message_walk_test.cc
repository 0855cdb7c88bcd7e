// The walk in output order: the same messages, bytes and levels as weft's
// own output and thread table, and each message's fields and parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/message_walk.h"
#include "engine/phases.h"
#include "support/in_process_run.h"

namespace weft::test {
namespace {

struct Walked {
  WalkedMessage fields;
  std::vector<int32_t> ancestors;
  std::string bytes, subject_line, body;
};

// Threads `input` in process and walks it.
std::vector<Walked> walk(InProcessRun& run, WalkBytes bytes) {
  std::vector<Walked> out;
  EXPECT_EQ(run.phase([&] {
              run_phases(kThreadingPhases, false);
              walk_messages(bytes, [&](const WalkedMessage& m) {
                Walked w{m, {m.ancestors.begin(), m.ancestors.end()}, std::string(m.bytes),
                         std::string(m.subject_line), std::string(m.body)};
                w.fields.ancestors = {};
                w.fields.bytes = w.fields.subject_line = w.fields.body = {};
                out.push_back(std::move(w));
              });
            }),
            0);
  return out;
}

// The number and level of each message line of a thread table list.
std::vector<std::pair<int32_t, int32_t>> table_lines(const std::string& tbl) {
  std::vector<std::pair<int32_t, int32_t>> out;
  size_t at = 0;
  while (at < tbl.size()) {
    size_t end = tbl.find("\r\n", at);
    const std::string line = tbl.substr(at, end - at);
    at = end + 2;
    // current, parent and the two names at their widths, then the level.
    constexpr size_t kLevelAt = 8 + 1 + 8 + 1 + 24 + 1 + 24 + 1;
    if (line.size() > kLevelAt && line.find(':', kLevelAt) != std::string::npos &&
        line.back() == '*') {
      out.push_back({std::stoi(line.substr(0, 8)), std::stoi(line.substr(kLevelAt))});
    }
  }
  return out;
}

// Over a generated capture of several stretches, the walk gives the
// messages of weft's output, byte for byte and in its order, with the levels
// of its thread table, and counts the groups of its summary list.
TEST(MessageWalk, GivesWeftsOutputOrderBytesAndLevels) {
  ScratchDir weft_dir;
  // A little over 30,000 messages, more than one stretch of bytes.
  make_capture("--sections=5 --recaptures=30 --body-lines=1-12 --pass-every=5000 30000",
               weft_dir.file("big.mes"), "7");
  const std::string input = read_file(weft_dir.file("big.mes"));
  ASSERT_GT(input.size(), size_t(5) << 20);
  ASSERT_EQ(run_weft_on_d(weft_dir, {"big", "lists", "quiet"}).exit_code, 0);
  const std::string output = read_file(weft_dir.file("big.001"));
  const std::string tbl = read_file(weft_dir.file("big.tbl"));
  const std::string sum = read_file(weft_dir.file("big.sum"));

  InProcessRun run(input);
  const std::vector<Walked> walked = walk(run, WalkBytes::kYes);
  std::string copied;
  for (const Walked& w : walked) copied += w.bytes;
  // The output opens with its own nine-line header.
  size_t header_end = 0;
  for (int i = 0; i < 9; ++i) header_end = output.find("\r\n", header_end) + 2;
  EXPECT_TRUE(copied == output.substr(header_end)) << "the walk's bytes differ from the output";

  const auto lines = table_lines(tbl);
  ASSERT_EQ(lines.size(), walked.size());
  int32_t groups = 0;
  for (size_t i = 0; i < walked.size(); ++i) {
    const WalkedMessage& m = walked[i].fields;
    ASSERT_EQ(m.number, lines[i].first) << i;
    ASSERT_EQ(m.level, lines[i].second) << i;
    ASSERT_EQ(m.index, int32_t(i + 1));
    ASSERT_EQ(walked[i].ancestors.size(), size_t(m.level - 1)) << i;
    if (m.level > 1) {
      ASSERT_EQ(walked[i].ancestors.back(), m.parent) << i;
    }
    if (i > 0) {
      ASSERT_LE(m.group - walked[i - 1].fields.group, 1);
    }
    groups = m.group;
  }
  size_t sum_groups = 0;
  for (size_t at = sum.find("\r\n   "); at != std::string::npos; at = sum.find("\r\n   ", at + 1)) {
    ++sum_groups;
  }
  EXPECT_EQ(size_t(groups), sum_groups);

  // Without the bytes, the same messages in the same order.
  InProcessRun again(input);
  const std::vector<Walked> plain = walk(again, WalkBytes::kNo);
  ASSERT_EQ(plain.size(), walked.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(plain[i].fields.number, walked[i].fields.number);
    ASSERT_TRUE(plain[i].bytes.empty());
  }
}

// One message's fields and parts, a reply two levels down; and a message
// larger than a whole stretch comes whole.
TEST(MessageWalk, GivesFieldsSubjectLineBodyAndChain) {
  const std::string huge(size_t(5) << 20, 'h');
  const std::string input =
      message_text({.head = "1001 S4/Utilities", .subject = "Backup question",
                    .body = "First.\r\n\r\nSecond paragraph."}) +
      message_text({.head = "1002 S4/Utilities",
                    .subject = "#1001-Backup question",
                    .body = "Re."}) +
      message_text({.head = "1003 S4/Utilities",
                    .subject = "#1002-Backup question, a subject longer than its field",
                    .body = huge,
                    .date = "    02-Jan-93  07:08:09",
                    .from = "Cara Testperson 70000,103",
                    .to = "All"});
  InProcessRun run(input);
  const std::vector<Walked> walked = walk(run, WalkBytes::kYes);
  ASSERT_EQ(walked.size(), 3u);
  EXPECT_EQ(walked[0].body, "First.\r\n\r\nSecond paragraph.");
  EXPECT_EQ(walked[0].subject_line, "Sb: Backup question");
  const Walked& w = walked[2];
  const WalkedMessage& m = w.fields;
  EXPECT_EQ(m.number, 1003);
  EXPECT_EQ(m.parent, 1002);
  EXPECT_EQ(m.level, 3);
  EXPECT_EQ(m.group, 1);
  EXPECT_EQ(m.thread, 1);
  EXPECT_EQ(m.section_number, "04");
  EXPECT_EQ(m.section_name, "Utilities");
  EXPECT_EQ(m.date, "01/02/93");
  EXPECT_EQ(m.time, "07:08:09");
  EXPECT_EQ(m.from_name, "Cara Testperson");
  EXPECT_EQ(m.from_id, "70000,103");
  EXPECT_EQ(m.to_name, "All");
  EXPECT_EQ(m.to_id, "");
  EXPECT_EQ(m.subject, "Backup question, a subje");
  EXPECT_EQ(m.group_subject, "Backup question");
  EXPECT_EQ(w.ancestors, (std::vector<int32_t>{1001, 1002}));
  EXPECT_EQ(w.subject_line, "Sb: #1002-Backup question, a subject longer than its field");
  EXPECT_TRUE(w.body == huge);
  EXPECT_TRUE(w.bytes == input.substr(input.size() - w.bytes.size()));
}

}  // namespace
}  // namespace weft::test
