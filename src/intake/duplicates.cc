#include "intake/duplicates.h"

#include <string>

#include "base/progress_meter.h"
#include "base/run_state.h"
#include "intake/message_table.h"
#include "platform/console.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"

namespace weft {

void remove_duplicates() {
  open_phase("scanning for duplicates");
  meter_start(RecCount());
  int32_t marked = 0;
  GoTop();
  std::string key, next_key;
  while (!dEOF()) {
    message_key(key);
    SKIP(1);
    // Past the last record the blank record's key never equals a real one.
    message_key(next_key);
    if (key == next_key) {
      SKIP(-1);
      DeleteRec();
      SKIP(1);
      ++marked;
    }
    meter_tick(1);
  }
  meter_finish();

  if (marked == 0) {
    console_line("no duplicates found");
    return;
  }
  console_line("removing " + std::to_string(marked) + " duplicates, and rebuilding index");
  if (!modes.quiet) TalkOn();
  if (!modes.quiet) IndexTalkOn();
  Pack();
  if (!modes.quiet) IndexTalkOff();
  if (!modes.quiet) TalkOff();
  console_line(std::to_string(RecCount()) + " records");
}

}  // namespace weft
