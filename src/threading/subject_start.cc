#include "threading/subject_start.h"

#include <cstring>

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

// How many thdorder records of a thread ahead of the one visited, and how
// many threads ahead of the one walked, a walk fetches.
constexpr int32_t kWalkAhead = 8;
constexpr int kThreadsAhead = 4;

// Fetches ahead the message of thdorder record `order` (the current table)
// when that record is of `thread`; returns whether it is.
bool prefetch_message(uint8_t msg_area, int32_t order, int32_t thread, ThdOrderRecord& scratch) {
  if (!PeekRecord(order, &scratch, sizeof scratch) || scratch.thd_num.get() != thread) {
    return false;
  }
  PrefetchRecord(msg_area, scratch.msg_rec.get());
  return true;
}

// A thread of the group taken from thdstart ahead of its walk: its thdstart
// record and its first thdorder record.
struct GroupThread {
  int32_t thread;
  int32_t first;
};

// The threads of the group from thdstart, taken a few ahead of the walk;
// thdstart moves as a walk thread by thread would, only sooner.
struct GroupThreads {
  uint8_t start_area = 0;
  uint8_t order_area = 0;
  GroupThread ring[kThreadsAhead];
  int head = 0;
  int count = 0;
  bool more = true;  // thdstart stands on a thread of the group not yet taken

  const GroupThread& at(int i) const { return ring[(head + i) % kThreadsAhead]; }

  // Takes threads from thdstart until kThreadsAhead are waiting or the group
  // ends, asking for each one's first thdorder record.
  void fill() {
    Select(start_area);
    while (more && count < kThreadsAhead) {
      if (!thdstart.subject.same_full(substart.subject) || dEOF()) {
        more = false;
        break;
      }
      GroupThread& t = ring[(head + count) % kThreadsAhead];
      t = {RecNo(), thdstart.thd_rec.get()};
      ++count;
      PrefetchRecord(order_area, t.first);
      SKIP(1);
    }
  }

  GroupThread take() {
    GroupThread t = ring[head];
    head = (head + 1) % kThreadsAhead;
    --count;
    return t;
  }
};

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

// The walk of walk_subject_group; with `fetch` false the messages are not
// made current, nor fetched ahead.
void walk_group(const std::function<void()>& visit, bool fetch) {
  const uint8_t msg_area = select_work_area("msgtable");
  GroupThreads threads;
  threads.order_area = select_work_area("thdorder");
  threads.start_area = select_work_area("thdstart");
  GO(substart.stt_rec.get());
  threads.fill();
  ThdOrderRecord ahead;
  while (threads.count > 0) {
    const GroupThread thread = threads.take();
    threads.fill();
    Select(threads.order_area);
    // The messages lie about msgtable in no order: the first one of the
    // thread after next, and the thread's next few, are fetched ahead while
    // these are visited.
    if (fetch && threads.count >= 2) {
      const GroupThread& later = threads.at(1);
      prefetch_message(msg_area, later.first, later.thread, ahead);
    }
    GO(thread.first);
    bool more = fetch;  // the records ahead are still of this thread
    for (int32_t i = 1; i < kWalkAhead && more; ++i) {
      more = prefetch_message(msg_area, RecNo() + i, thread.thread, ahead);
    }
    while (thdorder.thd_num.get() == thread.thread && !dEOF()) {
      if (more) more = prefetch_message(msg_area, RecNo() + kWalkAhead, thread.thread, ahead);
      if (fetch) {
        Select(msg_area);
        GO(thdorder.msg_rec.get());
      }
      visit();
      Select(threads.order_area);
      SKIP(1);
    }
  }
  Select(threads.start_area);
}

}  // namespace

void walk_subject_group(const std::function<void()>& visit) { walk_group(visit, true); }

void walk_subject_order(const std::function<void()>& visit) { walk_group(visit, false); }

}  // namespace weft
