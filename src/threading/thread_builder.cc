#include "threading/thread_builder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/progress_meter.h"
#include "base/run_state.h"
#include "platform/console.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"
#include "worktables/work_tables.h"

namespace weft {

Text this_sec;

namespace {

constexpr int kCountWidth = 4;
constexpr int kMaxIndent = 255;

// The work areas of the tables the walk moves between, looked up once.
struct Areas {
  uint8_t msg = 0;
  uint8_t order = 0;
  uint8_t start = 0;
};

// One message being descended from: its record, and whether FIND met a
// reply to it and the parent that reply bears.
struct Frame {
  int32_t rec;
  bool found;
  CharSlot<8> reply_parent;
};

// The walk's state: the areas, the nesting level, the descent (reused from
// thread to thread, so that a chain of any depth needs no deep stack) and
// the text FIND is given.
struct Walk {
  Areas areas;
  int32_t level = 0;
  std::vector<Frame> frames;
  std::string reply_key;
};

Text indent(int32_t level) { return fill_text(' ', std::clamp(level - 1, 0, kMaxIndent)); }

// Places the current msgtable record M (the steps on entering a descent):
// its thdorder record, its thread's start when it opens one, its visited
// mark, and then FIND of its first reply in this_sec.  Returns its frame,
// with msgtable on that reply or past the end.
Frame enter_message(Walk& w) {
  ++w.level;
  const int32_t rec = RecNo();
  if (modes.debug) {
    console_line(indent(w.level) + ">" + std::to_string(w.level) +
                 "  recno:" + std::to_string(rec));
  }
  Select(w.areas.order);
  const int32_t next_order = RecCount() + 1;
  Select(w.areas.start);
  const int32_t next_start = RecCount() + 1;
  if (w.level == 1) {
    if (modes.debug) {
      console_line("          *** thread start record " + int_to_text(next_start, kCountWidth) +
                   " started ***");
    }
    ClearRecord();
    thdstart.thd_rec.set(next_order);
    thdstart.current.set(msgtable.current.get());
    thdstart.sec_num.set(msgtable.sec_num.get());
    thdstart.subject.set(msgtable.subject.get());
    thdstart.thd_size.set(1);
  } else {
    thdstart.thd_size.set(thdstart.thd_size.get() + 1);
  }
  Select(w.areas.order);
  ClearRecord();
  thdorder.thd_num.set(next_start);
  thdorder.msg_rec.set(rec);
  thdorder.level.set(w.level);
  thdorder.msg_num.set(thdstart.thd_size.get());
  Append();

  Select(w.areas.msg);
  msgtable.visited = 1;
  ReplaceLogical(&msgtable.visited);
  w.reply_key = this_sec;
  msgtable.current.append_full(w.reply_key);
  Frame f{rec, false, {}};
  FIND(w.reply_key);
  f.found = Found();
  if (f.found) f.reply_parent = msgtable.parent;
  return f;
}

// Leaves a descent: back to its message, then on to the next in index order.
void leave_message(Walk& w, const Frame& f) {
  GO(f.rec);
  --w.level;
  if (modes.debug) {
    console_line(indent(w.level) + "<" + std::to_string(w.level) +
                 "  recno:" + std::to_string(f.rec));
  }
  SKIP(1);
  if (!modes.debug) meter_tick(1);
}

// Places the thread of the current message depth first, replies in index
// order: each reply to a message is the record FIND met, and those after it
// while they bear the same parent.  Ends on the record after the message in
// index order.  A reply already placed (a chain of parents that leads back
// to itself) is stepped over, so every message is placed once and the walk
// ends.
void walk_thread(Walk& w) {
  std::vector<Frame>& frames = w.frames;
  frames.push_back(enter_message(w));
  while (!frames.empty()) {
    const Frame& top = frames.back();
    if (top.found && !dEOF() && msgtable.parent.same_full(top.reply_parent)) {
      if (msgtable.visited) {
        SKIP(1);
      } else {
        frames.push_back(enter_message(w));
      }
      continue;
    }
    const Frame done = top;
    frames.pop_back();
    leave_message(w, done);
  }
}

bool in_section() { return !dEOF() && msgtable.sec_num.full() == this_sec; }

// Walks msgtable in message-index order, section by section, placing every
// thread.
void walk_sections(Walk& w) {
  GoTop();
  while (!dEOF()) {
    this_sec = msgtable.sec_num.full();
    if (modes.debug) {
      console_line();
      console_line("this_sec         >" + this_sec + "<");
      console_line("msgtable.sec_num >" + msgtable.sec_num.get() + "<");
    }
    while (in_section()) {
      while (in_section() && !msgtable.visited) {
        walk_thread(w);
        Select(w.areas.start);
        Append();
        if (modes.debug) {
          console_line("          *** thread start record " + int_to_text(RecCount(), kCountWidth) +
                       " appended ***");
        }
        Select(w.areas.msg);
      }
      if (modes.debug && !dEOF() && msgtable.visited) console_line("skipping visited records");
      while (in_section() && msgtable.visited) SKIP(1);
    }
  }
}

}  // namespace

void thread_key(std::string& key) {
  key.clear();
  thdstart.sec_num.append_full(key);
  thdstart.subject.append_full(key);
  thdstart.current.append_full(key);
}

void build_thread_tables() {
  open_phase("building thread tables");
  Walk w;
  w.areas.order = select_work_area("thdorder");
  w.areas.start = select_work_area("thdstart");
  w.areas.msg = select_work_area("msgtable");
  if (modes.debug) {
    console_line();
    console_line("Thread table recursion output");
  } else {
    meter_start(RecCount());
  }
  walk_sections(w);
  if (modes.debug) {
    console_line("end of thread output");
  } else {
    meter_finish();
  }

  Select(w.areas.order);
  reopen_work_table("thdorder");
  Select(w.areas.start);
  reopen_work_table("thdstart");
  index_work_table("thread start table", thread_key, {"sec_num", "subject", "current"},
                   thd_index_file);
}

}  // namespace weft
