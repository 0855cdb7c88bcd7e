// What the table layer and the index layer share inside src/tables: the open
// table of a work area, its record cache and its index slots, and the hooks
// through which each layer calls the other.  Not for the program's modules.
//
// Table file layout (all numbers little-endian):
//
//   OFFSET             SIZE  DESCRIPTION
//   0                  1     version: kVersionPlain (3), kVersionMemo (0x83) with a memo field
//   1                  3     date of the last header write: year-1900, month, day
//   4                  4     record count, signed 32-bit
//   8                  2     header length = 32 * (fields + 1) + 1
//   10                 2     record length = 1 + sum of the field widths
//   12                 20    reserved, zero bytes
//   32                 32*F  field descriptors (below), in field order
//   32*(F+1)           1     kHeaderTerminator (0x0D)
//   header length      R*n   records, record 1 first
//   header + R*n       1     kEndOfFileMarker (0x1A)
//
// Field descriptor (32 bytes):
//
//   OFFSET  SIZE  DESCRIPTION
//   0       11    name, upper case, NUL padded
//   11      1     type letter C, D, F, L, M or N
//   12      4     zero bytes
//   16      1     width (L 1, D 8, M 10; as given for C, N, F)
//   17      1     decimals (N and F only)
//   18      14    zero bytes
//
// A record is the deletion mark (blank, or kDeletedMark "*") followed by each
// field's text at exactly its width.
//
// Index file layout: blocks of S = L + 21 bytes, block k at offset k * S.
//
//   Block 0, the header:
//   OFFSET  SIZE  DESCRIPTION
//   0       2     kIndexSignature "1T"
//   2       4     record of the first entry in key order (0 for an empty table)
//   6       4     record of the last entry in key order (0 for an empty table)
//   10      1     key length L
//   11      2     reserved, zero
//   13      4     table record count when built
//   17      4     reserved, zero
//   21      L     unused, zero
//
//   Block n >= 1, node n:
//   OFFSET  SIZE  DESCRIPTION
//   0       4     record number of the entry
//   4       4     n
//   8       4     node heading the subtree of greater keys, 0 if none
//   12      4     node heading the subtree of lesser keys, 0 if none
//   16      4     parent node, 0 for node 1
//   20      1     L
//   21      L     the key
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "tables/index_layer.h"

namespace weft {

inline constexpr uint8_t kVersionPlain = 0x03;
inline constexpr uint8_t kVersionMemo = 0x83;
inline constexpr uint8_t kVersionMemoAlt = 0x8B;
inline constexpr uint8_t kVersionOld = 0x02;
inline constexpr uint8_t kHeaderTerminator = 0x0D;
inline constexpr uint8_t kEndOfFileMarker = 0x1A;
inline constexpr char kDeletedMark = '*';
inline constexpr char kLiveMark = ' ';
inline constexpr int kFileHeaderPrefix = 32;
inline constexpr int kFieldDescriptorSize = 32;
// The most of a table file read when it is opened.
inline constexpr int kMaxHeaderRead = 4130;
inline constexpr int kIndexSlots = 16;
inline constexpr int kIndexBlockExtra = 21;
inline constexpr int kMaxKeyLength = 100;
inline constexpr char kIndexSignature[2] = {'1', 'T'};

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
  std::vector<char> keys;         // entry i's key at i * key_length
  std::vector<int32_t> records;   // entry i's record number
  std::vector<int32_t> entry_of;  // record number -> entry (index 0 unused)
  int32_t position = 0;           // current entry; records.size() past the end
  bool changed = false;           // entries changed since opened: rewrite at close
};

enum class TableChange { kUnchanged, kRewritten, kGrown };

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
  std::vector<uint8_t> own_buffer;  // when USE was given no buffer
  FileHandle handle = kNoHandle;
  TableChange change = TableChange::kUnchanged;
  // Record cache: the records present, record 1 first.  Records from
  // `present` + 1 to record_count are cut short by the end of the file.
  bool loaded = false;
  std::vector<uint8_t> cache;
  int32_t present = 0;
  // Records [dirty_first, dirty_end) (0-based) differ from the file.
  int32_t dirty_first = 0;
  int32_t dirty_end = 0;
  IndexSlot indexes[kIndexSlots];
};

// The table of an area 1..33 (open or not).
Table& table_at(int area);
// The current area's table; fails with 215 and the routine's name when the
// area holds none.
Table& table_in_use(const char* routine);
// Writes the layer's error report and ends the run with number & 0xFF.
[[noreturn]] void table_fail(int number, const std::string& detail);
// The layer's text for an error number.
std::string table_error_text(int number);
// s with a-z turned into A-Z.
std::string upper(std::string s);
// value in decimal, right-aligned with blanks in `width`; never cut.
std::string right_aligned(long long value, size_t width);
// Writes all n bytes at offset; a short write is a disk write error.
DosError write_all(FileHandle h, int64_t offset, const void* data, size_t n);
// Reads up to n bytes at offset, stopping only at the end of the file.
DosError read_upto(FileHandle h, int64_t offset, void* data, size_t n, size_t* got);
// Reads record n (GetDbfRecord) into the table's buffer; the position stays.
void table_read_record(Table& t, int32_t n);
// Makes record n current: reads it and clears both end flags.
void table_make_current(Table& t, int32_t n);
// Puts the blank record into the buffer.
void table_blank_buffer(Table& t);

// Hooks of the index layer that the table layer calls.
// The slot that orders the table (the lowest open one), or nullptr.
IndexSlot* index_controlling(Table& t);
// After Append: adds the current record's entry to every open index.
void index_after_append(Table& t);
// After Replace: moves the entry of each index whose key changed.
void index_after_replace(Table& t);
// Rebuilds every open index of the table (after Pack and ZAP).
void index_rebuild_all(Table& t);
// Closes every open index of the table, writing back one changed in place.
void index_close_all(Table& t);
// Drops every index without writing (reset for tests).
void index_reset(Table& t);
// Resets the layer's settings (found flag, progress display).
void index_layer_reset();

}  // namespace weft
