// The copy of a capture larger than the staging area, gathered from the input
// stretch by stretch: every byte in thread order, the buffer's flush rule and
// the line end after an open last line across the end of a stretch, large
// messages among the gathered ones, and a failed read in a later stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "output/threaded_output.h"
#include "platform/host_door.h"
#include "support/in_process_run.h"
#include "support/output_capture.h"

namespace weft::test {
namespace {

constexpr size_t kBufferLimit = 65520;

// A capture of one-message threads in one section, laid out in the input in
// a shuffled order; the output holds them by number.
struct Stretches {
  std::vector<std::string> in_output_order;
  std::string capture;
  size_t first_stretch = 0;  // messages copied in the first stretch
};

uint32_t next_random(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

std::string numbered(size_t k, size_t size) {
  const std::string number = std::to_string(100000 + k);
  return message(number + " S1/General", "Topic " + number, "Text.", size);
}

// About 4.4 stretches of messages of 200 to 2000 bytes, with messages too
// large to be gathered at a few places.  The message that ends the first
// stretch fills its part of the staging area exactly and ends without a line
// end: it is the input's last.
Stretches make_stretches() {
  static constexpr size_t kLarge[] = {70000, kBufferLimit, kBufferLimit - 1, 200000};
  Stretches s;
  uint32_t seed = 7;
  const int64_t staging = kOutputStretchBytes;
  int64_t staged = 0;
  size_t open_at = 0;
  for (size_t k = 0; staged < staging * 22 / 5; ++k) {
    size_t size = 200 + next_random(seed) % 1800;
    if (k >= 40 && k < 40 + std::size(kLarge)) size = kLarge[k - 40];
    if (open_at != 0 && k == open_at + 30) size = 150000;
    if (open_at == 0 && size < kBufferLimit && staged + int64_t(size) + 2100 > staging) {
      open_at = k;
      size = size_t(staging - staged);
      std::string open = numbered(k, size + 2);
      open.resize(size);
      s.in_output_order.push_back(open);
      s.first_stretch = k + 1;
    } else {
      s.in_output_order.push_back(numbered(k, size));
    }
    if (size < kBufferLimit) staged += int64_t(size);
  }
  std::vector<size_t> order;
  for (size_t k = 0; k < s.in_output_order.size(); ++k) {
    if (k != open_at) order.push_back(k);
  }
  for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[next_random(seed) % i]);
  order.push_back(open_at);
  for (size_t k : order) s.capture += s.in_output_order[k];
  return s;
}

// The output file: an open last line gets CR LF when a message follows.
std::string expected_output(const Stretches& s) {
  std::string out = dummy_header();
  for (size_t k = 0; k < s.in_output_order.size(); ++k) {
    const std::string& m = s.in_output_order[k];
    if (k > 0 && out.back() != '\r' && out.back() != '\n') out += kCrLf;
    out += m;
  }
  return out;
}

// The debug letters of copying these messages in order through the 65520
// byte buffer: written ("W") when the fill and the next message reach its
// size together, a message too large for it in full pieces, "r" per message.
std::string expected_letters(const std::vector<std::string>& messages) {
  std::string letters;
  size_t fill = 0;
  bool open = false;
  for (const std::string& m : messages) {
    if (open) {
      if (fill + 2 > kBufferLimit) {
        letters += 'W';
        fill = 0;
      }
      fill += 2;
    }
    size_t size = m.size();
    if (kBufferLimit - fill <= size) {
      letters += 'W';
      fill = 0;
    }
    while (size >= kBufferLimit) {
      letters += 'W';
      size -= kBufferLimit;
    }
    fill += size;
    open = m.back() != '\r' && m.back() != '\n';
    letters += 'r';
  }
  if (fill > 0) letters += 'W';
  return letters;
}

// The run of r and W after the debug legend of the copy.
std::string copy_letters(const std::string& console) {
  const std::string legend = "cache activity - r=read, w=write\r\n";
  size_t at = console.find(legend);
  if (at == std::string::npos) return "<no legend>";
  size_t from = at + legend.size();
  return console.substr(from, console.find_first_not_of("rW", from) - from);
}

TEST(CopyStretches, CaptureLargerThanTheStagingAreaIsCopiedWhole) {
  const Stretches s = make_stretches();
  ASSERT_GT(s.capture.size(), size_t(4 * kOutputStretchBytes));
  DriveD d;
  d.put("big.mes", s.capture);
  RunResult r = d.run({"big", "debug"});
  ASSERT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 2000));
  const std::string out = d.get("big.001");
  const std::string expected = expected_output(s);
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
  // The open line ends the first stretch: the next message gets its CR LF.
  const std::string& open = s.in_output_order[s.first_stretch - 1];
  EXPECT_NE(open.back(), '\n');
  EXPECT_NE(out.find(open + kCrLf + s.in_output_order[s.first_stretch]), std::string::npos);
  EXPECT_TRUE(copy_letters(r.out) == expected_letters(s.in_output_order));
}

// A read that comes up short, as when the input shrinks under the run: the
// last read of the copy falls in its last stretch.  The run ends with the
// read error after the earlier stretches were copied, and leaves no output.
TEST(CopyStretches, ShortReadInALaterStretchEndsTheRunWithTheReadError) {
  const Stretches s = make_stretches();
  static int64_t reads_before = 0;
  static bool short_last = false;
  auto arm = [](const Phase& phase) {
    if (phase.run != create_output) return;
    if (short_last) {
      dos_short_call(HostCall::kRead, reads_before, 0);
    } else {
      dos_reset_call_counts();
    }
  };
  std::string clean_letters;
  {
    short_last = false;
    InProcessRun run("big.mes", s.capture, {"big", "debug"}, arm);
    ASSERT_EQ(run.setup_code(), 0);
    reads_before = dos_call_count(HostCall::kRead);
    clean_letters = copy_letters(run.console());
  }
  ASSERT_TRUE(clean_letters == expected_letters(s.in_output_order));
  short_last = true;
  InProcessRun run("big.mes", s.capture, {"big", "debug"}, arm);
  short_last = false;
  EXPECT_EQ(run.setup_code(), 100);
  const std::string console = run.console();
  const std::string letters = copy_letters(console);
  EXPECT_EQ(clean_letters.compare(0, letters.size(), letters), 0);
  EXPECT_GT(std::count(letters.begin(), letters.end(), 'r'), int64_t(s.first_stretch));
  EXPECT_LT(letters.size(), clean_letters.size());
  const std::string tail =
      letters + crlf({"", "failed to read d:\\big.mes", "Error #100 Disk read error"});
  ASSERT_GE(console.size(), tail.size());
  EXPECT_TRUE(console.compare(console.size() - tail.size(), tail.size(), tail) == 0)
      << console.substr(console.size() - std::min<size_t>(console.size(), 200));
  EXPECT_FALSE(file_exists(run.dir().file("big.001")));
}

}  // namespace
}  // namespace weft::test
