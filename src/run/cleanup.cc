#include "run/cleanup.h"

#include "base/fatal_report.h"
#include "base/run_state.h"
#include "intake/input_scanner.h"
#include "platform/console.h"
#include "platform/pause_hook.h"
#include "tables/table_layer.h"

namespace weft {

void run_cleanup() {
  CloseDatabases();
  pause_at("cleanup");
  if (the_scanner != nullptr) scanner::release_input(*the_scanner);
  scanner::destroy(the_scanner);
  if (modes.cleanup) {
    console_line("clean up - deleting work files");
    // The message table carries this run's hold on its work files, so it is
    // deleted last: until then no other run can take the names and have its
    // fresh files deleted by this one.
    const WorkFile* held = nullptr;
    for (const WorkFile& w : kWorkFiles) {
      const Text name = file_full_name(*w.file);
      if (!modes.quiet) console_line(w.label + name);
      if (w.file == &msg_file) {
        held = &w;
        continue;
      }
      if (delete_file(*w.file)) FatalReport(";couldn't delete " + name + ";# $", 1, {name, {}});
      if (w.file == kWorkFiles[1].file) pause_at("erased");
    }
    if (held != nullptr && delete_file(*held->file)) {
      const Text name = file_full_name(*held->file);
      FatalReport(";couldn't delete " + name + ";# $", 1, {name, {}});
    }
  }
  console_close();
}

}  // namespace weft
