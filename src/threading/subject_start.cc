#include "threading/subject_start.h"

#include "base/progress_meter.h"
#include "base/run_state.h"
#include "platform/console.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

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

// How many thdorder records ahead a walk fetches their messages.
constexpr int32_t kWalkAhead = 8;

// Fetches ahead the message of thdorder record `order` (the current table)
// when that record is of `thread`; returns whether it is.  The records of the
// other threads are walked later, at another place.
bool prefetch_message(uint8_t msg_area, int32_t order, int32_t thread, ThdOrderRecord& scratch) {
  if (!PeekRecord(order, &scratch, sizeof scratch) || scratch.thd_num.get() != thread) {
    return false;
  }
  PrefetchRecord(msg_area, scratch.msg_rec.get());
  return true;
}

}  // namespace

void subject_key(std::string& key) {
  key.clear();
  substart.sec_num.append_full(key);
  substart.current.append_full(key);
}

void build_subject_start() {
  open_phase("building subject start table");
  SelectAlias("substart");
  uint8_t substart_area = static_cast<uint8_t>(current_work_area());
  SelectAlias("thdstart");
  uint8_t thdstart_area = static_cast<uint8_t>(current_work_area());
  meter_start(RecCount());

  GoTop();
  Text group_subject = thdstart.subject.full();
  start_group(substart_area, thdstart_area, RecNo(), 0);
  while (!dEOF()) {
    if (thdstart.subject.full() != group_subject) {
      group_subject = thdstart.subject.full();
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
  index_work_table("subject start table", subject_key, sub_index_file);
}

void walk_subject_group(const std::function<void()>& visit) {
  SelectAlias("msgtable");
  const uint8_t msg_area = static_cast<uint8_t>(current_work_area());
  SelectAlias("thdorder");
  const uint8_t order_area = static_cast<uint8_t>(current_work_area());
  SelectAlias("thdstart");
  const uint8_t start_area = static_cast<uint8_t>(current_work_area());
  GO(substart.stt_rec.get());
  while (thdstart.subject.same_full(substart.subject) && !dEOF()) {
    int32_t thread = RecNo();
    Select(order_area);
    GO(thdstart.thd_rec.get());
    // The messages lie about the table in no order; those of the thread's
    // next few records are fetched ahead while these are visited.
    ThdOrderRecord ahead;
    bool more = true;  // the records ahead are still of this thread
    for (int32_t i = 1; i < kWalkAhead && more; ++i) {
      more = prefetch_message(msg_area, RecNo() + i, thread, ahead);
    }
    while (thdorder.thd_num.get() == thread && !dEOF()) {
      if (more) more = prefetch_message(msg_area, RecNo() + kWalkAhead, thread, ahead);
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
