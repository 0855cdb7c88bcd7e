#include "run/cleanup.h"

#include "intake/input_scanner.h"
#include "platform/console.h"
#include "run/fatal_report.h"
#include "run/run_state.h"
#include "tables/table_layer.h"

namespace weft {
namespace {

struct WorkFile {
  const char* label;
  FileInfo* file;
};

}  // namespace

void run_cleanup() {
  CloseDatabases();
  scanner::destroy(the_scanner);
  if (modes.cleanup) {
    console_line("clean up - deleting work files");
    const WorkFile work_files[] = {
        {"message table  : ", &msg_file},       {"message index  : ", &msg_index_file},
        {"thread order   : ", &thd_order_file}, {"thread start   : ", &thd_start_file},
        {"thread index   : ", &thd_index_file}, {"subject start  : ", &sub_start_file},
        {"subject index  : ", &sub_index_file},
    };
    for (const WorkFile& w : work_files) {
      const Text name = file_full_name(*w.file);
      if (!modes.quiet) console_line(w.label + name);
      if (delete_file(*w.file)) FatalReport(";couldn't delete " + name + ";# $", 1);
    }
  }
  console_close();
}

}  // namespace weft
