#include "intake/message_table.h"

#include <algorithm>

#include "intake/input_scanner.h"
#include "intake/message_header.h"
#include "platform/console.h"
#include "run/fatal_report.h"
#include "run/progress_meter.h"
#include "run/run_state.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"
#include "tables/work_tables.h"

namespace weft {
namespace {

constexpr uint16_t kMsgBufferSize = sizeof(MsgRecord);
constexpr const char* kPassSubject = "Pass ";
constexpr size_t kPassSubjectLength = 5;

// A character slot's text at its full width, padded with blanks.
template <int W>
Text full_width(const CharSlot<W>& slot) {
  Text t = slot.get();
  t.resize(W, ' ');
  return t;
}

bool worth_keeping() {
  return msgtable.current.get().find_first_not_of(' ') != Text::npos &&
         msgtable.subject.get().compare(0, kPassSubjectLength, kPassSubject) != 0;
}

}  // namespace

void message_key(std::string& key) {
  key = full_width(msgtable.sec_num) + full_width(msgtable.parent) + full_width(msgtable.current);
}

void build_message_table() {
  if (!modes.quiet) console_line();
  console_line("creating message table");
  // An empty input still gives the meter a total it can divide by.
  meter_start(std::max<int32_t>(scanner::file_size(*the_scanner), 1));
  do {
    parse_message();
    // The size as parsed: the buffer reads a size too wide for its field
    // back as 0 once the record is written.
    int32_t parsed_size = msgtable.msg_size.get();
    if (worth_keeping()) Append();
    if (!modes.quiet) meter_tick(parsed_size);
  } while (!scanner::at_end(*the_scanner));
  meter_finish();

  USE("", nullptr, 0);
  USE(file_full_name(msg_file) + " alias msgtable", &msgtable, kMsgBufferSize);
  if (RecCount() == 0) FatalReport(";no messages found", 1);
  console_line("indexing message table : " + std::to_string(RecCount()) + " records");
  if (!modes.quiet) IndexTalkOn();
  Index_On(message_key, file_full_name(msg_index_file));
  Set_Index_To(message_key, file_full_name(msg_index_file), 1);
  IndexTalkOff();
}

}  // namespace weft
