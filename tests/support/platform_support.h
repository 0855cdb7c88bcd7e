// Helpers of the platform tests: scratch directories mapped as drives, with
// the working directory and the drive variables restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/test_support.h"

namespace weft::test {

// Removes every WEFT_DRIVE_<L> variable from the environment.
inline void clear_drive_variables() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    unsetenv((std::string("WEFT_DRIVE_") + letter).c_str());
  }
}

inline std::string current_directory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// A test with drive D: mapped to a fresh scratch directory that is also the
// working directory.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = current_directory();
    clear_drive_variables();
    map('D', d_.path());
    cd(d_.path());
  }

  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    clear_drive_variables();
    dos_init_drives();
    dos_reset_faults();
  }

  // Maps a drive letter to a host directory and reads the drives again.
  void map(char letter, const std::string& host) {
    setenv((std::string("WEFT_DRIVE_") + letter).c_str(), host.c_str(), 1);
    dos_init_drives();
  }

  // Changes the working directory and reads the drives again.
  void cd(const std::string& host) {
    ASSERT_EQ(chdir(host.c_str()), 0) << host;
    dos_init_drives();
  }

  void mkdir_d(const std::string& name) {
    ASSERT_EQ(mkdir(d_.file(name).c_str(), 0755), 0) << name;
  }

  // Writes a file under D:'s root by its host name.
  void put(const std::string& name, const std::string& bytes = "x") {
    write_file(d_.file(name), bytes);
  }

  std::string expand(const std::string& path) {
    std::string full;
    DosError error = dos_expand_path(path, &full);
    return error ? "error " + std::to_string(error) : full;
  }

  // The host path of a name under D:'s root, as the layer resolves it
  // (through any symbolic link in the scratch directory's path).
  std::string host(const std::string& name) const {
    char buffer[4096];
    std::string root = realpath(d_.path().c_str(), buffer) ? buffer : d_.path();
    return root + "/" + name;
  }

  ScratchDir d_;
  std::string saved_cwd_;
};

// A drive test with d:\in.dat, a file of a pattern without repeats nearby,
// open for reading.
class PatternInputTest : public DriveTest {
 protected:
  // Writes d:\in.dat with `size` bytes of the pattern and opens it.
  void open_input(size_t size) {
    content_.clear();
    for (size_t i = 0; i < size; ++i) content_ += char('!' + (i * 7 + i / 89) % 90);
    put("in.dat", content_);
    ASSERT_EQ(dos_open("d:\\in.dat", OpenMode::kRead, &in_), kDosOk);
  }

  void TearDown() override {
    if (in_ != kNoHandle) {
      EXPECT_EQ(dos_close(in_), kDosOk);
    }
    DriveTest::TearDown();
  }

  std::string content_;
  FileHandle in_ = kNoHandle;
};

}  // namespace weft::test
