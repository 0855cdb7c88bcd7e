// File descriptors: splitting full paths, look-ups, deletion and the numbered
// output extension.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/fatal_report.h"
#include "base/file_info.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace weft {
namespace {

using test::crlf;
using test::file_exists;
using test::write_file;

// Maps drive D: to a fresh scratch directory for one test.
class RunFileInfo : public ::testing::Test {
 protected:
  // last_error is shared between tests, so it is zeroed before each one; otherwise a code left by
  // an earlier test could pass for the result of the call under test.
  void SetUp() override { last_error = 0; }
  // The two fields are given non-zero values first, so that a later check for 0 proves
  // describe_file cleared them.
  FileInfo described(const Text& path) {
    FileInfo f;
    f.position = 77;
    f.reserved1 = 9;
    describe_file(f, path, "");
    return f;
  }
  // dir must stay declared before drive: members are initialised in declaration order, and drive's
  // initialiser calls dir.path().
  test::ScratchDir dir;
  test::MappedDriveD drive{dir.path()};
};

TEST_F(RunFileInfo, DescribeSplitsThePath) {
  // 74 characters, so with "name.mes" the path has 82; the cut to 79 leaves "name.", hence the
  // extension ".". The limit of 67 counts the drive's two characters, which leaves 65 for dir: a
  // backslash and 64 x's, with no closing backslash.
  const std::string long_dir = "d:\\" + std::string(70, 'x') + "\\";
  struct {
    std::string path;
    const char* drive;
    std::string dir;
    const char* name;
    const char* ext;
  } cases[] = {
      {"d:\\msgs\\ibmcom.mes", "d:", "\\msgs\\", "ibmcom", ".mes"},
      {"e:\\ibmcom.msg", "e:", "\\", "ibmcom", ".msg"},
      {"d:\\a.b.c", "d:", "\\", "a", ".b.c"},
      {"d:\\dir.x\\name", "d:", "\\dir.x\\", "name", ""},
      {"d:\\ibmcomforum.mes", "d:", "\\", "ibmcomfo", ".mes"},
      {"d:\\a.mess", "d:", "\\", "a", ".mes"},
      {"d:\\a.", "d:", "\\", "a", "."},
      {"d:name.mes", "d:", "", "name", ".mes"},
      {"d:\\", "d:", "\\", "", ""},
      // The path is cut to 79 and its directory part to 67 characters.
      {long_dir + "name.mes", "d:", long_dir.substr(2, 65), "name", "."},
  };
  for (const auto& c : cases) {
    FileInfo f = described(c.path);
    EXPECT_EQ(f.drive, c.drive) << c.path;
    EXPECT_EQ(f.dir, c.dir) << c.path;
    EXPECT_EQ(f.name, c.name) << c.path;
    EXPECT_EQ(f.ext, c.ext) << c.path;
    EXPECT_EQ(f.position, 0) << c.path;
    EXPECT_EQ(f.reserved1, 0) << c.path;
  }
}

TEST_F(RunFileInfo, LookUpOfMissingFileDirectoryAndFile) {
  FileInfo missing = described("d:\\nothere.mes");
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.size, 0);
  EXPECT_EQ(missing.attr, 0);
  EXPECT_EQ(missing.date, "  /  /    ");
  EXPECT_EQ(missing.time, "  :  :  ");

  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  FileInfo directory = described("d:\\sub");
  EXPECT_TRUE(directory.exists);
  EXPECT_EQ(directory.size, 0);
  EXPECT_TRUE(directory.attr & kAttrDirectory);

  write_file(dir.file("thr.mes"), "12345");
  // 1993-03-07 09:05:03; seconds show to 2-second resolution.
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from 0, so 93 and 2 mean March 1993.
  when.tm_year = 93;
  when.tm_mon = 2;
  when.tm_mday = 7;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 3;
  // A negative value lets mktime work out whether daylight saving applies; a fixed one could shift
  // the expected hour.
  when.tm_isdst = -1;
  time_t t = std::mktime(&when);
  utimbuf times{t, t};
  ASSERT_EQ(utime(dir.file("thr.mes").c_str(), &times), 0);
  FileInfo file = described("d:\\thr.mes");
  EXPECT_TRUE(file.exists);
  EXPECT_EQ(file.size, 5);
  EXPECT_TRUE(file.attr & kAttrArchive);
  EXPECT_EQ(file.date, "03/07/1993");
  EXPECT_EQ(file.time, "09:05:02");
}

TEST_F(RunFileInfo, RefreshLooksUpTheStoredParts) {
  write_file(dir.file("ibmcomforum.mes"), "abc");
  // describe_file looks up the path it was handed, which names the file...
  FileInfo f = described("d:\\ibmcomforum.mes");
  EXPECT_TRUE(f.exists);
  EXPECT_EQ(f.size, 3);
  // ...refresh_file the shortened name, which does not.
  f.position = 12;
  // Unlike describe_file, which zeroes the position, a refresh keeps it: the 12 is still there
  // afterwards.
  refresh_file(f);
  EXPECT_FALSE(f.exists);
  EXPECT_EQ(f.position, 12);

  write_file(dir.file("thr.msg"), "x");
  FileInfo g = described("d:\\thr.mes");
  EXPECT_FALSE(g.exists);
  // Changing one stored part is enough to aim the descriptor at another file, since the look-up
  // joins the parts anew.
  g.ext = ".msg";
  refresh_file(g);
  EXPECT_TRUE(g.exists);
}

TEST_F(RunFileInfo, FullNameTrimsAndCuts) {
  FileInfo f = described("e:\\ibmcom.msg");
  EXPECT_EQ(file_full_name(f), "e:\\ibmcom.msg");
  f.drive = " d:";
  f.name = "thr ";
  EXPECT_EQ(file_full_name(f), "d:\\thr.msg");
  // dir is now 72 characters, so the full name has 2 + 72 + 7 = 81. The cut to 64 falls inside the
  // directory and drops the name and extension altogether.
  f.dir = "\\" + std::string(70, 'a') + "\\";
  EXPECT_EQ(file_full_name_uncut(f), "d:" + f.dir + "thr.msg");
  EXPECT_EQ(file_full_name(f), ("d:" + f.dir).substr(0, 64));
}

TEST_F(RunFileInfo, PositionAtEnd) {
  FileInfo f;
  EXPECT_TRUE(position_at_end(f));  // zero size
  f.size = 10;
  // Position 9 of 10 still has one byte to read; the end is reached when position equals size.
  set_file_position(f, 9);
  EXPECT_FALSE(position_at_end(f));
  set_file_position(f, 10);
  EXPECT_TRUE(position_at_end(f));
}

TEST_F(RunFileInfo, DeleteFile) {
  write_file(dir.file("thr.msg"), "x");
  FileInfo f = described("d:\\thr.msg");
  // The result is true on failure, so false here means the file was deleted.
  EXPECT_FALSE(delete_file(f));
  EXPECT_FALSE(f.exists);
  EXPECT_FALSE(file_exists(dir.file("thr.msg")));

  FileInfo gone = described("d:\\none.msg");
  EXPECT_TRUE(delete_file(gone));
  // DOS error 2 is "file not found"; 5, expected below, is "access denied".
  EXPECT_EQ(last_error, 2);
  EXPECT_FALSE(gone.exists);

  write_file(dir.file("ro.msg"), "x");
  // POSIX lets a read-only file be unlinked when its directory is writable, so the refusal
  // expected here comes from honouring the read-only attribute as DOS does.
  ASSERT_EQ(chmod(dir.file("ro.msg").c_str(), 0444), 0);
  FileInfo ro = described("d:\\ro.msg");
  EXPECT_TRUE(delete_file(ro));
  EXPECT_EQ(last_error, 5);
  EXPECT_TRUE(ro.exists);
  EXPECT_TRUE(file_exists(dir.file("ro.msg")));
}

TEST_F(RunFileInfo, NextFreeExtensionFillsTheFirstGap) {
  FileInfo f = described("d:\\thr.mes");
  next_free_extension(f);
  EXPECT_EQ(f.ext, ".001");
  EXPECT_FALSE(f.exists);

  for (const char* name : {"thr.001", "thr.002", "thr.004"}) write_file(dir.file(name), "x");
  // The search takes the gap at .003, not the number after the highest, .005.
  next_free_extension(f);
  EXPECT_EQ(f.ext, ".003");
  EXPECT_EQ(file_full_name(f), "d:\\thr.003");
}

TEST_F(RunFileInfo, NextFreeExtensionEndsTheRunWhenAll999Exist) {
  for (int k = 1; k <= 999; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "thr.%03d", k);
    // Empty files take up their numbers too.
    write_file(dir.file(name), "");
  }
  FileInfo f = described("d:\\thr.mes");
  console_capture_begin();
  // No exit code expected here is -1, so the value surviving would show that the run was not
  // ended.
  int code = -1;
  try {
    next_free_extension(f);
  } catch (const RunEnd& end) {
    code = end.code;
  }
  EXPECT_EQ(console_capture_end(), crlf({"", "no free output file name d:\\thr.001 to .999"}));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(test::read_file(dir.file("thr.999")), "");
}

}  // namespace
}  // namespace weft
