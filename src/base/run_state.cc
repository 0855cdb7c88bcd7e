/*
 * Holds the settings and file descriptors shared by the phases, and the code that opens a phase.
 * kWorkFiles points at the descriptors, so readers of the table see what was last stored in them.
 * reset_run_state gives the objects their start values in place, which keeps those pointers valid.
 */
#include "base/run_state.h"

#include "base/fatal_report.h"
#include "base/progress_meter.h"
#include "platform/console.h"
#include "platform/pause_hook.h"

namespace weft {

RunModes modes;
std::string work_option;
std::string output_option;

FileInfo output_file;
FileInfo msg_file;
FileInfo msg_index_file;
FileInfo thd_order_file;
FileInfo thd_start_file;
FileInfo thd_index_file;
FileInfo sub_start_file;
FileInfo sub_index_file;
FileInfo table_list_file;
FileInfo summary_list_file;

const WorkFile kWorkFiles[7] = {
    {&msg_file, ".msg", "message table  : "},       {&msg_index_file, ".min", "message index  : "},
    {&thd_order_file, ".tor", "thread order   : "}, {&thd_start_file, ".tst", "thread start   : "},
    {&thd_index_file, ".tin", "thread index   : "}, {&sub_start_file, ".sub", "subject start  : "},
    {&sub_index_file, ".sin", "subject index  : "},
};

void phase_break() {
  if (!modes.quiet) console_line();
}

namespace {

// The pause steps of the phases whose own code names none, at their title
// lines (the steps are told in platform/pause_hook.h).
struct TitleStep {
  const char* title;
  const char* step;
};
constexpr TitleStep kTitleSteps[] = {
    {"building thread tables", "threads"},
    {"building subject start table", "subjects"},
    {"creating output", "output"},
};

}  // namespace

void open_phase(const std::string& title) {
  phase_break();
  console_line(title);
  // The whole title must match, so a reworded title loses its pause without any error.
  for (const TitleStep& t : kTitleSteps) {
    if (title == t.title) pause_at(t.step);
  }
}

void reset_run_state() {
  modes = RunModes{};
  work_option.clear();
  output_option.clear();
  last_error = 0;
  progress_meter = ProgressMeter{};
  // kWorkFiles would not do for this loop: it lacks the output file and the two list files. A new
  // descriptor has to be added here.
  for (FileInfo* f :
       {&output_file, &msg_file, &msg_index_file, &thd_order_file, &thd_start_file, &thd_index_file,
        &sub_start_file, &sub_index_file, &table_list_file, &summary_list_file}) {
    *f = FileInfo{};
  }
}

}  // namespace weft
