// The table layer: file reads and writes, the record cache, and closing.
#include "tables/table_layer.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/dos_file.h"
#include "platform/process.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"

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
  size_t put = 0;
  DosError err = dos_write_at(h, offset, data, n, &put);
  if (err != kDosOk) return err;
  return put == n ? kDosOk : kDiskWriteError;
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

void ensure_loaded(Table& t) {
  if (t.loaded) return;
  int64_t size = 0;
  DosError err = dos_file_size(t.handle, &size);
  if (err != kDosOk) table_fail(err, get_record_detail(t));
  int64_t available = std::max<int64_t>(0, size - t.header_length);
  int64_t wanted = int64_t(t.record_count) * t.record_length;
  int64_t records = std::min(available, wanted) / t.record_length;
  try {
    t.cache.assign(size_t(records) * t.record_length, 0);
  } catch (const std::bad_alloc&) {
    table_fail(kErrMemory, "Not enough memory to open " + t.file_name);
  }
  size_t got = 0;
  err = read_upto(t.handle, t.header_length, t.cache.data(), t.cache.size(), &got);
  if (err != kDosOk) table_fail(err, get_record_detail(t));
  t.present = static_cast<int32_t>(got / t.record_length);
  t.cache.resize(size_t(t.present) * t.record_length);
  t.loaded = true;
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

// The cache slot of record n (1-based), extending the cache when n lies
// beyond the records present (a new record, or one the file cut short).
uint8_t* record_slot(Table& t, int32_t n) {
  ensure_loaded(t);
  if (n > t.present) {
    t.cache.resize(size_t(n) * t.record_length, 0);
    t.present = n;
  }
  return t.cache.data() + size_t(n - 1) * t.record_length;
}

// Writes the changed records back in one write.
DosError flush_records(Table& t) {
  if (t.dirty_first >= t.dirty_end) return kDosOk;
  size_t from = size_t(t.dirty_first) * t.record_length;
  size_t n = size_t(t.dirty_end - t.dirty_first) * t.record_length;
  DosError err =
      write_all(t.handle, int64_t(t.header_length) + int64_t(from), t.cache.data() + from, n);
  if (err == kDosOk) t.dirty_first = t.dirty_end = 0;
  return err;
}

void flush_or_fail(Table& t) {
  DosError err = flush_records(t);
  if (err != kDosOk) table_fail(err, put_record_detail(t));
}

void table_read_record(Table& t, int32_t n) {
  if (n < 1 || n > t.record_count) {
    table_fail(kErrRange, "Invalid record number = " + std::to_string(n) + " (" + t.file_name +
                              ")  [GetDbfRecord]");
  }
  ensure_loaded(t);
  if (n > t.present) table_fail(kErrShortRecord, get_record_detail(t));
  record_to_buffer(t, t.cache.data() + size_t(n - 1) * t.record_length);
}

void table_make_current(Table& t, int32_t n) {
  table_read_record(t, n);
  t.recno = n;
  t.eof = false;
  t.bof = false;
}

// ---- Closing ----

// Closes the table of an area (CloseDbf).  The area is free before any file
// operation, so a failure never leaves it half closed.
void close_area(int area) {
  Table& slot = g_tables[area];
  if (!slot.open) return;
  Table t = std::move(slot);
  slot = Table{};
  try {
    index_close_all(t);
  } catch (const RunEnd&) {
    dos_close(t.handle);
    throw;
  }
  DosError err = flush_records(t);
  std::string detail = put_record_detail(t);
  if (err == kDosOk && t.change != TableChange::kUnchanged) {
    err = write_header_prefix(t);
    detail = close_detail(t.file_name);
    if (err == kDosOk && t.change == TableChange::kGrown) err = write_end_marker(t, t.record_count);
  }
  DosError close_err = dos_close(t.handle);
  if (err == kDosOk && close_err != kDosOk) {
    err = close_err;
    detail = close_detail(t.file_name);
  }
  if (err != kDosOk) table_fail(err, detail);
}

}  // namespace weft
