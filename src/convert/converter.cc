#include "convert/converter.h"

#include <string_view>

#include "base/fatal_report.h"
#include "base/file_info.h"
#include "base/run_state.h"
#include "engine/input_name.h"
#include "engine/phases.h"
#include "intake/input_scanner.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/host_files.h"
#include "platform/plain_words.h"
#include "platform/process.h"
#include "tables/table_layer.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

// Offsets into the capture must fit the message table's 8-digit fields.
constexpr int64_t kMaxCaptureSize = 99999999;
constexpr const char* kDefaultExtension = ".mes";
// The work files' name in the work directory.
constexpr const char* kWorkName = "work";
// Drives from this letter on may take the work directory.
constexpr char kFirstWorkDrive = 'D';

struct ConverterState {
  const char* program = "";
  bool reported = false;  // the failure's line is written
  std::string work_dir;
  Capture capture;
  const Phase* phase = nullptr;  // the threading phase running, while one does
};

ConverterState g_state;

void remove_work_dir() {
  if (!g_state.work_dir.empty()) host_remove_tree(g_state.work_dir);
  g_state.work_dir.clear();
}

// The lines of the console's last report joined into one.
std::string last_report() {
  const std::string tail = console_null_tail();
  std::string joined;
  size_t at = 0;
  while (at < tail.size()) {
    size_t end = tail.find_first_of("\r\n", at);
    if (end == std::string::npos) end = tail.size();
    if (end > at) joined += (joined.empty() ? "" : ": ") + tail.substr(at, end - at);
    at = end + 1;
  }
  return joined;
}

// The private work directory, reached through a drive of its own so that
// the work files' names are short wherever it lies.
void make_work_dir() {
  std::string dir;
  const std::string prefix = host_temp_root() + "/" + g_state.program + ".";
  if (int err = host_make_temp_dir(prefix, &dir); err != 0) {
    converter_fail(
        "cannot make a work directory in " + host_temp_root() + ": " + host_error_text(err),
        kExitOutput);
  }
  g_state.work_dir = dir;
  const char letter = dos_free_drive(kFirstWorkDrive);
  if (letter == 0) converter_fail("no free drive letter for the work directory", kExitOutput);
  if (int err = host_map_drive(letter, dir); err != 0) {
    converter_fail("cannot map a drive to " + dir + ": " + host_error_text(err), kExitOutput);
  }
  FileInfo work;
  describe_file(work, std::string(1, letter) + ":\\" + kWorkName, Text());
  for (const WorkFile& w : kWorkFiles) {
    *w.file = work;
    w.file->ext = w.ext;
    refresh_file(*w.file);
  }
}

// The name weft would settle on: as typed, or with ".mes" after it when it
// has no extension and names nothing as typed.  Empty when neither names an
// entry.
std::string chosen_name(const std::string& typed, DosDirEntry* entry) {
  if (dos_find_first(typed, kAnyEntry, entry) == kDosOk) return typed;
  const DosNameParts parts = dos_split_name(typed);
  const bool has_extension = !parts.ext.empty() && parts.ext != "." && parts.ext != "..";
  if (has_extension) return {};
  const std::string completed = typed + kDefaultExtension;
  return dos_find_first(completed, kAnyEntry, entry) == kDosOk ? completed : std::string();
}

// Takes a final Ctrl-Z as the end of the capture, leaving the file alone.
void take_end_of_file(const Text& name, int64_t size) {
  FileHandle handle = kNoHandle;
  uint8_t last = 0;
  size_t got = 0;
  DosError err = dos_open(name, OpenMode::kRead, &handle);
  if (err == kDosOk) err = dos_read_at(handle, size - 1, &last, 1, &got);
  if (handle != kNoHandle) (void)dos_close(handle);
  if (err != kDosOk || got != 1) {
    converter_fail(g_state.capture.host_path + ": cannot read it: " +
                       ErrorText(static_cast<int16_t>(err == kDosOk ? kDiskReadError : err)),
                   kExitCapture);
  }
  if (last == kEndOfFileMarker) scanner::end_input_at(*the_scanner, int32_t(size - 1));
}

}  // namespace

const char* converter_program() { return g_state.program; }

void converter_fail(const std::string& text, int code) {
  host_stderr_write(std::string(g_state.program) + ": " + text + "\n");
  g_state.reported = true;
  end_run(code);
}

int converter_main(const char* program, int argc, char** argv, void (*body)()) {
  platform_init(argc, argv);
  g_state.program = program;
  console_open();
  console_to_null();
  // The threading phases' plain words name the host file and its reason;
  // they become the failure's one line.
  plain_words_keep();
  catch_interrupts();
  const int code = run_guarded(body);
  if (interrupt_taken()) {
    host_stderr_write(std::string(program) + ": interrupted; nothing was left under a final name\n");
  } else if (code != 0 && !g_state.reported) {
    const std::string report = last_report();
    const std::string& said = plain_words_kept();
    std::string line = std::string(program) + ": ";
    if (g_state.phase == &kThreadingPhases[0] && report == "no messages found") {
      line += g_state.capture.host_path + ": not a capture: no message header in it";
    } else if (!said.empty()) {
      line += said;
    } else {
      if (!g_state.capture.host_path.empty()) line += g_state.capture.host_path + ": ";
      line += report.empty() ? "failed" : report;
    }
    host_stderr_write(line + " (exit code " + std::to_string(code) + ")\n");
  }
  // A run ended by a signal ends by it too, so that a shell loop stops.
  if (interrupt_signal() != 0) raise_interrupt_again();
  return code;
}

const Capture& open_capture(const std::string& typed) {
  Capture& c = g_state.capture;
  DosDirEntry entry;
  const std::string chosen = chosen_name(typed, &entry);
  if (chosen.empty()) {
    const bool completes = dos_split_name(typed).ext.empty();
    converter_fail(
        typed + ": no such capture" + (completes ? " (nor " + typed + kDefaultExtension + ")" : ""),
        kExitCapture);
  }
  DosResolved resolved;
  if (dos_resolve(chosen, &resolved) == kDosOk) c.host_path = host_absolute(resolved.host);
  if (c.host_path.empty()) c.host_path = host_absolute(chosen);
  if (host_entry(c.host_path) == HostEntry::kDirectory) {
    converter_fail(c.host_path + ": cannot read it: it is a directory", kExitCapture);
  }
  if (int err = host_can_read(c.host_path); err != 0) {
    converter_fail(c.host_path + ": cannot read it: " + host_error_text(err), kExitCapture);
  }
  if (entry.size > kMaxCaptureSize) {
    converter_fail(c.host_path + ": too large: " + std::to_string(entry.size) +
                       " bytes, where a capture holds at most 99999999",
                   kExitCapture);
  }
  const std::string leaf = host_leaf(c.host_path);
  const size_t dot = leaf.find_last_of('.');
  c.base = dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);

  make_work_dir();
  tables_init();
  at_run_end(remove_work_dir);
  scanner::create();
  settle_input(typed);
  const Text name = scanner::full_name(*the_scanner);
  c.size = scanner::file_size(*the_scanner);
  if (c.size == 0) converter_fail(c.host_path + ": not a capture: it is empty", kExitCapture);
  take_end_of_file(name, c.size);
  c.size = scanner::file_size(*the_scanner);
  if (c.size == 0)
    converter_fail(c.host_path + ": not a capture: no message header in it", kExitCapture);
  scanner::hold_input(*the_scanner);
  scanner::load_window(*the_scanner);
  modes.quiet = true;
  open_work_tables();
  for (const Phase& phase : kThreadingPhases) {
    g_state.phase = &phase;
    phase.run();
  }
  g_state.phase = nullptr;
  return c;
}

void close_capture() {
  CloseDatabases();
  if (the_scanner != nullptr) scanner::release_input(*the_scanner);
  scanner::destroy(the_scanner);
}

}  // namespace weft
