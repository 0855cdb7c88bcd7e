// The threaded output file, through the real binary: the dummy pass header,
// every message once with its exact bytes in thread order, large messages,
// messages without a final line end, the buffer's flush rule and the name.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/output_capture.h"

namespace weft::test {
namespace {

// The bytes of each message of a capture by its number (a later capture of
// the same number replaces an earlier one).
std::map<std::string, std::string> messages_by_number(const std::string& capture) {
  std::map<std::string, std::string> by_number;
  for (const std::string& m : split_messages(capture)) {
    by_number[m.substr(3, m.find(' ', 3) - 3)] = m;
  }
  return by_number;
}

std::string joined(const std::map<std::string, std::string>& by_number,
                   const std::vector<std::string>& order) {
  std::string out;
  for (const std::string& n : order) out += by_number.at(n);
  return out;
}

// The letters the debug mode writes for the copy: the run of r and W after
// the legend line.
std::string cache_letters(const std::string& console) {
  const std::string legend = "cache activity - r=read, w=write\r\n";
  size_t at = console.find(legend);
  if (at == std::string::npos) return "<no legend>";
  size_t from = at + legend.size();
  size_t to = console.find_first_not_of("rW", from);
  return console.substr(from, to - from);
}

TEST(ThreadedOutput, SampleIsHeaderThenEveryMessageOnceInThreadOrder) {
  DriveD d;
  const std::string capture = fixture("sample.mes");
  d.put("sample.mes", capture);
  RunResult r = d.run({"sample"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Sections in order; in each, subjects by their first message; threads
  // depth first.  The pass header is gone and 412345 (captured twice) is
  // written once.
  const std::vector<std::string> order = {
      "412201", "412205", "412209", "412214", "412207", "412233", "412236", "412300", "412345",
      "412350", "412360", "412310", "412320", "412401", "412405", "412409", "412410"};
  EXPECT_EQ(d.get("sample.001"), dummy_header() + joined(messages_by_number(capture), order));
  // 17 records: four dots a tick, four more at the finish.
  const std::string tail =
      crlf({"", "creating output", "output file    : d:\\sample.001", "writing dummy pass header",
            std::string(75, '-'), std::string(72, '.')});
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// What the copy phase writes to the console in quiet and debug mode (the
// normal mode is above); the run ends with it.  The meter is finished in
// debug mode too, although it was not started there: the dots still due
// from the previous phase's meter (7 thread starts, 10 dots a record) follow
// the last "W".
TEST(ThreadedOutput, CopyTranscriptInQuietAndDebugMode) {
  struct Case {
    const char* mode;
    std::string tail;
  } cases[] = {
      {"quiet", crlf({"indexing subject start table : 6 records", "creating output",
                      "output file    : d:\\sample.001"})},
      {"debug", crlf({"\r    1\r    2\r    4\r    3\r    5\r    6", "", "creating output",
                      "output file    : d:\\sample.001", "writing dummy pass header",
                      "cache activity - r=read, w=write",
                      std::string(17, 'r') + "W" + std::string(10, '.')})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DriveD d;
    d.put("sample.mes", fixture("sample.mes"));
    RunResult r = d.run({"sample", c.mode});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_GE(r.out.size(), c.tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << r.out;
  }
}

TEST(ThreadedOutput, LaterRunsTakeTheNextFreeExtension) {
  DriveD d;
  d.put("sample.mes", fixture("sample.mes"));
  ASSERT_EQ(d.run({"sample"}).exit_code, 0);
  const std::string first = d.get("sample.001");
  RunResult r = d.run({"sample", "quiet"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("output file    : d:\\sample.002\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("writing dummy pass header"), std::string::npos) << r.out;
  EXPECT_EQ(d.get("sample.001"), first);
  EXPECT_EQ(d.get("sample.002"), first);
  // The last numbered extension is still one to take.
  for (int k = 3; k <= 998; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "sample.%03d", k);
    d.put(name, "");
  }
  r = d.run({"sample", "quiet"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("output file    : d:\\sample.999\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(d.get("sample.999"), first);
}

// The output is a capture itself: read in again, its dummy header is
// screened out and the threads come out as they went in.
TEST(ThreadedOutput, OutputThreadedAgainIsUnchanged) {
  DriveD d;
  d.put("sample.mes", fixture("sample.mes"));
  ASSERT_EQ(d.run({"sample"}).exit_code, 0);
  d.put("again.mes", d.get("sample.001"));
  RunResult r = d.run({"again"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(d.get("again.001"), d.get("sample.001"));
}

TEST(ThreadedOutput, SubjectGroupSpanningASectionIsWrittenUnderTheFirst) {
  DriveD d;
  // Thread index: 04 Alpha 500, 04 Tape drives 510, 07 Tape drives 530,
  // 07 Zoo 520; the Tape drives group reaches into section 07.
  const std::string capture =
      message("500 S4/Utilities", "Alpha") + message("510 S4/Utilities", "Tape drives") +
      message("520 S7/Hardware", "Zoo") + message("530 S7/Hardware", "Tape drives");
  d.put("span.mes", capture);
  ASSERT_EQ(d.run({"span"}).exit_code, 0);
  EXPECT_EQ(d.get("span.001"),
            dummy_header() + joined(messages_by_number(capture), {"500", "510", "530", "520"}));
}

// A message whose bytes end without a line end (the last of a capture
// without a final CR LF) gets CR LF when another message follows it in the
// output, and stays as it is when written last.
TEST(ThreadedOutput, MessageWithoutFinalLineEnd) {
  const std::string open_end =
      "#: 50 S1/General\r\n    12-Mar-92  21:05:33\r\nSb: Open end\r\n"
      "Fm: Ann Example 70000,101\r\nTo: Ben Sample 70000,102\r\n\r\n"
      "No line end here";
  const std::string cut_header = "#: 50 S1/General\r\n    12-Mar-92  21:05";
  // A message that ends in a lone CR, the next one following it directly.
  std::string lone_cr = message("1001 S1/General", "Alpha", "Body one.");
  lone_cr.pop_back();
  const std::string after_cr = lone_cr + message("1002 S1/General", "Beta");
  struct Case {
    const char* name;
    std::string capture;
    std::string body;
  } cases[] = {
      {"mid-output", message("100 S1/General", "Later"), open_end + "\r\n"},
      {"last", message("10 S1/General", "Earlier"), open_end},
      {"cut header mid-output", message("100 S1/General", "Later"), cut_header + "\r\n"},
      {"blank after last line end", message("100 S1/General", "Later"), ""},
      {"lone CR mid-output", after_cr, after_cr},
  };
  cases[0].body += cases[0].capture;
  cases[0].capture += open_end;
  cases[1].body = cases[1].capture + cases[1].body;
  cases[1].capture += open_end;
  cases[2].body += cases[2].capture;
  cases[2].capture += cut_header;
  // A final end-of-file marker becomes a blank in the input, after the last
  // line end of message 50.
  const std::string marked = message("50 S1/General", "Marked");
  cases[3].body = marked + " \r\n" + cases[3].capture;
  cases[3].capture += marked + "\x1a";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveD d;
    d.put("open.mes", c.capture);
    RunResult r = d.run({"open"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(d.get("open.001"), dummy_header() + c.body);
  }
}

// Messages too long for the copy buffer, and too long for the size field
// (100000 bytes and more), are carried whole, wherever they stand.
TEST(ThreadedOutput, LargeMessagesAreCarriedWhole) {
  for (size_t size : {65519u, 65520u, 70000u, 99999u, 100000u, 131072u + 17u, 200000u}) {
    for (bool big_last : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (big_last ? " last" : " first"));
      DriveD d;
      const std::string big = message(big_last ? "900 S1/General" : "100 S1/General", "Big",
                                      "Long text follows.", size);
      ASSERT_EQ(big.size(), size);
      const std::string small_a = message("300 S1/General", "Small A");
      const std::string small_c = message("200 S1/General", "Small C");
      // Input: A, big, C (or A, C, big); output by number.
      std::string capture = big_last ? small_a + small_c + big : small_a + big + small_c;
      std::string expected = big_last ? small_c + small_a + big : big + small_c + small_a;
      d.put("big.mes", capture);
      RunResult r = d.run({"big"});
      ASSERT_EQ(r.exit_code, 0) << r.out.substr(0, 2000);
      std::string out = d.get("big.001");
      EXPECT_EQ(out.size(), dummy_header().size() + expected.size());
      EXPECT_TRUE(out == dummy_header() + expected);
    }
  }
}

// The buffer is written before a message when its fill and the message
// reach 65520 bytes together, even when the message would just fit.
TEST(ThreadedOutput, BufferFlushRuleShowsInDebugLetters) {
  struct Case {
    size_t first;
    size_t second;
    const char* letters;
  } cases[] = {
      {65000, 520, "rWrW"},
      {65000, 519, "rrW"},
      {65000, 521, "rWrW"},
      {300, 400, "rrW"},
      {70000, 300, "WWrrW"},  // the empty buffer is written first, then a
                              // full piece
      {300, 65520, "rWWr"},   // the last piece fills the buffer whole: nothing left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.second));
    DriveD d;
    const std::string a = message("100 S1/General", "First", "Text.", c.first);
    const std::string b = message("200 S1/General", "Second", "Text.", c.second);
    d.put("flush.mes", a + b);
    RunResult r = d.run({"flush", "debug"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(cache_letters(r.out), c.letters);
    EXPECT_EQ(d.get("flush.001"), dummy_header() + a + b);
  }
}

// A run that writes the lists copies by the order their walk noted; the
// output, the work files and the copy's transcript are those of a run
// without lists, in every mode.  The capture holds messages too long for the
// size field, which the copy measures in the input, one longer than the copy
// buffer, a subject group reaching into a later section and a last message
// without a final line end.
TEST(ThreadedOutput, RunWithListsCopiesWhatARunWithoutCopies) {
  const std::string wide =
      message("500 S4/Utilities", "Alpha") +
      message("510 S4/Utilities", "Tape drives", "Long text follows.", 100000) +
      message("520 S7/Hardware", "Zoo") + message("505 S4/Utilities", "Alpha", "Again.", 70000) +
      message("530 S7/Hardware", "Tape drives", "Longer text follows.", 200000) +
      message("540 S7/Hardware", "Zoo", "Body.", 99999) +
      "#: 550 S7/Hardware\r\n    12-Mar-92  21:05:33\r\nSb: Open end\r\n"
      "Fm: Ann Example 70000,101\r\nTo: Ben Sample 70000,102\r\n\r\nNo line end here";
  const struct {
    const char* name;
    std::string capture;
  } captures[] = {{"sample", fixture("sample.mes")}, {"wide", wide}};
  const char* const work_files[] = {".msg", ".min", ".tor", ".tst", ".tin", ".sub", ".sin"};
  for (const auto& c : captures) {
    for (const char* mode : {"", "quiet", "debug"}) {
      SCOPED_TRACE(std::string(c.name) + " " + mode);
      DriveD plain;
      DriveD listed;
      plain.put("cap.mes", c.capture);
      listed.put("cap.mes", c.capture);
      std::vector<std::string> args = {"cap"};
      if (*mode != '\0') args.push_back(mode);
      RunResult without = plain.run(args);
      args.push_back("lists");
      RunResult with = listed.run(args);
      ASSERT_EQ(without.exit_code, 0) << without.out;
      ASSERT_EQ(with.exit_code, 0) << with.out;
      const std::string output = plain.get("cap.001");
      EXPECT_GT(output.size(), dummy_header().size() + c.capture.size() / 2);
      EXPECT_TRUE(listed.get("cap.001") == output);
      for (const char* ext : work_files) {
        EXPECT_TRUE(listed.get(std::string("cap") + ext) == plain.get(std::string("cap") + ext))
            << ext;
      }
      const std::string phase = "creating output\r\n";
      const size_t from_without = without.out.rfind(phase);
      const size_t from_with = with.out.rfind(phase);
      ASSERT_NE(from_without, std::string::npos) << without.out;
      ASSERT_NE(from_with, std::string::npos) << with.out;
      EXPECT_EQ(with.out.substr(from_with), without.out.substr(from_without));
    }
  }
}

}  // namespace
}  // namespace weft::test
