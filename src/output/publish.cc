/*
 * Brings a run's output files to their final names by way of temporaries. open_temporary creates
 * and locks a file beside the final one, and publish renames it into place; reserve_numbered_name
 * can claim a free numbered name beforehand by creating an empty file there. Both creators note
 * their files in g_unpublished, publish takes the notes out, and whatever is still noted at the
 * run's end is erased. sweep_temporaries clears leftovers of processes that are gone.
 */
#include "output/publish.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/pause_hook.h"
#include "platform/process.h"

namespace weft {
namespace {

// Temporary names: "WFT" + the process number in 5 base-36 digits, and an
// extension per kind.  No two live processes share a number.
constexpr char kTempPrefix[] = "WFT";
constexpr size_t kTempPrefixLength = 3;
constexpr int kTempNumberDigits = 5;
constexpr size_t kTempBaseLength = kTempPrefixLength + kTempNumberDigits;
constexpr char kTempExtMark[] = "$$";
// Indexed by the value of TempKind. Each entry must keep the "$$" and the length of four, or
// is_temporary_name will not match it.
constexpr const char* kTempExts[] = {".$$1", ".$$2", ".$$3"};
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr long kDigitBase = 36;

struct Temporary {
  Text name;
  FileHandle handle = kNoHandle;
};

// What the exit step removes unless it was published.
struct Unpublished {
  std::vector<Temporary> temporaries;
  std::vector<Text> reservations;
};

Unpublished g_unpublished;
std::vector<Text> g_published;

Text directory_of(const FileInfo& file) { return file.drive + file.dir; }

// Fills the digits from the right: process 1000 is 27 * 36 + 28, which gives "WFT000RS".
Text temp_base() {
  long number = process_number();
  std::string digits(kTempNumberDigits, '0');
  for (int i = kTempNumberDigits - 1; i >= 0; --i) {
    digits[size_t(i)] = kDigits[number % kDigitBase];
    number /= kDigitBase;
  }
  return kTempPrefix + digits;
}

// The number of the process that made a temporary of this name, or -1.
long owner_of(const std::string& name) {
  long number = 0;
  for (size_t i = kTempPrefixLength; i < kTempBaseLength; ++i) {
    const char c = ascii_upper(name[i]);
    const char* at = std::strchr(kDigits, c);
    // strchr finds the terminating NUL too, so a NUL character needs its own test.
    if (c == '\0' || at == nullptr) return -1;
    number = number * kDigitBase + (at - kDigits);
  }
  return number;
}

bool is_temporary_name(const std::string& name) {
  size_t dot = name.find('.');
  return dot == kTempBaseLength && name.compare(0, kTempPrefixLength, kTempPrefix) == 0 &&
         name.size() == kTempBaseLength + 4 &&
         name.compare(kTempBaseLength + 1, 2, kTempExtMark) == 0;
}

// The exit step: closes and removes what was not published.
void discard_unpublished() {
  Unpublished pending;
  // Emptying the shared lists first means a second call finds nothing to erase.
  std::swap(pending, g_unpublished);
  for (const Temporary& t : pending.temporaries) {
    if (t.handle != kNoHandle) (void)dos_close(t.handle);
    (void)dos_erase(t.name);
  }
  for (const Text& name : pending.reservations) (void)dos_erase(name);
}

void forget_reservation(const Text& name) {
  std::vector<Text>& r = g_unpublished.reservations;
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i] == name) {
      r.erase(r.begin() + long(i));
      return;
    }
  }
}

}  // namespace

DosError reserve_numbered_name(FileInfo& file) {
  for (;;) {
    next_free_extension(file);
    const Text name = file_full_name(file);
    pause_at("number");
    FileHandle handle = kNoHandle;
    DosError err = dos_create_new(name, &handle);
    if (err == kDosFileExists) {
      // Taken since the look-up: the next look-up sees it.
      refresh_file(file);
      // The create and the look-up disagree here, so another round could pick the same name
      // without end.
      if (!file.exists) return err;
      continue;
    }
    if (err != kDosOk) return err;
    at_run_end(discard_unpublished);
    // The empty file outlasts its handle and keeps the name taken.
    g_unpublished.reservations.push_back(name);
    (void)dos_close(handle);
    refresh_file(file);
    return kDosOk;
  }
}

DosError open_temporary(const FileInfo& final_file, TempKind kind, FileHandle* handle,
                        Text* temp_name) {
  *temp_name = directory_of(final_file) + temp_base() + kTempExts[static_cast<int>(kind)];
  DosError err = dos_create_new(*temp_name, handle);
  if (err != kDosOk) return err;
  at_run_end(discard_unpublished);
  g_unpublished.temporaries.push_back(Temporary{*temp_name, *handle});
  pause_at("temporary");
  // The file is noted before the lock is tried, so it is still erased at the run's end if the lock
  // fails.
  return dos_lock(*handle);
}

DosError publish(const Text& temp_name, const FileInfo& final_file) {
  const Text name = file_full_name(final_file);
  DosError err = dos_rename(temp_name, name);
  if (err != kDosOk) return err;
  std::vector<Temporary>& t = g_unpublished.temporaries;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].name == temp_name) {
      t.erase(t.begin() + long(i));
      break;
    }
  }
  // Without this the exit step would erase the file just published, since it now bears the
  // reserved name.
  forget_reservation(name);
  g_published.push_back(name);
  return kDosOk;
}

const std::vector<Text>& published_names() { return g_published; }

void forget_published() { g_published.clear(); }

void temporary_closed(FileHandle handle) {
  for (Temporary& t : g_unpublished.temporaries) {
    // The name stays noted for erasing; only the handle is dropped, so the exit step does not
    // close it a second time.
    if (t.handle == handle) t.handle = kNoHandle;
  }
}

void sweep_temporaries(const FileInfo& file, const Text& input) {
  const Text dir = directory_of(file);
  std::vector<std::string> names;
  if (dos_list_names(dir, &names) != kDosOk) return;
  for (const std::string& name : names) {
    if (!is_temporary_name(name)) continue;
    // A live run's temporary is left alone even while it is not held: from
    // its creation until its hold, and from its close until its rename.
    const long owner = owner_of(name);
    if (owner != process_number() && process_alive(owner)) continue;
    const Text path = dir + name;
    // Starts as true so that a file is kept when the comparison fails.
    bool is_input = true;
    if (dos_same_file(path, input, &is_input) != kDosOk || is_input) continue;
    FileHandle handle = kNoHandle;
    if (dos_open(path, OpenMode::kRead, &handle) != kDosOk) continue;
    // A lock that is refused means the file is still held, so it stays.
    const bool unheld = dos_lock(handle) == kDosOk;
    (void)dos_close(handle);
    if (unheld) (void)dos_erase(path);
  }
}

}  // namespace weft
