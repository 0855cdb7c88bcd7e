// DOS file services: error numbers, read-only files, look-up, fault injection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/dos_file.h"
#include "platform/host_door.h"
#include "support/platform_support.h"

namespace weft::test {
namespace {

// Opens the path and closes it again at once, so the table test can try one path in three modes
// without holding handles. The handle starts as kNoHandle, and a failed open must leave it with
// that value.
DosError open_error(const std::string& path, OpenMode mode) {
  FileHandle h = kNoHandle;
  DosError error = dos_open(path, mode, &h);
  if (error == kDosOk) {
    EXPECT_NE(h, kNoHandle);
    EXPECT_EQ(dos_close(h), kDosOk);
  } else {
    EXPECT_EQ(h, kNoHandle);
  }
  return error;
}

// A successful create leaves its new file in place with nothing written to it;
// OpenCreateAndEraseErrorNumbers reads such files back as empty.
DosError create_error(const std::string& path) {
  FileHandle h = kNoHandle;
  DosError error = dos_create(path, &h);
  if (error == kDosOk) {
    EXPECT_EQ(dos_close(h), kDosOk);
  }
  return error;
}

// Sets a host file's modification time.
void set_mtime(const std::string& host, time_t when) {
  // utimes takes the access time first and the modification time second; both get the same whole
  // second.
  struct timeval times[2] = {{when, 0}, {when, 0}};
  // A failed ASSERT returns from this helper alone; the calling test is marked as failed but runs
  // on.
  ASSERT_EQ(utimes(host.c_str(), times), 0);
}

// The look-up tests change TZ for the whole process, so the fixture saves it before each test and
// puts it back after.
class FileTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    const char* tz = std::getenv("TZ");
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    saved_tz_ = tz ? tz : "";
    // Tells a TZ that was not set from one set to an empty string, so that TearDown can unset it
    // instead of leaving it empty.
    had_tz_ = tz != nullptr;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    DriveTest::TearDown();
  }
  std::string saved_tz_;
  bool had_tz_ = false;
};

// One table serves three passes whose order matters: opens need the files as set up, erases then
// remove plain.txt, and creates come last because they make plain.txt and missing.txt.
TEST_F(FileTest, OpenCreateAndEraseErrorNumbers) {
  put("plain.txt", "abc");
  put("locked.txt", "abc");
  ASSERT_EQ(chmod(d_.file("locked.txt").c_str(), 0444), 0);
  mkdir_d("folder");
  put("folder/inside.txt");

  // The path doubles as the trace label; the columns after it are the expected results of three
  // opens, a create and an erase.
  struct Case {
    const char* what;
    DosError read, write, read_write, create, erase;
  };
  // Read-only refusals hold as root too: the layer checks the mode itself.
  const Case cases[] = {
      {"d:\\plain.txt", kDosOk, kDosOk, kDosOk, kDosOk, kDosOk},
      {"d:\\locked.txt", kDosOk, kDosAccessDenied, kDosAccessDenied, kDosAccessDenied,
       kDosAccessDenied},
      {"d:\\folder", kDosAccessDenied, kDosAccessDenied, kDosAccessDenied, kDosAccessDenied,
       kDosAccessDenied},
      {"d:\\missing.txt", kDosFileNotFound, kDosFileNotFound, kDosFileNotFound, kDosOk,
       kDosFileNotFound},
      {"d:\\nodir\\missing.txt", kDosPathNotFound, kDosPathNotFound, kDosPathNotFound,
       kDosPathNotFound, kDosPathNotFound},
      {"d:\\plain.txt\\under.txt", kDosPathNotFound, kDosPathNotFound, kDosPathNotFound,
       kDosPathNotFound, kDosPathNotFound},
      {"d:\\folder\\", kDosAccessDenied, kDosAccessDenied, kDosAccessDenied, kDosAccessDenied,
       kDosAccessDenied},
      {"q:\\plain.txt", kDosPathNotFound, kDosPathNotFound, kDosPathNotFound, kDosPathNotFound,
       kDosPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_error(c.what, OpenMode::kRead), c.read);
    EXPECT_EQ(open_error(c.what, OpenMode::kWrite), c.write);
    EXPECT_EQ(open_error(c.what, OpenMode::kReadWrite), c.read_write);
  }
  // Erasing before creating means that plain.txt is made from nothing in the next pass, just as
  // missing.txt is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dos_erase(c.what), c.erase);
  }
  EXPECT_FALSE(file_exists(d_.file("plain.txt")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(create_error(c.what), c.create);
  }
  // Neither the refused writes and erase nor the refused create may have touched the read-only
  // file.
  EXPECT_EQ(read_file(d_.file("locked.txt")), "abc");
  EXPECT_TRUE(file_exists(d_.file("folder/inside.txt")));
  EXPECT_EQ(read_file(d_.file("plain.txt")), "");
  EXPECT_EQ(read_file(d_.file("missing.txt")), "");
}

TEST_F(FileTest, HandlesCheckWhatTheyWereOpenedFor) {
  put("data.txt", "0123456789");
  FileHandle reader, writer;
  ASSERT_EQ(dos_open("d:\\data.txt", OpenMode::kRead, &reader), kDosOk);
  ASSERT_EQ(dos_open("d:\\data.txt", OpenMode::kWrite, &writer), kDosOk);
  char buffer[4];
  // Starts at a value no transfer here could give, so the 0 below must have been stored by the
  // refused call.
  size_t n = 99;
  EXPECT_EQ(dos_write(reader, "x", 1, &n), kDosAccessDenied);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(dos_truncate(reader, 0), kDosAccessDenied);
  EXPECT_EQ(dos_read(writer, buffer, 1, &n), kDosAccessDenied);
  EXPECT_EQ(dos_close(reader), kDosOk);
  EXPECT_EQ(dos_close(writer), kDosOk);

  // Closed, never opened and negative handles are all invalid.
  for (FileHandle bad :
       {reader, writer, FileHandle{0}, FileHandle{1}, kNoHandle, FileHandle{9999}}) {
    // 0 and 1 are normally open descriptors of the process itself, yet they are refused too: a
    // handle is valid here because the layer opened it, not because the host knows the number.
    SCOPED_TRACE(bad);
    EXPECT_EQ(dos_read(bad, buffer, 1, &n), kDosInvalidHandle);
    EXPECT_EQ(dos_write(bad, "x", 1, &n), kDosInvalidHandle);
    EXPECT_EQ(dos_seek(bad, 0), kDosInvalidHandle);
    int64_t size;
    EXPECT_EQ(dos_file_size(bad, &size), kDosInvalidHandle);
    EXPECT_EQ(dos_close(bad), kDosInvalidHandle);
  }
  EXPECT_EQ(read_file(d_.file("data.txt")), "0123456789");
}

TEST_F(FileTest, ReadWriteSeekAndPositionedTransfers) {
  FileHandle h;
  ASSERT_EQ(dos_create("d:\\rw.dat", &h), kDosOk);
  size_t n;
  // Leaves the position at 11, the end of the text.
  ASSERT_EQ(dos_write(h, "hello world", 11, &n), kDosOk);
  EXPECT_EQ(n, 11u);
  // Positioned transfers leave the handle's position alone.
  ASSERT_EQ(dos_write_at(h, 0, "J", 1, &n), kDosOk);
  // Lands at 11, not at 1 after the "J", so the file now holds the 12 bytes "Jello world!".
  ASSERT_EQ(dos_write(h, "!", 1, &n), kDosOk);
  char buffer[32] = {};
  // Asks for 32 bytes at offset 6 of 12 and gets the 6 that are there, with no error for the
  // shortfall.
  ASSERT_EQ(dos_read_at(h, 6, buffer, sizeof buffer, &n), kDosOk);
  EXPECT_EQ(std::string(buffer, n), "world!");
  ASSERT_EQ(dos_seek(h, 2), kDosOk);
  ASSERT_EQ(dos_read(h, buffer, 3, &n), kDosOk);
  EXPECT_EQ(std::string(buffer, n), "llo");
  // At and past the end a read gives 0 bytes and no error.
  ASSERT_EQ(dos_read_at(h, 12, buffer, 4, &n), kDosOk);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(dos_read_at(h, 1000, buffer, 4, &n), kDosOk);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(dos_truncate(h, 5), kDosOk);
  int64_t size = 0;
  ASSERT_EQ(dos_file_size(h, &size), kDosOk);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(dos_seek(h, -1), kDiskSeekError);
  ASSERT_EQ(dos_close(h), kDosOk);
  EXPECT_EQ(read_file(d_.file("rw.dat")), "Jello");
}

TEST_F(FileTest, FindFirstAttributesSizeAndPackedLocalTime) {
  // The packed times are local, so the zone is fixed to make the constants below hold on any
  // machine.
  setenv("TZ", "UTC", 1);
  put("msgs.txt", "12345");
  put("locked.txt", "");
  ASSERT_EQ(chmod(d_.file("locked.txt").c_str(), 0444), 0);
  mkdir_d("folder");
  const time_t kMoment = 731495103;  // 1993-03-07 09:05:03 UTC
  // The times are set after the files are written, since writing would move them to the present.
  set_mtime(d_.file("msgs.txt"), kMoment);
  set_mtime(d_.file("locked.txt"), kMoment);
  set_mtime(d_.file("folder"), kMoment);
  // Seven bits of years since 1980, four of month, five of day: 13 << 9 | 3 << 5 | 7 is 6759.
  const uint16_t kDate = (1993 - 1980) << 9 | 3 << 5 | 7;
  // Five bits of hour, six of minute, five of two-second steps: 9 << 11 | 5 << 5 | 1 is 18593, so
  // the odd second 3 is stored as 1 and reads back as 2.
  const uint16_t kTime = 9 << 11 | 5 << 5 | 3 / 2;

  struct Case {
    const char* path;
    // Files, read-only ones included, are found even with mask 0. A directory needs its bit in the
    // mask; without it the entry exists but does not match, which gives kDosNoMoreFiles and not
    // kDosFileNotFound.
    uint8_t mask;
    DosError error;
    uint8_t attr;
    int64_t size;
    const char* name;
  };
  const Case cases[] = {
      {"d:\\msgs.txt", 63, kDosOk, kAttrArchive, 5, "MSGS.TXT"},
      {"d:\\MSGS.TXT", 0, kDosOk, kAttrArchive, 5, "MSGS.TXT"},
      {"d:\\locked.txt", 63, kDosOk, kAttrArchive | kAttrReadOnly, 0, "LOCKED.TXT"},
      {"d:\\locked.txt", 0, kDosOk, kAttrArchive | kAttrReadOnly, 0, "LOCKED.TXT"},
      {"d:\\folder", 63, kDosOk, kAttrDirectory, 0, "FOLDER"},
      {"d:\\folder", kAttrDirectory, kDosOk, kAttrDirectory, 0, "FOLDER"},
      {"d:\\folder", 0, kDosNoMoreFiles, 0, 0, ""},
      {"d:\\missing.txt", 63, kDosFileNotFound, 0, 0, ""},
      {"d:\\nodir\\missing.txt", 63, kDosPathNotFound, 0, 0, ""},
      {"q:\\msgs.txt", 63, kDosPathNotFound, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new entry for each case, so a failed look-up cannot show the fields of the one before.
    DosDirEntry entry;
    ASSERT_EQ(dos_find_first(c.path, c.mask, &entry), c.error);
    EXPECT_EQ(entry.attr, c.attr);
    EXPECT_EQ(entry.size, c.size);
    EXPECT_EQ(entry.name, c.name);
    if (c.error == kDosOk) {
      EXPECT_EQ(entry.date, kDate);
      EXPECT_EQ(entry.time, kTime);
    }
  }
}

TEST_F(FileTest, FindFirstDateFollowsTheTimeZoneAndDosRange) {
  put("f.txt");
  // The expected seconds are even because the format counts in twos. EST5 is five hours behind UTC
  // with no summer time, so 09:05:02 becomes 04:05:02, and 22:59:59 is seen as 22:59:58.
  struct Case {
    const char* tz;
    time_t mtime;
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {"UTC", 731495102, 1993, 3, 7, 9, 5, 2},     {"EST5", 731495102, 1993, 3, 7, 4, 5, 2},
      {"EST5", 731476799, 1993, 3, 6, 22, 59, 58},  // 03:59:59 UTC: the evening before
      {"UTC", 315532800, 1980, 1, 1, 0, 0, 0},      // the first DOS moment
      {"UTC", 100, 1980, 1, 1, 0, 0, 0},            // before it: held at it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.mtime));
    // The zone changes between look-ups in one process, so each must go by the current TZ and not
    // by the first one seen.
    setenv("TZ", c.tz, 1);
    set_mtime(d_.file("f.txt"), c.mtime);
    DosDirEntry entry;
    ASSERT_EQ(dos_find_first("d:\\f.txt", 63, &entry), kDosOk);
    // Takes the packed words apart again: the shifts drop the lower fields and the masks cut off
    // the higher ones.
    EXPECT_EQ(entry.date >> 9, c.year - 1980);
    EXPECT_EQ(entry.date >> 5 & 0x0F, c.month);
    EXPECT_EQ(entry.date & 0x1F, c.day);
    EXPECT_EQ(entry.time >> 11, c.hour);
    EXPECT_EQ(entry.time >> 5 & 0x3F, c.minute);
    EXPECT_EQ((entry.time & 0x1F) * 2, c.second);
  }
}

TEST_F(FileTest, NthShortWrite) {
  // For every n, the nth of four writes stores only 2 of its 4 bytes and
  // says so through its count; the others are whole.
  for (int nth = 1; nth <= 5; ++nth) {
    SCOPED_TRACE(nth);
    FileHandle h;
    ASSERT_EQ(dos_create("d:\\short.dat", &h), kDosOk);
    dos_short_write(nth, 2);
    std::string expected;
    const char* chunks[] = {"aaaa", "bbbb", "cccc", "dddd"};
    for (int i = 1; i <= 4; ++i) {
      size_t put = 0;
      // Odd chunks go through dos_write and even ones through dos_write_at, which shows that one
      // count runs over both. With nth 2 the file ends as "aaaabbccccdddd".
      ASSERT_EQ(
          i % 2 ? dos_write(h, chunks[i - 1], 4, &put)
                : dos_write_at(h, static_cast<int64_t>(expected.size()), chunks[i - 1], 4, &put),
          kDosOk);
      if (i % 2 == 0) {
        // A positioned write does not move the handle, so the next dos_write needs a seek past
        // what was really stored: to 4 + 2 = 6 when the second chunk is short.
        ASSERT_EQ(dos_seek(h, static_cast<int64_t>(expected.size() + put)), kDosOk);
      }
      EXPECT_EQ(put, i == nth ? 2u : 4u);
      expected += std::string(chunks[i - 1], put);
    }
    ASSERT_EQ(dos_close(h), kDosOk);
    EXPECT_EQ(read_file(d_.file("short.dat")), expected);
    // After the fifth round the fault is still armed and would otherwise wait for a later write.
    dos_reset_faults();
  }
}

// Room taken ahead leaves the file as it is; the door fails it as a write,
// and a short write armed for it leaves no room.
TEST_F(FileTest, RoomTakenAheadLeavesTheFileAsItIs) {
  FileHandle h;
  ASSERT_EQ(dos_create("d:\\room.dat", &h), kDosOk);
  size_t put = 0;
  ASSERT_EQ(dos_write(h, "abc", 3, &put), kDosOk);
  DosRoom room = DosRoom::kNone;
  // Starts at 3, the size of the file so far. The megabyte taken must not show in the file's
  // length, so the read below still gives "abc".
  ASSERT_EQ(dos_reserve(h, 3, 1 << 20, &room), kDosOk);
  // kUnknown only on a file system that cannot take room ahead.
  EXPECT_NE(room, DosRoom::kNone);
  EXPECT_EQ(read_file(d_.file("room.dat")), "abc");
  dos_short_write(1, 0);
  // The short write is no error: the call succeeds and reports the missing room through its last
  // argument.
  ASSERT_EQ(dos_reserve(h, 3, 100, &room), kDosOk);
  EXPECT_EQ(room, DosRoom::kNone);
  dos_fail_call(HostCall::kWrite, 1, kDiskWriteError);
  EXPECT_EQ(dos_reserve(h, 3, 100, &room), kDiskWriteError);
  ASSERT_EQ(dos_close(h), kDosOk);
  EXPECT_EQ(read_file(d_.file("room.dat")), "abc");
  dos_reset_faults();
  dos_reset_door();
}

TEST_F(FileTest, FailingOpenAndReadApplyOnceEach) {
  put("in.txt", "data");
  FileHandle h;
  dos_fail_next_open(kDosTooManyOpenFiles);
  // The handle has no starting value here, so the kNoHandle checked next comes from the failed
  // open itself.
  EXPECT_EQ(dos_open("d:\\in.txt", OpenMode::kRead, &h), kDosTooManyOpenFiles);
  EXPECT_EQ(h, kNoHandle);
  ASSERT_EQ(dos_open("d:\\in.txt", OpenMode::kRead, &h), kDosOk);

  char buffer[8];
  size_t got = 99;
  dos_fail_next_read(kDiskReadError);
  EXPECT_EQ(dos_read(h, buffer, 4, &got), kDiskReadError);
  EXPECT_EQ(got, 0u);
  // Gets all of "data" from the start: the failed read did not move the position.
  ASSERT_EQ(dos_read(h, buffer, 8, &got), kDosOk);
  EXPECT_EQ(std::string(buffer, got), "data");
  dos_fail_next_read(kDosAccessDenied);
  // The same fault reaches positioned reads, and the error given is passed on unchanged.
  EXPECT_EQ(dos_read_at(h, 0, buffer, 4, &got), kDosAccessDenied);
  ASSERT_EQ(dos_close(h), kDosOk);

  // The failing open applies to a create as well, which then makes nothing.
  dos_fail_next_open(kDosAccessDenied);
  EXPECT_EQ(dos_create("d:\\new.txt", &h), kDosAccessDenied);
  EXPECT_FALSE(file_exists(d_.file("new.txt")));
  ASSERT_EQ(dos_create("d:\\new.txt", &h), kDosOk);
  ASSERT_EQ(dos_close(h), kDosOk);

  dos_fail_next_open(kDosAccessDenied);
  dos_short_write(1, 0);
  dos_fail_next_read(kDiskReadError);
  // Drops three armed faults before any has fired; the open, the write and the read that follow
  // would each have met one.
  dos_reset_faults();
  ASSERT_EQ(dos_open("d:\\new.txt", OpenMode::kReadWrite, &h), kDosOk);
  size_t put;
  ASSERT_EQ(dos_write(h, "ab", 2, &put), kDosOk);
  EXPECT_EQ(put, 2u);
  ASSERT_EQ(dos_read_at(h, 0, buffer, 2, &got), kDosOk);
  EXPECT_EQ(got, 2u);
  ASSERT_EQ(dos_close(h), kDosOk);
}

TEST(DosErrorTest, HostErrorsMapToTheNearestDosNumber) {
  struct Case {
    int host;
    // The second column is for errors met while writing. EIO is the one case where the two differ:
    // a read error in general, a write error there.
    DosError dos, on_write;
  };
  const Case cases[] = {
      {0, kDosOk, kDosOk},
      {ENOENT, kDosFileNotFound, kDosFileNotFound},
      {ENOTDIR, kDosPathNotFound, kDosPathNotFound},
      {EMFILE, kDosTooManyOpenFiles, kDosTooManyOpenFiles},
      {ENFILE, kDosTooManyOpenFiles, kDosTooManyOpenFiles},
      {EACCES, kDosAccessDenied, kDosAccessDenied},
      {EPERM, kDosAccessDenied, kDosAccessDenied},
      {EISDIR, kDosAccessDenied, kDosAccessDenied},
      {EBADF, kDosInvalidHandle, kDosInvalidHandle},
      {ENOMEM, kDosNotEnoughMemory, kDosNotEnoughMemory},
      {EIO, kDiskReadError, kDiskWriteError},
      {ENOSPC, kDiskWriteError, kDiskWriteError},
      {EROFS, kDiskWriteProtected, kDiskWriteProtected},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_error_from_errno(c.host), c.dos) << c.host;
    EXPECT_EQ(dos_write_error_from_errno(c.host), c.on_write) << c.host;
  }
}

}  // namespace
}  // namespace weft::test
