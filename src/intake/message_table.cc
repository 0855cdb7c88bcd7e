#include "intake/message_table.h"

#include "base/fatal_report.h"
#include "base/progress_meter.h"
#include "base/run_state.h"
#include "intake/input_scanner.h"
#include "intake/message_header.h"
#include "platform/console.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

constexpr const char* kPassSubject = "Pass ";
constexpr size_t kPassSubjectLength = 5;

bool worth_keeping() {
  return msgtable.current.get().find_first_not_of(' ') != Text::npos &&
         msgtable.subject.get().compare(0, kPassSubjectLength, kPassSubject) != 0;
}

}  // namespace

void message_key(std::string& key) {
  key.clear();
  msgtable.sec_num.append_full(key);
  msgtable.parent.append_full(key);
  msgtable.current.append_full(key);
}

void build_message_table() {
  open_phase("creating message table");
  meter_start(scanner::file_size(*the_scanner));
  do {
    parse_message();
    // The size as parsed: the buffer reads a size too wide for its field
    // back as 0 once the record is written.
    int32_t parsed_size = msgtable.msg_size.get();
    if (worth_keeping()) Append();
    if (!modes.quiet) meter_tick(parsed_size);
  } while (!scanner::at_end(*the_scanner));
  meter_finish();

  reopen_work_table("msgtable");
  if (RecCount() == 0) FatalReport(";no messages found", 1);
  index_work_table("message table", message_key, {"sec_num", "parent", "current"},
                   msg_index_file);
}

}  // namespace weft
