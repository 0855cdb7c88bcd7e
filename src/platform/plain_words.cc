/*
 * Builds the one-line messages that tell a user why something failed, and writes them to standard
 * error or keeps them. The file services note their last errno in g_plain, and host_failure_words
 * later combines it with a fresh look at the path. It takes the first reason it finds, going from
 * the specific to the general: the state of the path, the noted errno, the table of own words, the
 * bare number. g_plain has no lock.
 */
#include "platform/plain_words.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_path.h"

namespace weft {
namespace {

constexpr int kStandardError = 2;

struct PlainWords {
  const char* program = "weft";
  bool keep = false;
  std::string kept;
  int host_errno = 0;
  DosError error = kDosOk;
};

PlainWords g_plain;

struct OwnWords {
  int number;
  const char* words;
};

// Words for the failures that the program and its table layer make
// themselves, where the host gave no errno.
constexpr OwnWords kOwnWords[] = {
    {kDosFileNotFound, "does not exist"},
    {kDosPathNotFound, "its directory does not exist"},
    {kDosTooManyOpenFiles, "too many files are open"},
    {kDosAccessDenied, "permission denied"},
    {kDosInvalidHandle, "was not open"},
    {kDosNotEnoughMemory, "out of memory"},
    {kDosFileExists, "exists already"},
    {kDiskReadError, "could not be read"},
    {kDiskWriteError, "could not be written"},
    {kDiskWriteProtected, "lies on a read-only file system"},
    {kDiskSeekError, "could not be positioned"},
    {kDeviceWriteFault, "could not be written"},
    {kFileInUse, "is in use by another run"},
    {kRangeCheckError, "holds a value out of range"},
    {kHeapOverflowError, "out of memory"},
    {210, "is not a dBASE table"},
    {211, "holds a field of a type WEFT does not know"},
    {212, "has no record of the number asked for"},
    {213, "ends inside a record"},
    {214, "is open already"},
    {215, "is not open"},
    {216, "has records of another size"},
    {217, "out of memory"},
    {219, "could not be written"},
    {220, "was given a value the table layer refuses"},
    {221, "has no index open"},
    {222, "is a damaged index"},
    {223, "is an index of another version"},
    {254, "the table layer failed"},
};

// The first directory on the way to `host` that does not exist, or empty.
std::string missing_directory(const std::string& host) {
  // Starting at 1 skips the root slash. For "/mnt/ram/x" the loop checks "/mnt" and "/mnt/ram",
  // and leaves "x" to the caller because no slash follows it.
  size_t pos = 1;
  for (;;) {
    const size_t slash = host.find('/', pos);
    if (slash == std::string::npos) return {};
    const std::string dir = host.substr(0, slash);
    struct stat st;
    // stat follows links, so a link to a directory passes, while a plain file in a directory's
    // place counts as missing.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dir;
    pos = slash + 1;
  }
}

}  // namespace

std::string unmapped_drive_words(char letter) {
  for (const DosDriveVariable& v : dos_drive_variables()) {
    // The match is exact, so the caller passes the letter in the case the drive table uses.
    if (v.letter == letter) {
      return std::string("WEFT_DRIVE_") + letter + ": " + v.value + " does not exist";
    }
  }
  return std::string("drive ") + letter + ": is not mapped; set WEFT_DRIVE_" + letter;
}

namespace {

// The reason a failure has, from what the host shows of the path now.
std::string reason_from_host(const std::string& host, DosError error) {
  // The path must not be empty here; host_failure_words has returned before that. A trailing slash
  // makes missing_directory check the last name too.
  if (host.back() == '/') {
    if (const std::string dir = missing_directory(host); !dir.empty())
      return dir + " does not exist";
    return {};
  }
  const std::string dir = missing_directory(host);
  if (!dir.empty()) return "directory " + dir + " does not exist";
  struct stat st;
  // lstat sees a link itself, so a dangling one is told apart below from a name that does not
  // exist.
  if (lstat(host.c_str(), &st) != 0) {
    // For another error, a file absent now does not explain the failure, so the noted errno gets
    // its turn.
    return error == kDosFileNotFound || error == kDosPathNotFound ? host_reason(ENOENT)
                                                                  : std::string();
  }
  if (S_ISDIR(st.st_mode)) return "is a directory";
  // When stat succeeds, st describes the link's target for the tests that follow.
  if (S_ISLNK(st.st_mode) && stat(host.c_str(), &st) != 0) return "is a link to nothing";
  if (error == kDosAccessDenied) {
    if (access(host.c_str(), R_OK) != 0) return host_reason(EACCES);
    // Tests whether anyone may write: 0444 is read-only, but 0644 passes even if this user may not
    // write, and the reason then comes from the noted errno.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "is read-only";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
  }
  if (error == kDiskReadError && S_ISREG(st.st_mode) && st.st_size == 0) return "is empty";
  return {};
}

}  // namespace

// Keeps the pointer and not a copy, so the name must outlive every later call of say.
void plain_words_program(const char* name) { g_plain.program = name; }

void plain_words_keep() { g_plain.keep = true; }

const std::string& plain_words_kept() { return g_plain.kept; }

void say(const std::string& words) {
  if (g_plain.keep) {
    g_plain.kept = words;
    return;
  }
  std::string line = std::string(g_plain.program) + ": " + words + "\n";
  const char* p = line.data();
  size_t left = line.size();
  // A write may take only part of the line, so the loop goes on from the first unwritten byte.
  while (left > 0) {
    const ssize_t n = write(kStandardError, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void note_host_errno(int host_errno, DosError error) {
  g_plain.host_errno = host_errno;
  g_plain.error = error;
}

void forget_host_errno() { note_host_errno(0, kDosOk); }

std::string host_name_for(const std::string& dos_path) {
  const std::string host = dos_host_path(dos_path);
  return host.empty() ? dos_path : host;
}

std::string host_reason(int host_errno) {
  const char* text = std::strerror(host_errno);
  return text ? text : "error " + std::to_string(host_errno);
}

std::string own_words(int error) {
  for (const OwnWords& w : kOwnWords) {
    if (w.number == error) return w.words;
  }
  return {};
}

std::string host_failure_words(const std::string& dos_path, DosError error) {
  if (dos_path.size() >= 2 && dos_path[1] == ':' && !dos_drive_mapped(dos_path[0])) {
    // Clearing bit 0x20 turns 'e' (0x65) into 'E' (0x45), for the exact match in
    // unmapped_drive_words.
    const char letter = static_cast<char>(dos_path[0] & ~0x20);
    return dos_path + ": " + unmapped_drive_words(letter);
  }
  const std::string host = dos_host_path(dos_path);
  if (host.empty()) return dos_path + ": no drive holds that path";
  std::string reason = reason_from_host(host, error);
  // The noted errno counts only if it was turned into this same error; otherwise it belongs to a
  // different failure.
  if (reason.empty() && g_plain.error == error && g_plain.host_errno != 0) {
    reason = host_reason(g_plain.host_errno);
  }
  if (reason.empty()) reason = own_words(error);
  if (reason.empty()) reason = "failed with error " + std::to_string(error);
  return host + ": " + reason;
}

}  // namespace weft
