/*
 * Gathers appended bytes in a buffer and writes them at an offset the writer tracks itself.
 * Appends, seeks and the finish all flush through write_through, whose first failure stays in the
 * writer and stops later writes until writer_open clears it.
 */
#include "platform/writable_file.h"

#include <cstring>

namespace weft {

DosError write_error(const WriteOutcome& outcome) {
  if (outcome.error != kDosOk) return outcome.error;
  return outcome.put < outcome.wanted ? kDiskWriteError : kDosOk;
}

void writer_open(WritableFile& w, FileHandle handle, int64_t offset, size_t capacity) {
  w.handle = handle;
  w.at = offset;
  // A buffer of the same capacity is reused. Bytes still in it are dropped below, so flush before
  // opening again.
  if (capacity == 0) {
    w.buffer.reset();
  } else if (w.capacity != capacity || !w.buffer) {
    w.buffer.reset(new uint8_t[capacity]);
  }
  w.capacity = capacity;
  w.fill = 0;
  w.failure = WriteOutcome();
}

namespace {

// Writes n bytes at the writer's offset and moves it past them, keeping a
// failure as the writer's first.
void write_through(WritableFile& w, const void* data, size_t n) {
  WriteOutcome outcome;
  outcome.wanted = n;
  outcome.error = dos_write_at(w.handle, w.at, data, n, &outcome.put);
  // Moves by n even after a short write; the failure kept next stops any write from there.
  w.at += int64_t(n);
  if (outcome.failed()) w.failure = outcome;
}

}  // namespace

const WriteOutcome& writer_flush(WritableFile& w) {
  if (w.fill > 0 && !w.failure.failed()) write_through(w, w.buffer.get(), w.fill);
  w.fill = 0;
  return w.failure;
}

const WriteOutcome& writer_append(WritableFile& w, const void* data, size_t n) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (w.capacity == 0) {
    if (n > 0 && !w.failure.failed()) write_through(w, bytes, n);
    return w.failure;
  }
  while (n > 0 && !w.failure.failed()) {
    // A full buffer waits for the next byte before it is flushed. With capacity 8, fill 6 and n 5,
    // this takes 2, flushes, then takes 3.
    if (w.fill == w.capacity) {
      writer_flush(w);
      continue;
    }
    const size_t take = n < w.capacity - w.fill ? n : w.capacity - w.fill;
    std::memcpy(w.buffer.get() + w.fill, bytes, take);
    w.fill += take;
    bytes += take;
    n -= take;
  }
  return w.failure;
}

uint8_t* writer_space(WritableFile& w) { return w.buffer.get() + w.fill; }

// The fill must not pass capacity, or the unsigned subtraction in writer_append wraps.
void writer_advance(WritableFile& w, size_t n) { w.fill += n; }

const WriteOutcome& writer_seek(WritableFile& w, int64_t offset) {
  // Must precede the move, since the buffered bytes belong at the old offset.
  writer_flush(w);
  w.at = offset;
  return w.failure;
}

WriteOutcome writer_finish(WritableFile& w) {
  writer_flush(w);
  w.buffer.reset();
  w.capacity = 0;
  return w.failure;
}

}  // namespace weft
