// The table layer: moving through the current table and editing it.
#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "platform/dos_file.h"
#include "tables/bulk_access.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"
#include "tables/table_layer.h"

namespace weft {

namespace {

// How many steps ahead a walk in key order fetches records.
constexpr int32_t kPrefetchSteps = 10;

// Callers run on into code that needs a current record, so they count on table_fail not returning.
void step_failure(Table& t, const char* what, const char* routine) {
  table_fail(kErrRange, "Database " + quoted(t.file_name) + " " + what + " [" + routine + "]");
}

}  // namespace

// End of file is a real position, one past the last: in a table of 10 records recno becomes 11.
// Each open index likewise stands one past its last entry, so a SKIP(-1) from here lands on the
// last record in either order.
void go_past_end(Table& t) {
  t.recno = t.record_count + 1;
  t.eof = true;
  table_blank_buffer(t);
  for (IndexSlot& s : t.indexes) {
    if (s.open) s.position = static_cast<int32_t>(s.records.size());
  }
}

void go_top(Table& t) {
  if (t.record_count <= 0) return;
  IndexSlot* ix = index_controlling(t);
  if (ix != nullptr && !ix->records.empty()) {
    ix->position = 0;
    table_make_current(t, ix->records[0]);
  } else {
    table_make_current(t, 1);
  }
}

void table_start(Table& t) {
  if (t.record_count > 0 && !t.loaded && index_controlling(t) == nullptr) {
    read_first_record_alone(t);
    t.recno = 1;
    t.eof = t.bof = false;
  } else if (t.record_count > 0) {
    go_top(t);
  } else {
    std::memset(t.buffer, 0, t.buffer_size);
    table_blank_buffer(t);
    t.eof = t.bof = true;
    t.recno = 0;
  }
}

// ---- Reading the current table ----

int32_t RecCount() { return table_in_use("RecCount").record_count; }
int32_t RecNo() { return table_in_use("RecNo").recno; }
bool dEOF() { return table_in_use("dEOF").eof; }

// ---- Moving ----

void GoTop() { go_top(table_in_use("GoTop")); }

void SKIP(int32_t count) {
  Table& t = table_in_use("SKIP()");
  if (count == 0) {
    if (t.record_count > 0 && !t.eof && t.recno >= 1 && t.recno <= t.record_count) {
      table_read_record(t, t.recno);
    }
    return;
  }
  if (t.eof && count > 0) step_failure(t, "is past EOF.", "SKIP");
  if (t.record_count <= 0) {
    t.eof = t.bof = true;
    step_failure(t, "is empty.", "SKIP");
  }
  if (t.bof && count < 0) return;
  t.eof = t.bof = false;
  IndexSlot* ix = index_controlling(t);
  if (ix != nullptr && ix->position < -1) ix->position = ix->entry_of[size_t(-1 - ix->position)];
  const int32_t step = count > 0 ? 1 : -1;
  for (int64_t left = count > 0 ? int64_t(count) : -int64_t(count); left > 0; --left) {
    if (ix != nullptr) {
      const int32_t size = static_cast<int32_t>(ix->records.size());
      const int32_t next = ix->position + step;
      if (next >= size) {
        go_past_end(t);
        return;
      }
      if (next < 0) {
        go_top(t);
        t.bof = true;
        return;
      }
      ix->position = next;
      table_make_current(t, ix->records[size_t(next)]);
      // A walk in key order jumps about the cache; the record a few steps
      // on is fetched into the processor's cache while these are used.
      const int32_t ahead = next + kPrefetchSteps * step;
      if (ahead >= 0 && ahead < size) cache_prefetch(t, ix->records[size_t(ahead)]);
    } else {
      const int64_t next = int64_t(t.recno) + step;
      if (next > t.record_count) {
        go_past_end(t);
        return;
      }
      if (next < 1) {
        go_top(t);
        t.bof = true;
        return;
      }
      table_make_current(t, static_cast<int32_t>(next));
    }
  }
}

void GO(int32_t record) {
  Table& t = table_in_use("GO()");
  auto fail = [&] {
    table_fail(kErrRange, "Invalid record number = " + std::to_string(record) + " Database " +
                              quoted(t.file_name) + " [GO]");
  };
  if (t.record_count <= 0) {
    t.eof = t.bof = true;
    table_blank_buffer(t);
    fail();
  }
  if (record < 1 || record > t.record_count) {
    t.recno = t.record_count + 1;
    t.eof = true;
    fail();
  }
  table_make_current(t, record);
  // Walks seldom follow a GO, so the entry's look-up, a miss in the
  // processor's cache, waits for the SKIP that needs it.
  // The slots are looked at only until every open one has been seen.
  int open_left = t.open_indexes;
  for (IndexSlot* s = t.indexes; open_left > 0 && s != t.indexes + kIndexSlots; ++s) {
    if (!s->open) continue;
    --open_left;
    if (size_t(record) < s->entry_of.size()) s->position = -1 - record;
  }
}

// Copies a record out without touching recno, the flags, the table's own buffer or any index
// position, so a walk can look ahead. The size must be at least the table's buffer size.
bool PeekRecord(int32_t record, void* buffer, uint16_t size) {
  Table& t = table_in_use("PeekRecord");
  if (record < 1 || record > t.record_count || size < t.buffer_size) return false;
  ensure_loaded(t);
  // The header may count more records than the file held, and those have nothing to copy.
  if (record > t.present) return false;
  cache_to_given_buffer(t, record, static_cast<uint8_t*>(buffer));
  return true;
}

int32_t RecNoAhead(int32_t ahead) {
  Table& t = table_in_use("RecNoAhead");
  if (t.eof || t.bof || t.recno < 1 || t.recno > t.record_count) return 0;
  IndexSlot* ix = index_controlling(t);
  if (ix == nullptr) {
    const int64_t n = int64_t(t.recno) + ahead;
    return n >= 1 && n <= t.record_count ? static_cast<int32_t>(n) : 0;
  }
  if (ix->position < -1) ix->position = ix->entry_of[size_t(-1 - ix->position)];
  const int64_t at = int64_t(ix->position) + ahead;
  return at >= 0 && at < int64_t(ix->records.size()) ? ix->records[size_t(at)] : 0;
}

void PrefetchRecord(uint8_t area, int32_t record) {
  if (area < 1 || area > kWorkAreas) return;
  const Table& t = table_at(area);
  if (t.open) cache_prefetch(t, record);
}

// ---- Writing ----

void ClearRecord() { table_blank_buffer(table_in_use("ClearRecord")); }

// The record buffer becomes the new last record, which is then current. The cache takes the buffer
// directly when it can; otherwise the record is built in scratch and read back, so the buffer
// shows the values as stored.
void Append() {
  Table& t = table_in_use("Append");
  const int32_t n = t.record_count + 1;
  ensure_loaded(t);
  if (!cache_put_buffer(t, n)) {
    // A new record's bytes beyond its fields are zero, as in a record cut short.
    std::vector<uint8_t>& scratch = t.cache.scratch;
    std::fill(scratch.begin(), scratch.end(), uint8_t(0));
    uint8_t* rec = scratch.data();
    buffer_to_record(t, rec);
    store_record(t, n, rec);
    cache_to_buffer(t, n);
  }
  // Dirty ranges are 0-based and half-open: record 5 is the range 4 to 5.
  mark_dirty(t, n - 1, n);
  t.record_count = n;
  t.recno = n;
  t.eof = t.bof = false;
  t.change = TableChange::kGrown;
  index_after_append(t);
}

void Replace() {
  Table& t = table_in_use("Replace");
  if (t.recno <= 0) step_failure(t, "is empty.", "REPLACE");
  if (t.recno > t.record_count) step_failure(t, "is at EOF.", "REPLACE");
  ensure_loaded(t);
  if (t.recno > t.present || !cache_put_buffer(t, t.recno)) {
    // The record's bytes beyond its fields, if it has any, stay as they are.
    uint8_t* rec = t.cache.scratch.data();
    // The offset just past the last field, or 1 for the deletion mark alone. A last field at
    // offset 11 with width 5 ends at 16, so a 20-byte record has a tail of 4 bytes.
    const int fields_end =
        t.fields.empty() ? 1 : t.fields.back().file_offset + t.fields.back().width;
    const bool tail = fields_end < t.record_length;
    if (tail && t.recno <= t.present) {
      cache_get(t, t.recno, rec);
    } else if (tail) {
      std::fill(t.cache.scratch.begin(), t.cache.scratch.end(), uint8_t(0));
    }
    buffer_to_record(t, rec);
    store_record(t, t.recno, rec);
    cache_to_buffer(t, t.recno);
  }
  mark_rewritten(t, t.recno);
  index_after_replace(t);
}

void ReplaceLogical(const uint8_t* field) {
  Table& t = table_in_use("Replace");
  const uintptr_t at = reinterpret_cast<uintptr_t>(field);
  const uintptr_t buffer = reinterpret_cast<uintptr_t>(t.buffer);
  int slot_offset = -1;
  if (at > buffer && at < buffer + t.buffer_size && t.recno >= 1 && t.recno <= t.record_count) {
    ensure_loaded(t);
    if (t.recno <= t.present) slot_offset = cache_logical_place(t, size_t(at - buffer));
  }
  // A field kept otherwise than as its one file byte takes the whole record.
  if (slot_offset < 0) {
    Replace();
    return;
  }
  cache_slot(t, t.recno)[slot_offset] = *field ? 'T' : 'F';
  t.buffer[at - buffer] = *field ? 1 : 0;
  // No index entry moves, since no key has changed.
  mark_rewritten(t, t.recno);
}

// The record is only marked, in the buffer and in the cache; it keeps its number until Pack drops
// it.
void DeleteRec() {
  Table& t = table_in_use("DeleteRec");
  if (t.recno < 1 || t.recno > t.record_count) return;
  t.buffer[0] = 1;
  if (t.recno > t.present) {
    ensure_loaded(t);
    std::vector<uint8_t> zeros(t.record_length, 0);
    // Loading may have brought the record in, hence the second test. If not, a record of zeros is
    // stored to give the mark a place.
    if (t.recno > t.present) store_record(t, t.recno, zeros.data());
  }
  cache_mark(t, t.recno) = kDeletedMark;
  mark_rewritten(t, t.recno);
}

void Pack() {
  Table& t = table_in_use("Pack");
  if (t.record_count <= 0) return;
  ensure_loaded(t);
  const bool on_screen = console_is_terminal();
  if (g_pack_talk) console_write("% complete.");
  const int32_t total = t.record_count;
  int32_t first_dropped = 0;  // 1-based; 0 while none
  for (int32_t i = 1; i <= total; ++i) {
    if (g_pack_talk) {
      const int64_t percent = (int64_t(i) * 200 + total) / (2 * int64_t(total));
      if (on_screen) console_write("\r");
      console_write(right_aligned(percent, 3) + "% complete.");
    }
    if (i > t.present) table_fail(kErrShortRecord, get_record_detail(t));
    if (first_dropped == 0 && cache_mark(t, i) == uint8_t(kDeletedMark)) first_dropped = i;
  }
  if (g_pack_talk) console_line();
  std::vector<int32_t> renumbered;
  const int32_t kept = cache_drop_deleted(t, renumbered);
  // Every record from the first dropped one on has moved.  The moved records
  // are written back as any changed record is, when the table is closed:
  // they lie within the file as it is cut, so writing them needs no room.
  if (first_dropped > 0 && first_dropped <= kept) mark_dirty(t, first_dropped - 1, kept);
  t.dirty_end = std::min(t.dirty_end, kept);
  if (t.dirty_first >= t.dirty_end) t.dirty_first = t.dirty_end = 0;
  t.record_count = kept;
  // The header first: a file cut short of its count would not reopen, one
  // longer than its count does, so every prefix of these writes leaves a table.
  DosError err = write_header_prefix(t);
  if (err == kDosOk) {
    err = dos_truncate(t.handle, int64_t(t.header_length) + int64_t(kept) * t.record_length);
  }
  if (err == kDosOk) err = write_end_marker(t, kept);
  if (err != kDosOk) table_fail(err, "Error packing " + t.file_name);
  t.change = TableChange::kUnchanged;
  if (kept > 0) {
    table_make_current(t, 1);
  } else {
    table_blank_buffer(t);
    t.eof = t.bof = true;
    t.recno = 0;
  }
  index_after_pack(t, renumbered);
}

void ZAP() {
  Table& t = table_in_use("Zap");
  cache_reset(t);
  // An empty cache counts as loaded here, so that the old records are not read back from the file.
  t.loaded = true;
  t.dirty_first = t.dirty_end = 0;
  t.record_count = 0;
  // The count of 0 first, then the cut: every prefix reopens as an empty table.
  DosError err = write_header_prefix(t);
  if (err == kDosOk) err = dos_truncate(t.handle, t.header_length);
  if (err == kDosOk) err = write_end_marker(t, 0);
  if (err != kDosOk) table_fail(err, "Error zapping " + t.file_name);
  t.change = TableChange::kUnchanged;
  table_blank_buffer(t);
  t.eof = t.bof = true;
  index_rebuild_all(t);
}

void TalkOn() { g_pack_talk = true; }
void TalkOff() { g_pack_talk = false; }

}  // namespace weft
