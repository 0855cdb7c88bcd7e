// Shared helpers for WEFT's tests: scratch directories, files, and running
// the real binary.
#pragma once

#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

namespace weft::test {

// A scratch directory under the system's temporary directory, removed
// (with everything in it) when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Drive D: mapped to a host directory for the object's lifetime, and that
// directory made the working directory when asked.  The drives are read
// again and pending platform faults cleared on the way in and on the way out.
class MappedDriveD {
 public:
  explicit MappedDriveD(const std::string& host_dir, bool make_current = false);
  ~MappedDriveD();
  MappedDriveD(const MappedDriveD&) = delete;
  MappedDriveD& operator=(const MappedDriveD&) = delete;

 private:
  std::string old_cwd_;  // empty unless the working directory was changed
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The names of the entries of directory `dir`, sorted.
std::vector<std::string> names_in(const std::string& dir);

// A file of the source tree, by its path from the top.
std::string source_file(const std::string& relative);
// The fixture file tests/fixtures/<name>.
std::string fixture(const std::string& name);

// Writes `file` with the project's capture generator: its options and
// message count `args`, then the file, then `seed` when given.  A failed
// generator fails the test.
void make_capture(const std::string& args, const std::string& file, const std::string& seed = "");

struct RunResult {
  int exit_code = -1;
  std::string out;  // everything the program wrote to standard output
  std::string err;  // everything it wrote to standard error
};

// Runs the weft binary with `args` in `cwd`, with the extra environment
// variables `env` (on top of the test's own environment, from which every
// WEFT_DRIVE_ variable is removed) and SOURCE_DATE_EPOCH/TZ fixed unless
// `env` names them.  Standard input is empty.
RunResult run_weft(const std::string& cwd, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {});

// Runs the weft binary in `dir` with drive D: mapped to it.
RunResult run_weft_on_d(const ScratchDir& dir, const std::vector<std::string>& args);

// Joins lines with CR LF after each.
std::string crlf(const std::vector<std::string>& lines);

// s padded with blanks to `width` (cut when longer): a field at its stored width.
std::string pad(const std::string& s, size_t width);

// One captured message: "#: <head>", the date line, "Sb: <subject>",
// "Fm: <from>", "To: <to>", an empty line and the body, each line ended by
// `eol`.  With `size` > 0 the body is followed by lines of "x" that bring the
// message to exactly that many bytes.
struct Message {
  std::string head;
  std::string subject;
  std::string body = "Body.";
  std::string date = "    12-Mar-92  21:05:33";
  std::string from = "Ann Example 70000,101";
  std::string to = "Ben Sample 70000,102";
  std::string eol = "\r\n";
  size_t size = 0;
};

// The bytes of one captured message, the one builder of test captures.
std::string message_text(const Message& m);

// The usage text WEFT writes after its banner when called without arguments,
// line by line.
extern const std::vector<std::string> kUsageText;

// The fixed moment tests run WEFT at: 1993-03-07 09:05:02 UTC.
inline constexpr const char* kTestEpoch = "731495102";

// A file-size limit of `bytes`, with SIGXFSZ ignored, as on a disk that
// fills, for as long as the object lives; the old limit and handler come back
// when it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // Whether the limit could be set.
  bool in_force() const { return in_force_; }

 private:
  rlimit old_limit_{};
  void (*old_handler_)(int) = nullptr;
  bool in_force_ = false;
};

}  // namespace weft::test
