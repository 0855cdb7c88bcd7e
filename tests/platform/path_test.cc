// Drives, path expansion, DOS names and aliases, and host look-up.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/platform_support.h"

namespace weft::test {
namespace {

// The host path a DOS path names (dos_resolve's host), or its error.
DosError dos_host_path(const std::string& path, std::string* host) {
  DosResolved resolved;
  DosError error = dos_resolve(path, &resolved);
  if (error == kDosOk) *host = resolved.host;
  return error;
}

TEST(DosNameTest, ValidNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"IBMCOM.MES", true},   {"ibmcom.mes", true}, {"A", true},
      {"ABCDEFGH.IJK", true}, {"ABCDEFGHI", false}, {"A.ABCD", false},
      {"A.", false},          {".A", false},        {"", false},
      {"A.B.C", false},       {"A B", false},       {"A+B", false},
      {"!#$%&'()", true},     {"-@^_`{}~.~", true}, {"\xE9T\xE9.TXT", true},
      {"A*", false},          {"A?", false},        {"A,B", false},
      {"A;B", false},         {"A[B]", false},      {".", false},
      {"..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_is_valid_name(c.name), c.valid) << c.name;
}

// Each host name of one directory and the DOS name it is seen under.
TEST_F(DriveTest, AliasesAreMadeFromTheNameAlone) {
  struct Case {
    const char* host;
    const char* dos;
  };
  const Case cases[] = {
      {"readme.txt", "README.TXT"},
      {"ibmcom-forum-1993.mes", "IBM~4SZ7.MES"},
      // A real DOS name in alias form takes nothing from the others.
      {"ibmcom~2.mes", "IBMCOM~2.MES"},
      {"ibmcom-forum-1994.mes", "IBM~2TG2.MES"},
      {"ibmcom-forum-1995.mes", "IBM~2F51.MES"},
      {"Long Name.Text", "LON~PYW2.TEX"},
      {"a.b.c", "AB~A3GS.C"},
      {".profile", "PRO~8W6A"},
      {"x+y=z", "X_Y~LLR0"},
      {"toolongname", "TOO~XG64"},
  };
  for (const Case& c : cases) put(c.host);
  for (const Case& c : cases) {
    DosDirEntry entry;
    ASSERT_EQ(dos_find_first(std::string("d:\\") + c.host, 63, &entry), kDosOk) << c.host;
    EXPECT_EQ(entry.name, c.dos) << c.host;
    EXPECT_EQ(expand(std::string("d:\\") + c.host), std::string("D:\\") + c.dos) << c.host;
    // The alias names the same host file back.
    std::string host;
    ASSERT_EQ(dos_host_path(std::string("d:\\") + c.dos, &host), kDosOk);
    EXPECT_EQ(host, this->host(c.host)) << c.dos;
  }
}

TEST_F(DriveTest, LookUpIgnoresCaseAndTakesFirstInByteOrder) {
  put("ReadMe.TXT", "upper");
  put("readme.txt", "lower");
  put("ibmcom-forum-1993.mes", "long");
  struct Case {
    const char* dos;
    const char* host;
  };
  const Case cases[] = {
      {"d:\\readme.txt", "readme.txt"},  // an exact host name wins
      {"d:\\README.txt", "ReadMe.TXT"},  // else the first in byte order: "R" before "r"
      {"D:\\README.TXT", "ReadMe.TXT"},
      {"d:/ReAdMe.TxT", "ReadMe.TXT"},
      {"d:\\IBMCOM-FORUM-1993.MES", "ibmcom-forum-1993.mes"},  // a long name typed by hand
      {"d:\\ibm~4sz7.mes", "ibmcom-forum-1993.mes"},
      {"d:\\New File.Dat", "new file.dat"},  // names nothing: lower case
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_EQ(dos_host_path(c.dos, &host), kDosOk) << c.dos;
    EXPECT_EQ(host, this->host(c.host)) << c.dos;
  }
}

TEST_F(DriveTest, CreatedFilesAreLowerCaseInTheMatchedDirectory) {
  mkdir_d("Sub Dir");
  FileHandle h;
  ASSERT_EQ(dos_create("D:\\SUB~P5TA\\IBMCOM.MSG", &h), kDosOk);
  ASSERT_EQ(dos_close(h), kDosOk);
  EXPECT_TRUE(file_exists(d_.file("Sub Dir/ibmcom.msg")));
  // Created again under another case, the same file is truncated, not doubled.
  put("Sub Dir/ibmcom.msg", "old");
  ASSERT_EQ(dos_create("d:\\sub dir\\IbmCom.Msg", &h), kDosOk);
  ASSERT_EQ(dos_close(h), kDosOk);
  EXPECT_EQ(read_file(d_.file("Sub Dir/ibmcom.msg")), "");
  EXPECT_FALSE(file_exists(d_.file("Sub Dir/IbmCom.Msg")));
}

TEST_F(DriveTest, PathExpansion) {
  mkdir_d("work");
  mkdir_d("work/inner");
  put("work/ibmcom-forum-1993.mes");
  ScratchDir e;
  map('E', e.path());
  cd(d_.file("work/inner"));
  struct Case {
    const char* path;
    const char* full;
  };
  const Case cases[] = {
      {"d:\\work\\inner\\x.y", "D:\\WORK\\INNER\\X.Y"},
      {"d:/work/inner/x.y", "D:\\WORK\\INNER\\X.Y"},
      {"D:\\Work/Inner\\X.y", "D:\\WORK\\INNER\\X.Y"},
      {"x.y", "D:\\WORK\\INNER\\X.Y"},
      {"sub\\x.y", "D:\\WORK\\INNER\\SUB\\X.Y"},
      {"d:x.y", "D:\\WORK\\INNER\\X.Y"},
      {"\\x.y", "D:\\X.Y"},
      {"..\\x.y", "D:\\WORK\\X.Y"},
      {".\\.\\x.y", "D:\\WORK\\INNER\\X.Y"},
      {"..\\..\\..\\..\\x.y", "D:\\X.Y"},  // ".." at the root stays there
      {"d:\\..\\x.y", "D:\\X.Y"},
      {"d:\\work\\.\\inner\\..\\x", "D:\\WORK\\X"},
      {"d:\\work\\..", "D:\\"},
      {"d:\\\\work\\\\x", "D:\\WORK\\X"},
      {"e:x.y", "E:\\X.Y"},
      {"e:\\x.y", "E:\\X.Y"},
      {"d:\\nosuch\\file.txt", "D:\\NOSUCH\\FILE.TXT"},
      {"d:\\work\\ibmcom-forum-1993.mes", "D:\\WORK\\IBM~4SZ7.MES"},
      {"..\\IBMCOM-FORUM-1993.MES", "D:\\WORK\\IBM~4SZ7.MES"},
      // Directory forms keep a closing "\" so that a name can follow.
      {"e:\\", "E:\\"},
      {"e:", "E:\\"},
      {"d:", "D:\\WORK\\INNER\\"},
      {"", "D:\\WORK\\INNER\\"},
      {"d:\\work\\", "D:\\WORK\\"},
      {"..\\", "D:\\WORK\\"},
      {"\\", "D:\\"},
      {"q:\\x.y", "error 15"},
      {"q:", "error 15"},
      {"1:x", "error 15"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.path), c.full) << "path: " << c.path;
}

TEST_F(DriveTest, CurrentDriveIsTheLongestMappedPrefixOfTheWorkingDirectory) {
  mkdir_d("Long Dir Name");
  mkdir_d("Long Dir Name/deeper");
  mkdir_d("ab");
  mkdir_d("abc");
  map('E', d_.file("Long Dir Name"));
  map('F', d_.file("ab"));

  cd(d_.file("Long Dir Name/deeper"));
  EXPECT_EQ(expand("x"), "E:\\DEEPER\\X");
  EXPECT_EQ(expand("d:x"), "D:\\X");  // other drives stand at their roots

  cd(d_.file("Long Dir Name"));
  EXPECT_EQ(expand("x"), "E:\\X");

  cd(d_.path());
  EXPECT_EQ(expand("x"), "D:\\X");

  // D: holds abc; F: (ab) does not, because the prefix ends inside a name.
  cd(d_.file("abc"));
  EXPECT_EQ(expand("x"), "D:\\ABC\\X");

  // The working directory shows its components under their DOS names.
  clear_drive_variables();
  map('D', d_.path());
  cd(d_.file("Long Dir Name/deeper"));
  EXPECT_EQ(expand("x"), "D:\\LON~GV1N\\DEEPER\\X");
  std::string host;
  ASSERT_EQ(dos_host_path("x", &host), kDosOk);
  EXPECT_EQ(host, this->host("Long Dir Name/deeper/x"));
}

TEST_F(DriveTest, DriveCIsTheHostRootUnlessRemapped) {
  std::string host;
  ASSERT_EQ(dos_host_path("c:\\", &host), kDosOk);
  EXPECT_EQ(host, "/");
  // Outside every other drive, the working directory lies on C:.
  clear_drive_variables();
  dos_init_drives();
  std::string full = expand("x");
  EXPECT_EQ(full.substr(0, 3), "C:\\");
  EXPECT_EQ(full.substr(full.size() - 2), "\\X");

  map('C', d_.path());
  EXPECT_EQ(expand("x"), "C:\\X");
  // A variable naming a missing directory leaves the drive unmapped; the
  // working directory then lies on no drive, so the current drive is C:.
  map('C', d_.file("missing"));
  EXPECT_EQ(expand("c:\\x"), "error 15");
  EXPECT_EQ(expand("x"), "error 15");
  FileHandle h;
  EXPECT_EQ(dos_open("c:\\x", OpenMode::kRead, &h), kDosPathNotFound);
}

// Directory listings are kept between look-ups; every change of the entries
// shows at once, also when the directory has not changed for a long time.
TEST_F(DriveTest, LookUpsFollowEveryChangeOfTheDirectory) {
  mkdir_d("inbox");
  // Sets the directory's modification time far back, as a directory left
  // alone for years has it.
  auto age = [this] {
    struct timeval long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(d_.file("inbox").c_str(), long_ago), 0);
  };
  auto seen = [](const char* host) {
    DosDirEntry entry;
    return dos_find_first(std::string("d:\\inbox\\") + host, 63, &entry) == kDosOk ? entry.name
                                                                                   : "none";
  };
  put("inbox/report-zeta.txt");
  age();
  EXPECT_EQ(seen("report-zeta.txt"), "REP~0BW8.TXT");
  EXPECT_EQ(seen("report-zeta.txt"), "REP~0BW8.TXT");

  // A new entry made by another program shows at once, and so does its
  // removal.
  put("inbox/report-alpha.txt");
  EXPECT_EQ(seen("report-alpha.txt"), "REP~M8RU.TXT");
  age();
  ASSERT_EQ(unlink(d_.file("inbox/report-alpha.txt").c_str()), 0);
  EXPECT_EQ(seen("report-alpha.txt"), "none");

  // Files made and erased through the file services.
  age();
  FileHandle h;
  ASSERT_EQ(dos_create("d:\\inbox\\report-alpha.txt", &h), kDosOk);
  ASSERT_EQ(dos_close(h), kDosOk);
  EXPECT_EQ(seen("report-alpha.txt"), "REP~M8RU.TXT");
  age();
  ASSERT_EQ(dos_erase("d:\\inbox\\rep~m8ru.txt"), kDosOk);
  EXPECT_FALSE(file_exists(d_.file("inbox/report-alpha.txt")));
  EXPECT_EQ(seen("report-alpha.txt"), "none");

  // A directory removed and made again under the same name.
  age();
  EXPECT_EQ(seen("report-zeta.txt"), "REP~0BW8.TXT");
  ASSERT_EQ(unlink(d_.file("inbox/report-zeta.txt").c_str()), 0);
  ASSERT_EQ(rmdir(d_.file("inbox").c_str()), 0);
  mkdir_d("inbox");
  put("inbox/report-other.txt");
  EXPECT_EQ(seen("report-other.txt"), "REP~K4UO.TXT");
  EXPECT_EQ(seen("report-zeta.txt"), "none");
}

}  // namespace
}  // namespace weft::test
