// Parts run on the helper threads: each part of a call runs exactly once and
// all of them have returned when the call does, call after call.
#include "platform/helper_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

namespace weft::test {
namespace {

TEST(HelperThreadsTest, EveryPartRunsOnceBeforeTheCallReturns) {
  for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(1000)}) {
    SCOPED_TRACE(count);
    for (int round = 0; round < 20; ++round) {
      std::vector<std::atomic<int>> runs(count);
      run_parts(count, [&](size_t i) { runs[i].fetch_add(1); });
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    }
  }
}

// A part that throws, as one whose memory runs out: every other part still
// runs, the wait raises the exception once, and later work goes on.
TEST(HelperThreadsTest, APartsExceptionIsRaisedByTheWait) {
  for (bool dropping : {false, true}) {
    SCOPED_TRACE(dropping);
    std::vector<std::atomic<int>> runs(64);
    auto part = [&](size_t i) {
      runs[i].fetch_add(1);
      if (i % 16 == 5) throw std::bad_alloc();
    };
    bool raised = false;
    try {
      hand_out_parts(
          0, runs.size(),
          [](void* context, size_t i) { (*static_cast<decltype(part)*>(context))(i); }, &part);
      dropping ? wait_for_parts_dropping_failures() : wait_for_parts();
    } catch (const std::bad_alloc&) {
      raised = true;
    }
    EXPECT_EQ(raised, !dropping);
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    std::atomic<int> later{0};
    run_parts(8, [&](size_t) { later.fetch_add(1); });
    EXPECT_EQ(later.load(), 8);
  }
}

}  // namespace
}  // namespace weft::test
