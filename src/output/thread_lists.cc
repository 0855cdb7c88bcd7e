#include "output/thread_lists.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "base/fatal_report.h"
#include "base/run_state.h"
#include "base/text.h"
#include "intake/input_scanner.h"
#include "output/publish.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/pause_hook.h"
#include "platform/writable_file.h"
#include "tables/table_layer.h"
#include "threading/subject_start.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

// Lines gather in memory and go to the file in a block once this much has
// gathered at a line end.
constexpr size_t kBlockSize = 1 << 18;

// One list file being written.
struct ListFile {
  FileHandle handle = kNoHandle;
  Text name;
  Text temp_name;  // where the list is written until it is complete
  const FileInfo* file = nullptr;
  WritableFile writer;
  std::string line;  // the line being made
};

void open_list(ListFile& list, const FileInfo& file, TempKind kind) {
  list.name = file_full_name(file);
  list.file = &file;
  if (io_failed(dos_check_writable(list.name)) ||
      io_failed(open_temporary(file, kind, &list.handle, &list.temp_name))) {
    FatalReport(";problem opening " + list.name + ";# $", 1, {list.name, {}});
  }
  // Room for a full block and the longest line that can end past it.
  writer_open(list.writer, list.handle, 0, kBlockSize + kMaxText + kLineEnd.size());
}

// Puts the complete list in place of the old one.
void publish_list(ListFile& list) {
  DosError err = publish(list.temp_name, *list.file);
  if (err != kDosOk) fail_operation(err, "rename", list.name);
}

// Ends the line made in list.line, cut as cut_text would; a full block goes
// to the file, and a failed write ends the run.
void end_line(ListFile& list) {
  const size_t n = std::min(list.line.size(), kMaxText);
  writer_append(list.writer, list.line.data(), n);
  writer_append(list.writer, kLineEnd.data(), kLineEnd.size());
  list.line.clear();
  if (list.writer.fill >= kBlockSize) {
    const WriteOutcome& outcome = writer_flush(list.writer);
    if (outcome.failed()) fail_operation(write_error(outcome), "write", list.name);
  }
}

void put_line(ListFile& list, const Text& line) {
  list.line = line;
  end_line(list);
}

// Closing writes out what is still gathered, as a text file's close does.
void close_list(ListFile& list, const char* what) {
  DosError err = write_error(writer_finish(list.writer));
  DosError closed = dos_close(list.handle);
  temporary_closed(list.handle);
  if (err == kDosOk) err = closed;
  if (io_failed(err)) {
    FatalReport(";problem closing " + Text(what) + list.name + ";# $", 1, {list.name, {}});
  }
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
  const uint8_t sub_area = select_work_area("substart");
  console_line(int_to_text(RecCount(), 1) + " records");
  pause_at("lists");

  GoTop();
  int32_t counter = 1;
  while (!dEOF()) {
    // The section line names the section of the first message of the
    // section's first group.
    SelectAlias("thdstart");
    GO(substart.stt_rec.get());
    SelectAlias("thdorder");
    GO(thdstart.thd_rec.get());
    SelectAlias("msgtable");
    GO(thdorder.msg_rec.get());
    Select(sub_area);
    const Text section_line = "S" + substart.sec_num.full() + "/" + msgtable.section.full();
    put_line(summary, section_line);
    put_line(table, section_line);
    const Text sec = substart.sec_num.full();
    while (!dEOF() && substart.sec_num.full() == sec) {
      const Text subject = substart.subject.full();
      if (!modes.quiet) {
        console_show("\r" + cut_text("Rec:" + int_to_text(counter, 4) + " Sec:" + sec +
                                      " Sub:" + subject +
                                      " Cnt:" + int_to_text(substart.sub_size.get(), 3)));
      }
      const Text size = int_to_text(substart.sub_size.get(), 4);
      SelectAlias("thdstart");
      GO(substart.stt_rec.get());
      put_line(summary, "   " + thdstart.subject.full() + size);
      put_line(table, thdstart.subject.full() + size);
      walk_subject_group([&table] {
        format_message_line(msgtable, thdorder.level.get(), table.line);
        end_line(table);
      });
      put_line(table, "");
      Select(sub_area);
      SKIP(1);
      ++counter;
    }
    put_line(summary, "");
  }
  phase_break();
  close_list(summary, "summary file ");
  close_list(table, "table file ");
  // Lists of an input that changed since it was parsed would name messages
  // the output can no longer copy: neither is put in place.
  if (!scanner::held_input_unchanged(*the_scanner)) {
    fail_operation(kDiskReadError, "read", scanner::full_name(*the_scanner));
  }
  publish_list(summary);
  publish_list(table);
}

}  // namespace weft
