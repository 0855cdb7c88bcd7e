// The one buffered writer: bytes reach the file in one write per flush at
// the right offsets, a short write is told apart from a failed one, and the
// first failure stays: no write is made after it, and finish reports it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dos_file.h"
#include "platform/host_door.h"
#include "platform/writable_file.h"
#include "support/platform_support.h"

namespace weft::test {
namespace {

class WritableFileTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    ASSERT_EQ(dos_create("d:\\out.dat", &handle_), kDosOk);
  }
  void TearDown() override {
    if (handle_ != kNoHandle) {
      EXPECT_EQ(dos_close(handle_), kDosOk);
    }
    DriveTest::TearDown();
  }
  std::string written() { return read_file(d_.file("out.dat")); }
  FileHandle handle_ = kNoHandle;
};

TEST_F(WritableFileTest, AppendsFlushWhenTheBufferFillsAndAtTheCallersBoundaries) {
  WritableFile w;
  writer_open(w, handle_, 0, 4);
  dos_reset_call_counts();
  EXPECT_FALSE(writer_append(w, "abcdefghij", 10).failed());  // two full buffers go
  EXPECT_EQ(dos_call_count(HostCall::kWrite), 2);
  EXPECT_FALSE(writer_flush(w).failed());                     // "ij"
  EXPECT_FALSE(writer_flush(w).failed());                     // empty: no write
  EXPECT_EQ(dos_call_count(HostCall::kWrite), 3);
  EXPECT_FALSE(writer_seek(w, 2).failed());
  std::memcpy(writer_space(w), "XY", 2);
  writer_advance(w, 2);
  EXPECT_FALSE(writer_finish(w).failed());
  EXPECT_EQ(dos_call_count(HostCall::kWrite), 4);
  EXPECT_EQ(written(), "abXYefghij");
}

TEST_F(WritableFileTest, TheFirstFailureIsKeptAndNoWriteIsMadeAfterIt) {
  struct Case {
    const char* name;
    bool cut_short;  // a short write, else a failed one
    int nth;         // the write that fails
    size_t keep;     // the bytes a short write stores
    const char* file;  // what the file holds afterwards
    DosError error;    // write_error of the outcome finish reports
  };
  const Case cases[] = {
      {"first write fails", false, 1, 0, "", kDosAccessDenied},
      {"second write fails", false, 2, 0, "abcd", kDosAccessDenied},
      {"first write cut short", true, 1, 2, "ab", kDiskWriteError},
      {"last write cut short", true, 3, 1, "abcdefghi", kDiskWriteError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(dos_truncate(handle_, 0), kDosOk);
    if (c.cut_short) {
      dos_short_call(HostCall::kWrite, c.nth, c.keep);
    } else {
      dos_fail_call(HostCall::kWrite, c.nth, kDosAccessDenied);
    }
    WritableFile w;
    writer_open(w, handle_, 0, 4);
    dos_reset_call_counts();
    writer_append(w, "abcdefghij", 10);
    writer_flush(w);
    writer_append(w, "zz", 2);
    std::memcpy(writer_space(w), "yy", 2);
    writer_advance(w, 2);
    writer_flush(w);
    const WriteOutcome outcome = writer_finish(w);
    EXPECT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.cut_short(), c.cut_short);
    EXPECT_EQ(write_error(outcome), c.error);
    EXPECT_EQ(dos_call_count(HostCall::kWrite), c.nth);
    EXPECT_EQ(written(), c.file);
    dos_reset_faults();
  }
}

}  // namespace
}  // namespace weft::test
