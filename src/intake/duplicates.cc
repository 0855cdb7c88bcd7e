#include "intake/duplicates.h"

#include <string>

#include "base/progress_meter.h"
#include "base/run_state.h"
#include "intake/message_table.h"
#include "platform/console.h"
#include "platform/pause_hook.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"

namespace weft {

void remove_duplicates() {
  open_phase("scanning for duplicates");
  const int32_t count = RecCount();
  meter_start(count);
  // Equal keys stand next to each other in key order, the earlier captures
  // of a message first: of each pair the first is marked.  Past the last
  // record the blank record's key equals no real key.
  int32_t marked = 0;
  std::string first;
  std::string next;
  GoTop();
  while (!dEOF()) {
    message_key(first);
    SKIP(1);
    message_key(next);
    if (first == next) {
      SKIP(-1);
      DeleteRec();
      SKIP(1);
      ++marked;
    }
    meter_tick(1);
  }
  meter_finish();
  pause_at("duplicates");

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
