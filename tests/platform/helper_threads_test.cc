// Parts run on the helper threads: each part of a call runs exactly once and
// all of them have returned when the call does, call after call.
#include "platform/helper_threads.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace weft::test
