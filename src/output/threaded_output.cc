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
#include "output/publish.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/pause_hook.h"
#include "platform/writable_file.h"
#include "tables/table_layer.h"
#include "threading/subject_start.h"
#include "threading/thread_builder.h"
#include "worktables/work_tables.h"

namespace weft {
namespace {

// The copy buffer's limit: a message is never put where it would fill it.
constexpr int32_t kBufferLimit = 65520;
// The most input bytes one window of the gathering spans.  Its pages are
// resident while it is mapped: it is kept small beside the staging area.
constexpr size_t kWindowSize = size_t(1) << 20;
// The most messages in one stretch, whatever their sizes.
constexpr size_t kStretchMessages = size_t(1) << 17;
// Longest line of the dummy pass header.
constexpr size_t kHeaderLineMax = 64;
constexpr char kSignature[] = "The WEFT developers [00000,000]";

constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;

// State of one create_output call.
struct OutputRun {
  FileHandle out = kNoHandle;
  FileHandle in = kNoHandle;  // the input, held by the scanner for the run
  Text out_name;
  Text temp_name;  // where the content is written until it is complete
  Text in_name;
  int64_t in_size = 0;
  // The output buffer: its fill count is the writer's, and each write of
  // the buffer is one flush.
  WritableFile writer;
  // The last message copied ends without CR or LF: a following message must
  // first get a line end of its own.
  bool open_line = false;
  // The messages of the stretch being planned, and the staging area their
  // bytes are gathered into from the input before they are copied.
  std::unique_ptr<uint8_t[]> staging;
  std::vector<GatherRun> stretch;
  int64_t staged = 0;  // bytes of the staging area taken
};

int32_t fill(const OutputRun& r) { return int32_t(r.writer.fill); }

// Writes the filled part of the buffer in one block; a failed write ends the
// run, a short one means the disk is full.
void write_buffer(OutputRun& r) {
  const WriteOutcome& outcome = writer_flush(r.writer);
  if (outcome.error != kDosOk) fail_operation(outcome.error, "write", r.out_name);
  if (outcome.cut_short()) FatalReport(";not enough disk space left", 1, {r.out_name, "the disk is full"});
  if (modes.debug) console_write("W");
}

// Reads up to n input bytes at offset into the buffer after its filled part;
// returns the count read.  Short at the end of the input as it was parsed is
// no error (a header cut off by the end names bytes past it); short before
// it, the input shrank under the run and the read failed.
size_t read_into_buffer(OutputRun& r, int64_t offset, size_t n) {
  size_t got = 0;
  DosError err = dos_read_at(r.in, offset, writer_space(r.writer), n, &got);
  if (err == kDosOk && got < n && offset + int64_t(got) < r.in_size) err = kDiskReadError;
  if (err != kDosOk) fail_operation(err, "read", r.in_name);
  writer_advance(r.writer, got);
  return got;
}

void note_last_byte(OutputRun& r, size_t got) {
  if (got == 0) return;
  const uint8_t last = r.writer.buffer[r.writer.fill - 1];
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
  writer_append(r.writer, header.data(), header.size());
  // A short write of the header is a disk write error, not a full buffer.
  const WriteOutcome& outcome = writer_flush(r.writer);
  if (outcome.failed()) fail_operation(write_error(outcome), "write", r.out_name);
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
    offset += kBufferLimit;
    size -= kBufferLimit;
  }
  if (size > 0) note_last_byte(r, read_into_buffer(r, offset, size_t(size)));
}

// Copies a message of the stretch into the buffer: a gathered one from its
// slot in the staging area, any other straight from the input.
void copy_message(OutputRun& r, const GatherRun& m) {
  if (r.open_line) {
    if (fill(r) + int32_t(kLineEnd.size()) > kBufferLimit) write_buffer(r);
    writer_append(r.writer, kLineEnd.data(), kLineEnd.size());
    r.open_line = false;
  }
  if (kBufferLimit - fill(r) <= m.count) write_buffer(r);
  if (m.slot < 0) {
    copy_from_input(r, m.offset, m.count);
  } else {
    if (m.error != kDosOk) fail_operation(m.error, "read", r.in_name);
    std::memcpy(writer_space(r.writer), r.staging.get() + m.slot, size_t(m.count));
    writer_advance(r.writer, size_t(m.count));
    note_last_byte(r, size_t(m.count));
  }
  if (modes.debug) console_write("r");
}

// Gathers the stretch's bytes from the input and copies its messages in
// order.
void copy_stretch(OutputRun& r) {
  gather_runs(r.in, r.stretch, r.staging.get(), kWindowSize);
  for (const GatherRun& m : r.stretch) {
    copy_message(r, m);
    if (!modes.debug) meter_tick(1);
  }
  r.stretch.clear();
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
      r.stretch.size() == kStretchMessages) {
    copy_stretch(r);
  }
  if (gathered) {
    m.slot = int32_t(r.staged);
    r.staged += m.count;
  }
  r.stretch.push_back(m);
}

void open_files(OutputRun& r) {
  DosError reserved = reserve_numbered_name(output_file);
  r.out_name = file_full_name(output_file);
  console_line("output file    : " + r.out_name);
  if (io_failed(reserved) ||
      io_failed(open_temporary(output_file, TempKind::kOutput, &r.out, &r.temp_name))) {
    FatalReport(";problem opening " + r.out_name + ";# $", 1, {r.out_name, {}});
  }
  r.in_name = scanner::full_name(*the_scanner);
  // The messages are copied from the input the run has held since it parsed
  // it; one that changed since (written to, cut or grown) can no longer give
  // the bytes the tables name, and nothing is copied from it.
  r.in = scanner::held_input(*the_scanner);
  r.in_size = scanner::held_size(*the_scanner);
  if (!scanner::held_input_unchanged(*the_scanner)) {
    fail_operation(kDiskReadError, "read", r.in_name);
  }
}

// Copies every message in the order of the walk substart -> thdstart ->
// thdorder -> msgtable, stretch by stretch.
void copy_all_messages(OutputRun& r) {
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
  if (!r.stretch.empty()) copy_stretch(r);
}

}  // namespace

void create_output() {
  open_phase("creating output");
  OutputRun r;
  open_files(r);
  writer_open(r.writer, r.out, 0, size_t(kBufferLimit));
  write_dummy_header(r);
  r.staging.reset(new uint8_t[size_t(kOutputStretchBytes)]);
  if (modes.debug) {
    console_line("cache activity - r=read, w=write");
  } else {
    SelectAlias("msgtable");
    meter_start(RecCount());
  }
  copy_all_messages(r);
  if (fill(r) > 0) write_buffer(r);
  (void)writer_finish(r.writer);
  r.staging.reset();
  meter_finish();
  // The output is closed before it is renamed into place: a write the host
  // could not make reaches this close at the latest, and a failed close
  // publishes nothing.
  DosError err = dos_close(r.out);
  temporary_closed(r.out);
  if (err != kDosOk) fail_operation(err, "close", r.out_name);
  pause_at("rename");
  err = publish(r.temp_name, output_file);
  if (err != kDosOk) fail_operation(err, "rename", r.out_name);
}

}  // namespace weft
