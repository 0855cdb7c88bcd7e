// The progress meter: ruler, ratio line and dot counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/progress_meter.h"
#include "base/run_state.h"
#include "platform/console.h"

namespace weft {
namespace {

const std::string kRuler = std::string(75, '-') + "\r\n";

// Runs the meter over `ticks` and returns the transcript.
std::string metered(int32_t total, const std::vector<int32_t>& ticks) {
  console_capture_begin();
  meter_start(total);
  for (int32_t t : ticks) meter_tick(t);
  meter_finish();
  return console_capture_end();
}

std::vector<int32_t> ones(int n) { return std::vector<int32_t>(static_cast<size_t>(n), 1); }

class RunMeter : public ::testing::Test {
 protected:
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
};

TEST_F(RunMeter, DotCounts) {
  struct {
    int32_t total;
    std::vector<int32_t> ticks;
    size_t dots;
  } cases[] = {
      {1, {1}, 150},           // 75 for the tick, 75 more at the finish
      {40, ones(40), 41},      // one per tick and one at the finish
      {75, ones(75), 76},      // one per tick and one at the finish
      {300, ones(300), 76},    // one per fourth tick and one at the finish
      {300, ones(299), 75},    // the last step owed is drawn by the finish
      {300, {1200}, 1},        // one step however big the tick; backlog, no finish dot
      {300, {1200, 1, 1}, 3},  // the backlog is drawn one step per tick
      {300, {8}, 1},           // left exactly at the threshold: no finish dot
      {10, {}, 7},             // nothing ticked: the finish draws one step
  };
  for (const auto& c : cases) {
    std::string out = metered(c.total, c.ticks);
    ASSERT_EQ(out.substr(0, kRuler.size()), kRuler) << c.total;
    std::string rest = out.substr(kRuler.size());
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest.substr(rest.size() - 2), "\r\n") << c.total;
    rest.resize(rest.size() - 2);
    EXPECT_EQ(rest, std::string(c.dots, '.'))
        << "total " << c.total << ", ticks " << c.ticks.size();
  }
}

TEST_F(RunMeter, QuietWritesNothing) {
  modes.quiet = true;
  EXPECT_EQ(metered(40, ones(40)), "");
  EXPECT_EQ(metered(300, ones(300)), "");
}

TEST_F(RunMeter, DebugWritesTheRatioLineFirst) {
  modes.debug = true;
  struct {
    int32_t total;
    const char* ratio;
  } cases[] = {
      {40, "75 / 40 records = 1.88 dots per record processed"},
      {1, "75 / 1 records = 75.00 dots per record processed"},
      {24, "75 / 24 records = 3.13 dots per record processed"},
      {75, "75 records / 75 = 1.00 records processed per dot"},
      {300, "300 records / 75 = 4.00 records processed per dot"},
      {1000, "1000 records / 75 = 13.33 records processed per dot"},
  };
  for (const auto& c : cases) {
    std::string out = metered(c.total, {});
    std::string head = std::string(c.ratio) + "\r\n" + kRuler;
    EXPECT_EQ(out.substr(0, head.size()), head) << c.total;
  }
}

TEST_F(RunMeter, RestartsCleanly) {
  metered(300, {1200});  // leaves a backlog behind
  std::string out = metered(40, ones(40));
  EXPECT_EQ(out, kRuler + std::string(41, '.') + "\r\n");
}

}  // namespace
}  // namespace weft
