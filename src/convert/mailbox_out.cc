/*
 * Takes the run's output from a checked place to a finished mailbox, with its state in g_box.
 * mailbox_begin comes first: it sets the kind and path, registers take_back and opens or makes
 * what the writing needs. The caller then either appends to mailbox_buffer and calls
 * mailbox_flush_if_full, or hands whole messages to maildir_deliver. mailbox_finish comes last and
 * sets published; until then take_back undoes the run from what g_box records, so the records must
 * keep step with what is on disk.
 */
#include "convert/mailbox_out.h"

#include <cerrno>
#include <vector>

#include "convert/converter.h"
#include "platform/host_files.h"
#include "platform/process.h"

namespace weft {
namespace {

// Text goes to the host in blocks of about this size.
constexpr size_t kBlockSize = size_t(1) << 18;
constexpr std::string_view kMboxStart = "From ";
constexpr const char* kMaildirParts[3] = {"tmp", "new", "cur"};

struct Mailbox {
  MailboxKind kind = MailboxKind::kMboxFile;
  std::string path;  // the final file or the maildir
  std::string temp;  // the mbox file until it is complete
  int fd = -1;
  bool published = false;
  std::string buffer;
  // A maildir: what this run made there, to take back when it fails.
  std::vector<std::string> made_dirs;
  // Message n is named name_front + n + name_back; messages 1 to count
  // have gone to new/ or are on their way.
  std::string name_front;  // "<seconds>.M<microseconds>P<pid>Q"
  std::string name_back;   // ".<host>"
  long long count = 0;
  std::string writing;  // the file in tmp/ being written
};

Mailbox g_box;

const char* place_name() {
  return g_box.kind == MailboxKind::kStandardOutput ? "standard output" : g_box.path.c_str();
}

// Text already sent to standard output cannot be recalled, so the disk-full message leaves out the
// promise that nothing was left there.
[[noreturn]] void write_failed(int err) {
  if (err == ENOSPC || err == EFBIG || err == EDQUOT) {
    converter_fail(std::string(place_name()) + ": disk full (" + host_error_text(err) + ")" +
                       (g_box.kind == MailboxKind::kStandardOutput
                            ? ""
                            : "; nothing of this run was left there"),
                   kExitOutput);
  }
  converter_fail(std::string(place_name()) + ": cannot write: " + host_error_text(err),
                 kExitOutput);
}

std::string file_name(long long n) { return g_box.name_front + std::to_string(n) + g_box.name_back; }

void take_back() {
  if (g_box.fd >= 0 && g_box.kind != MailboxKind::kStandardOutput) (void)host_close(g_box.fd);
  g_box.fd = -1;
  // Once published, the output belongs to the user, and a later end of the run must not remove it.
  if (g_box.published) return;
  if (!g_box.temp.empty()) host_remove_tree(g_box.temp);
  if (!g_box.writing.empty()) host_remove_tree(g_box.writing);
  // The count is raised before a message is written, so the last name here may not have reached
  // new/ yet.
  for (long long n = 1; n <= g_box.count; ++n) host_remove_tree(g_box.path + "/new/" + file_name(n));
  // Backwards, so that tmp/, new/ and cur/ go before the maildir that was made ahead of them.
  for (auto dir = g_box.made_dirs.rbegin(); dir != g_box.made_dirs.rend(); ++dir) {
    host_remove_tree(*dir);
  }
}

void write_all(int fd, std::string_view text) {
  if (int err = host_write(fd, text.data(), text.size()); err != 0) write_failed(err);
}

void begin_mbox_file(const std::string& capture) {
  const std::string& path = g_box.path;
  switch (host_entry(path)) {
    case HostEntry::kNone:
      break;
    case HostEntry::kFile: {
      if (path == capture) {
        converter_fail(path + ": is the capture itself; name another file", kExitOutput);
      }
      std::string head;
      if (int err = host_read_head(path, kMboxStart.size(), &head); err != 0) {
        converter_fail(path + ": cannot read it to see what it is: " + host_error_text(err),
                       kExitOutput);
      }
      // An empty file has an empty head and may be replaced; one that holds just "Fro" is refused
      // like any other text.
      if (!head.empty() && head != kMboxStart) {
        converter_fail(path + ": not an mbox (it does not begin \"From \"), so it is left "
                              "alone; remove it or name another file",
                       kExitOutput);
      }
      break;
    }
    case HostEntry::kDirectory:
      converter_fail(path + ": is a directory (--maildir writes a maildir)", kExitOutput);
    default:
      converter_fail(path + ": exists and is not a plain file", kExitOutput);
  }
  // For /a/x.mbox and process 812 the first try is /a/.x.mbox.812.tmp and the second
  // /a/.x.mbox.812-1.tmp. Staying in the same directory keeps the final rename within one file
  // system.
  const std::string front =
      host_parent(path) + "/." + host_leaf(path) + "." + std::to_string(process_number());
  for (int attempt = 0;; ++attempt) {
    const std::string temp = front + (attempt ? "-" + std::to_string(attempt) : "") + ".tmp";
    const int err = host_create(temp, &g_box.fd);
    if (err == 0) {
      // Recorded only after the create succeeds, so take_back does not remove a file of that name
      // that was there before.
      g_box.temp = temp;
      return;
    }
    if (err != EEXIST) {
      converter_fail(path + ": cannot write there: " + host_error_text(err), kExitOutput);
    }
  }
}

bool is_maildir(const std::string& dir) {
  for (const char* part : kMaildirParts) {
    if (host_entry(dir + "/" + part) != HostEntry::kDirectory) return false;
  }
  return true;
}

void make_dir(const std::string& dir) {
  if (int err = host_make_private_dir(dir); err != 0) {
    converter_fail(dir + ": cannot make it: " + host_error_text(err), kExitOutput);
  }
  // Only directories made by this run are listed; a maildir that was already there stays when the
  // run is taken back.
  g_box.made_dirs.push_back(dir);
}

// The maildir's name of a host: '/' and ':' written as octal escapes.
std::string file_name_host(const std::string& host) {
  // A '/' would split the name into a path, and in a maildir a ':' begins the part that holds a
  // message's flags. The host "a:b" becomes "a\072b", with one backslash.
  std::string out;
  for (char c : host) {
    if (c == '/') {
      out += "\\057";
    } else if (c == ':') {
      out += "\\072";
    } else {
      out += c;
    }
  }
  return out;
}

void begin_maildir() {
  const std::string& dir = g_box.path;
  switch (host_entry(dir)) {
    case HostEntry::kNone:
      make_dir(dir);
      break;
    case HostEntry::kDirectory:
      // A directory with only cur/ and new/ in it fails both tests and is refused; an empty one
      // gets its three parts below.
      if (!is_maildir(dir) && !host_directory_empty(dir)) {
        converter_fail(dir + ": not a maildir (it lacks cur/, new/ or tmp/) and not empty, so it "
                             "is left alone; remove it or name another directory",
                       kExitOutput);
      }
      break;
    default:
      converter_fail(dir + ": exists and is not a directory", kExitOutput);
  }
  for (const char* part : kMaildirParts) {
    const std::string sub = dir + "/" + part;
    if (host_entry(sub) != HostEntry::kDirectory) make_dir(sub);
  }
  // At 1700000000000042 microseconds in process 812, message 3 is named 1700000000.M42P812Q3 and
  // then the host part. The time and process number set this run's names apart from other runs',
  // the count its messages from each other.
  const long long now = host_time_microseconds();
  g_box.name_front = std::to_string(now / 1000000) + ".M" + std::to_string(now % 1000000) + "P" +
                     std::to_string(process_number()) + "Q";
  g_box.name_back = "." + file_name_host(host_node_name());
}

void flush() {
  if (g_box.buffer.empty()) return;
  write_all(g_box.fd, g_box.buffer);
  g_box.buffer.clear();
}

}  // namespace

void mailbox_begin(MailboxKind kind, const std::string& path, const std::string& capture) {
  g_box.kind = kind;
  g_box.path = path;
  // Registered before anything is made, so that a failure halfway, say after tmp/ but before new/,
  // is undone too.
  at_run_end(take_back);
  switch (kind) {
    case MailboxKind::kMboxFile:
      begin_mbox_file(capture);
      break;
    case MailboxKind::kStandardOutput:
      if (standard_output_missing()) {
        converter_fail("standard output: it is closed, so the mbox has nowhere to go", kExitOutput);
      }
      g_box.fd = host_stdout_fd();
      break;
    case MailboxKind::kMaildir:
      begin_maildir();
      break;
  }
}

std::string& mailbox_buffer() { return g_box.buffer; }

void mailbox_flush_if_full() {
  // The size is looked at between messages, so a block can exceed 262144 bytes by up to nearly a
  // whole message.
  if (g_box.buffer.size() >= kBlockSize) flush();
}

void maildir_deliver(std::string_view message) {
  const std::string name = file_name(++g_box.count);
  g_box.writing = g_box.path + "/tmp/" + name;
  int fd = -1;
  if (int err = host_create(g_box.writing, &fd); err != 0) {
    // Nothing was created under this name, so take_back must not remove what may stand there.
    g_box.writing.clear();
    write_failed(err);
  }
  // Lent to g_box during the write, so that take_back can close it if write_all ends the run.
  g_box.fd = fd;
  write_all(fd, message);
  // Given up before the close, so that a failed close is not followed by a second one in
  // take_back.
  g_box.fd = -1;
  if (int err = host_close(fd); err != 0) write_failed(err);
  if (int err = host_rename(g_box.writing, g_box.path + "/new/" + name); err != 0) {
    write_failed(err);
  }
  // Cleared only after the rename; until then take_back still has the file in tmp/ to remove.
  g_box.writing.clear();
}

void mailbox_finish() {
  // Each message was already renamed into new/ as it came, so all that is left is to stop
  // take_back from removing them.
  if (g_box.kind == MailboxKind::kMaildir) {
    g_box.published = true;
    return;
  }
  flush();
  if (g_box.kind == MailboxKind::kStandardOutput) {
    g_box.published = true;
    return;
  }
  const int fd = g_box.fd;
  g_box.fd = -1;
  if (int err = host_close(fd); err != 0) write_failed(err);
  // The rename puts the whole mbox in place of an old one in a single step. If it fails, published
  // is still false and take_back removes the temporary file.
  if (int err = host_rename(g_box.temp, g_box.path); err != 0) {
    converter_fail(g_box.path + ": cannot put the mbox there: " + host_error_text(err),
                   kExitOutput);
  }
  g_box.published = true;
}

}  // namespace weft
