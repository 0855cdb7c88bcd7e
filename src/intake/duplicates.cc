#include "intake/duplicates.h"

#include <string>

#include "base/progress_meter.h"
#include "base/run_state.h"
#include "platform/console.h"
#include "platform/pause_hook.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"

namespace weft {

void remove_duplicates() {
  open_phase("scanning for duplicates");
  const int32_t count = RecCount();
  meter_start(count);
  // The message index holds every record's key in key order: equal keys
  // are neighbours, and the earlier captures of a message come first.
  const int32_t marked = DeleteEarlierOfEqualKeys();
  for (int32_t i = 0; i < count; ++i) meter_tick(1);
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
