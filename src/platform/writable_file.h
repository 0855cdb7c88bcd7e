// One buffered writer for every file the run writes: bytes are appended to a
// buffer and reach the file in one positioned write at each flush, which the
// caller may also make at a boundary of its own choosing.  The first failure
// is kept, no write is made after it, and it is what the close reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/dos_error.h"
#include "platform/dos_file.h"

namespace weft {

// What a write came to: failed with `error`, or stored `put` of `wanted`
// bytes, fewer on a full disk.
struct WriteOutcome {
  DosError error = kDosOk;
  size_t wanted = 0;
  size_t put = 0;
  bool failed() const { return error != kDosOk || put < wanted; }
  // Stored fewer bytes than asked, without an error: the disk is full.
  bool cut_short() const { return error == kDosOk && put < wanted; }
};
// The outcome as one DOS error, a short write as a disk write error.
DosError write_error(const WriteOutcome& outcome);

struct WritableFile {
  FileHandle handle = kNoHandle;
  int64_t at = 0;  // the file offset of the first buffered byte
  std::unique_ptr<uint8_t[]> buffer;
  size_t capacity = 0;
  size_t fill = 0;
  WriteOutcome failure;  // the first failed write; no write is made after it
};

// Starts writing `handle` at `offset` through a buffer of `capacity` bytes.
// A capacity of 0 takes no buffer: each append is then one write of its own.
void writer_open(WritableFile& w, FileHandle handle, int64_t offset, size_t capacity);
// Appends n bytes, flushing the buffer whenever it fills.  Returns the first
// failure so far (a good outcome when there is none).
const WriteOutcome& writer_append(WritableFile& w, const void* data, size_t n);
// Room for n more bytes in the buffer, n at most capacity - fill, for the
// caller to fill in place; writer_advance then takes the count it filled.
uint8_t* writer_space(WritableFile& w);
void writer_advance(WritableFile& w, size_t n);
// Writes the buffered bytes in one block and empties the buffer (nothing is
// written when it is empty or a write failed before).  Returns the first
// failure so far.
const WriteOutcome& writer_flush(WritableFile& w);
// Flushes, then goes on writing at `offset`.
const WriteOutcome& writer_seek(WritableFile& w, int64_t offset);
// Flushes and gives the buffer back; the handle stays open for its owner to
// close.  Returns the first failure of the writer's life.
WriteOutcome writer_finish(WritableFile& w);

}  // namespace weft
