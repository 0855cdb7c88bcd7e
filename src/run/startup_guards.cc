#include "run/startup_guards.h"

#include "base/fatal_report.h"
#include "base/run_state.h"
#include "intake/input_scanner.h"
#include "platform/dos_file.h"
#include "platform/process.h"

namespace weft {
namespace {

// The open message table that carries this run's hold, and whether this run
// made it.
FileHandle g_hold = kNoHandle;
bool g_hold_made = false;
Text g_hold_name;

// The exit step.  A message table this run made and left empty (the run
// ended before its tables were set up) is removed first, under the hold.
void release_hold() {
  if (g_hold == kNoHandle) return;
  int64_t size = -1;
  if (g_hold_made && dos_file_size(g_hold, &size) == kDosOk && size == 0) {
    (void)dos_erase(g_hold_name);
  }
  (void)dos_close(g_hold);
  g_hold = kNoHandle;
  g_hold_made = false;
}

void refuse_if_input(const Text& input, const FileInfo& file) {
  const Text name = file_full_name(file);
  // A name that cannot be resolved (its directory is missing) is no file at
  // all, so not the input; its own phase reports it.
  bool same = false;
  if (dos_same_file(input, name, &same) == kDosOk && same)
    FatalReport(";" + input + " would be overwritten by " + name + "; rename the input", 1,
                {input, "is the input, and a product of the run has its name; rename the input"});
}

}  // namespace

void refuse_to_overwrite_input() {
  const Text input = scanner::full_name(*the_scanner);
  for (const WorkFile& w : kWorkFiles) refuse_if_input(input, *w.file);
  if (modes.lists) {
    refuse_if_input(input, table_list_file);
    refuse_if_input(input, summary_list_file);
  }
}

void hold_work_files() {
  release_hold();
  const Text name = file_full_name(msg_file);
  // A run that stopped early may remove the message table it made while
  // this run waits to open it: the hold counts only on the file the name
  // still gives, so a hold on a removed one is taken again.
  constexpr int kTries = 3;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    FileHandle handle = kNoHandle;
    DosError err = dos_open(name, OpenMode::kRead, &handle);
    bool made = false;
    if (err == kDosFileNotFound) {
      err = dos_create_new(name, &handle);
      made = err == kDosOk;
      // Made by another run meanwhile: open that one.
      if (err == kDosFileExists) err = dos_open(name, OpenMode::kRead, &handle);
    }
    // A missing work directory is told by the table set-up, as it always
    // was; a name that can be neither opened nor made (a dangling link, say)
    // ends the run here, since no run may go on without the hold.
    if (err == kDosPathNotFound) return;
    if (err != kDosOk) fail_operation(err, "open", name);
    g_hold = handle;
    at_run_end(release_hold);
    err = dos_lock(handle);
    if (err == kFileInUse) FatalReport(";" + name + " is in use by another run", 1, {name, "is in use by another run"});
    if (err != kDosOk) fail_operation(err, "lock", name);
    bool same = false;
    err = dos_handle_is(handle, name, &same);
    if (err != kDosOk) fail_operation(err, "look up", name);
    if (same) {
      g_hold_made = made;
      g_hold_name = name;
      return;
    }
    release_hold();
  }
  FatalReport(";" + name + " is in use by another run", 1, {name, "is in use by another run"});
}

}  // namespace weft
