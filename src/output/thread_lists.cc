#include "output/thread_lists.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal_report.h"
#include "base/run_state.h"
#include "base/text.h"
#include "output/output_plan.h"
#include "output/publish.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/helper_threads.h"
#include "platform/write_behind.h"
#include "tables/table_layer.h"
#include "threading/subject_start.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

// Lines gather in memory and go to the file in blocks of about this size.
constexpr size_t kBlockSize = 1 << 18;

// Blocks written behind at once, each from a buffer of its own.
constexpr size_t kBlocksBehind = 4;

// One list file being written.
struct ListFile {
  FileHandle handle = kNoHandle;
  Text name;
  Text temp_name;  // where the list is written until it is complete
  const FileInfo* file = nullptr;
  std::string pending;
  // In quiet mode the table list's blocks are written behind the walk (the
  // summary list's few are written at once): where each goes, and the
  // blocks being written.
  bool writes_behind = false;
  int64_t at = 0;
  std::string behind[kBlocksBehind];
  uint64_t tickets[kBlocksBehind] = {};
  size_t turn = 0;
};

void open_list(ListFile& list, const FileInfo& file, TempKind kind) {
  list.name = file_full_name(file);
  list.file = &file;
  if (io_failed(dos_check_writable(list.name)) ||
      io_failed(open_temporary(file, kind, &list.handle, &list.temp_name))) {
    FatalReport(";problem opening " + list.name + ";# $", 1);
  }
}

// Puts the complete list in place of the old one.
void publish_list(ListFile& list) {
  DosError err = publish(list.temp_name, *list.file);
  if (err != kDosOk) fail_operation(err, "rename", list.name);
}

// Writes what has gathered; returns the error (a short write counts as a
// disk write error).  Where the console shows the walk's progress, the write
// is made at once, so that a failure is told where the progress stopped; in
// quiet mode the table list's go on behind, and a failure is told at a later
// write of that list.
DosError write_pending(ListFile& list) {
  if (!list.writes_behind) {
    size_t put = 0;
    DosError err = dos_write(list.handle, list.pending.data(), list.pending.size(), &put);
    if (err == kDosOk && put < list.pending.size()) err = kDiskWriteError;
    list.pending.clear();
    return err;
  }
  std::string& block = list.behind[list.turn];
  DosError err = write_error(write_behind_wait(list.tickets[list.turn]));
  if (err != kDosOk) return err;
  block.swap(list.pending);
  list.pending.clear();
  err = write_error(
      write_behind(list.handle, list.at, block.data(), block.size(), &list.tickets[list.turn]));
  list.at += int64_t(block.size());
  list.turn = (list.turn + 1) % kBlocksBehind;
  return err;
}

// What came of the list's last block written behind and every one before.
DosError wait_for_blocks(const ListFile& list) {
  return write_error(
      write_behind_wait(list.tickets[(list.turn + kBlocksBehind - 1) % kBlocksBehind]));
}

// Every write behind of the list is made; a failure among them ends the run
// as a failed write.
void wait_for_list(ListFile& list) {
  if (!list.writes_behind) return;
  const DosError err = wait_for_blocks(list);
  if (err != kDosOk) fail_operation(err, "write", list.name);
}

// Ends the line gathered last; a full block goes to the file.
void end_line(ListFile& list) {
  list.pending += kLineEnd;
  if (list.pending.size() >= kBlockSize) {
    DosError err = write_pending(list);
    if (err != kDosOk) fail_operation(err, "write", list.name);
  }
}

// Gathers the line, cut as cut_text would, without a copy of its own.
void put_line(ListFile& list, const Text& line) {
  list.pending.append(line, 0, kMaxText);
  end_line(list);
}

// Closing writes out what is still gathered, as a text file's close does.
void close_list(ListFile& list, const char* what) {
  wait_for_list(list);
  DosError err = write_pending(list);
  if (err == kDosOk && list.writes_behind) err = wait_for_blocks(list);
  DosError closed = dos_close(list.handle);
  temporary_closed(list.handle);
  if (err == kDosOk) err = closed;
  if (io_failed(err)) FatalReport(";problem closing " + Text(what) + list.name + ";# $", 1);
}

void put_head(ListFile& list, const char* title) {
  put_line(list, "");
  put_line(list, title + file_full_name(msg_file));
  put_line(list, "");
}

// The table list's line of message m at `level`, made in place, since one is
// made per message: current, parent, from_name and to_name at their full
// widths, the level in at least 2 places, a blank per level beyond the first
// and a star, cut as put_line cuts a line.  Appended to `out` without its
// line end.
void format_message_line(const MsgRecord& m, int32_t level, std::string& out) {
  constexpr size_t kFields = sizeof m.current.chars + sizeof m.parent.chars +
                             sizeof m.from_name.chars + sizeof m.to_name.chars;
  constexpr size_t kLevelWidth = 2;
  // The four fields and their blanks, the level's digits and its colon.
  char head[kFields + 4 + 11 + 1];
  char* at = head;
  auto put_field = [&at](const auto& slot) {
    slot.pad_to(at);
    at += sizeof slot.chars;
    *at++ = ' ';
  };
  put_field(m.current);
  put_field(m.parent);
  put_field(m.from_name);
  put_field(m.to_name);
  char digits[11];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, level);
  const size_t count = size_t(end.ptr - digits);
  if (count < kLevelWidth) at = std::fill_n(at, kLevelWidth - count, ' ');
  at = std::copy(digits, end.ptr, at);
  *at++ = ':';
  const size_t length = size_t(at - head);
  static_assert(sizeof head < kMaxText);
  out.append(head, length);
  const size_t blanks = size_t(std::max(level - 1, 0));
  out.append(std::min(blanks, kMaxText - length), ' ');
  if (length + blanks < kMaxText) out += '*';
}

// A message of the table list as the walk meets it.
struct ListedMessage {
  int32_t rec;  // its msgtable record
  int32_t level;
};

// What the walk gathers of one subject group, so that its lines are written
// afterwards in the order the walk would have written them.
struct ListedGroup {
  Text section_line;  // the line that opens a section, when the group opens one
  bool closes_section = false;
  Text progress;  // the console's progress line, unless quiet
  Text summary_line;
  Text table_line;
  size_t end = 0;  // the group's messages end here
};

// The table list's message lines, made on the helper threads in parts of
// kPartMessages while the walk goes on ahead of them and the lines made
// before are written; each message's place in the output is noted at the
// same time.
constexpr size_t kPartMessages = 1024;
constexpr size_t kChunkParts = 8;
constexpr size_t kChunkMessages = kChunkParts * kPartMessages;
// The parts being made and the ones being written.
constexpr size_t kRingParts = 2 * kChunkParts;

struct MadePart {
  std::string text;
  std::vector<uint32_t> ends;  // where each line ends in text; short where a record was not held
};

struct LineMaker {
  const std::vector<ListedMessage>* messages = nullptr;
  uint8_t msg_area = 0;
  MadePart ring[kRingParts];
  size_t made = 0;    // the lines of messages [0, made) are made and waited for
  size_t handed = 0;  // those of [made, handed) are being made; set before they are handed out

  static void make_part(void* context, size_t part) {
    LineMaker& maker = *static_cast<LineMaker*>(context);
    MadePart& out = maker.ring[part % kRingParts];
    out.text.clear();
    out.ends.clear();
    const size_t first = part * kPartMessages;
    const size_t end = std::min(first + kPartMessages, maker.handed);
    MsgRecord m;
    for (size_t i = first; i < end; ++i) {
      const ListedMessage& message = (*maker.messages)[i];
      if (!PeekHeldRecord(maker.msg_area, message.rec, &m, sizeof m)) return;
      format_message_line(m, message.level, out.text);
      out.ends.push_back(uint32_t(out.text.size()));
      output_plan.messages[i] = {m.file_ptr.get(), m.msg_size.get()};
    }
  }

  // Waits for the lines being made, then hands out the next chunk of the
  // messages walked: whole parts only, unless the walk is over.
  void next_chunk(bool walk_over) {
    wait_for_parts();
    made = handed;
    size_t end = std::min(handed + kChunkMessages, messages->size());
    if (!walk_over) end -= (end - handed) % kPartMessages;
    if (end == handed) return;
    const size_t first_part = handed / kPartMessages;
    const size_t parts = (end - handed + kPartMessages - 1) / kPartMessages;
    // The parts' room is taken here: no line is longer than a list line and
    // its end, so the helpers need no more.
    for (size_t part = first_part; part < first_part + parts; ++part) {
      MadePart& out = ring[part % kRingParts];
      out.text.reserve(kPartMessages * (kMaxText + 2));
      out.ends.reserve(kPartMessages);
    }
    handed = end;
    hand_out_parts(first_part, parts, make_part, this);
  }

  // The made line of message i < made, or false when its record was not held.
  bool line(size_t i, std::string_view* out) const {
    const MadePart& part = ring[(i / kPartMessages) % kRingParts];
    const size_t within = i % kPartMessages;
    if (within >= part.ends.size()) return false;
    const size_t start = within == 0 ? 0 : part.ends[within - 1];
    *out = std::string_view(part.text).substr(start, part.ends[within] - start);
    return true;
  }
};

// Waits for the parts being made however the lists end, before their maker
// goes.
struct PartsWaited {
  ~PartsWaited() { wait_for_parts_dropping_failures(); }
};

// Writes message i's line of the table list as made ahead; where its record
// was not held, the message is made current and its line made here.
void put_message_line(ListFile& table, const LineMaker& maker, size_t i) {
  std::string_view line;
  if (maker.line(i, &line)) {
    table.pending += line;
  } else {
    const ListedMessage& message = (*maker.messages)[i];
    SelectAlias("msgtable");
    GO(message.rec);
    format_message_line(msgtable, message.level, table.pending);
    output_plan.messages[i] = {msgtable.file_ptr.get(), msgtable.msg_size.get()};
  }
  end_line(table);
}

// The walk over the subject groups, a group at a time: it moves only the
// tables, gathering each group's lines and messages.
struct GroupWalk {
  std::vector<ListedGroup> groups;
  std::vector<ListedMessage> messages;
  bool over = false;
  bool in_section = false;
  Text sec;
  int32_t counter = 1;

  void start() {
    SelectAlias("substart");
    GoTop();
    over = dEOF();
  }

  void step() {
    SelectAlias("substart");
    ListedGroup group;
    if (!in_section) {
      SelectAlias("thdstart");
      GO(substart.stt_rec.get());
      SelectAlias("thdorder");
      GO(thdstart.thd_rec.get());
      SelectAlias("msgtable");
      GO(thdorder.msg_rec.get());
      SelectAlias("substart");
      group.section_line = "S" + substart.sec_num.full() + "/" + msgtable.section.full();
      sec = substart.sec_num.full();
      in_section = true;
    }
    Text subject = substart.subject.full();
    Text size = int_to_text(substart.sub_size.get(), 4);
    if (!modes.quiet) {
      group.progress =
          "\r" + cut_text("Rec:" + int_to_text(counter, 4) + " Sec:" + sec + " Sub:" + subject +
                          " Cnt:" + int_to_text(substart.sub_size.get(), 3));
    }
    SelectAlias("thdstart");
    GO(substart.stt_rec.get());
    group.summary_line = "   " + thdstart.subject.full() + size;
    group.table_line = thdstart.subject.full() + size;
    walk_subject_order([this] {
      // The helpers read the messages walked: the list grows in place.
      if (messages.size() == messages.capacity()) wait_for_parts();
      messages.push_back({thdorder.msg_rec.get(), thdorder.level.get()});
    });
    group.end = messages.size();
    groups.push_back(std::move(group));
    SelectAlias("substart");
    SKIP(1);
    ++counter;
    over = dEOF();
    if (over || substart.sec_num.full() != sec) {
      groups.back().closes_section = true;
      in_section = false;
    }
  }
};

// Writes the lines of the groups walked, as far as their message lines are
// made; a group's end waits until the walk has told whether it ends its
// section.
struct ListReplay {
  size_t group = 0;
  size_t message = 0;
  bool opened = false;

  void write(ListFile& summary, ListFile& table, const GroupWalk& walk, const LineMaker& maker) {
    while (group < walk.groups.size()) {
      const ListedGroup& g = walk.groups[group];
      if (!opened) {
        if (!g.section_line.empty()) {
          put_line(summary, g.section_line);
          put_line(table, g.section_line);
        }
        if (!modes.quiet) console_write(g.progress);
        put_line(summary, g.summary_line);
        put_line(table, g.table_line);
        opened = true;
      }
      for (; message < g.end; ++message) {
        if (message >= maker.made) return;
        put_message_line(table, maker, message);
      }
      if (group + 1 == walk.groups.size() && !walk.over) return;
      put_line(table, "");
      if (g.closes_section) put_line(summary, "");
      ++group;
      opened = false;
    }
  }
};

}  // namespace

void write_lists() {
  phase_break();
  console_write("writing lists  : ");
  ListFile summary;
  ListFile table;
  const WritesFinishedOnExit writes_finished;
  open_list(summary, summary_list_file, TempKind::kSummaryList);
  put_head(summary, "Thread Summary for ");
  open_list(table, table_list_file, TempKind::kTableList);
  table.writes_behind = modes.quiet;
  put_head(table, "Thread Table for ");
  SelectAlias("msgtable");
  reset_output_plan();
  const int32_t messages = RecCount();
  SelectAlias("substart");
  console_line(int_to_text(RecCount(), 1) + " records");

  // The walk moves only the tables, and the helpers make the message lines
  // behind it; the lines are written behind both, in the walk's order.
  GroupWalk walk;
  const size_t total = size_t(std::max(messages, 0));
  walk.messages.reserve(total);
  output_plan.messages.resize(total);
  LineMaker maker;
  maker.messages = &walk.messages;
  maker.msg_area = select_work_area("msgtable");
  if (messages > 0) {
    // The table's records are read here once before the helpers read them.
    MsgRecord first;
    (void)PeekRecord(1, &first, sizeof first);
  }
  const PartsWaited parts_waited;
  ListReplay replay;
  walk.start();
  while (!walk.over || maker.made < walk.messages.size() || replay.group < walk.groups.size()) {
    while (!walk.over && walk.messages.size() < maker.handed + kChunkMessages) walk.step();
    if (walk.messages.size() > output_plan.messages.size()) {
      wait_for_parts();
      output_plan.messages.resize(walk.messages.size());
    }
    maker.next_chunk(walk.over);
    replay.write(summary, table, walk, maker);
  }
  output_plan.messages.resize(walk.messages.size());
  SelectAlias("substart");
  output_plan.noted = true;
  phase_break();
  close_list(summary, "summary file ");
  close_list(table, "table file ");
  publish_list(summary);
  publish_list(table);
}

}  // namespace weft
