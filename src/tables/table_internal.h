// What the table layer and the index layer share inside src/tables: the open
// table of a work area, its record cache and its index slots, and the hooks
// through which each layer calls the other.  Not for the program's modules.
// The file layouts are in table_format.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "platform/dos_file.h"
#include "tables/arena.h"
#include "tables/index_layer.h"
#include "tables/table_format.h"
#include "tables/table_layer.h"

namespace weft {

// Layer error numbers.
inline constexpr int kErrNotDbf = 210;
inline constexpr int kErrFieldType = 211;
inline constexpr int kErrRange = 212;
inline constexpr int kErrShortRecord = 213;
inline constexpr int kErrInUse = 214;
inline constexpr int kErrNoTable = 215;
inline constexpr int kErrSize = 216;
inline constexpr int kErrMemory = 217;
inline constexpr int kErrParameter = 220;
inline constexpr int kErrIndexNotOpen = 221;
inline constexpr int kErrIndexCorrupt = 222;
inline constexpr int kErrIndexVersion = 223;
inline constexpr int kErrInternal = 254;
inline constexpr int kErrFormatNotSupported = 1300;
inline constexpr int kErrVirtualFile = 1101;

// One field as read from a table header, with its place in the file record
// and in the program's record buffer.
struct TableField {
  std::string name;
  char type = 'C';
  uint8_t width = 0;
  uint8_t decimals = 0;
  uint16_t file_offset = 0;    // within the file record (first field at 1)
  uint16_t buffer_offset = 0;  // within the record buffer (first slot at 1)
  uint16_t buffer_size = 0;
};

// An index open in a slot of a work area, held whole in memory in key order.
struct IndexSlot {
  bool open = false;
  std::string file_name;  // full path, upper case
  KeyMaker key_maker = nullptr;
  int key_length = 0;
  FileHandle handle = kNoHandle;
  LargeVector<char> keys;         // entry i's key at i * key_length
  LargeVector<int32_t> records;   // entry i's record number
  LargeVector<int32_t> entry_of;  // record number -> entry (index 0 unused)
  // The current entry; records.size() past the end.  After a GO to record r
  // it is -1 - r until a SKIP needs the entry and looks it up (a record's
  // entry is -1 when the index lacks it).
  int32_t position = 0;
  bool changed = false;           // entries changed since opened: rewrite at close
  // The entries are the keys the key maker made of the records: built here,
  // and kept so by Append and Replace.  An index read from its file may not be.
  bool made_here = false;
  // Every kSampleStride-th key, which FIND searches first so that its search
  // of the keys touches few places; made again after the entries change.
  std::vector<char> sample;
  bool sample_valid = false;
  // FIND's hash table of the distinct key prefixes of `prefix_length`
  // bytes: per place, the first entry in key order with its prefix, or -1.
  // Made once enough FINDs of that length have come since the entries last
  // changed (`finds_asked` of `length_asked`), and dropped when they change.
  std::vector<int32_t> prefix_firsts;
  int prefix_length = 0;
  int length_asked = 0;
  int64_t finds_asked = 0;
  // Where the last FIND's search ended (the first entry not less than its
  // text), -1 when the entries changed since: a walk's next FIND often
  // lands a few entries away, among keys still in the processor's cache.
  int32_t last_found_at = -1;
};

enum class TableChange { kUnchanged, kRewritten, kGrown };

// How the record cache keeps one stretch of a file record.
enum class CacheCode : uint8_t {
  kRaw,      // the bytes as they are
  kText,     // C field: its first `kept` characters; the rest are blanks
  kInteger,  // N field without decimals: the int32 it reads as, which gives it back
};

struct CacheField {
  CacheCode code = CacheCode::kRaw;
  uint8_t width = 0;         // in the file record
  uint8_t kept = 0;          // in the cache slot
  uint16_t slot_offset = 0;  // within the cache slot
  int field = -1;            // the TableField it holds; -1 for the deletion mark and any tail
  // The field's type, decimals and place in the record buffer.
  char type = 0;
  uint8_t decimals = 0;
  uint16_t buffer_offset = 0;
};

// A large block of the record cache, given back when dropped.
struct CacheBlockFree {
  void operator()(uint8_t* block) const;
};
using CacheBlock = std::unique_ptr<uint8_t[], CacheBlockFree>;

// A run of slot bytes that a file record holds as they are.
struct CacheCopy {
  uint16_t slot_offset = 0;
  uint16_t file_offset = 0;
  uint16_t length = 0;
};

// A run of slot bytes that a record buffer holds as they are.
struct BufferCopy {
  uint16_t slot_offset = 0;
  uint16_t buffer_offset = 0;
  uint16_t length = 0;
};

// A field's place in a slot and in the record buffer.
struct FieldPlace {
  uint16_t slot_offset = 0;
  uint16_t buffer_offset = 0;
};

// An integer stretch: its place in a file record and in the slot.
struct CacheInteger {
  uint16_t file_offset = 0;
  uint16_t slot_offset = 0;
  uint8_t width = 0;
};

// The records of a table in memory, in slots of one size that give back the
// file bytes exactly: each text keeps only as many characters as the longest
// text of its field needs, and integers that read back as written are kept
// in binary.  A record that needs more widens the layout of every slot.
struct RecordCache {
  std::vector<CacheField> layout;  // the stretches of a file record, in file order
  // The slot's bytes that a file record filled with blanks takes as they
  // are: runs of stretches kept whole, each with the kept characters of a
  // text after it; made with the layout.
  std::vector<CacheCopy> copies;
  std::vector<CacheInteger> integers;
  // The slot's bytes that the blank record buffer takes as they are: the
  // integers and the kept characters of the texts, joined where they follow
  // one another in both; made with the layout.
  std::vector<BufferCopy> buffer_copies;
  // The same copies grouped by the moves that make them: 16 to 32 bytes, 8
  // to 15, 4 to 7, 1 to 3, and longer; within a group a copy takes no test
  // of its length.
  std::vector<BufferCopy> copies_by_size[5];
  // The stretches of the fields decoded from their file bytes (the kinds
  // other than texts and integers), by their place in the layout.
  std::vector<uint16_t> decoded;
  // The same split for reading a record: the dates of 8 bytes and the flags,
  // which a read decodes by itself, and the rest of `decoded`.
  std::vector<FieldPlace> dates;
  std::vector<FieldPlace> flags;
  std::vector<uint16_t> other_decoded;
  // The stretches of the texts and of the integers, by their place in the
  // layout, and whether the record buffer is encoded into a slot directly:
  // every stretch is the deletion mark, a text, an integer, a flag or a date.
  std::vector<uint16_t> texts;
  std::vector<uint16_t> numbers;
  bool buffer_encodes = false;
  // The last answer of cache_logical_place under this layout, which a walk
  // that marks records asks of every one.
  bool logical_known = false;
  uint16_t logical_asked = 0;
  int32_t logical_place = -1;
  // Per stretch, the most characters a text stored under this layout had.
  std::vector<uint8_t> longest;
  size_t slot_size = 0;
  size_t per_block = 0;  // slots in one block
  // 2^64 / per_block rounded up, by which a slot's block is found with a
  // multiplication instead of a division.
  uint64_t per_block_inverse = 0;
  std::vector<CacheBlock> blocks;
  std::vector<uint8_t> scratch;  // one file record
  std::vector<uint8_t> slot;     // one slot
};

// The block and the place within it of slot i (0-based): the high half of
// i times the rounded-up inverse is i / per_block exactly for every i and
// per_block below 2^32, and a slot is looked up on every record read.
struct CacheSlotPlace {
  size_t block;
  size_t within;
};
inline CacheSlotPlace cache_place_of(const RecordCache& c, size_t i) {
  __extension__ using Wide = unsigned __int128;
  const size_t block = size_t((Wide(c.per_block_inverse) * uint32_t(i)) >> 64);
  return {block, i - block * c.per_block};
}
// Slot n (1-based).  REQUIRES: the cache holds record n.
inline uint8_t* cache_slot_at(const RecordCache& c, int32_t n) {
  const CacheSlotPlace p = cache_place_of(c, size_t(n - 1));
  return c.blocks[p.block].get() + p.within * c.slot_size;
}

// The open table of a work area.
struct Table {
  bool open = false;
  std::string file_name;  // full path, upper case
  std::string alias;
  std::vector<TableField> fields;
  uint8_t version = kVersionPlain;
  uint16_t header_length = 0;
  uint16_t record_length = 0;
  int32_t record_count = 0;
  int32_t recno = 0;
  bool eof = false;
  bool bof = false;
  uint8_t* buffer = nullptr;
  uint16_t buffer_size = 0;
  std::vector<uint8_t> own_buffer;    // when USE was given no buffer
  std::vector<uint8_t> blank_buffer;  // the blank record, made when first needed
  FileHandle handle = kNoHandle;
  TableChange change = TableChange::kUnchanged;
  // Record cache: the records present, record 1 first.  Records from
  // `present` + 1 to record_count are cut short by the end of the file.
  bool loaded = false;
  RecordCache cache;
  int32_t present = 0;
  // Records [dirty_first, dirty_end) (0-based) differ from the file.
  int32_t dirty_first = 0;
  int32_t dirty_end = 0;
  IndexSlot indexes[kIndexSlots];
  // At least the number of open index slots (a close may leave it higher):
  // 0 spares the hooks of Append and Replace their look at every slot.
  int open_indexes = 0;
};

// Limits and the record buffer's date slot.
inline constexpr size_t kMaxTableName = 64;
inline constexpr size_t kMaxAlias = 10;
// The blank date of a record buffer.
inline constexpr char kBlankDate[] = "  /  /  ";
inline constexpr int kBufferDateLength = 10;
inline constexpr int kStoredDateWidth = 8;

// Work areas 1..33 (index 0 unused), the current area, and whether Pack
// shows its progress.
extern Table g_tables[kWorkAreas + 1];
extern int g_current;
extern bool g_pack_talk;

// Fails with 215 and the routine's name: the current area holds no table.
[[noreturn]] void fail_no_table(const char* routine);
// The table of an area 1..33 (open or not).
Table& table_at(int area);
// The current area's table; fails with 215 and the routine's name when the
// area holds none.
inline Table& table_in_use(const char* routine) {
  Table& t = g_tables[g_current];
  if (!t.open) [[unlikely]] fail_no_table(routine);
  return t;
}
// Writes the layer's error report and ends the run with number & 0xFF.
[[noreturn]] void table_fail(int number, const std::string& detail);
// The layer's text for an error number.
std::string table_error_text(int number);
// value in decimal, right-aligned with blanks in `width`; never cut.
std::string right_aligned(long long value, size_t width);
// Writes all n bytes at offset; a short write is a disk write error.
DosError write_all(FileHandle h, int64_t offset, const void* data, size_t n);
// Reads up to n bytes at offset, stopping only at the end of the file.
DosError read_upto(FileHandle h, int64_t offset, void* data, size_t n, size_t* got);
// s in double quotes.
std::string quoted(const std::string& s);
// Writes the version, today's date and the record count at the file's start.
DosError write_header_prefix(const Table& t);
// Writes the end-of-file marker after `records` records.
DosError write_end_marker(const Table& t, int32_t records);
// The detail line of a failed record read, and of a failed record write.
std::string get_record_detail(const Table& t);
std::string put_record_detail(const Table& t);
// Fills the first 8 header bytes: version, today's date, record count.
void header_prefix(uint8_t out[kHeaderPrefixSize], uint8_t version, int32_t count);

// File record <-> record buffer, by the table's field list.
void record_to_buffer(const Table& t, const uint8_t* rec);
void buffer_to_record(const Table& t, uint8_t* rec);

// The record cache (t.cache, t.present).  Records are numbered from 1.
// Empties the cache and lays it out for the table's fields.
void cache_reset(Table& t);
// Widens the layout of the (empty) cache so that file record `rec` fits.
void cache_widen_for(Table& t, const uint8_t* rec);
// Stores file record `rec` as record n, at most one past the records present.
void cache_put(Table& t, int32_t n, const uint8_t* rec);
// Stores the record buffer as record n, at most one past the records
// present, as buffer_to_record and cache_put would, and leaves in the buffer
// what cache_to_buffer of record n would put there; false, storing nothing
// and leaving the buffer's file bytes as they were, when it does not fit
// the layout or the table has bytes beyond its fields.
bool cache_put_buffer(Table& t, int32_t n);
// Where in a slot the logical field at `buffer_offset` of the record buffer
// is kept as its one file byte; -1 when it is kept otherwise.
int cache_logical_place(Table& t, size_t buffer_offset);
// Record n's slot.  REQUIRES: 1 <= n <= t.present.
inline uint8_t* cache_slot(Table& t, int32_t n) { return cache_slot_at(t.cache, n); }
// Puts record n into `buf`, a record buffer of the table's layout, as
// record_to_buffer of its file bytes.
void cache_to_given_buffer(Table& t, int32_t n, uint8_t* buf);
// The same into the table's record buffer.
inline void cache_to_buffer(Table& t, int32_t n) { cache_to_given_buffer(t, n, t.buffer); }
// Writes record n's file bytes to `rec`.
void cache_get(const Table& t, int32_t n, uint8_t* rec);
// Writes the file bytes of the `count` records from `first` on to `out`, one
// after another.
void cache_get_run(const Table& t, int32_t first, int32_t count, uint8_t* out);
// Writes the file bytes of the fields numbered `fields` (C fields) of the
// `count` records from 1 on, present, one after another to `out`.
void cache_get_texts(const Table& t, const std::vector<int>& fields, int32_t count, char* out);
// Asks the processor to fetch record n's slot, if present, ahead of its use.
void cache_prefetch(const Table& t, int32_t n);
// Narrows each text of the layout to the longest text stored in it, no
// wider than a reading of the file would lay it out but for texts since
// replaced or dropped.
void cache_tighten(Table& t);
// The deletion mark of record n.
uint8_t& cache_mark(Table& t, int32_t n);
// Drops the records whose deletion mark is kDeletedMark; returns the count
// kept.  `renumbered` receives each old record's new number (0: dropped),
// at the old number.
int32_t cache_drop_deleted(Table& t, std::vector<int32_t>& renumbered);

// Reads every record present into the cache.  REQUIRES: !t.loaded.
void ensure_loaded_now(Table& t);
// Reads record 1 from the file into the record buffer, the cache left
// unloaded, so that a table opened only to be emptied is never read whole.
// REQUIRES: !t.loaded, t.record_count > 0.
void read_first_record_alone(Table& t);
// Reads every record present into the cache, once per open; inline, since
// every record read asks.
inline void ensure_loaded(Table& t) {
  if (!t.loaded) [[unlikely]] ensure_loaded_now(t);
}
// Widens the dirty range to cover records [first, end) (0-based).
void mark_dirty(Table& t, int32_t first, int32_t end);
// Marks record n changed where it stands: dirty, and the table rewritten
// unless it has grown.
void mark_rewritten(Table& t, int32_t n);
// Stores file record `rec` as record n (1-based), extending the cache with
// zero-filled records when n lies beyond the records present.
void store_record(Table& t, int32_t n, const uint8_t* rec);
// Writes the changed records back in one write; ends with the write's error.
DosError flush_records(Table& t);
// flush_records, failing the run on an error.
void flush_or_fail(Table& t);
// Closes the table of an area (CloseDbf); the area is free even on failure.
void close_area(int area);

// Fails as reading record n does when it is out of range or cut short.
[[noreturn]] void fail_record_read(const Table& t, int32_t n);
// Reads record n (GetDbfRecord) into the table's buffer; the position stays.
// Inline, with GO and SKIP, as the walks read a record at every step.
inline void table_read_record(Table& t, int32_t n) {
  if (n < 1 || n > t.record_count) [[unlikely]] fail_record_read(t, n);
  ensure_loaded(t);
  if (n > t.present) [[unlikely]] fail_record_read(t, n);
  cache_to_buffer(t, n);
}
// Makes record n current: reads it and clears both end flags.
inline void table_make_current(Table& t, int32_t n) {
  table_read_record(t, n);
  t.recno = n;
  t.eof = false;
  t.bof = false;
}
// Makes the first record in the controlling order current; an empty table
// stays as it is.
void go_top(Table& t);
// Moves past the last record: the blank record in the buffer, the end flag
// set, every open index past its last entry.
void go_past_end(Table& t);
// Leaves a table as opening it does: the first record current, or for an
// empty table the blank record in a zeroed buffer with both end flags set.
void table_start(Table& t);
// Puts the blank record into the buffer.
void table_blank_buffer(Table& t);
// Makes the table's blank record (t.blank_buffer).
void table_make_blank_now(Table& t);
// Makes the table's blank record if it is not made yet; inline, since every
// record read starts from it.
inline void table_make_blank(Table& t) {
  if (t.blank_buffer.size() != t.buffer_size) [[unlikely]] table_make_blank_now(t);
}

// Hooks of the index layer that the table layer calls.
// The slot that orders the table (the lowest open one), or nullptr; inline,
// since every SKIP and FIND asks.
inline IndexSlot* index_controlling(Table& t) {
  if (t.open_indexes == 0) return nullptr;
  for (IndexSlot& s : t.indexes) {
    if (s.open) return &s;
  }
  return nullptr;
}
// After Append: adds the current record's entry to every open index.
void index_after_append(Table& t);
// After Replace: moves the entry of each index whose key changed.
void index_after_replace(Table& t);
// Rebuilds every open index of the table (after ZAP).
void index_rebuild_all(Table& t);
// After Pack: keeps each open index's entries of the records kept, under
// their new numbers, and writes its file as a rebuild would; an index that
// does not hold the table's keys is rebuilt.
void index_after_pack(Table& t, const std::vector<int32_t>& renumbered);
// Drops what FIND made of the slot's entries (the sample and the prefix
// table), after a change of the entries.
void index_searches_dropped(IndexSlot& s);
// Closes every open index of the table, writing back one changed in place.
void index_close_all(Table& t);
// Drops every index without writing (tables_reset).
void index_reset(Table& t);
// Resets the layer's settings (found flag, progress display).
void index_layer_reset();

}  // namespace weft
