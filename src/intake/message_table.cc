#include "intake/message_table.h"

#include <string_view>

#include "base/fatal_report.h"
#include "base/progress_meter.h"
#include "base/run_state.h"
#include "intake/input_scanner.h"
#include "intake/message_header.h"
#include "platform/pause_hook.h"
#include "platform/plain_words.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

constexpr std::string_view kPassSubject = "Pass ";

// The characters a text slot of the record buffer holds.
template <int W>
std::string_view slot_text(const CharSlot<W>& slot) {
  return {slot.chars, slot.length <= W ? slot.length : size_t(W)};
}

bool worth_keeping() {
  return slot_text(msgtable.current).find_first_not_of(' ') != std::string_view::npos &&
         !slot_text(msgtable.subject).starts_with(kPassSubject);
}

// The host paths of the work files that exist now, for the words on a run
// that found nothing to thread.
std::string work_files_left() {
  std::string left;
  for (const WorkFile& w : kWorkFiles) {
    FileInfo file = *w.file;
    refresh_file(file);
    if (!file.exists) continue;
    left += (left.empty() ? "" : ", ") + host_name_for(file_full_name(file));
  }
  return left;
}

}  // namespace

void message_key(std::string& key) {
  constexpr size_t kSecNum = sizeof msgtable.sec_num.chars;
  constexpr size_t kParent = sizeof msgtable.parent.chars;
  key.resize(kSecNum + kParent + sizeof msgtable.current.chars);
  msgtable.sec_num.pad_to(key.data());
  msgtable.parent.pad_to(key.data() + kSecNum);
  msgtable.current.pad_to(key.data() + kSecNum + kParent);
}

void build_message_table() {
  open_phase("creating message table");
  meter_start(scanner::file_size(*the_scanner));
  do {
    parse_message();
    // The size as parsed: the buffer reads a size too wide for its field
    // back as 0 once the record is written.
    const int32_t parsed_size = msgtable.msg_size.get();
    if (worth_keeping()) Append();
    if (!modes.quiet) meter_tick(parsed_size);
  } while (!scanner::at_end(*the_scanner));
  meter_finish();
  pause_at("messages");

  // Every record is written again when the table closes (the thread builder
  // marks each one visited), so the records are not written here as well.
  reopen_work_table("msgtable", true);
  if (RecCount() == 0) {
    const std::string left = work_files_left();
    FatalReport(
        ";no messages found", 1,
        {scanner::full_name(*the_scanner),
         "holds no message header" + (left.empty() ? "" : "; left the work files " + left)});
  }
  index_work_table("message table", message_key, {"sec_num", "parent", "current"}, msg_index_file);
}

}  // namespace weft
