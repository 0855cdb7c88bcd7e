// The header parser: fields read positionally, message starts and extents,
// and the two date conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "intake/input_scanner.h"
#include "intake/message_header.h"
#include "platform/dos_file.h"
#include "support/in_process_run.h"
#include "worktables/work_tables.h"

namespace weft::test {
namespace {

// Parses the whole input message by message; keeps the buffer of every
// parse that found a message (a found message is at least "#: " long).
std::vector<MsgRecord> parse_all(const std::string& input) {
  InProcessRun run(input);
  EXPECT_EQ(run.setup_code(), 0);
  std::vector<MsgRecord> out;
  int code = run.phase([&] {
    // The body runs at least once, so even an empty input goes through parse_message(). A parse
    // that finds no message leaves msg_size at 0, and the test below drops it.
    do {
      parse_message();
      // msgtable is one shared record that the next parse overwrites, so each found message is
      // copied out here.
      if (msgtable.msg_size.get() > 0) out.push_back(msgtable);
    } while (!scanner::at_end(*the_scanner));
  });
  // A fatal assertion needs a function returning void, so a failed phase is only noted here; the
  // callers stop on the number of records they get back.
  EXPECT_EQ(code, 0);
  return out;
}

// Both numbers have six digits, so in the eight-character fields they show the two leading blanks
// of right justification. The parent number is far above 1000, the highest number that is still
// read as part of the subject.
const std::string kSample =
    "#: 412345 S4/Utilities\r\n"
    "    12-Mar-92  21:05:33\r\n"
    "Sb: #412300-Backup question\r\n"
    "Fm: Carl Jensen 71234,567\r\n"
    "To: Dora Miles 70321,123\r\n"
    "\r\n"
    "How do I restore a single file?\r\n";

// Each item comes from its place in the header, not from its tag. Three are rewritten on the way:
// section "4" is padded to "04", "12-Mar-92" becomes "03/12/92", and the subject line is split
// into a parent number and the text after its first hyphen.
TEST(HeaderParser, SampleMessageFieldByField) {
  std::vector<MsgRecord> m = parse_all(kSample);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].file_ptr.get(), 0);
  EXPECT_EQ(m[0].msg_size.get(), static_cast<int32_t>(kSample.size()));
  EXPECT_EQ(m[0].current.get(), "  412345");
  EXPECT_EQ(m[0].sec_num.get(), "04");
  EXPECT_EQ(m[0].section.get(), "Utilities");
  EXPECT_EQ(m[0].date.get(), "03/12/92");
  EXPECT_EQ(m[0].time.get(), "21:05:33");
  EXPECT_EQ(m[0].parent.get(), "  412300");
  EXPECT_EQ(m[0].subject.get(), "Backup question");
  EXPECT_EQ(m[0].from_name.get(), "Carl Jensen");
  EXPECT_EQ(m[0].from_id.get(), "71234,567");
  EXPECT_EQ(m[0].to_name.get(), "Dora Miles");
  EXPECT_EQ(m[0].to_id.get(), "70321,123");
  // visited has no counterpart in the header, so a fresh parse must leave it at 0.
  EXPECT_EQ(m[0].visited, 0);
}

// The rule under test: a number is a parent only if its "#" is the fifth character of the line, a
// hyphen follows it, and the number is above 1000. Otherwise parent stays eight blanks and the
// subject is the text after "Sb: ", less one leading "#".
TEST(HeaderParser, SubjectLineGivesParentAndSubject) {
  struct Case {
    std::string line, parent, subject;
  };
  // The pair 1001 and 1000 marks the limit: "#1001-Re: Test" gives a parent, while "#1000-Test"
  // keeps its number as subject text. A nine-digit number keeps its first eight digits. In
  // "#2000-#3000-Nested" the first hyphen splits the line, and the rest loses its own "#", which
  // leaves "3000-Nested". Subjects are cut to 24 characters by the field.
  const std::vector<Case> cases = {
      {"Sb: #1001-Re: Test", "    1001", "Re: Test"},
      {"Sb: #1000-Test", "        ", "1000-Test"},
      {"Sb: Test-case", "        ", "Test-case"},
      {"Sb: About #5-items", "        ", "About #5-items"},
      {"Sb: Bug #1001-crash", "        ", "Bug #1001-crash"},  // "#" past the 5th character
      {"Sb: -#1001-x", "        ", "-#1001-x"},
      {"Sb: #1001 without hyphen", "        ", "1001 without hyphen"},
      {"Sb: #abc-Not a number", "        ", "abc-Not a number"},
      {"Sb: #123456789-Long number", "12345678", "Long number"},
      {"Sb: #2000-#3000-Nested", "    2000", "3000-Nested"},
      {"Sb: #2000-", "    2000", ""},
      {"Sb: ", "        ", ""},
      {"Sb:", "        ", ""},
      {"Sb: A subject of more than twenty-four", "        ", "A subject of more than t"},
      {"Sb: #5000-" + std::string(40, 'y') + "zzz", "    5000", std::string(24, 'y')},
  };
  // The lines around the subject stay the same in every case, so a wrong value points at the
  // subject line alone. The size is asserted before m[0] is touched, since an empty vector has no
  // element to read.
  for (const Case& c : cases) {
    std::string input = "#: 4001 S1/General\r\n    12-Mar-92  21:05:33\r\n" + c.line +
                        "\r\nFm: Ann 1\r\nTo: Ben 2\r\n\r\nBody\r\n";
    std::vector<MsgRecord> m = parse_all(input);
    ASSERT_EQ(m.size(), 1u) << c.line;
    EXPECT_EQ(m[0].parent.get(), c.parent) << c.line;
    EXPECT_EQ(m[0].subject.get(), c.subject) << c.line;
  }
}

TEST(HeaderParser, FirstLineItems) {
  struct Case {
    std::string first_line, current, sec_num, section;
  };
  // The section number is made two characters wide: "7" gives "07", "123" gives "12" and no digits
  // give "0 ". The last case shows the fixed steps: after "#: " no digits are found, two
  // characters ("no") are skipped as if they were " S", one more (the blank) as if it were "/",
  // and "number" is left as the section.
  const std::vector<Case> cases = {
      {"#: 1 S7/Seven", "       1", "07", "Seven"},
      {"#: 22 S123/Many digits", "      22", "12", "Many digits"},
      {"#: 333 S45/Forty-five", "     333", "45", "Forty-five"},
      {"#: 4444 S/No digits", "    4444", "0 ", "No digits"},
      {"#: 123456789 S1/Nine", "12345678", "01", "Nine"},
      {"#: 5 S2/A section name longer than 24", "       5", "02", "A section name longer th"},
      {"#: no number", "        ", "0 ", "number"},
  };
  for (const Case& c : cases) {
    std::string input =
        c.first_line + "\r\n    12-Mar-92  21:05:33\r\nSb: S\r\nFm: A 1\r\nTo: B 2\r\n";
    std::vector<MsgRecord> m = parse_all(input);
    ASSERT_EQ(m.size(), 1u) << c.first_line;
    EXPECT_EQ(m[0].current.get(), c.current) << c.first_line;
    EXPECT_EQ(m[0].sec_num.get(), c.sec_num) << c.first_line;
    EXPECT_EQ(m[0].section.get(), c.section) << c.first_line;
  }
}

TEST(HeaderParser, NamesAndIdentifiers) {
  struct Case {
    std::string fm, to, from_name, from_id, to_name, to_id;
  };
  // A sender name ends at the first digit and loses its trailing blanks, so "Ann   12345,678,9012"
  // gives "Ann". The identifier field holds eleven characters, which cuts the number to
  // "12345,678,9". "To: All" has no digits: the recipient's name ends with its line and the
  // identifier is empty. "Fm: 7" gives an empty name.
  const std::vector<Case> cases = {
      {"Fm: Ann Example 70000,101", "To: Ben 70000,102", "Ann Example", "70000,101", "Ben",
       "70000,102"},
      {"Fm: Ann   12345,678,9012", "To: All", "Ann", "12345,678,9", "All", ""},
      {"Fm: A name far longer than twenty-four 1", "To: B 2", "A name far longer than t", "1", "B",
       "2"},
      {"Fm: 7", "To: 8", "", "7", "", "8"},
  };
  for (const Case& c : cases) {
    std::string input = "#: 4001 S1/General\r\n    12-Mar-92  21:05:33\r\nSb: S\r\n" + c.fm +
                        "\r\n" + c.to + "\r\n";
    std::vector<MsgRecord> m = parse_all(input);
    ASSERT_EQ(m.size(), 1u) << c.fm;
    EXPECT_EQ(m[0].from_name.get(), c.from_name) << c.fm;
    EXPECT_EQ(m[0].from_id.get(), c.from_id) << c.fm;
    EXPECT_EQ(m[0].to_name.get(), c.to_name) << c.to;
    EXPECT_EQ(m[0].to_id.get(), c.to_id) << c.to;
  }
}

// A sender name without digits runs on across lines to the first digit; the
// recipient is then read after the line where that digit run ends.
TEST(HeaderParser, SenderNameWithoutDigitsRunsAcrossLines) {
  std::string input =
      "#: 4001 S1/General\r\n    12-Mar-92  21:05:33\r\nSb: S\r\nFm: Nobody\r\nTo: Ann 12,3\r\n"
      "To: Ben 45\r\n";
  std::vector<MsgRecord> m = parse_all(input);
  ASSERT_EQ(m.size(), 1u);
  // The line end inside the name is kept as read; the blank before "12,3" is trimmed. The 15
  // characters fit the field, so nothing is cut.
  EXPECT_EQ(m[0].from_name.get(), "Nobody\r\nTo: Ann");
  EXPECT_EQ(m[0].from_id.get(), "12,3");
  EXPECT_EQ(m[0].to_name.get(), "Ben");
  EXPECT_EQ(m[0].to_id.get(), "45");
}

// Message starts and extents: offsets and sizes of every message found.
TEST(HeaderParser, MessageStartsAndExtents) {
  // A message runs from its mark to the next mark at a line start, or to the end of the input.
  // Anything between two messages therefore counts towards the size of the first one.
  const std::string a = msg("1001", "1", "A");
  const std::string b = msg("1002", "1", "B");
  struct Case {
    std::string name, input;
    std::vector<std::pair<int32_t, int32_t>> extents;  // file_ptr, msg_size
    std::vector<std::string> numbers;
  };
  // The body holds a complete second message. Its mark opens a line, so the outer message must end
  // at that offset although its text was meant to go on.
  const std::string body_start = msg("1001", "1", "A", "First line\r\n" + msg("1002", "1", "B"));
  const int32_t inner = static_cast<int32_t>(body_start.find("#: 1002"));
  const int32_t na = static_cast<int32_t>(a.size());
  const int32_t nb = static_cast<int32_t>(b.size());
  // In the case of text before the first message, "Capture log" and two line ends take 11 + 4 = 15
  // bytes, hence file_ptr 15. The three false marks take 5 + 7 + 3 = 15 bytes and lengthen the
  // first message. For "##: " the message starts at the second mark, so the first one adds a byte
  // to the message before it.
  const std::vector<Case> cases = {
      {"two messages", a + b, {{0, na}, {na, nb}}, {"    1001", "    1002"}},
      {"text before the first", "Capture log\r\n\r\n" + a, {{15, na}}, {"    1001"}},
      {"body line opening with the start mark",
       body_start,
       {{0, inner}, {inner, static_cast<int32_t>(body_start.size()) - inner}},
       {"    1001", "    1002"}},
      {"two marks open a line", a + "#" + b, {{0, na + 1}, {na + 1, nb}}, {"    1001", "    1002"}},
      {"marks not followed by colon and blank",
       a + "#:x\r\n# : y\r\n#\r\n" + b,
       {{0, na + 15}, {na + 15, nb}},
       {"    1001", "    1002"}},
      {"last message without final line end",
       a + b.substr(0, b.size() - 2),
       {{0, na}, {na, nb - 2}},
       {"    1001", "    1002"}},
      {"start mark in mid-line", "x #: 1001 S1/G\r\n", {}, {}},
      {"empty input", "", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<MsgRecord> m = parse_all(c.input);
    // The loop indexes extents and numbers by the parsed messages, so the counts have to match
    // first.
    ASSERT_EQ(m.size(), c.extents.size()) << c.name;
    for (size_t i = 0; i < m.size(); ++i) {
      EXPECT_EQ(m[i].file_ptr.get(), c.extents[i].first) << c.name << " #" << i;
      EXPECT_EQ(m[i].msg_size.get(), c.extents[i].second) << c.name << " #" << i;
      EXPECT_EQ(m[i].current.get(), c.numbers[i]) << c.name << " #" << i;
    }
  }
}

// Line ends are runs of CR and LF: blank lines between header lines and
// LF-only line ends read the same fields.
TEST(HeaderParser, LineEndForms) {
  const std::vector<std::string> inputs = {
      msg("1001", "4", "#1000-Subj", "Body", "\n"),
      "#: 1001 S4/Section 4\r\n\r\n\r\n    12-Mar-92  21:05:33\n\nSb: #1000-Subj\r\r\n"
      "Fm: Ann Example 70000,101\n\r\nTo: Ben Sample 70000,102\r\n\r\nBody\r\n",
  };
  for (const std::string& input : inputs) {
    std::vector<MsgRecord> m = parse_all(input);
    ASSERT_EQ(m.size(), 1u) << input;
    EXPECT_EQ(m[0].current.get(), "    1001");
    EXPECT_EQ(m[0].sec_num.get(), "04");
    EXPECT_EQ(m[0].section.get(), "Section 4");
    EXPECT_EQ(m[0].date.get(), "03/12/92");
    EXPECT_EQ(m[0].time.get(), "21:05:33");
    // 1000 is not above the limit for parents, so the field stays blank and the number remains in
    // the subject.
    EXPECT_EQ(m[0].parent.get(), "        ");
    EXPECT_EQ(m[0].subject.get(), "1000-Subj");
    EXPECT_EQ(m[0].from_name.get(), "Ann Example");
    EXPECT_EQ(m[0].to_id.get(), "70000,102");
    // No further mark follows, so the only message takes up the whole input, including the extra
    // line ends.
    EXPECT_EQ(m[0].msg_size.get(), static_cast<int32_t>(input.size()));
  }
}

// Every cut of a capture, however it ends inside a header, parses without
// failing or hanging: messages keep ascending offsets and stay in the file.
TEST(HeaderParser, EveryTruncationOfACaptureParses) {
  const std::string capture = kSample + msg("412346", "4", "#412345-Re: Backup question");
  for (size_t len = 0; len <= capture.size(); ++len) {
    std::string input = capture.substr(0, len);
    std::vector<MsgRecord> m = parse_all(input);
    // A message counts as soon as its three-byte mark is complete. With kSample of n bytes,
    // lengths 0 to 2 give no message, 3 to n + 2 give one, and n + 3 onwards give two.
    size_t expected = (len >= 3 ? 1 : 0) + (len >= kSample.size() + 3 ? 1 : 0);
    ASSERT_EQ(m.size(), expected) << "length " << len;
    for (size_t i = 0; i < m.size(); ++i) {
      EXPECT_LT(m[i].file_ptr.get(), static_cast<int32_t>(len));
      // Only a lower bound is checked, because the fixed steps of a cut header can carry the size
      // past the end of the input.
      EXPECT_GE(m[i].msg_size.get(), 3);
    }
    if (m.size() == 2) {
      EXPECT_EQ(m[1].file_ptr.get(), static_cast<int32_t>(kSample.size()));
    }
    if (len >= 3) {
      // The number is cut with the input: length 5 leaves "41", justified to eight characters, and
      // length 3 leaves eight blanks. From length 9 on, all six digits are there.
      EXPECT_EQ(m[0].current.get(),
                right_justify(kSample.substr(3, std::min<size_t>(len - 3, 6)), ' ', 8));
    }
  }
}

// A header read across the end of the scanner's window, at every place of
// the window's end within it, gives the same fields and extent as anywhere.
TEST(HeaderParser, HeaderAcrossTheWindowEnd) {
  const std::string second = kSample;
  const std::string third = msg("1003", "1", "After");
  // before is the number of bytes of the second message that still fit in the first window. At 0
  // the message begins right at the window's end, at 10 the window ends after "#: 412345 ", and at
  // the full size the message ends with the window.
  for (size_t before = 0; before <= second.size(); ++before) {
    const size_t start = kScannerCapacity - before;  // offset of the second message
    // The size of the filler message with an empty body. Taking it from start gives the body
    // length that makes the first message exactly start bytes long.
    const size_t frame = msg("1001", "1", "Filler", "").size();
    std::string first = msg("1001", "1", "Filler", std::string(start - frame, 'x'));
    std::vector<MsgRecord> m = parse_all(first + second + third);
    ASSERT_EQ(m.size(), 3u) << before;
    EXPECT_EQ(m[0].msg_size.get(), int32_t(start)) << before;
    EXPECT_EQ(m[1].file_ptr.get(), int32_t(start)) << before;
    EXPECT_EQ(m[1].msg_size.get(), int32_t(second.size())) << before;
    EXPECT_EQ(m[1].current.get(), "  412345") << before;
    EXPECT_EQ(m[1].sec_num.get(), "04") << before;
    EXPECT_EQ(m[1].section.get(), "Utilities") << before;
    EXPECT_EQ(m[1].date.get(), "03/12/92") << before;
    EXPECT_EQ(m[1].time.get(), "21:05:33") << before;
    EXPECT_EQ(m[1].parent.get(), "  412300") << before;
    EXPECT_EQ(m[1].subject.get(), "Backup question") << before;
    EXPECT_EQ(m[1].from_name.get(), "Carl Jensen") << before;
    EXPECT_EQ(m[1].from_id.get(), "71234,567") << before;
    EXPECT_EQ(m[1].to_name.get(), "Dora Miles") << before;
    EXPECT_EQ(m[1].to_id.get(), "70321,123") << before;
    EXPECT_EQ(m[2].current.get(), "    1003") << before;
  }
}

// Hostile bytes: NUL, bytes above 127, lines far longer than a text or the
// scanner's window, headers without numbers or identifiers.  A malformed
// header may swallow the message after it, but the parser comes back in step.
TEST(HeaderParser, HostileInputNeverHangs) {
  using namespace std::string_literals;
  // Two messages follow, because a sender name without digits runs on to the first digit of
  // message 1001 and swallows its start. The parser must be in step again by 1002.
  const std::string after = msg("1001", "1", "After") + msg("1002", "1", "After");
  struct Case {
    std::string name, input, last_number;
  };
  const std::vector<Case> cases = {
      {"NUL and high bytes",
       "#: 12\x00\xff S\xe9"
       "9/\x00\x80\x81\r\n\x00\x00\x00\xfe\xfe-JAN-92  x\r\n"
       "Sb: #\xff-\x00\r\nFm: \x80\r\nTo: \x81\r\n\r\nbody\r\n"s +
           after,
       "    1002"},
      {"section line longer than the window", "#: 7 S1/" + std::string(70000, 'L') + "\r\n" + after,
       "    1002"},
      {"long subject, sender name without digits",
       "#: 7 S1/G\r\n    12-Mar-92  21:05:33\r\nSb: " + std::string(20000, 's') +
           "\r\nFm: " + std::string(40000, 'n') + "\r\n" + after,
       "    1002"},
      {"a long run of marks", std::string(50000, '#') + ": 1001 S1/G\r\n", "    1001"},
      {"numberless headers", "#: \r\n#: \r\n#: \r\n" + after, "    1002"},
  };
  for (const Case& c : cases) {
    std::vector<MsgRecord> m = parse_all(c.input);
    ASSERT_FALSE(m.empty()) << c.name;
    // Starting from -1 lets a first message at offset 0 pass the strict comparison. Strictly
    // rising offsets show that no start is returned twice.
    int32_t last = -1;
    for (const MsgRecord& r : m) {
      EXPECT_GT(r.file_ptr.get(), last) << c.name;
      last = r.file_ptr.get();
    }
    EXPECT_EQ(m.back().current.get(), c.last_number) << c.name;
  }
}

// A header cut by the end of the file: the items past the end are empty runs
// and NUL characters, and the position has moved on by the fixed steps.
TEST(HeaderParser, HeaderCutByEndOfFile) {
  std::vector<MsgRecord> m = parse_all("#: 1002 S1/G");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].current.get(), "    1002");
  EXPECT_EQ(m[0].sec_num.get(), "01");
  EXPECT_EQ(m[0].section.get(), "G");
  // The nine characters taken as the date are NULs. They match no month, which gives "01", and the
  // day and year are two NULs each. The explicit length 8 is needed to keep the NULs in the
  // expected text.
  EXPECT_EQ(m[0].date.get(), std::string("01/\0\0/\0\0", 8));
  EXPECT_EQ(m[0].time.get(), std::string(8, '\0'));
  EXPECT_EQ(m[0].parent.get(), "        ");
  EXPECT_EQ(m[0].subject.get(), "");
  EXPECT_EQ(m[0].from_name.get(), "");
  EXPECT_EQ(m[0].to_id.get(), "");
  // 12 bytes read, then 4 + 9 + 2 + 8 + 4 + 4 steps past the end.
  EXPECT_EQ(m[0].msg_size.get(), 12 + 31);
}

// Number 0 gets no special treatment: the parser returns a record for it like any other, and
// telling it apart is left to the caller.
TEST(HeaderParser, OnlyAPassHeaderIsStillParsed) {
  std::vector<MsgRecord> m = parse_all(msg("0", "0", "Pass 1 Header"));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].current.get(), "       0");
  EXPECT_EQ(m[0].subject.get(), "Pass 1 Header");
}

// The end found again from a message's offset is where the parser's
// message ended, for well-formed and malformed headers alike.
TEST(MessageEnd, AgreesWithTheParser) {
  using namespace std::string_literals;
  // Ten marks open a message here, counting the one inside the body of 1002 and the one numbered
  // 12. The body of 120000 bytes is longer than a uint16_t cursor can span, so the window has to
  // move within a single message.
  const std::string capture =
      "Preamble\r\n" + msg("1001", "1", "A") + msg("1002", "1", "B", "x\r\n#: 1003 S1/Inside") +
      "##: 1004 S1/Two marks\r\n\r\n    12-Mar-92  21:05:33\nSb: S\nFm: NoDigits\r\n\r\n" +
      msg("1005", "2", "#1001-Swallowed by the name") +
      msg("1006", "2", "Big", std::string(120000, 'z')) + msg("1007", "3", "LF", "body", "\n") +
      "#: 12\x00\xff\r\n#\r\n"s + msg("1008", "3", "Long", std::string(20000, 'q')) +
      "#: 1009 S3/Cut";
  InProcessRun run(capture);
  std::vector<MsgRecord> parsed;
  ASSERT_EQ(run.phase([&] {
    do {
      parse_message();
      if (msgtable.msg_size.get() > 0) parsed.push_back(msgtable);
    } while (!scanner::at_end(*the_scanner));
  }),
            0);
  // Malformed headers swallow 1004, 1005 and 1008.
  ASSERT_EQ(parsed.size(), 7u);
  // find_message_end() works on a handle of its own, apart from the scanner that has just run to
  // the end of the same file.
  FileHandle input = kNoHandle;
  ASSERT_EQ(dos_open("d:\\x.mes", OpenMode::kRead, &input), kDosOk);
  const int64_t size = static_cast<int64_t>(capture.size());
  for (const MsgRecord& m : parsed) {
    int64_t start = m.file_ptr.get();
    // The parser's size may pass the end of the file while find_message_end() stops there. The
    // last message, "#: 1009 S3/Cut", has 14 bytes but is counted as 14 + 31 = 45, hence the
    // minimum.
    EXPECT_EQ(find_message_end(input, start, size), std::min(start + m.msg_size.get(), size))
        << m.current.get();
  }
  EXPECT_EQ(find_message_end(input, size, size), size);
  dos_close(input);
}

TEST(MessageEnd, FailedReadEndsTheRun) {
  const std::string capture = msg("1001", "1", "A") + msg("1002", "1", "B");
  InProcessRun run(capture);
  FileHandle input = kNoHandle;
  ASSERT_EQ(dos_open("d:\\x.mes", OpenMode::kRead, &input), kDosOk);
  // The fault is set after the set-up and the open, so that it strikes the first read made by
  // find_message_end(). The error must come back as the code of the phase.
  dos_fail_next_read(kDosAccessDenied);
  EXPECT_EQ(run.phase([&] { find_message_end(input, 0, int64_t(capture.size())); }),
            kDosAccessDenied);
  dos_reset_faults();
  // -1 is no possible end, so the check below can't pass on a value that was never set. The same
  // handle must work again once the fault is cleared.
  int64_t end = -1;
  EXPECT_EQ(run.phase([&] { end = find_message_end(input, 0, int64_t(capture.size())); }), 0);
  EXPECT_EQ(end, int64_t(capture.find("#: 1002")));
  dos_close(input);
}

TEST(DateForms, FromHeader) {
  // An unknown month gives "01", as January does. Short input isn't padded: "1" serves as both day
  // and year and gives "01/1/1", and an empty date leaves just the month and the slashes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12-Mar-92", "03/12/92"},
      {"01-jan-93", "01/01/93"},
      {"31-dec-99", "12/31/99"},
      {"05-DEC-00", "12/05/00"},
      {"07-Xyz-93", "01/07/93"},
      {"15-Sep-91", "09/15/91"},
      {"15-Oct-91", "10/15/91"},
      {"", "01//"},
      {"1", "01/1/1"},
      {std::string("\0\0\0\0\0\0\0\0\0", 9), std::string("01/\0\0/\0\0", 8)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(date_from_header(in), out) << in;
}

TEST(DateForms, ToHeader) {
  // The month number picks the name, and day and year are copied as they stand: "03/07/93" has day
  // "07" at the fourth character and gives "07-Mar-93". The two-digit year passes through without
  // a century.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"03/07/93", "07-Mar-93"},
      {"01/31/00", "31-Jan-00"},
      {"12/05/99", "05-Dec-99"},
      {"09/15/91", "15-Sep-91"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(date_to_header(in), out) << in;
}

}  // namespace
}  // namespace weft::test
