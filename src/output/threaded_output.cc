#include "output/threaded_output.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/fatal_report.h"
#include "base/progress_meter.h"
#include "base/run_state.h"
#include "base/text.h"
#include "intake/input_scanner.h"
#include "intake/message_header.h"
#include "output/input_gather.h"
#include "output/output_plan.h"
#include "output/publish.h"
#include "platform/clock.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/helper_threads.h"
#include "platform/write_behind.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"
#include "threading/subject_start.h"
#include "threading/thread_builder.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

// The copy buffer: one byte more than the part that is ever filled or cleared.
constexpr size_t kBufferSize = 65521;
constexpr int32_t kBufferLimit = 65520;
// Copy buffers that take turns: while some are written behind, the next is
// filled.
constexpr int kBufferTurns = 4;
// The most input bytes one window of the gathering spans.  Its pages are
// resident while it is mapped: it is kept small beside the staging area.
constexpr size_t kWindowSize = size_t(1) << 20;
// The most messages in one stretch, whatever their sizes.
constexpr size_t kStretchMessages = size_t(1) << 17;
// While a stretch is copied, the next one's gathering maps a step of its
// windows after every so many messages.
constexpr size_t kMessagesPerStep = 1024;
// Longest line of the dummy pass header.
constexpr size_t kHeaderLineMax = 64;
constexpr char kSignature[] = "The WEFT developers [00000,000]";

constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;

// State of one create_output call.
struct OutputRun {
  FileHandle out = kNoHandle;
  FileHandle in = kNoHandle;
  Text out_name;
  Text temp_name;  // where the content is written until it is complete
  Text in_name;
  int64_t in_size = 0;
  int64_t out_at = 0;  // where the next write of the buffer goes
  std::unique_ptr<uint8_t[]> buffers;
  uint8_t* buffer = nullptr;  // the buffer whose turn it is
  int turn = 0;
  uint64_t tickets[kBufferTurns] = {};  // each buffer's last write
  int32_t fill = 0;
  // The last message copied ends without CR or LF: a following message must
  // first get a line end of its own.
  bool open_line = false;
  // The staging area in two halves: while the messages of one half's
  // stretch are copied into the buffer and written, the helper threads
  // gather the next stretch into the other.
  std::unique_ptr<uint8_t[]> staging;
  std::vector<GatherRun> stretches[2];
  Gathering gatherings[2];
  int filling = 0;       // the half whose stretch takes the next messages
  bool pending = false;  // the other half holds a stretch not yet copied
  int64_t staged = 0;    // bytes of the filling half taken
  uint8_t* half(int h) { return staging.get() + size_t(h) * kOutputStretchBytes; }
};

// Waits for the helpers' copies into the staging area however the output
// ends, before the area goes.
struct CopiesWaited {
  ~CopiesWaited() { wait_for_parts_dropping_failures(); }
};

void clear_buffer(OutputRun& r) {
  std::memset(r.buffer, 0, kBufferLimit);
  r.fill = 0;
}

// Ends the run as a failed write of the output does; a short write means the
// disk is full.
void check_written(const OutputRun& r, const WriteOutcome& outcome) {
  if (outcome.error != kDosOk) fail_operation(outcome.error, "write", r.out_name);
  if (outcome.put < outcome.wanted) FatalReport(";not enough disk space left", 1);
}

// Writes the filled part of the buffer in one block and gives the turn to the
// next buffer once its own last write is made.  Where the console shows the
// copy's progress, each write is waited for, so that a failure is told just
// where the progress stopped; in quiet mode the writes go on behind the copy.
void write_buffer(OutputRun& r) {
  uint64_t& ticket = r.tickets[r.turn];
  check_written(r, write_behind(r.out, r.out_at, r.buffer, size_t(r.fill), &ticket));
  if (!modes.quiet) check_written(r, write_behind_wait(ticket));
  r.out_at += r.fill;
  if (modes.debug) console_write("W");
  r.turn = (r.turn + 1) % kBufferTurns;
  r.buffer = r.buffers.get() + size_t(r.turn) * kBufferSize;
  check_written(r, write_behind_wait(r.tickets[r.turn]));
}

// Reads up to n input bytes at offset into the buffer after its filled part;
// returns the count read (short at the end of the input, which is no error;
// short before it, the read failed).
size_t read_into_buffer(OutputRun& r, int64_t offset, size_t n) {
  size_t got = 0;
  DosError err = dos_read_at(r.in, offset, r.buffer + r.fill, n, &got);
  if (err == kDosOk && got < n && offset + int64_t(got) < r.in_size) err = kDiskReadError;
  if (err != kDosOk) fail_operation(err, "read", r.in_name);
  r.fill += int32_t(got);
  return got;
}

void note_last_byte(OutputRun& r, size_t got) {
  if (got == 0) return;
  uint8_t last = r.buffer[size_t(r.fill) - 1];
  r.open_line = last != kCR && last != kLF;
}

void write_dummy_header(OutputRun& r) {
  if (!modes.quiet) console_line("writing dummy pass header");
  DateTime now = clock_now();
  Text today = zero_padded(now.month, 2) + "/" + zero_padded(now.day, 2) + "/" +
               zero_padded(now.year % 100, 2);
  Text clock = zero_padded(now.hour, 2) + ":" + zero_padded(now.minute, 2) + ":" +
               zero_padded(now.second, 2);
  const Text lines[] = {
      "#: 0 S0/Forum Header Announcement",
      "    " + date_to_header(today) + "  " + clock,
      "Sb: Pass 1 Header",
      "Fm: WEFT 1.0 - Tarno Message Threader",
      "To: The Esteemed Tarno User!",
      "",
      "Thanks for using WEFT!",
      kSignature,
      "",
  };
  std::string header;
  for (const Text& line : lines) header += cut_text(line, kHeaderLineMax) + std::string(kLineEnd);
  size_t put = 0;
  DosError err = dos_write(r.out, header.data(), header.size(), &put);
  if (err != kDosOk) fail_operation(err, "write", r.out_name);
  if (put < header.size()) fail_operation(kDiskWriteError, "write", r.out_name);
  r.out_at = int64_t(header.size());
}

// The byte count of the message at `start` whose msg_size field holds `size`.
// A size too wide for its field reads back as 0; such a message is measured
// again in the input.
int64_t message_size(const OutputRun& r, int64_t start, int64_t size) {
  if (size > 0) return size;
  return find_message_end(r.in, start, r.in_size) - start;
}

// Reads a message of `size` bytes at `offset` from the input into the buffer,
// after the buffer was made room for it.
void copy_from_input(OutputRun& r, int64_t offset, int64_t size) {
  // A message longer than the buffer passes through it in full pieces.
  while (size >= kBufferLimit) {
    size_t got = read_into_buffer(r, offset, kBufferLimit);
    note_last_byte(r, got);
    if (got < size_t(kBufferLimit)) return;
    write_buffer(r);
    clear_buffer(r);
    offset += kBufferLimit;
    size -= kBufferLimit;
  }
  if (size > 0) note_last_byte(r, read_into_buffer(r, offset, size_t(size)));
}

// Copies a message of half h's stretch into the buffer: a gathered one from
// its slot in the staging area, any other straight from the input.
void copy_message(OutputRun& r, int h, const GatherRun& m) {
  if (r.open_line) {
    if (r.fill + 2 > kBufferLimit) {
      write_buffer(r);
      clear_buffer(r);
    }
    std::memcpy(r.buffer + r.fill, kLineEnd.data(), kLineEnd.size());
    r.fill += 2;
    r.open_line = false;
  }
  if (kBufferLimit - r.fill <= m.count) {
    write_buffer(r);
    clear_buffer(r);
  }
  if (m.slot < 0) {
    copy_from_input(r, m.offset, m.count);
  } else {
    if (m.error != kDosOk) fail_operation(m.error, "read", r.in_name);
    std::memcpy(r.buffer + r.fill, r.half(h) + m.slot, size_t(m.count));
    r.fill += int32_t(m.count);
    note_last_byte(r, size_t(m.count));
  }
  if (modes.debug) console_write("r");
}

// Copies the messages of half h's stretch in order, once its gathering is
// done; meanwhile `next`, when given, maps its windows a step at a time.
void copy_stretch(OutputRun& r, int h, Gathering* next) {
  gather_end(r.gatherings[h]);
  std::vector<GatherRun>& stretch = r.stretches[h];
  size_t since_step = 0;
  for (const GatherRun& m : stretch) {
    copy_message(r, h, m);
    if (!modes.debug) meter_tick(1);
    if (next != nullptr && ++since_step == kMessagesPerStep) {
      since_step = 0;
      if (!gather_step(*next)) next = nullptr;
    }
  }
  stretch.clear();
}

// The filling half's stretch is complete: its gathering begins, the other
// half's stretch is copied meanwhile, and the halves change places.
void stretch_complete(OutputRun& r) {
  const int h = r.filling;
  gather_begin(r.gatherings[h], r.in, r.stretches[h], r.half(h), kWindowSize);
  if (r.pending) copy_stretch(r, 1 - h, &r.gatherings[h]);
  r.pending = true;
  r.filling = 1 - h;
  r.staged = 0;
}

// Adds the message at `file_ptr` whose msg_size field holds `msg_size` to the
// stretch, copying the stretch first when it is full.  A message that fits in
// the buffer and lies within the input is gathered; any other is read when its
// turn comes.
void plan_message(OutputRun& r, int64_t file_ptr, int64_t msg_size) {
  GatherRun m;
  m.count = message_size(r, file_ptr, msg_size);
  m.offset = file_ptr;
  const bool gathered =
      m.count > 0 && m.count < kBufferLimit && m.offset >= 0 && m.count <= r.in_size - m.offset;
  if ((gathered && r.staged + m.count > kOutputStretchBytes) ||
      r.stretches[r.filling].size() == kStretchMessages) {
    stretch_complete(r);
  }
  if (gathered) {
    m.slot = int32_t(r.staged);
    r.staged += m.count;
  }
  r.stretches[r.filling].push_back(m);
}

void open_files(OutputRun& r) {
  DosError reserved = reserve_numbered_name(output_file);
  r.out_name = file_full_name(output_file);
  console_line("output file    : " + r.out_name);
  if (io_failed(reserved) ||
      io_failed(open_temporary(output_file, TempKind::kOutput, &r.out, &r.temp_name))) {
    FatalReport(";problem opening " + r.out_name + ";# $", 1);
  }
  r.in_name = scanner::full_name(*the_scanner);
  if (io_failed(dos_open(r.in_name, OpenMode::kRead, &r.in))) {
    FatalReport(";problem opening " + r.in_name + ";# $", 1);
  }
  DosError err = dos_file_size(r.in, &r.in_size);
  if (err != kDosOk) fail_operation(err, "measure", r.in_name);
}

// The walk needs no index's keys, and no entries of msgtable's index, which
// it reaches by GO alone; the copy of a noted plan needs neither entries nor
// records.  Their memory goes to the staging area.
void release_table_memory() {
  for (const char* alias : {"substart", "thdstart", "thdorder"}) {
    SelectAlias(alias);
    ReleaseIndexMemory(!output_plan.noted);
    if (output_plan.noted) ReleaseRecordMemory();
  }
  SelectAlias("msgtable");
  ReleaseIndexMemory(false);
  if (output_plan.noted) ReleaseRecordMemory();
}

// Copies every message stretch by stretch, in the order the lists noted, or
// else in the order of the walk substart -> thdstart -> thdorder -> msgtable.
void copy_all_messages(OutputRun& r) {
  if (output_plan.noted) {
    for (const PlannedMessage& m : output_plan.messages) plan_message(r, m.file_ptr, m.msg_size);
  } else {
    SelectAlias("substart");
    GoTop();
    while (!dEOF()) {
      this_sec = substart.sec_num.get();
      while (!dEOF() && substart.sec_num.get() == this_sec) {
        walk_subject_group(
            [&r] { plan_message(r, msgtable.file_ptr.get(), msgtable.msg_size.get()); });
        SelectAlias("substart");
        SKIP(1);
      }
    }
  }
  if (!r.stretches[r.filling].empty()) stretch_complete(r);
  if (r.pending) copy_stretch(r, 1 - r.filling, nullptr);
}

}  // namespace

void create_output() {
  open_phase("creating output");
  OutputRun r;
  const CopiesWaited copies_waited;
  const WritesFinishedOnExit writes_finished;
  open_files(r);
  write_dummy_header(r);
  r.buffers.reset(new uint8_t[kBufferSize * kBufferTurns]);
  r.buffer = r.buffers.get();
  clear_buffer(r);
  release_table_memory();
  r.staging.reset(new uint8_t[size_t(kOutputStagingSize)]);
  if (modes.debug) {
    console_line("cache activity - r=read, w=write");
  } else {
    SelectAlias("msgtable");
    meter_start(RecCount());
  }
  copy_all_messages(r);
  reset_output_plan();
  if (r.fill > 0) write_buffer(r);
  check_written(r, write_behind_finish());
  r.buffer = nullptr;
  r.buffers.reset();
  r.staging.reset();
  meter_finish();
  // Errors on closing are of no consequence here.
  (void)dos_close(r.in);
  DosError err = publish(r.temp_name, output_file);
  if (err != kDosOk) fail_operation(err, "rename", r.out_name);
  (void)dos_close(r.out);
}

}  // namespace weft
