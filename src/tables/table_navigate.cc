// The table layer: moving through the current table and editing it.
#include "tables/table_layer.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "platform/dos_file.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"

namespace weft {

namespace {

void step_failure(Table& t, const char* what, const char* routine) {
  table_fail(kErrRange, "Database " + quoted(t.file_name) + " " + what + " [" + routine + "]");
}

void go_past_end(Table& t) {
  t.recno = t.record_count + 1;
  t.eof = true;
  table_blank_buffer(t);
  for (IndexSlot& s : t.indexes) {
    if (s.open) s.position = static_cast<int32_t>(s.records.size());
  }
}

}  // namespace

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
  for (IndexSlot& s : t.indexes) {
    if (s.open && size_t(record) < s.entry_of.size()) s.position = s.entry_of[size_t(record)];
  }
}

// ---- Writing ----

void ClearRecord() { table_blank_buffer(table_in_use("ClearRecord")); }

void Append() {
  Table& t = table_in_use("Append");
  const int32_t n = t.record_count + 1;
  uint8_t* rec = record_slot(t, n);
  buffer_to_record(t, rec);
  mark_dirty(t, n - 1, n);
  t.record_count = n;
  t.recno = n;
  t.eof = t.bof = false;
  t.change = TableChange::kGrown;
  record_to_buffer(t, t.cache.data() + size_t(n - 1) * t.record_length);
  index_after_append(t);
}

void Replace() {
  Table& t = table_in_use("Replace");
  if (t.recno <= 0) step_failure(t, "is empty.", "REPLACE");
  if (t.recno > t.record_count) step_failure(t, "is at EOF.", "REPLACE");
  uint8_t* rec = record_slot(t, t.recno);
  buffer_to_record(t, rec);
  mark_dirty(t, t.recno - 1, t.recno);
  if (t.change == TableChange::kUnchanged) t.change = TableChange::kRewritten;
  record_to_buffer(t, rec);
  index_after_replace(t);
}

void DeleteRec() {
  Table& t = table_in_use("DeleteRec");
  if (t.recno < 1 || t.recno > t.record_count) return;
  t.buffer[0] = 1;
  *record_slot(t, t.recno) = kDeletedMark;
  mark_dirty(t, t.recno - 1, t.recno);
  if (t.change == TableChange::kUnchanged) t.change = TableChange::kRewritten;
}

void Pack() {
  Table& t = table_in_use("Pack");
  if (t.record_count <= 0) return;
  ensure_loaded(t);
  const bool on_screen = console_is_terminal();
  if (g_pack_talk) console_write("% complete.");
  const int32_t total = t.record_count;
  const size_t len = t.record_length;
  int32_t kept = 0;
  int32_t free_at = 0;  // first free position (1-based); 0 while none
  for (int32_t i = 1; i <= total; ++i) {
    if (g_pack_talk) {
      const int64_t percent = (int64_t(i) * 200 + total) / (2 * int64_t(total));
      if (on_screen) console_write("\r");
      console_write(right_aligned(percent, 3) + "% complete.");
    }
    if (i > t.present) table_fail(kErrShortRecord, get_record_detail(t));
    uint8_t* rec = t.cache.data() + size_t(i - 1) * len;
    if (*rec != kDeletedMark) {
      ++kept;
      if (free_at > 0) {
        std::memmove(t.cache.data() + size_t(free_at - 1) * len, rec, len);
        mark_dirty(t, free_at - 1, free_at);
        ++free_at;
      }
    } else if (free_at == 0) {
      free_at = i;
    }
  }
  if (g_pack_talk) console_line();
  t.cache.resize(size_t(kept) * len);
  t.present = kept;
  t.dirty_end = std::min(t.dirty_end, kept);
  if (t.dirty_first >= t.dirty_end) t.dirty_first = t.dirty_end = 0;
  flush_or_fail(t);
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
  index_rebuild_all(t);
}

void ZAP() {
  Table& t = table_in_use("Zap");
  t.cache.clear();
  t.present = 0;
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
