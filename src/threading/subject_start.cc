#include "threading/subject_start.h"

#include "platform/console.h"
#include "run/progress_meter.h"
#include "run/run_state.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"
#include "tables/work_tables.h"

namespace weft {
namespace {

constexpr uint16_t kSubStartBufferSize = sizeof(SubStartRecord);

// A character slot's text at its full width, padded with blanks.
template <int W>
Text full_width(const CharSlot<W>& slot) {
  Text t = slot.get();
  t.resize(W, ' ');
  return t;
}

// Starts the group of the current thdstart record in the substart buffer.
void start_group(uint8_t substart_area, uint8_t thdstart_area, int32_t first, int32_t size) {
  Select(substart_area);
  ClearRecord();
  substart.stt_rec.set(first);
  substart.sec_num.set(thdstart.sec_num.get());
  substart.current.set(thdstart.current.get());
  substart.subject.set(thdstart.subject.get());
  substart.sub_size.set(size);
  Select(thdstart_area);
}

}  // namespace

void subject_key(std::string& key) {
  key = full_width(substart.sec_num) + full_width(substart.current);
}

void build_subject_start() {
  if (!modes.quiet) console_line();
  console_line("building subject start table");
  SelectAlias("substart");
  uint8_t substart_area = static_cast<uint8_t>(current_work_area());
  SelectAlias("thdstart");
  uint8_t thdstart_area = static_cast<uint8_t>(current_work_area());
  meter_start(RecCount());

  GoTop();
  Text group_subject = full_width(thdstart.subject);
  start_group(substart_area, thdstart_area, RecNo(), 0);
  while (!dEOF()) {
    if (full_width(thdstart.subject) != group_subject) {
      group_subject = full_width(thdstart.subject);
      int32_t first = RecNo();
      Select(substart_area);
      Append();
      start_group(substart_area, thdstart_area, first, thdstart.thd_size.get());
    } else {
      substart.sub_size.set(substart.sub_size.get() + thdstart.thd_size.get());
    }
    SKIP(1);
    meter_tick(1);
  }
  Select(substart_area);
  Append();
  meter_finish();

  USE("", nullptr, 0);
  USE(file_full_name(sub_start_file) + " alias substart", &substart, kSubStartBufferSize);
  console_line("indexing subject start table : " + std::to_string(RecCount()) + " records");
  if (!modes.quiet) IndexTalkOn();
  Index_On(subject_key, file_full_name(sub_index_file));
  Set_Index_To(subject_key, file_full_name(sub_index_file), 1);
  if (!modes.quiet) IndexTalkOff();
}

}  // namespace weft
