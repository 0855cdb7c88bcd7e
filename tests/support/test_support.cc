/*
 * Runs the weft binary as a child process and prepares what a test needs around it: directories,
 * files, message text and process settings. run_weft builds the child's environment, forks, lets
 * read_both drain its two output pipes, then reaps it into a RunResult. MappedDriveD and
 * FileSizeLimit change state of the whole test process until destroyed, so overlapping objects
 * should go in reverse order of creation.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/dos_file.h"
#include "platform/dos_path.h"

extern char** environ;

namespace weft::test {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/wt.XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable buffer with its own terminating
  // NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Make everything writable again so read-only fixtures can be removed.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
    // A directory gets its owner bits before the iterator steps into it, so its entries can be
    // reached even if it was closed to its owner.
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::file(const std::string& name) const { return path_ + "/" + name; }

MappedDriveD::MappedDriveD(const std::string& host_dir, bool make_current) {
  if (make_current) {
    old_cwd_ = std::filesystem::current_path().string();
    std::filesystem::current_path(host_dir);
  }
  setenv("WEFT_DRIVE_D", host_dir.c_str(), 1);
  dos_init_drives();
  dos_reset_faults();
}

MappedDriveD::~MappedDriveD() {
  unsetenv("WEFT_DRIVE_D");
  if (!old_cwd_.empty()) {
    std::error_code ec;
    std::filesystem::current_path(old_cwd_, ec);
  }
  dos_init_drives();
  dos_reset_faults();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  // An empty file inserts nothing and sets failbit on ss, but str() still returns the empty
  // string.
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string source_file(const std::string& relative) {
  return read_file(std::string(WEFT_SOURCE_DIR) + "/" + relative);
}

std::string fixture(const std::string& name) { return source_file("tests/fixtures/" + name); }

void make_capture(const std::string& args, const std::string& file, const std::string& seed) {
  // Only the file name is quoted: the shell splits args into separate arguments, and an empty seed
  // adds none.
  const std::string command =
      std::string(WEFT_MAKE_CAPTURE) + " " + args + " '" + file + "' " + seed + " >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Reads two pipes to their ends at once, so that neither fills while the
// other is read.
static void read_both(int out_fd, std::string* out, int err_fd, std::string* err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {out, err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores a negative descriptor and zeroes its revents, so a finished pipe is passed
      // over. A hang-up sets revents too, which lets the read below meet the end of file.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file or a real error retires the pipe; after EINTR it stays open for the next
        // poll.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

RunResult run_weft(const std::string& cwd, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string k = kv.substr(0, eq);
    if (k.rfind("WEFT_DRIVE_", 0) == 0) continue;
    vars[k] = kv.substr(eq + 1);
  }
  vars["SOURCE_DATE_EPOCH"] = kTestEpoch;
  vars["TZ"] = "UTC";
  // Applied last so that the caller's values win: a TZ in env replaces UTC, and a WEFT_DRIVE_
  // variable dropped above can be given anew.
  for (auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : vars) env_strings.push_back(k + "=" + v);

  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::vector<char*> argv;
    std::string bin = WEFT_BINARY;
    argv.push_back(bin.data());
    std::vector<std::string> args_copy = args;
    // These pointers reach into args_copy, which must stay unchanged until execve.
    for (auto& a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    int devnull = open("/dev/null", 0);
    if (devnull >= 0) dup2(devnull, 0);
    // The directory changes before execve, so a relative WEFT_BINARY would be looked up from cwd.
    // _exit avoids flushing stdio buffers copied from the parent, whose text would otherwise
    // appear twice.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent holds a write end open, read_both never sees the end of that pipe.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  read_both(out_pipe[0], &result.out, err_pipe[0], &result.err);
  int status = 0;
  // Waiting comes after draining, since a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  // A child killed by signal 6 gives 128 + 6 = 134.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

const std::vector<std::string> kUsageText = {
    "",
    "usage:",
    "   WEFT <filename[.MES]> [debug|quiet] [lists] [work:<>] [output:<>] [cleanup]",
    "",
    "example:",
    "   weft ibmcom\\ibmcom lists work=e:\\ output=e:\\ cleanup",
    "",
    "WEFT would take the named input file and reorganize it by threads. Duplicate",
    "messages and forum pass headers would be screened out. WEFT would assume the",
    "extension of .MES since none was specified. Thread table and summary lists",
    "would be generated. Work files and output files would be written to the root of",
    "drive E:, optimally a RAM drive. The work files would be deleted afterwards.",
    "",
    "In addition, these options can be used (in any order):",
    "",
    "   debug    write additional process information to screen",
    "   quiet    suppress most screen information",
    "   lists    write thread table and summary lists to disk",
    "   work=    specify a path to write intermediate work files to",
    "   output=  specify a path to write lists and final output to",
    "   cleanup  delete intermediate work files when done",
    "",
    "See WEFT.DOC for complete details.",
};

RunResult run_weft_on_d(const ScratchDir& dir, const std::vector<std::string>& args) {
  return run_weft(dir.path(), args, {{"WEFT_DRIVE_D", dir.path()}});
}

std::string pad(const std::string& s, size_t width) {
  std::string r = s;
  r.resize(width, ' ');
  return r;
}

std::string message_text(const Message& m) {
  const std::string& e = m.eol;
  std::string text = "#: " + m.head + e + m.date + e + "Sb: " + m.subject + e + "Fm: " + m.from +
                     e + "To: " + m.to + e + e + m.body + e;
  if (m.size == 0) return text;
  // Padding is at least one line end, so a size equal to the bare message is refused as well.
  if (m.size < text.size() + e.size()) {
    ADD_FAILURE() << "padding target " << m.size << " too small";
    return text;
  }
  size_t left = m.size - text.size();
  constexpr size_t kLine = 100;
  // Each pass adds 100 bytes and leaves at least e.size(), so the subtraction in the last line
  // cannot wrap. With CR LF and 250 bytes to fill, two passes leave 50, and the last line is 48
  // x's and its line end.
  while (left >= kLine + e.size()) {
    text += std::string(kLine - e.size(), 'x') + e;
    left -= kLine;
  }
  text += std::string(left - e.size(), 'x') + e;
  return text;
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (auto& l : lines) s += l + "\r\n";
  return s;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  // The default action of SIGXFSZ ends the process; with it ignored, a write past the limit fails
  // with EFBIG instead.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  if (getrlimit(RLIMIT_FSIZE, &old_limit_) != 0) return;
  rlimit limit = old_limit_;
  // Only the soft limit changes: an unprivileged process could not raise a lowered hard limit
  // again.
  limit.rlim_cur = bytes;
  in_force_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  // The limit is lifted before the handler returns, so no write can meet the limit under the old
  // handler.
  if (in_force_) setrlimit(RLIMIT_FSIZE, &old_limit_);
  std::signal(SIGXFSZ, old_handler_);
}

}  // namespace weft::test
