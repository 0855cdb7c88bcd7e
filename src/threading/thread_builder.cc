#include "threading/thread_builder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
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

uint8_t area_of(const char* alias) {
  SelectAlias(alias);
  return static_cast<uint8_t>(current_work_area());
}

// One message being descended from: its record and the parent its replies
// bear, at the full width of the field.
struct Frame {
  int32_t rec;
  bool has_replies;
  char reply_parent[sizeof(MsgRecord::parent.chars)];
};

// The walk's state: the section walked, the nesting level and the counts
// that give the next thread-order and thread-start record numbers.
struct Walk {
  Areas areas;
  char sec[sizeof(MsgRecord::sec_num.chars)] = {};  // this_sec, for comparing in place
  std::string key;  // the search text of the last FIND, reused
  std::vector<Frame> frames;  // the descent, reused from thread to thread
  int32_t level = 0;
  int32_t orders = 0;  // records appended to thdorder
  int32_t starts = 0;  // records appended to thdstart
};

// Whether the slot's text, padded to its full width, is the W characters at
// `padded`; compared in place, since the walk tests every record it meets.
template <int W>
bool slot_is(const CharSlot<W>& slot, const char* padded) {
  char text[W];
  slot.pad_to(text);
  return std::memcmp(text, padded, W) == 0;
}

// Stores the slot's text in another slot, as set(from.get()) does.
template <int W, int V>
void copy_text(CharSlot<W>& to, const CharSlot<V>& from) {
  to.set(std::string_view(from.chars, from.length <= V ? from.length : V));
}

Text indent(int32_t level) { return fill_text(' ', std::clamp(level - 1, 0, kMaxIndent)); }

// Places the message the table stands on (steps on entering a descent) and
// returns its frame, the table on its first reply or past the end.
Frame enter_message(Walk& w) {
  ++w.level;
  int32_t rec = RecNo();
  if (modes.debug) {
    console_line(indent(w.level) + ">" + std::to_string(w.level) +
                 "  recno:" + std::to_string(rec));
  }
  int32_t next_order = w.orders + 1;
  int32_t next_start = w.starts + 1;
  if (w.level == 1) {
    if (modes.debug) {
      console_line("          *** thread start record " + int_to_text(next_start, kCountWidth) +
                   " started ***");
    }
    Select(w.areas.start);
    ClearRecord();
    thdstart.thd_rec.set(next_order);
    copy_text(thdstart.current, msgtable.current);
    copy_text(thdstart.sec_num, msgtable.sec_num);
    copy_text(thdstart.subject, msgtable.subject);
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
  ++w.orders;

  Select(w.areas.msg);
  msgtable.visited = 1;
  Replace();
  rec = RecNo();
  w.key.assign(w.sec, sizeof w.sec);
  msgtable.current.append_full(w.key);
  FIND(w.key);
  Frame f{rec, Found(), {}};
  if (f.has_replies) msgtable.parent.pad_to(f.reply_parent);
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

// Places the thread of the message the table stands on, depth first, replies
// in index order; ends on the record after that message in index order.  A
// reply already placed (a chain of parents that leads back to itself) is
// stepped over, so every message is placed once and the walk ends.
void walk_thread(Walk& w) {
  std::vector<Frame>& frames = w.frames;
  frames.push_back(enter_message(w));
  while (!frames.empty()) {
    const Frame& top = frames.back();
    if (top.has_replies && !dEOF() && slot_is(msgtable.parent, top.reply_parent)) {
      if (msgtable.visited) {
        SKIP(1);
      } else {
        frames.push_back(enter_message(w));
      }
      continue;
    }
    Frame done = top;
    frames.pop_back();
    leave_message(w, done);
  }
}

bool in_section(const Walk& w) { return !dEOF() && slot_is(msgtable.sec_num, w.sec); }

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
  w.areas.order = area_of("thdorder");
  w.orders = RecCount();
  w.areas.start = area_of("thdstart");
  w.starts = RecCount();
  w.areas.msg = area_of("msgtable");
  if (modes.debug) {
    console_line();
    console_line("Thread table recursion output");
  } else {
    meter_start(RecCount());
  }

  GoTop();
  while (!dEOF()) {
    this_sec = msgtable.sec_num.full();
    msgtable.sec_num.pad_to(w.sec);
    if (modes.debug) {
      console_line();
      console_line("this_sec         >" + this_sec + "<");
      console_line("msgtable.sec_num >" + msgtable.sec_num.get() + "<");
    }
    while (in_section(w)) {
      while (in_section(w) && !msgtable.visited) {
        walk_thread(w);
        Select(w.areas.start);
        Append();
        ++w.starts;
        if (modes.debug) {
          console_line("          *** thread start record " + int_to_text(RecCount(), kCountWidth) +
                       " appended ***");
        }
        Select(w.areas.msg);
      }
      if (modes.debug && msgtable.visited) console_line("skipping visited records");
      while (in_section(w) && msgtable.visited) SKIP(1);
    }
  }
  if (modes.debug) {
    console_line("end of thread output");
  } else {
    meter_finish();
  }

  Select(w.areas.order);
  reopen_work_table("thdorder");
  Select(w.areas.start);
  reopen_work_table("thdstart");
  index_work_table("thread start table", thread_key, thd_index_file);
}

}  // namespace weft
