// Run-wide single instances shared by the phases: the modes and the
// descriptors of the output, work and list files.
#pragma once

#include <string>

#include "base/file_info.h"

namespace weft {

struct RunModes {
  bool debug = false;
  bool quiet = false;
  bool lists = false;
  bool cleanup = false;
};

extern RunModes modes;

// The work= and output= parameters as typed, for the plain words on standard
// error; empty when not given.
extern std::string work_option;
extern std::string output_option;

extern FileInfo output_file;
extern FileInfo msg_file;
extern FileInfo msg_index_file;
extern FileInfo thd_order_file;
extern FileInfo thd_start_file;
extern FileInfo thd_index_file;
extern FileInfo sub_start_file;
extern FileInfo sub_index_file;
extern FileInfo table_list_file;
extern FileInfo summary_list_file;

// The seven work files in their order, each with its extension and the
// label of its report line.
struct WorkFile {
  FileInfo* file;
  const char* ext;
  const char* label;
};
extern const WorkFile kWorkFiles[7];

// The empty line that opens each phase of a run, left out when it is quiet.
void phase_break();
// Opens a phase: phase_break(), then the title on a line of its own; the
// phases of the thread tables, the subject start table and the output pause
// there for a test that asks (steps "threads", "subjects", "output").
void open_phase(const std::string& title);

// Puts this floor's run-wide instances (modes, descriptors, last_error, the
// meter) back to their state at process start; reset_run resets them all.
void reset_run_state();

}  // namespace weft
