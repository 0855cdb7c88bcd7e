#include "run/driver.h"

#include "intake/duplicates.h"
#include "intake/message_table.h"
#include "output/thread_lists.h"
#include "output/threaded_output.h"
#include "platform/console.h"
#include "run/cleanup.h"
#include "run/command_line.h"
#include "base/fatal_report.h"
#include "base/run_state.h"
#include "tables/table_layer.h"
#include "threading/subject_start.h"
#include "threading/thread_builder.h"

namespace weft {

void run_weft() {
  console_open();
  tables_init();
  last_error = 0;
  modes = RunModes{};
  run_setup();
  run_process();
  run_cleanup();
}

void run_process() {
  build_message_table();
  remove_duplicates();
  build_thread_tables();
  build_subject_start();
  if (modes.lists) write_lists();
  create_output();
}

}  // namespace weft
