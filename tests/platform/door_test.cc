// The door to the host: every kind of file call can be counted and made to
// fail; the services built for publishing and holding files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/host_door.h"
#include "support/platform_support.h"

namespace weft::test {
namespace {

class DoorTest : public DriveTest {};

// Each service, its kind of call, and the error it passes on when that call
// is made to fail.
TEST_F(DoorTest, EveryKindOfCallCanBeMadeToFail) {
  put("a.txt", "hello");
  struct Case {
    HostCall kind;
    DosError (*call)();
  } cases[] = {
      {HostCall::kOpen,
       [] {
         FileHandle h;
         return dos_open("d:\\a.txt", OpenMode::kRead, &h);
       }},
      {HostCall::kCreate,
       [] {
         FileHandle h;
         return dos_create("d:\\b.txt", &h);
       }},
      {HostCall::kCreate,
       [] {
         FileHandle h;
         return dos_create_new("d:\\c.txt", &h);
       }},
      {HostCall::kErase, [] { return dos_erase("d:\\a.txt"); }},
      {HostCall::kLookUp,
       [] {
         DosDirEntry e;
         return dos_find_first("d:\\a.txt", 63, &e);
       }},
      {HostCall::kRename, [] { return dos_rename("d:\\a.txt", "d:\\z.txt"); }},
      {HostCall::kList,
       [] {
         std::vector<std::string> names;
         return dos_list_names("d:\\", &names);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host_call_name(c.kind));
    dos_fail_call(c.kind, 1, 123);
    EXPECT_EQ(c.call(), 123);
    EXPECT_TRUE(file_exists(d_.file("a.txt")));
    EXPECT_FALSE(file_exists(d_.file("b.txt")));
    EXPECT_FALSE(file_exists(d_.file("c.txt")));
    EXPECT_FALSE(file_exists(d_.file("z.txt")));
  }

  // The calls on an open handle.
  FileHandle h;
  ASSERT_EQ(dos_open("d:\\a.txt", OpenMode::kReadWrite, &h), kDosOk);
  char buf[8];
  size_t n = 0;
  dos_fail_call(HostCall::kRead, 1, kDiskReadError);
  EXPECT_EQ(dos_read(h, buf, 5, &n), kDiskReadError);
  EXPECT_EQ(n, 0u);
  dos_short_call(HostCall::kRead, 1, 2);
  EXPECT_EQ(dos_read_at(h, 0, buf, 5, &n), kDosOk);
  EXPECT_EQ(n, 2u);
  dos_fail_call(HostCall::kWrite, 2, kDiskWriteError);
  EXPECT_EQ(dos_write_at(h, 0, "H", 1, &n), kDosOk);
  EXPECT_EQ(dos_write_at(h, 1, "E", 1, &n), kDiskWriteError);
  dos_short_call(HostCall::kWrite, 1, 1);
  EXPECT_EQ(dos_write_at(h, 5, "!!", 2, &n), kDosOk);
  EXPECT_EQ(n, 1u);
  dos_fail_call(HostCall::kSeek, 1, kDiskSeekError);
  EXPECT_EQ(dos_seek(h, 1), kDiskSeekError);
  dos_fail_call(HostCall::kTruncate, 1, kDiskWriteError);
  EXPECT_EQ(dos_truncate(h, 0), kDiskWriteError);
  int64_t size = 0;
  dos_fail_call(HostCall::kLookUp, 1, kDiskReadError);
  EXPECT_EQ(dos_file_size(h, &size), kDiskReadError);
  dos_fail_call(HostCall::kLock, 1, kFileInUse);
  EXPECT_EQ(dos_lock(h), kFileInUse);
  // A failed close still gives the handle back.
  dos_fail_call(HostCall::kClose, 1, kDiskWriteError);
  EXPECT_EQ(dos_close(h), kDiskWriteError);
  EXPECT_EQ(dos_close(h), kDosInvalidHandle);
  EXPECT_EQ(read_file(d_.file("a.txt")), "Hello!");
}

TEST_F(DoorTest, CallsAreCountedByKind) {
  put("a.txt", "hello");
  dos_reset_call_counts();
  FileHandle h;
  ASSERT_EQ(dos_open("d:\\a.txt", OpenMode::kRead, &h), kDosOk);
  char buf[8];
  size_t n;
  ASSERT_EQ(dos_read(h, buf, 5, &n), kDosOk);
  ASSERT_EQ(dos_read(h, buf, 5, &n), kDosOk);
  ASSERT_EQ(dos_close(h), kDosOk);
  EXPECT_EQ(dos_call_count(HostCall::kOpen), 1);
  EXPECT_EQ(dos_call_count(HostCall::kRead), 2);
  EXPECT_EQ(dos_call_count(HostCall::kClose), 1);
  EXPECT_EQ(dos_call_count(HostCall::kWrite), 0);
  EXPECT_GE(dos_total_call_count(), 4);
}

// Out of descriptors while a directory on the way is listed: error 4, as
// anywhere else.
TEST_F(DoorTest, OutOfDescriptorsWhileListingGivesTooManyOpenFiles) {
  mkdir_d("sub");
  put("sub/a.txt", "x");
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  std::vector<int> fds;
  rlimit limit = old_limit;
  limit.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  for (;;) {
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  dos_forget_listings();
  FileHandle h;
  DosError open_error = dos_open("d:\\sub\\a.txt", OpenMode::kRead, &h);
  DosDirEntry e;
  dos_forget_listings();
  DosError look_error = dos_find_first("d:\\sub\\a.txt", 63, &e);
  for (int fd : fds) close(fd);
  setrlimit(RLIMIT_NOFILE, &old_limit);
  EXPECT_EQ(open_error, kDosTooManyOpenFiles);
  EXPECT_EQ(look_error, kDosTooManyOpenFiles);
}

// A named pipe would hold an open until its other end comes: refused at once.
TEST_F(DoorTest, NamedPipeIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(d_.file("pipe.msg").c_str(), 0644), 0);
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kWrite, OpenMode::kReadWrite}) {
    FileHandle h;
    EXPECT_EQ(dos_open("d:\\pipe.msg", mode, &h), kDosAccessDenied);
  }
}

// The descriptors the process holds, as the host counts them.
int host_descriptor_count() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// What may not be opened is refused in every mode with the error a look-up
// of it gives, whether or not the host would have opened it, and no
// descriptor is left behind; what is opened reads and writes as usual.
TEST_F(DoorTest, RefusedOpensLeaveNoDescriptorAndOpenedFilesBlock) {
  mkdir_d("folder");
  ASSERT_EQ(mkfifo(d_.file("lonely.msg").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(d_.file("heard.msg").c_str(), 0644), 0);
  // A reader at the other end lets the host open the pipe for writing too.
  const int reader = open(d_.file("heard.msg").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "sock.msg");  // relative: the scratch directory is current
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  put("locked.txt", "abc");
  ASSERT_EQ(chmod(d_.file("locked.txt").c_str(), 0444), 0);

  struct Case {
    const char* path;
    DosError read, write;  // opened for reading; for writing or both
  };
  const Case cases[] = {
      {"d:\\folder", kDosAccessDenied, kDosAccessDenied},
      {"d:\\lonely.msg", kDosAccessDenied, kDosAccessDenied},
      {"d:\\heard.msg", kDosAccessDenied, kDosAccessDenied},
      {"d:\\sock.msg", kDosAccessDenied, kDosAccessDenied},
      {"d:\\locked.txt", kDosOk, kDosAccessDenied},
      {"d:\\missing.txt", kDosFileNotFound, kDosFileNotFound},
  };
  const int held = host_descriptor_count();
  for (const Case& c : cases) {
    for (OpenMode mode : {OpenMode::kRead, OpenMode::kWrite, OpenMode::kReadWrite}) {
      SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(static_cast<int>(mode)));
      const DosError expected = mode == OpenMode::kRead ? c.read : c.write;
      FileHandle h = kNoHandle;
      EXPECT_EQ(dos_open(c.path, mode, &h), expected);
      if (expected == kDosOk) {
        EXPECT_EQ(dos_close(h), kDosOk);
      } else {
        EXPECT_EQ(h, kNoHandle);
      }
      EXPECT_EQ(host_descriptor_count(), held);
    }
  }
  close(sock);
  close(reader);

  put("plain.txt", "abc");
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kWrite, OpenMode::kReadWrite}) {
    FileHandle h = kNoHandle;
    ASSERT_EQ(dos_open("d:\\plain.txt", mode, &h), kDosOk);
    const int status = fcntl(h, F_GETFL);
    EXPECT_EQ(status & O_NONBLOCK, 0);
    EXPECT_EQ(status & O_ACCMODE, mode == OpenMode::kRead    ? O_RDONLY
                                  : mode == OpenMode::kWrite ? O_WRONLY
                                                             : O_RDWR);
    EXPECT_NE(fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(dos_close(h), kDosOk);
  }
}

// A file opened again and again by its looked-up name: when it is gone or
// replaced by what may not be opened, the open says so as dos_open would.
TEST_F(DoorTest, OpeningALookedUpNameThatChangedSinceTheLookUp) {
  put("in.mes", "abc");
  DosResolved target;
  ASSERT_EQ(dos_resolve("d:\\in.mes", &target), kDosOk);
  FileHandle h = kNoHandle;
  ASSERT_EQ(dos_open_resolved(target, OpenMode::kRead, &h), kDosOk);
  EXPECT_EQ(dos_close(h), kDosOk);
  ASSERT_EQ(unlink(d_.file("in.mes").c_str()), 0);
  EXPECT_EQ(dos_open_resolved(target, OpenMode::kRead, &h), kDosFileNotFound);
  EXPECT_EQ(h, kNoHandle);
  mkdir_d("in.mes");
  EXPECT_EQ(dos_open_resolved(target, OpenMode::kRead, &h), kDosAccessDenied);
  ASSERT_EQ(rmdir(d_.file("in.mes").c_str()), 0);
  ASSERT_EQ(mkfifo(d_.file("in.mes").c_str(), 0644), 0);
  EXPECT_EQ(dos_open_resolved(target, OpenMode::kRead, &h), kDosAccessDenied);
  EXPECT_EQ(dos_open_handle_count(), 0);
}

TEST_F(DoorTest, CreatedFilesAreWritableByTheOwnerWhateverTheUmask) {
  mode_t old_mask = umask(0277);
  FileHandle a, b;
  DosError made = dos_create("d:\\a.dat", &a);
  DosError made_new = dos_create_new("d:\\b.dat", &b);
  umask(old_mask);
  ASSERT_EQ(made, kDosOk);
  ASSERT_EQ(made_new, kDosOk);
  EXPECT_EQ(dos_close(a), kDosOk);
  EXPECT_EQ(dos_close(b), kDosOk);
  for (const char* name : {"a.dat", "b.dat"}) {
    struct stat st {};
    ASSERT_EQ(stat(d_.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0700, 0600u) << name;
    FileHandle h;
    EXPECT_EQ(dos_open(std::string("d:\\") + name, OpenMode::kReadWrite, &h), kDosOk) << name;
    dos_close(h);
  }
}

TEST_F(DoorTest, ExclusiveCreateRenameHoldAndSameFile) {
  put("old.txt", "old");
  FileHandle h;
  EXPECT_EQ(dos_create_new("d:\\old.txt", &h), kDosFileExists);
  EXPECT_EQ(read_file(d_.file("old.txt")), "old");
  ASSERT_EQ(dos_create_new("d:\\new.txt", &h), kDosOk);
  size_t n;
  ASSERT_EQ(dos_write(h, "new", 3, &n), kDosOk);
  // The hold is the host's: another open file description cannot take it.
  ASSERT_EQ(dos_lock(h), kDosOk);
  int other = open(d_.file("new.txt").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  FileHandle again;
  ASSERT_EQ(dos_open("d:\\new.txt", OpenMode::kRead, &again), kDosOk);
  EXPECT_EQ(dos_lock(again), kFileInUse);
  dos_close(again);
  // Renaming the open file replaces the old one in one step.
  EXPECT_EQ(dos_rename("d:\\new.txt", "d:\\old.txt"), kDosOk);
  EXPECT_EQ(read_file(d_.file("old.txt")), "new");
  EXPECT_FALSE(file_exists(d_.file("new.txt")));
  EXPECT_EQ(dos_close(h), kDosOk);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  EXPECT_EQ(dos_rename("d:\\none.txt", "d:\\old.txt"), kDosFileNotFound);
  put("ro.txt", "ro");
  chmod(d_.file("ro.txt").c_str(), 0444);
  EXPECT_EQ(dos_rename("d:\\old.txt", "d:\\ro.txt"), kDosAccessDenied);
  EXPECT_EQ(dos_check_writable("d:\\ro.txt"), kDosAccessDenied);
  EXPECT_EQ(dos_check_writable("d:\\none\\x.txt"), kDosPathNotFound);
  EXPECT_EQ(dos_check_writable("d:\\fresh.txt"), kDosOk);

  bool same = false;
  ASSERT_EQ(link(d_.file("old.txt").c_str(), d_.file("hard.txt").c_str()), 0);
  EXPECT_EQ(dos_same_file("d:\\old.txt", "d:\\HARD.TXT", &same), kDosOk);
  EXPECT_TRUE(same);
  EXPECT_EQ(dos_same_file("d:\\old.txt", "d:\\ro.txt", &same), kDosOk);
  EXPECT_FALSE(same);
  EXPECT_EQ(dos_same_file("d:\\x.min", "d:\\X.MIN", &same), kDosOk);
  EXPECT_TRUE(same);

  std::vector<std::string> names;
  put("Long name.text", "x");
  ASSERT_EQ(dos_list_names("d:\\", &names), kDosOk);
  EXPECT_EQ(names, (std::vector<std::string>{"HARD.TXT", "OLD.TXT", "RO.TXT"}));
}

}  // namespace
}  // namespace weft::test
