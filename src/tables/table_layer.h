// The table layer: dBASE III table files in 33 work areas under aliases.
//
// Every operation acts on the table in the current work area; every failure
// writes the layer's error report and ends the run with the error number (its
// low 8 bits) as exit code.  The program's record buffers are structs of the
// slots below: a deleted flag, then per field C w -> CharSlot<w>, N (no
// decimals) -> IntSlot, D -> CharSlot<10>, L -> 1 byte.
// The layer may cache records in memory; what is on disk is what the file
// format says at every close and at every end of the process.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/little_endian.h"

namespace weft {

inline constexpr int kWorkAreas = 33;

// A character slot of a record buffer: a length byte and W characters.
template <int W>
struct CharSlot {
  uint8_t length;
  char chars[W];

  std::string get() const { return std::string(chars, length <= W ? length : W); }
  // The text at the slot's full width, padded with blanks (as key makers and
  // lists use it).
  std::string full() const {
    std::string text = get();
    text.resize(W, ' ');
    return text;
  }
  // Appends full() to `out` without making a text of its own (for key
  // makers, which run once per record).
  void append_full(std::string& out) const {
    const size_t n = length <= W ? length : W;
    out.append(chars, n);
    out.append(W - n, ' ');
  }
  // Whether full() equals `other`.full().
  bool same_full(const CharSlot& other) const {
    char a[W], b[W];
    pad_to(a);
    other.pad_to(b);
    return std::memcmp(a, b, W) == 0;
  }
  // All W characters move at once, a copy of a known size, and those past
  // the value are then blanked.
  void pad_to(char* out) const {
    std::memcpy(out, chars, W);
    for (size_t i = length <= W ? length : W; i < W; ++i) out[i] = ' ';
  }
  // Stores at most W characters of the value.
  void set(std::string_view value) {
    size_t n = value.size() < W ? value.size() : W;
    std::memcpy(chars, value.data(), n);
    std::memset(chars + n, 0, W - n);
    length = static_cast<uint8_t>(n);
  }
};

// A signed 32-bit numeric slot, little-endian, unaligned.
struct IntSlot {
  uint8_t bytes[4];

  int32_t get() const { return get_le32(bytes); }
  void set(int32_t value) { put_le32(bytes, value); }
};

// One field definition, as the work-table builder hands it to CreateDbf.
struct FieldSpec {
  char name[11] = {};  // up to 10 characters, NUL-terminated
  char type = 0;       // C, D, L, M, N (F known to the layer)
  uint8_t width = 0;
  uint8_t decimals = 0;
  uint16_t offset = 0;  // the layer's slot; 0 as the builder leaves it
};

// Scratch record the layer fills while creating a file.
struct TableRecord {
  uint8_t scratch[32] = {};
};

// 0: lowest free area; 1..33: that area.  Fails with 220.
void Select(uint8_t area);
// Makes current the area whose table has this alias (trailing blanks removed,
// upper-cased).  Fails with 220.
void SelectAlias(const std::string& alias);
// Closes the current area's table; unless the command is empty, opens
// "<file> alias <name>" there with the given record buffer (or, given none
// and size 0, a buffer of the layer's own).  Afterwards the first record is
// current, or, for an empty table, the blank record with both end flags set.
void USE(const std::string& command, void* buffer, uint16_t size);
// USE of a table whose field list must match `layout` (count specs: names,
// types, widths and decimals as CreateDbf would write them); a mismatch fails
// with 216 naming the first field that differs (after the buffer size check).
void USE(const std::string& command, void* buffer, uint16_t size, uint8_t count,
         const FieldSpec* layout);
// Closes every area's table and makes area 1 current.
void CloseDatabases();
// Creates a new empty table file (replacing any), normalising the specs in
// place; the table is not opened.  `fields` points at spec 1 of `count`.
// A name without extension gets ".DBF".
void CreateDbf(TableRecord& record, const std::string& name, uint8_t count, FieldSpec* fields);

// Each operation below requires a table in the current area, else fails
// with 215 naming the operation.

// The number of records in the table.
int32_t RecCount();
// The current record number (RecCount() + 1 past the end, 0 in an empty table).
int32_t RecNo();
// Whether the position is past the last record.
bool dEOF();
// Makes the first record in the controlling index's order (or record 1)
// current; an empty table is left as it is.
void GoTop();
// Moves count records in the controlling order (0 rereads the current one);
// running off the end goes past it, off the start to the first record with
// the start flag set.  Forward from past the end, or in an empty table,
// fails with 212.
void SKIP(int32_t count);
// Makes record 1..RecCount() current; any other number (or an empty table)
// goes past the end and fails with 212.
void GO(int32_t record);
// Puts the blank record into the buffer; the position stays.
void ClearRecord();
// Copies record 1..RecCount() into `buffer` (of the table's record buffer
// layout, `size` bytes) without moving or touching the table's own buffer;
// false, with `buffer` untouched, for any other number or a record cut short.
bool PeekRecord(int32_t record, void* buffer, uint16_t size);
// Adds the buffer as a new last record, makes it current and enters it in
// every open index.  The record reaches the file when the table is flushed.
void Append();
// Writes the buffer over the current record and moves its index entries;
// fails with 212 in an empty table or past the end.
void Replace();
// Replace for a buffer that differs from the current record in the logical
// field at `field` (a byte of the record buffer) alone, as it does after a
// move and a change of that field: the same file bytes, without encoding the
// other fields again or making any index key.
// REQUIRES: no key of the table's open indexes depends on the field.
void ReplaceLogical(const uint8_t* field);
// Marks the current record deleted; does nothing with no current record.
void DeleteRec();
// Removes the deleted records, rewrites the file and rebuilds the indexes;
// the first record is current afterwards.
void Pack();
// Removes every record and rebuilds the indexes empty.
void ZAP();
// Turn Pack's "% complete." display on and off.
void TalkOn();
void TalkOff();

// The current work area number (1..33).
int current_work_area();

// The exit step: closes every open table.  Registered with at_run_end by
// tables_init.
void tables_exit_step();
// Puts the layer back to its start state: every area's table dropped
// without writing, area 1 current, displays off.
void tables_reset();
// tables_reset, then registers the exit step.
void tables_init();

}  // namespace weft
