// Writes made behind: they land in the order handed over, a failure is told
// once the writes before it are made, and nothing is written after it.
#include "platform/write_behind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/host_door.h"
#include "support/platform_support.h"
#include "support/test_support.h"

namespace weft::test {
namespace {

class WriteBehindTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    ASSERT_EQ(dos_create("d:\\out.bin", &handle_), kDosOk);
  }
  void TearDown() override {
    (void)write_behind_finish();
    (void)dos_close(handle_);
    dos_reset_door();
    DriveTest::TearDown();
  }
  // Hands over block i of `blocks`, each at its place in the file.
  WriteOutcome hand_over(const std::vector<std::string>& blocks, size_t i, uint64_t* ticket) {
    return write_behind(handle_, int64_t(i * blocks[i].size()), blocks[i].data(), blocks[i].size(),
                        ticket);
  }
  FileHandle handle_ = kNoHandle;
};

std::vector<std::string> numbered_blocks(size_t count, size_t size) {
  std::vector<std::string> blocks;
  for (size_t i = 0; i < count; ++i) blocks.emplace_back(size, char('a' + i % 26));
  return blocks;
}

TEST_F(WriteBehindTest, WritesLandWholeAndAWaitCoversEveryEarlierOne) {
  const std::vector<std::string> blocks = numbered_blocks(300, 4096);
  std::vector<uint64_t> tickets(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_FALSE(hand_over(blocks, i, &tickets[i]).failed()) << i;
    // A wait on an earlier write leaves the later ones to go on.
    if (i >= 4) {
      ASSERT_FALSE(write_behind_wait(tickets[i - 4]).failed()) << i;
    }
  }
  EXPECT_FALSE(write_behind_finish().failed());
  std::string expected;
  for (const std::string& b : blocks) expected += b;
  EXPECT_EQ(read_file(d_.file("out.bin")), expected);
  EXPECT_EQ(dos_call_count(HostCall::kWrite), int64_t(blocks.size()));
}

// A write the door fails or cuts short, as the program's Nth write: the
// outcome names it, the writes before it are in the file and none after it.
TEST_F(WriteBehindTest, AFailedWriteStopsTheWritesAfterIt) {
  const std::vector<std::string> blocks = numbered_blocks(20, 1000);
  struct Case {
    const char* what;
    void (*arm)();
    WriteOutcome expected;
    size_t kept;  // bytes of the failed block in the file
  } cases[] = {
      {"failed",
       [] { dos_fail_call(HostCall::kWrite, 8, kDiskWriteError); },
       {kDiskWriteError, 1000, 0},
       0},
      {"short", [] { dos_short_call(HostCall::kWrite, 8, 300); }, {kDosOk, 1000, 300}, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(dos_truncate(handle_, 0), kDosOk);
    c.arm();
    WriteOutcome first;
    size_t failed_at = 0;
    uint64_t ticket = 0;
    for (size_t i = 0; i < blocks.size() && !first.failed(); ++i) {
      first = hand_over(blocks, i, &ticket);
      failed_at = i;
    }
    // A write the door refuses is told at once, in its turn; one cut short
    // by a later hand-over or by a wait, whichever comes after it is made.
    if (!first.failed()) first = write_behind_wait(ticket);
    if (c.expected.error != kDosOk) {
      EXPECT_EQ(failed_at, 7u);
    } else {
      EXPECT_GE(failed_at, 7u);
    }
    EXPECT_EQ(first.error, c.expected.error);
    EXPECT_EQ(first.wanted, c.expected.wanted);
    EXPECT_EQ(first.put, c.expected.put);
    EXPECT_TRUE(write_behind(handle_, 0, "x", 1, &ticket).failed());
    (void)write_behind_finish();
    std::string expected;
    for (size_t i = 0; i < 7; ++i) expected += blocks[i];
    expected += blocks[7].substr(0, c.kept);
    EXPECT_TRUE(read_file(d_.file("out.bin")) == expected);
    // After the finish the next write starts afresh.
    EXPECT_FALSE(write_behind(handle_, 0, "x", 1, &ticket).failed());
    EXPECT_FALSE(write_behind_finish().failed());
  }
}

}  // namespace
}  // namespace weft::test
