// Mapped windows of a file: the bytes of the pieces copied out of them, each
// window a read that the door counts and can fail or cut short, and a file
// that shrinks under a window, which reports a read error instead of
// crashing the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/host_door.h"
#include "support/platform_support.h"

namespace weft::test {
namespace {

class WindowTest : public PatternInputTest {
 protected:
  // Copies the pieces (offset, count) out of the window into strings of
  // their own, filled with '.' beforehand.
  DosError copy(const DosWindow& w, const std::vector<std::pair<int64_t, size_t>>& spans,
                size_t* done) {
    copies_.assign(spans.size(), "");
    std::vector<DosPiece> pieces;
    for (size_t i = 0; i < spans.size(); ++i) {
      copies_[i].assign(spans[i].second, '.');
      pieces.push_back({spans[i].first, spans[i].second, copies_[i].data()});
    }
    return dos_copy_window(w, pieces, done);
  }

  std::string bytes(int64_t offset, size_t count) const {
    return content_.substr(size_t(offset), count);
  }

  std::vector<std::string> copies_;
};

const size_t kPage = size_t(sysconf(_SC_PAGESIZE));

TEST_F(WindowTest, WindowsShowTheFileUpToItsEnd) {
  open_input(3 * kPage + 100);
  const int64_t end = int64_t(content_.size());
  struct Case {
    const char* name;
    int64_t offset;
    size_t n;
    size_t size;  // the window's
  } cases[] = {
      {"within a page", 10, 50, 50},
      {"across pages, from within one", int64_t(kPage) - 7, kPage + 20, kPage + 20},
      {"cut at the end", end - 30, 500, 30},
      {"the whole file", 0, size_t(end), size_t(end)},
      {"at the end", end, 10, 0},
      {"past the end", end + 5000, 10, 0},
      {"no bytes", 100, 0, 0},
  };
  // A host that cannot map the file gives the same window, read instead.
  for (bool refused : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (refused ? ", read" : ", mapped"));
      DosWindow w;
      if (refused) dos_refuse_next_map();
      ASSERT_EQ(dos_map_window(in_, c.offset, c.n, &w), kDosOk);
      EXPECT_EQ(w.offset, c.offset);
      EXPECT_EQ(w.size, c.size);
      if (c.size > 0) {
        size_t done = 0;
        EXPECT_EQ(copy(w, {{c.offset, c.size}, {c.offset + int64_t(c.size) - 1, 1}}, &done),
                  kDosOk);
        EXPECT_EQ(done, 2u);
        EXPECT_TRUE(copies_[0] == bytes(c.offset, c.size));
        EXPECT_EQ(copies_[1], bytes(c.offset + int64_t(c.size) - 1, 1));
      }
      dos_unmap_window(&w);
      EXPECT_EQ(w.mapping, nullptr);
      EXPECT_EQ(w.copy, nullptr);
      EXPECT_EQ(w.size, 0u);
    }
  }
}

// The pieces are copied in order up to the first that the window does not
// hold whole.
TEST_F(WindowTest, CopyStopsAtAPieceOutsideTheWindow) {
  open_input(2 * kPage);
  DosWindow w;
  ASSERT_EQ(dos_map_window(in_, 100, 1000, &w), kDosOk);
  size_t done = 9;
  EXPECT_EQ(copy(w, {{100, 10}, {1000, 100}, {1050, 51}, {200, 5}}, &done), kDiskReadError);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(copies_[0], bytes(100, 10));
  EXPECT_EQ(copies_[1], bytes(1000, 100));
  EXPECT_EQ(copies_[3], ".....");
  EXPECT_EQ(copy(w, {{99, 2}}, &done), kDiskReadError);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(copy(w, {}, &done), kDosOk);
  EXPECT_EQ(done, 0u);
  dos_unmap_window(&w);
}

// Mapping a window is a read for the door: counted, failed or cut short
// there, and refused on a handle that cannot read.
TEST_F(WindowTest, AWindowIsARead) {
  open_input(5000);
  DosWindow w;
  dos_reset_call_counts();
  ASSERT_EQ(dos_map_window(in_, 0, 5000, &w), kDosOk);
  dos_unmap_window(&w);
  EXPECT_EQ(dos_call_count(HostCall::kRead), 1);
  EXPECT_EQ(dos_total_call_count(), 1);

  dos_fail_call(HostCall::kRead, 1, kDiskReadError);
  EXPECT_EQ(dos_map_window(in_, 0, 5000, &w), kDiskReadError);
  EXPECT_EQ(w.mapping, nullptr);
  EXPECT_EQ(w.size, 0u);
  dos_fail_next_read(kDosAccessDenied);
  EXPECT_EQ(dos_map_window(in_, 0, 5000, &w), kDosAccessDenied);

  dos_short_call(HostCall::kRead, 1, 70);
  ASSERT_EQ(dos_map_window(in_, 4000, 1000, &w), kDosOk);
  EXPECT_EQ(w.size, 70u);
  size_t done = 0;
  EXPECT_EQ(copy(w, {{4000, 70}, {4070, 1}}, &done), kDiskReadError);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(copies_[0], bytes(4000, 70));
  dos_unmap_window(&w);

  EXPECT_EQ(dos_map_window(in_, -1, 10, &w), kDiskSeekError);
  EXPECT_EQ(dos_map_window(kNoHandle, 0, 10, &w), kDosInvalidHandle);
  FileHandle out = kNoHandle;
  ASSERT_EQ(dos_open("d:\\in.dat", OpenMode::kWrite, &out), kDosOk);
  EXPECT_EQ(dos_map_window(out, 0, 10, &w), kDosAccessDenied);
  EXPECT_EQ(dos_close(out), kDosOk);
}

// A handler that lets a second SIGBUS end the process: a fault that reaches
// it would otherwise recur without end.
int g_other_handler_calls = 0;
void other_handler(int) {
  ++g_other_handler_calls;
  signal(SIGBUS, SIG_DFL);
}

// The file is cut while a window of it is mapped: a piece beyond the new end
// fails with a read error, whether its page is gone (the host faults on it)
// or only its tail (which reads as zeros), and the pieces before it are
// sound.  The copy's guard leaves SIGBUS to whatever handled it before.
TEST_F(WindowTest, FileShrunkUnderTheWindowFailsTheLostPieces) {
  struct sigaction mine = {};
  struct sigaction saved = {};
  struct sigaction after = {};
  mine.sa_handler = other_handler;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGBUS, &mine, &saved), 0);
  struct Case {
    const char* name;
    size_t cut;                                      // the file's new size
    std::vector<std::pair<int64_t, size_t>> pieces;  // the first two survive
  } cases[] = {
      {"whole pages lost", kPage + 10, {{5, 10}, {int64_t(kPage), 10}, {int64_t(3 * kPage), 8}}},
      {"a page's tail lost",
       2 * kPage + 100,
       {{5, 10}, {int64_t(2 * kPage), 100}, {int64_t(2 * kPage) + 50, 51}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_input(4 * kPage);
    DosWindow w;
    ASSERT_EQ(dos_map_window(in_, 0, 4 * kPage, &w), kDosOk);
    ASSERT_EQ(w.size, 4 * kPage);
    ASSERT_EQ(truncate(d_.file("in.dat").c_str(), off_t(c.cut)), 0);
    size_t done = 0;
    EXPECT_EQ(copy(w, c.pieces, &done), kDiskReadError);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(copies_[0], bytes(c.pieces[0].first, c.pieces[0].second));
    EXPECT_EQ(copies_[1], bytes(c.pieces[1].first, c.pieces[1].second));
    // The guard holds again for the next copy.
    EXPECT_EQ(copy(w, {c.pieces[2], c.pieces[0]}, &done), kDiskReadError);
    EXPECT_EQ(done, 0u);
    dos_unmap_window(&w);
    ASSERT_EQ(dos_close(in_), kDosOk);
    in_ = kNoHandle;
  }
  ASSERT_EQ(sigaction(SIGBUS, &saved, &after), 0);
  EXPECT_EQ(after.sa_handler, other_handler);
  EXPECT_EQ(g_other_handler_calls, 0);
}

}  // namespace
}  // namespace weft::test
