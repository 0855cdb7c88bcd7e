/*
 * Builds the closing line of a run from totals saved earlier, since the tables are closed by the
 * time it is said. The totals wait in one file-wide record whose flag tells whether they were
 * taken. An interrupt is reported ahead of any exit code, and a failure gets no line here.
 */
#include "run/run_words.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/file_info.h"
#include "base/run_state.h"
#include "output/publish.h"
#include "platform/plain_words.h"
#include "platform/process.h"
#include "tables/table_layer.h"

namespace weft {
namespace {

struct RunTotals {
  bool taken = false;
  int32_t messages = 0;
  int32_t threads = 0;
  int32_t subjects = 0;
};

RunTotals g_totals;

// Leaves the named table selected; the caller's earlier selection is not restored.
int32_t records_of(const char* alias) {
  SelectAlias(alias);
  return RecCount();
}

// A count with thousands separators: 1,234.
std::string grouped(int32_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an inserted comma never shifts a position still to come: 1234567
  // becomes 1234,567 at 4, then 1,234,567 at 1.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<size_t>(at), ",");
  }
  return digits;
}

std::string counted(int32_t n, const char* one, const char* many) {
  return grouped(n) + " " + (n == 1 ? one : many);
}

std::string host_of(const FileInfo& file) { return host_name_for(file_full_name(file)); }

// The host directory of the work files.
std::string work_directory() { return host_name_for(msg_file.drive + msg_file.dir); }

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

void say_completed() {
  // Exit code 0 also follows the usage text and the banner, where nothing was counted.
  if (!g_totals.taken) return;
  std::string line = counted(g_totals.messages, "message", "messages") + " in " +
                     counted(g_totals.threads, "thread", "threads") + ", " +
                     counted(g_totals.subjects, "subject", "subjects") + " -> " +
                     host_of(output_file);
  if (modes.lists)
    line += " (lists: " + host_of(table_list_file) + ", " + host_of(summary_list_file) + ")";
  if (!modes.cleanup) line += "; work files in " + work_directory();
  say(line);
}

void say_interrupted() {
  std::string line = std::string("interrupted by ") + signal_name(interrupt_signal());
  std::string left;
  for (const Text& name : published_names()) {
    left += (left.empty() ? "" : ", ") + host_name_for(name);
  }
  line += left.empty() ? "; no product was finished" : "; finished and left: " + left;
  // Without a name in msg_file, set-up has not yet described the work files, so there is no
  // directory to report.
  if (!msg_file.name.empty()) {
    line += "; the work files in " + work_directory() + " are kept for the next run";
  }
  say(line);
}

}  // namespace

void note_run_totals() {
  g_totals.messages = records_of("msgtable");
  g_totals.threads = records_of("thdstart");
  g_totals.subjects = records_of("substart");
  // Set last, so a run that ends during the counting leaves no partial totals to be reported.
  g_totals.taken = true;
}

void say_run_end(int exit_code) {
  if (interrupt_taken()) {
    say_interrupted();
  } else if (exit_code == 0) {
    say_completed();
  }
}

void forget_run_totals() { g_totals = RunTotals{}; }

}  // namespace weft
