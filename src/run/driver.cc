/*
 * Runs one threading job from a fresh state: reset, table layer, set-up, processing, totals,
 * clean-up. Set-up fills the modes and file descriptors the later steps use, so modes.lists is
 * read only when processing starts. The lists and the output come after the threading phases.
 */
#include "run/driver.h"

#include "base/fatal_report.h"
#include "base/run_state.h"
#include "engine/phases.h"
#include "intake/input_scanner.h"
#include "output/publish.h"
#include "output/thread_lists.h"
#include "output/threaded_output.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/plain_words.h"
#include "run/cleanup.h"
#include "run/command_line.h"
#include "run/run_words.h"
#include "tables/table_layer.h"
#include "threading/thread_builder.h"
#include "worktables/work_tables.h"

namespace weft {

void reset_run() {
  reset_run_state();
  reset_work_tables();
  this_sec.clear();
  if (the_scanner) scanner::destroy(the_scanner);
  tables_reset();
  dos_reset_faults();
  dos_unbind_input();
  forget_published();
  forget_run_totals();
  forget_host_errno();
}

void run_weft() {
  console_open();
  reset_run();
  tables_init();
  run_setup();
  run_process();
  // Counts records in the work tables, so it must come before run_cleanup closes them.
  note_run_totals();
  run_cleanup();
}

const Phase kPhases[6] = {
    kThreadingPhases[0], kThreadingPhases[1],          kThreadingPhases[2],
    kThreadingPhases[3], {"lists", write_lists, true}, {"output", create_output, false},
};

void run_process(void (*before)(const Phase& phase)) { run_phases(kPhases, modes.lists, before); }

}  // namespace weft
