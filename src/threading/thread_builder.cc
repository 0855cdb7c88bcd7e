#include "threading/thread_builder.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/progress_meter.h"
#include "base/run_state.h"
#include "platform/console.h"
#include "platform/helper_threads.h"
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

// A key field of at most 8 characters at its full width, its bytes packed
// into one number, the first byte highest: numbers compare as the texts do.
using FieldCode = uint64_t;

template <int W>
FieldCode field_code(const CharSlot<W>& slot) {
  static_assert(W <= 8);
  FieldCode code = 0;
  for (char c : slot.chars) code = code << 8 | static_cast<uint8_t>(c);
  // The characters past the text's length, the low bytes, read as blanks.
  const size_t length = slot.length <= W ? slot.length : W;
  const size_t blank_bits = (W - length) * 8;
  if (blank_bits > 0) {
    constexpr FieldCode kBlanks = 0x2020202020202020u;
    const FieldCode low = blank_bits >= 64 ? ~FieldCode(0) : (FieldCode(1) << blank_bits) - 1;
    code = (code & ~low) | (kBlanks & low);
  }
  return code;
}

// A message as the walk meets it in message-index order: its sec_num and
// parent, its record, the place of its first reply in its own section, and
// whether it is placed.
struct Entry {
  uint32_t parent_high;  // the parent's code in halves, which keep the entry small
  uint32_t parent_low;
  int32_t rec;
  uint32_t reply;  // the place + 1; 0 when it has none
  uint16_t sec_num;
  bool visited;

  FieldCode parent() const { return FieldCode(parent_high) << 32 | parent_low; }
};
static_assert(sizeof(Entry) == 20);

// Where each run of entries of one sec_num and parent begins, found by a hash
// of the two, while the replies are looked up.  The index keeps its keys in
// order, so the entries of one sec_num and parent lie together and FIND of
// sec_num + current on the message index lands on the first of them.
struct ReplyRuns {
  struct Slot {
    FieldCode parent;  // the run's sec_num and parent, so that a look-up reads no entry
    uint32_t place;    // a run's first place + 1; 0 for a free slot
    uint16_t sec_num;
  };
  std::vector<Slot> slots;
  size_t mask = 0;
};

// One message being descended from: its place in the index order and the
// parent its replies bear.
struct Frame {
  size_t at;
  bool has_replies;
  FieldCode reply_parent;
};

// The walk's state: the messages in index order with the place the walk
// stands on (entries.size() past the end), the section walked, the nesting
// level and the counts that give the next thread-order and thread-start
// record numbers.
struct Walk {
  Areas areas;
  std::vector<Entry> entries;
  size_t at = 0;
  uint16_t sec = 0;           // this_sec
  std::vector<Frame> frames;  // the descent, reused from thread to thread
  MsgRecord message;          // a message record read without moving
  int32_t level = 0;
  int32_t orders = 0;  // records appended to thdorder
  int32_t starts = 0;  // records appended to thdstart
};

// Stores the slot's text in another slot, as set(from.get()) does.
template <int W, int V>
void copy_text(CharSlot<W>& to, const CharSlot<V>& from) {
  to.set(std::string_view(from.chars, from.length <= V ? from.length : V));
}

// Reads the msgtable record into w.message without moving the table.
const MsgRecord& peek_message(Walk& w, int32_t rec) {
  PeekRecord(rec, &w.message, sizeof w.message);
  return w.message;
}

// Mixes a run's sec_num and parent into 64 bits: the low ones pick its slot,
// the high half is its tag.
uint64_t run_hash(uint16_t sec, FieldCode parent) {
  uint64_t h = parent ^ uint64_t(sec) * 0x9E3779B97F4A7C15u;
  h = (h ^ h >> 30) * 0xBF58476D1CE4E5B9u;
  h = (h ^ h >> 27) * 0x94D049BB133111EBu;
  return h ^ h >> 31;
}

// The slot of the run of this sec_num and parent, or the free slot it would
// take, with the run's sec_num and parent.
ReplyRuns::Slot& run_slot(ReplyRuns& runs, uint16_t sec, FieldCode parent) {
  for (size_t i = size_t(run_hash(sec, parent));; ++i) {
    ReplyRuns::Slot& slot = runs.slots[i & runs.mask];
    if (slot.place == 0) {
      slot.sec_num = sec;
      slot.parent = parent;
      return slot;
    }
    if (slot.parent == parent && slot.sec_num == sec) return slot;
  }
}

// Slots are looked up this many entries ahead of their use, so that the
// table's lines are in the cache by then.
constexpr size_t kSlotLookAhead = 64;

void prefetch_slot(const ReplyRuns& runs, uint16_t sec, FieldCode parent) {
  __builtin_prefetch(&runs.slots[size_t(run_hash(sec, parent)) & runs.mask]);
}

// Notes in each entry the place of its first reply in its own section, given
// each entry's current field.
void note_replies(Walk& w, const std::vector<FieldCode>& currents) {
  size_t count = 0;
  for (size_t i = 0; i < w.entries.size(); ++i) {
    if (i == 0 || w.entries[i].sec_num != w.entries[i - 1].sec_num ||
        w.entries[i].parent() != w.entries[i - 1].parent()) {
      ++count;
    }
  }
  // At most half the slots are taken.
  ReplyRuns runs;
  size_t size = 16;
  while (size < 2 * count) size *= 2;
  runs.slots.assign(size, ReplyRuns::Slot{0, 0, 0});
  runs.mask = size - 1;
  const size_t n = w.entries.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + kSlotLookAhead < n) {
      const Entry& ahead = w.entries[i + kSlotLookAhead];
      prefetch_slot(runs, ahead.sec_num, ahead.parent());
    }
    const Entry& e = w.entries[i];
    ReplyRuns::Slot& slot = run_slot(runs, e.sec_num, e.parent());
    if (slot.place == 0) slot.place = static_cast<uint32_t>(i + 1);
  }
  for (size_t i = 0; i < n; ++i) {
    if (i + kSlotLookAhead < n) {
      prefetch_slot(runs, w.entries[i + kSlotLookAhead].sec_num, currents[i + kSlotLookAhead]);
    }
    w.entries[i].reply = run_slot(runs, w.entries[i].sec_num, currents[i]).place;
  }
}

// The entry of message m, record `rec`.
Entry entry_of(const MsgRecord& m, int32_t rec) {
  Entry e;
  const FieldCode parent = field_code(m.parent);
  e.parent_high = static_cast<uint32_t>(parent >> 32);
  e.parent_low = static_cast<uint32_t>(parent);
  e.rec = rec;
  e.reply = 0;
  e.sec_num = static_cast<uint16_t>(field_code(m.sec_num));
  e.visited = m.visited != 0;
  return e;
}

// Messages noted at once on each helper thread, and how far ahead of its
// noting each one's record is fetched.
constexpr size_t kNotedPerPart = 8192;
constexpr size_t kNotedAhead = 8;

// note_messages with the records read on the helper threads, in the order
// of the message index, and then marked here; false, with nothing done,
// where a record cannot be read so (the walk one by one meets what stopped
// it).
bool note_messages_at_once(Walk& w, std::vector<FieldCode>& currents) {
  const std::vector<int32_t> order = RecordsInKeyOrder();
  if (order.empty() || !PeekRecord(order[0], &w.message, sizeof w.message)) return false;
  const size_t n = order.size();
  w.entries.resize(n);
  currents.resize(n);
  std::atomic<bool> unread{false};
  run_parts((n + kNotedPerPart - 1) / kNotedPerPart, [&](size_t part) {
    MsgRecord m;
    const size_t end = std::min(n, (part + 1) * kNotedPerPart);
    for (size_t i = part * kNotedPerPart; i < end; ++i) {
      // The records lie about the table in no order: each is fetched ahead.
      if (i + kNotedAhead < end) PrefetchRecord(w.areas.msg, order[i + kNotedAhead]);
      if (!PeekHeldRecord(w.areas.msg, order[i], &m, sizeof m)) {
        unread = true;
        return;
      }
      w.entries[i] = entry_of(m, order[i]);
      currents[i] = field_code(m.current);
    }
  });
  if (unread) {
    w.entries.clear();
    currents.clear();
    return false;
  }
  // The marks go in record order, which writes the table's memory in turn.
  std::vector<uint8_t> to_mark(size_t(RecCount()) + 1, 0);
  for (const Entry& e : w.entries) {
    if (!e.visited) to_mark[size_t(e.rec)] = 1;
  }
  std::vector<int32_t> marked;
  for (size_t rec = 1; rec < to_mark.size(); ++rec) {
    if (to_mark[rec]) marked.push_back(int32_t(rec));
  }
  msgtable.visited = 1;
  if (!ReplaceLogicalOf(marked, &msgtable.visited)) {
    for (const int32_t rec : marked) {
      GO(rec);
      msgtable.visited = 1;
      ReplaceLogical(&msgtable.visited);
    }
  }
  // Past the last record, as the walk by SKIP leaves the table.
  GO(order.back());
  SKIP(1);
  return true;
}

// Goes through msgtable in index order, noting each message, and marks each
// one not yet visited as visited, as placing it would: the walk places every
// such message exactly once, and the mark changes no key (which is what
// ReplaceLogical asks), so the table reads the same whichever order the marks
// are made in.  Ends past the last record.
void note_messages(Walk& w) {
  w.entries.clear();
  w.entries.reserve(size_t(RecCount()));
  std::vector<FieldCode> currents;
  currents.reserve(size_t(RecCount()));
  if (note_messages_at_once(w, currents)) {
    note_replies(w, currents);
    return;
  }
  GoTop();
  while (!dEOF()) {
    Entry e = entry_of(msgtable, RecNo());
    currents.push_back(field_code(msgtable.current));
    if (!e.visited) {
      msgtable.visited = 1;
      ReplaceLogical(&msgtable.visited);
    }
    w.entries.push_back(e);
    SKIP(1);
  }
  note_replies(w, currents);
}

bool at_end(const Walk& w) { return w.at >= w.entries.size(); }

// The place of the first message of this_sec that answers the message at
// `at` (where FIND of this_sec + current on the message index lands);
// entries.size() when there is none.  A message of another section, which
// the walk reaches only where a section's last replies run on into the
// next, has its current field read again and the noted messages searched.
size_t first_reply_place(Walk& w, size_t at) {
  const Entry& e = w.entries[at];
  if (e.sec_num == w.sec) return e.reply == 0 ? w.entries.size() : e.reply - 1;
  const FieldCode current = field_code(peek_message(w, e.rec).current);
  auto before = [](const Entry& x, const std::pair<uint16_t, FieldCode>& key) {
    return x.sec_num != key.first ? x.sec_num < key.first : x.parent() < key.second;
  };
  auto it = std::lower_bound(w.entries.begin(), w.entries.end(),
                             std::pair<uint16_t, FieldCode>(w.sec, current), before);
  if (it == w.entries.end() || it->sec_num != w.sec || it->parent() != current) {
    return w.entries.size();
  }
  return size_t(it - w.entries.begin());
}

Text indent(int32_t level) { return fill_text(' ', std::clamp(level - 1, 0, kMaxIndent)); }

// Places the message the walk stands on (steps on entering a descent) and
// returns its frame, the walk on its first reply or past the end.
Frame enter_message(Walk& w) {
  ++w.level;
  Entry& e = w.entries[w.at];
  const int32_t rec = e.rec;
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
    const MsgRecord& m = peek_message(w, rec);
    Select(w.areas.start);
    ClearRecord();
    thdstart.thd_rec.set(next_order);
    copy_text(thdstart.current, m.current);
    copy_text(thdstart.sec_num, m.sec_num);
    copy_text(thdstart.subject, m.subject);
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

  e.visited = true;
  Frame f{w.at, false, {}};
  w.at = first_reply_place(w, w.at);
  f.has_replies = !at_end(w);
  if (f.has_replies) f.reply_parent = w.entries[w.at].parent();
  return f;
}

// Leaves a descent: back to its message, then on to the next in index order.
void leave_message(Walk& w, const Frame& f) {
  --w.level;
  if (modes.debug) {
    console_line(indent(w.level) + "<" + std::to_string(w.level) +
                 "  recno:" + std::to_string(w.entries[f.at].rec));
  }
  w.at = f.at + 1;
  if (!modes.debug) meter_tick(1);
}

// Places the thread of the message the walk stands on, depth first, replies
// in index order; ends on the message after that one in index order.  A
// reply already placed (a chain of parents that leads back to itself) is
// stepped over, so every message is placed once and the walk ends.
void walk_thread(Walk& w) {
  std::vector<Frame>& frames = w.frames;
  frames.push_back(enter_message(w));
  while (!frames.empty()) {
    const Frame& top = frames.back();
    if (top.has_replies && !at_end(w) && w.entries[w.at].parent() == top.reply_parent) {
      if (w.entries[w.at].visited) {
        ++w.at;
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

// How many places ahead of a thread's start the walk fetches a message that
// may start a later thread, whose record is then read at another place.
constexpr size_t kStartAhead = 8;

void prefetch_start(const Walk& w) {
  const size_t ahead = w.at + kStartAhead;
  if (ahead < w.entries.size() && !w.entries[ahead].visited) {
    PrefetchRecord(w.areas.msg, w.entries[ahead].rec);
  }
}

bool in_section(const Walk& w) { return !at_end(w) && w.entries[w.at].sec_num == w.sec; }

// Walks the messages noted, section by section, placing every thread.
void walk_sections(Walk& w) {
  w.at = 0;
  while (!at_end(w)) {
    const Entry& first = w.entries[w.at];
    w.sec = first.sec_num;
    this_sec = {char(w.sec >> 8), char(w.sec & 0xFF)};
    if (modes.debug) {
      console_line();
      console_line("this_sec         >" + this_sec + "<");
      console_line("msgtable.sec_num >" + peek_message(w, first.rec).sec_num.get() + "<");
    }
    while (in_section(w)) {
      while (in_section(w) && !w.entries[w.at].visited) {
        prefetch_start(w);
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
      if (modes.debug && !at_end(w) && w.entries[w.at].visited) {
        console_line("skipping visited records");
      }
      while (in_section(w) && w.entries[w.at].visited) ++w.at;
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
  w.orders = RecCount();
  w.areas.start = select_work_area("thdstart");
  w.starts = RecCount();
  w.areas.msg = select_work_area("msgtable");
  if (modes.debug) {
    console_line();
    console_line("Thread table recursion output");
  } else {
    meter_start(RecCount());
  }

  // The walk moves about the noted messages instead of the table, which
  // note_messages leaves past its end, as the walk would.
  note_messages(w);
  walk_sections(w);
  w.entries = std::vector<Entry>();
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
