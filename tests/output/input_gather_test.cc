// Gathering runs of input bytes into the staging area: every gathered run
// gets exactly its bytes, in as few windows as their span allows, and a
// window that fails or comes up short marks the runs it could not fill.
#include "output/input_gather.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host_door.h"
#include "support/platform_support.h"

namespace weft::test {
namespace {

class GatherTest : public PatternInputTest {
 protected:
  // Runs laid out in the staging area in the given order, each gathered.
  static std::vector<GatherRun> runs_of(const std::vector<std::pair<int64_t, int64_t>>& spans) {
    std::vector<GatherRun> runs;
    int64_t slot = 0;
    for (const auto& [offset, count] : spans) {
      runs.push_back({.offset = offset, .count = count, .slot = int32_t(slot)});
      slot += count;
    }
    return runs;
  }

  // Gathers `runs` through windows of window_size; returns the count of
  // windows mapped.
  int64_t gather(std::vector<GatherRun>& runs, size_t window_size) {
    int64_t total = 0;
    for (const GatherRun& run : runs) total += run.slot >= 0 ? run.count : 0;
    staging_.assign(size_t(total) + 16, '.');
    dos_reset_call_counts();
    gather_runs(in_, runs, reinterpret_cast<uint8_t*>(staging_.data()), window_size);
    return dos_call_count(HostCall::kRead);
  }

  std::string slot_bytes(const GatherRun& run) const {
    return staging_.substr(size_t(run.slot), size_t(run.count));
  }

  std::string staging_;
};

TEST_F(GatherTest, EveryRunGetsItsBytesInFewWindows) {
  struct Case {
    const char* name;
    size_t input;
    std::vector<std::pair<int64_t, int64_t>> spans;  // in staging order
    size_t window;
    int64_t windows;
  } cases[] = {
      // Close together: one window takes them all, whatever their order.
      {"scattered, one window", 3000, {{2500, 400}, {10, 90}, {1200, 300}, {0, 10}}, 4096, 1},
      // A window starts at the first run not yet copied, anywhere in a page,
      // and ends before the first run it cannot hold whole.
      {"across window ends",
       40000,
       {{9000, 500}, {100, 3000}, {3000, 6100}, {20000, 4000}},
       8192,
       3},
      // A run wider than a window gets a window of its own.
      {"one run, wider than a window", 50000, {{3, 30000}, {30010, 100}}, 8192, 2},
      {"run ends at the input's end", 300, {{0, 5}, {290, 10}}, 4096, 1},
      // A gap costs nothing inside a window, and ends it beyond.
      {"far apart", 300000, {{290000, 50}, {5, 20}, {40000, 30}, {60000, 9}}, 65536, 2},
      // The same bytes twice, and runs that overlap.
      {"repeated and overlapping", 20000, {{100, 50}, {100, 50}, {120, 9000}, {0, 130}}, 8192, 2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_input(c.input);
    std::vector<GatherRun> runs = runs_of(c.spans);
    EXPECT_EQ(gather(runs, c.window), c.windows);
    for (const GatherRun& run : runs) {
      EXPECT_EQ(run.error, kDosOk);
      EXPECT_EQ(slot_bytes(run), content_.substr(size_t(run.offset), size_t(run.count)))
          << run.offset;
    }
    // Nothing is written beyond the last slot.
    EXPECT_EQ(staging_.substr(staging_.size() - 16), std::string(16, '.'));
    ASSERT_EQ(dos_close(in_), kDosOk);
    in_ = kNoHandle;
  }
}

// Windows are copied several at a time: with many of them, every run still
// gets its bytes, and a window that fails in a later batch stops the mapping
// there and leaves the runs of the windows before it sound.
TEST_F(GatherTest, ManyWindowsCopiedSeveralAtOnce) {
  constexpr int kRuns = 200;
  for (int64_t failing : {int64_t(0), int64_t(13)}) {
    SCOPED_TRACE(failing);
    open_input(kRuns * 100);
    // Run r lies at r * 100 + 3; windows of 500 bytes hold five runs each.
    // The staging order is the input order scrambled.
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (int i = 0; i < kRuns; ++i) spans.push_back({int64_t(i * 37 % kRuns) * 100 + 3, 90});
    std::vector<GatherRun> runs = runs_of(spans);
    if (failing > 0) dos_fail_call(HostCall::kRead, failing, kDosAccessDenied);
    EXPECT_EQ(gather(runs, 500), failing > 0 ? failing : kRuns / 5);
    for (const GatherRun& run : runs) {
      SCOPED_TRACE(run.offset);
      const bool filled = failing == 0 || run.offset / 100 / 5 < failing - 1;
      EXPECT_EQ(run.error, filled ? kDosOk : kDosAccessDenied);
      if (filled) {
        EXPECT_EQ(slot_bytes(run), content_.substr(size_t(run.offset), size_t(run.count)));
      }
    }
    dos_reset_faults();
    ASSERT_EQ(dos_close(in_), kDosOk);
    in_ = kNoHandle;
  }
}

TEST_F(GatherTest, RunsWithoutASlotAreLeftAlone) {
  open_input(1000);
  std::vector<GatherRun> runs = runs_of({{10, 5}, {900, 5}});
  runs.insert(runs.begin() + 1, GatherRun{.offset = 500, .count = 70000, .slot = -1});
  runs.push_back(GatherRun{.offset = 5000, .count = 10, .slot = -1});
  EXPECT_EQ(gather(runs, 4096), 1);
  EXPECT_EQ(staging_, content_.substr(10, 5) + content_.substr(900, 5) + std::string(16, '.'));
  for (const GatherRun& run : runs) EXPECT_EQ(run.error, kDosOk);
}

// The input was measured at 3000 bytes and has shrunk to 1500 since: the
// runs before the first that reaches beyond the new end are copied, that one
// and every later one fails as a read error, in whatever order they come.
TEST_F(GatherTest, InputShrunkSinceMeasuredFailsTheRunsPastItsEnd) {
  for (size_t window : {size_t(64), size_t(4096)}) {
    SCOPED_TRACE(window);
    open_input(3000);
    ASSERT_EQ(truncate(d_.file("in.dat").c_str(), 1500), 0);
    std::vector<GatherRun> runs =
        runs_of({{2000, 10}, {100, 50}, {1490, 20}, {1400, 50}, {1450, 50}, {2990, 10}});
    gather(runs, window);
    const DosError expected[] = {kDiskReadError, kDosOk, kDiskReadError,
                                 kDosOk,         kDosOk, kDiskReadError};
    for (size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(runs[i].offset);
      EXPECT_EQ(runs[i].error, expected[i]);
      if (expected[i] == kDosOk) {
        EXPECT_EQ(slot_bytes(runs[i]),
                  content_.substr(size_t(runs[i].offset), size_t(runs[i].count)));
      }
    }
    ASSERT_EQ(dos_close(in_), kDosOk);
    in_ = kNoHandle;
  }
}

// A failed or short window stops the gathering: the runs the windows before
// it filled are sound, every other one carries the error.
TEST_F(GatherTest, FailedWindowMarksEveryRunNotYetFilled) {
  struct Case {
    const char* name;
    void (*arm)();
    DosError error;
  } cases[] = {
      {"second window fails", [] { dos_fail_call(HostCall::kRead, 2, kDosAccessDenied); },
       kDosAccessDenied},
      {"second window comes up short", [] { dos_short_call(HostCall::kRead, 2, 3); },
       kDiskReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_input(400);
    // Windows of 100 bytes: the first brings runs 0 and 2, the second would
    // bring run 1.
    std::vector<GatherRun> runs = runs_of({{0, 30}, {150, 20}, {40, 50}, {180, 100}});
    c.arm();
    EXPECT_EQ(gather(runs, 100), 2);
    EXPECT_EQ(runs[0].error, kDosOk);
    EXPECT_EQ(runs[2].error, kDosOk);
    EXPECT_EQ(slot_bytes(runs[0]), content_.substr(0, 30));
    EXPECT_EQ(slot_bytes(runs[2]), content_.substr(40, 50));
    EXPECT_EQ(runs[1].error, c.error);
    EXPECT_EQ(runs[3].error, c.error);
    dos_reset_faults();
    ASSERT_EQ(dos_close(in_), kDosOk);
    in_ = kNoHandle;
  }
}

}  // namespace
}  // namespace weft::test
