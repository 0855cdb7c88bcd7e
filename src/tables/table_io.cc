// The table layer: file reads and writes, the record cache, and closing.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "platform/process.h"
#include "platform/writable_file.h"
#include "tables/bulk_access.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"
#include "tables/table_layer.h"

namespace weft {

// The first 8 header bytes: version, today's date, record count.
void header_prefix(uint8_t out[kHeaderPrefixSize], uint8_t version, int32_t count) {
  DateTime now = clock_now();
  out[kHeaderVersion] = version;
  out[kHeaderDate] = static_cast<uint8_t>(now.year - 1900);
  out[kHeaderDate + 1] = static_cast<uint8_t>(now.month);
  out[kHeaderDate + 2] = static_cast<uint8_t>(now.day);
  put_le32(out + kHeaderRecordCount, count);
}

DosError write_header_prefix(const Table& t) {
  uint8_t prefix[kHeaderPrefixSize];
  header_prefix(prefix, t.version, t.record_count);
  return write_all(t.handle, 0, prefix, sizeof prefix);
}

DosError write_end_marker(const Table& t, int32_t records) {
  const uint8_t marker = kEndOfFileMarker;
  return write_all(t.handle, int64_t(t.header_length) + int64_t(records) * t.record_length, &marker,
                   1);
}

std::string get_record_detail(const Table& t) {
  return "File:  " + t.file_name + "  [GetDbfRecord]";
}
std::string put_record_detail(const Table& t) {
  return "File:  " + t.file_name + " [Replace/Append/PutDbfRecord]";
}
std::string close_detail(const std::string& file) {
  return "File:  " + file + " [CloseDbf(" + file + ")]";
}

// Writes all n bytes at offset; a short write is a disk write error.
DosError write_all(FileHandle h, int64_t offset, const void* data, size_t n) {
  WritableFile w;
  writer_open(w, h, offset, 0);
  writer_append(w, data, n);
  return write_error(writer_finish(w));
}

// Reads up to n bytes at offset, stopping only at the end of the file.
DosError read_upto(FileHandle h, int64_t offset, void* data, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    size_t part = 0;
    DosError err =
        dos_read_at(h, offset + int64_t(*got), static_cast<uint8_t*>(data) + *got, n - *got, &part);
    if (err != kDosOk) return err;
    if (part == 0) break;
    *got += part;
  }
  return kDosOk;
}

// ---- The record cache ----

// Records are read into the cache, and written back from it, in pieces of
// about this many bytes.
constexpr size_t kTransferBytes = size_t(1) << 18;

size_t records_per_transfer(const Table& t) {
  return std::max<size_t>(1, kTransferBytes / t.record_length);
}

// Reads the first `records` records of t's file in pieces through `piece`
// and hands each whole one to `use`; returns how many were read, fewer when
// the file is shorter than it was measured.
template <typename Use>
int64_t for_each_file_record(Table& t, int64_t records, std::vector<uint8_t>& piece, Use use) {
  for (int64_t done = 0; done < records;) {
    const size_t want = size_t(std::min<int64_t>(records - done, records_per_transfer(t)));
    size_t got = 0;
    const DosError err = read_upto(t.handle, t.header_length + done * t.record_length, piece.data(),
                                   want * t.record_length, &got);
    if (err != kDosOk) table_fail(err, get_record_detail(t));
    const size_t whole = got / t.record_length;
    for (size_t i = 0; i < whole; ++i) use(piece.data() + i * t.record_length);
    done += int64_t(whole);
    if (whole < want) return done;
  }
  return records;
}

void ensure_loaded_now(Table& t) {
  int64_t size = 0;
  DosError err = dos_file_size(t.handle, &size);
  if (err != kDosOk) table_fail(err, get_record_detail(t));
  int64_t available = std::max<int64_t>(0, size - t.header_length);
  int64_t wanted = int64_t(t.record_count) * t.record_length;
  int64_t records = std::min(available, wanted) / t.record_length;
  cache_reset(t);
  try {
    std::vector<uint8_t> piece(records_per_transfer(t) * t.record_length);
    // A first reading lays the cache out for every record, a second fills it.
    records = for_each_file_record(t, records, piece,
                                   [&](const uint8_t* rec) { cache_widen_for(t, rec); });
    for_each_file_record(t, records, piece,
                         [&](const uint8_t* rec) { cache_put(t, t.present + 1, rec); });
  } catch (const std::bad_alloc&) {
    table_fail(kErrMemory, "Not enough memory to open " + t.file_name);
  }
  t.loaded = true;
}

void read_first_record_alone(Table& t) {
  std::vector<uint8_t> rec(t.record_length);
  size_t got = 0;
  const DosError err = read_upto(t.handle, t.header_length, rec.data(), rec.size(), &got);
  if (err != kDosOk) table_fail(err, get_record_detail(t));
  if (got < rec.size()) fail_record_read(t, 1);
  record_to_buffer(t, rec.data());
}

void mark_dirty(Table& t, int32_t first, int32_t end) {
  if (t.dirty_first == t.dirty_end) {
    t.dirty_first = first;
    t.dirty_end = end;
  } else {
    t.dirty_first = std::min(t.dirty_first, first);
    t.dirty_end = std::max(t.dirty_end, end);
  }
}

void mark_rewritten(Table& t, int32_t n) {
  mark_dirty(t, n - 1, n);
  if (t.change == TableChange::kUnchanged) t.change = TableChange::kRewritten;
}

void store_record(Table& t, int32_t n, const uint8_t* rec) {
  ensure_loaded(t);
  if (n > t.present + 1) {
    // Records the file cut short come back as zero bytes.
    std::vector<uint8_t> zeros(t.record_length, 0);
    while (t.present + 1 < n) cache_put(t, t.present + 1, zeros.data());
  }
  cache_put(t, n, rec);
}

// Writes the changed records back, a piece at a time: each piece is made
// into file bytes in the writer's buffer and written in one write.  Without
// memory for the buffer, as when the run ends for the want of it, each
// record is written by itself instead.
DosError flush_records(Table& t) {
  if (t.dirty_first >= t.dirty_end) return kDosOk;
  const int32_t per_piece = static_cast<int32_t>(records_per_transfer(t));
  const size_t piece_bytes = size_t(per_piece) * t.record_length;
  const int64_t start = int64_t(t.header_length) + int64_t(t.dirty_first) * t.record_length;
  WritableFile out;
  try {
    writer_open(out, t.handle, start, piece_bytes);
  } catch (const std::bad_alloc&) {
    writer_open(out, t.handle, start, 0);
  }
  for (int32_t first = t.dirty_first; first < t.dirty_end && !out.failure.failed();) {
    if (out.capacity == 0) {
      cache_get(t, first + 1, t.cache.scratch.data());
      writer_append(out, t.cache.scratch.data(), t.record_length);
      ++first;
      continue;
    }
    const int32_t records = std::min(t.dirty_end - first, per_piece);
    cache_get_run(t, first + 1, records, writer_space(out));
    writer_advance(out, size_t(records) * t.record_length);
    writer_flush(out);
    first += records;
  }
  const DosError err = write_error(writer_finish(out));
  if (err != kDosOk) return err;
  t.dirty_first = t.dirty_end = 0;
  return kDosOk;
}

void flush_or_fail(Table& t) {
  DosError err = flush_records(t);
  if (err != kDosOk) table_fail(err, put_record_detail(t));
}

void fail_record_read(const Table& t, int32_t n) {
  if (n < 1 || n > t.record_count) {
    table_fail(kErrRange, "Invalid record number = " + std::to_string(n) + " (" + t.file_name +
                              ")  [GetDbfRecord]");
  }
  table_fail(kErrShortRecord, get_record_detail(t));
}

// ---- Closing ----

namespace {

// Closes the table's indexes, writing back those changed; on a failure the
// table's handle is closed too before the run ends.
void close_indexes(Table& t) {
  try {
    index_close_all(t);
  } catch (const RunEnd&) {
    dos_close(t.handle);
    throw;
  }
}

// What a close leaves in the file: the changed records, then, when the
// table changed, the header's prefix and, when it grew, the end-of-file
// marker.  Returns the first error, with the detail line of its report.
DosError write_out(Table& t, std::string* detail) {
  DosError err = flush_records(t);
  *detail = put_record_detail(t);
  if (err == kDosOk && t.change != TableChange::kUnchanged) {
    err = write_header_prefix(t);
    *detail = close_detail(t.file_name);
    if (err == kDosOk && t.change == TableChange::kGrown) err = write_end_marker(t, t.record_count);
  }
  return err;
}

// What write_out writes but the changed records, after room for them is
// taken on the disk; where the host cannot take room ahead, all of it.
DosError write_out_but_records(Table& t, std::string* detail) {
  *detail = put_record_detail(t);
  if (t.dirty_first >= t.dirty_end) return write_out(t, detail);
  const int64_t end = int64_t(t.header_length) + int64_t(t.record_count) * t.record_length + 1;
  int64_t size = 0;
  DosError err = dos_file_size(t.handle, &size);
  if (err != kDosOk) return err;
  if (end > size) {
    DosRoom room = DosRoom::kUnknown;
    err = dos_reserve(t.handle, size, end - size, &room);
    if (err != kDosOk) return err;
    if (room == DosRoom::kNone) return kDiskWriteError;
    if (room == DosRoom::kUnknown) return write_out(t, detail);
  }
  // The end-of-file marker before the header: the file reaches its full
  // length before the header tells the count, so that every prefix of these
  // writes leaves a table that opens.
  if (t.change == TableChange::kUnchanged) return kDosOk;
  *detail = close_detail(t.file_name);
  if (t.change == TableChange::kGrown) err = write_end_marker(t, t.record_count);
  if (err == kDosOk) err = write_header_prefix(t);
  return err;
}

}  // namespace

// Closes the table of an area (CloseDbf): its indexes, then what write_out
// writes.  The area is free before any file operation, so a failure never
// leaves it half closed.
void close_area(int area) {
  Table& slot = g_tables[area];
  if (!slot.open) return;
  Table t = std::move(slot);
  slot = Table{};
  close_indexes(t);
  std::string detail;
  DosError err = write_out(t, &detail);
  DosError close_err = dos_close(t.handle);
  if (err == kDosOk && close_err != kDosOk) {
    err = close_err;
    detail = close_detail(t.file_name);
  }
  if (err != kDosOk) table_fail(err, detail);
}

bool ReopenInPlace(const std::string& alias, bool write_records_later) {
  Table& slot = g_tables[g_current];
  if (!slot.open || slot.alias != ascii_upper(alias)) return false;
  // As in close_area, the area is free while the indexes are written.
  Table t = std::move(slot);
  slot = Table{};
  close_indexes(t);
  // The file gets what the close would have written, so that it holds the
  // same bytes and a full disk is told at the same step.
  std::string detail;
  const DosError err =
      write_records_later ? write_out_but_records(t, &detail) : write_out(t, &detail);
  if (err != kDosOk) {
    (void)dos_close(t.handle);
    table_fail(err, detail);
  }
  t.change = TableChange::kUnchanged;
  // A file read afresh lays its records out no wider than they need.
  if (t.loaded) cache_tighten(t);
  slot = std::move(t);
  if (slot.own_buffer.size() > 0) slot.buffer = slot.own_buffer.data();
  table_start(slot);
  return true;
}

}  // namespace weft
