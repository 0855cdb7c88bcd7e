#include "intake/message_table.h"

#include <cstring>
#include <string_view>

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

constexpr std::string_view kPassSubject = "Pass ";

// The characters a text slot of the record buffer holds.
template <int W>
std::string_view slot_text(const CharSlot<W>& slot) {
  return {slot.chars, slot.length <= W ? slot.length : size_t(W)};
}

// Writes the slot's text at its full width, padded with blanks, to `out`:
// all W characters copied in one fixed move, then those past the text blanked.
template <int W>
void put_full(const CharSlot<W>& slot, char* out) {
  std::memcpy(out, slot.chars, W);
  for (size_t i = slot_text(slot).size(); i < size_t(W); ++i) out[i] = ' ';
}

bool worth_keeping() {
  return slot_text(msgtable.current).find_first_not_of(' ') != std::string_view::npos &&
         !slot_text(msgtable.subject).starts_with(kPassSubject);
}

}  // namespace

void message_key(std::string& key) {
  constexpr size_t kSecNum = sizeof msgtable.sec_num.chars;
  constexpr size_t kParent = sizeof msgtable.parent.chars;
  key.resize(kSecNum + kParent + sizeof msgtable.current.chars);
  put_full(msgtable.sec_num, key.data());
  put_full(msgtable.parent, key.data() + kSecNum);
  put_full(msgtable.current, key.data() + kSecNum + kParent);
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
  index_work_table("message table", message_key, msg_index_file);
}

}  // namespace weft
