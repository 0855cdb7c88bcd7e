#include "output/thread_lists.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "base/fatal_report.h"
#include "base/run_state.h"
#include "base/text.h"
#include "output/output_plan.h"
#include "output/publish.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "tables/table_layer.h"
#include "threading/subject_start.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

// Lines gather in memory and go to the file in blocks of about this size.
constexpr size_t kBlockSize = 1 << 18;
constexpr char kLineEnd[] = "\r\n";

// One list file being written.
struct ListFile {
  FileHandle handle = kNoHandle;
  Text name;
  Text temp_name;  // where the list is written until it is complete
  const FileInfo* file = nullptr;
  std::string pending;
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
// disk write error).
DosError write_pending(ListFile& list) {
  size_t put = 0;
  DosError err = dos_write(list.handle, list.pending.data(), list.pending.size(), &put);
  if (err == kDosOk && put < list.pending.size()) err = kDiskWriteError;
  list.pending.clear();
  return err;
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
  DosError err = write_pending(list);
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

// Gathers the table list's line of the current message, made in place, since
// one is made per message: current, parent, from_name and to_name at their
// full widths, the level in at least 2 places, a blank per level beyond the
// first and a star, cut as put_line cuts a line.
void put_message_line(ListFile& list) {
  constexpr size_t kFields = sizeof msgtable.current.chars + sizeof msgtable.parent.chars +
                             sizeof msgtable.from_name.chars + sizeof msgtable.to_name.chars;
  constexpr size_t kLevelWidth = 2;
  // The four fields and their blanks, the level's digits and its colon.
  char head[kFields + 4 + 11 + 1];
  char* at = head;
  auto put_field = [&at](const auto& slot) {
    slot.pad_to(at);
    at += sizeof slot.chars;
    *at++ = ' ';
  };
  put_field(msgtable.current);
  put_field(msgtable.parent);
  put_field(msgtable.from_name);
  put_field(msgtable.to_name);
  const int32_t level = thdorder.level.get();
  char digits[11];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, level);
  const size_t count = size_t(end.ptr - digits);
  if (count < kLevelWidth) at = std::fill_n(at, kLevelWidth - count, ' ');
  at = std::copy(digits, end.ptr, at);
  *at++ = ':';
  const size_t length = size_t(at - head);
  static_assert(sizeof head < kMaxText);
  std::string& out = list.pending;
  out.append(head, length);
  const size_t blanks = size_t(std::max(level - 1, 0));
  out.append(std::min(blanks, kMaxText - length), ' ');
  if (length + blanks < kMaxText) out += '*';
  end_line(list);
}

// Notes the current message for the output, which copies in this order.
void note_message() {
  output_plan.messages.push_back({msgtable.file_ptr.get(), msgtable.msg_size.get()});
}

}  // namespace

void write_lists() {
  phase_break();
  console_write("writing lists  : ");
  ListFile summary;
  ListFile table;
  open_list(summary, summary_list_file, TempKind::kSummaryList);
  put_head(summary, "Thread Summary for ");
  open_list(table, table_list_file, TempKind::kTableList);
  put_head(table, "Thread Table for ");
  SelectAlias("msgtable");
  reset_output_plan();
  output_plan.messages.reserve(size_t(RecCount()));
  SelectAlias("substart");
  console_line(int_to_text(RecCount(), 1) + " records");

  GoTop();
  int32_t counter = 1;
  while (!dEOF()) {
    SelectAlias("thdstart");
    GO(substart.stt_rec.get());
    SelectAlias("thdorder");
    GO(thdstart.thd_rec.get());
    SelectAlias("msgtable");
    GO(thdorder.msg_rec.get());
    SelectAlias("substart");
    Text section_line = "S" + substart.sec_num.full() + "/" + msgtable.section.full();
    put_line(summary, section_line);
    put_line(table, section_line);
    Text sec = substart.sec_num.full();
    while (!dEOF() && substart.sec_num.full() == sec) {
      Text subject = substart.subject.full();
      Text size = int_to_text(substart.sub_size.get(), 4);
      if (!modes.quiet) {
        console_write("\r" + cut_text("Rec:" + int_to_text(counter, 4) + " Sec:" + sec + " Sub:" +
                                      subject + " Cnt:" + int_to_text(substart.sub_size.get(), 3)));
      }
      SelectAlias("thdstart");
      GO(substart.stt_rec.get());
      put_line(summary, "   " + thdstart.subject.full() + size);
      put_line(table, thdstart.subject.full() + size);
      walk_subject_group([&table] {
        put_message_line(table);
        note_message();
      });
      put_line(table, "");
      SelectAlias("substart");
      SKIP(1);
      ++counter;
    }
    put_line(summary, "");
  }
  output_plan.noted = true;
  phase_break();
  close_list(summary, "summary file ");
  close_list(table, "table file ");
  publish_list(summary);
  publish_list(table);
}

}  // namespace weft
