#include "threading/subject_start.h"

#include <cstring>

#include "base/progress_meter.h"
#include "base/run_state.h"
#include "platform/console.h"
#include "tables/bulk_access.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

// The messages of the next thread fetched ahead, at most.
constexpr int32_t kMessagesAhead = 8;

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
  key.clear();
  substart.sec_num.append_full(key);
  substart.current.append_full(key);
}

void build_subject_start() {
  open_phase("building subject start table");
  uint8_t substart_area = select_work_area("substart");
  uint8_t thdstart_area = select_work_area("thdstart");
  meter_start(RecCount());

  GoTop();
  // The group's subject at full width, compared in place with each thread's.
  char group_subject[sizeof(ThdStartRecord::subject.chars)];
  char subject[sizeof group_subject];
  thdstart.subject.pad_to(group_subject);
  start_group(substart_area, thdstart_area, RecNo(), 0);
  while (!dEOF()) {
    thdstart.subject.pad_to(subject);
    if (std::memcmp(subject, group_subject, sizeof subject) != 0) {
      std::memcpy(group_subject, subject, sizeof subject);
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

  reopen_work_table("substart");
  index_work_table("subject start table", subject_key, {"sec_num", "current"}, sub_index_file);
}

namespace {

// The walk stands on one thread while its messages lie about msgtable in no
// order: the thdorder records of the thread two on, and the messages of the
// next one, are fetched ahead meanwhile.
void fetch_ahead(uint8_t start_area, uint8_t order_area, uint8_t msg_area) {
  ThdStartRecord later;
  const int32_t two_on = RecNoAhead(2);
  if (two_on != 0 && PeekRecord(two_on, &later, sizeof later)) {
    PrefetchRecord(order_area, later.thd_rec.get());
  }
  const int32_t next = RecNoAhead(1);
  if (next == 0 || !PeekRecord(next, &later, sizeof later)) return;
  Select(order_area);
  ThdOrderRecord message;
  const int32_t first = later.thd_rec.get();
  for (int32_t i = 0; i < later.thd_size.get() && i < kMessagesAhead; ++i) {
    if (!PeekRecord(first + i, &message, sizeof message)) break;
    PrefetchRecord(msg_area, message.msg_rec.get());
  }
  Select(start_area);
}

}  // namespace

void walk_subject_group(const std::function<void()>& visit) {
  const uint8_t msg_area = select_work_area("msgtable");
  const uint8_t order_area = select_work_area("thdorder");
  const uint8_t start_area = select_work_area("thdstart");
  GO(substart.stt_rec.get());
  while (thdstart.subject.same_full(substart.subject) && !dEOF()) {
    const int32_t thread = RecNo();
    fetch_ahead(start_area, order_area, msg_area);
    Select(order_area);
    GO(thdstart.thd_rec.get());
    while (thdorder.thd_num.get() == thread && !dEOF()) {
      Select(msg_area);
      GO(thdorder.msg_rec.get());
      visit();
      Select(order_area);
      SKIP(1);
    }
    Select(start_area);
    SKIP(1);
  }
}

}  // namespace weft
