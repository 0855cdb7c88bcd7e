#include "run/driver.h"

#include "base/fatal_report.h"
#include "base/run_state.h"
#include "intake/duplicates.h"
#include "intake/input_scanner.h"
#include "intake/message_table.h"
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
#include "threading/subject_start.h"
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
  note_run_totals();
  run_cleanup();
}

const Phase kPhases[6] = {
    {"message table", build_message_table, false},
    {"duplicates", remove_duplicates, false},
    {"thread tables", build_thread_tables, false},
    {"subject start", build_subject_start, false},
    {"lists", write_lists, true},
    {"output", create_output, false},
};

void run_process(void (*before)(const Phase& phase)) {
  for (const Phase& phase : kPhases) {
    if (phase.lists_only && !modes.lists) continue;
    if (before) before(phase);
    phase.run();
  }
}

}  // namespace weft
