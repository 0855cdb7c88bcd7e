// The table layer: dBASE III table files in 33 work areas under aliases.
//
// Every operation acts on the table in the current work area; every failure
// writes the layer's error report and ends the run with the error number (its
// low 8 bits) as exit code.  The program's record buffers use the layout of
// work_tables.h: a deleted flag, then per field C w -> length byte + w bytes,
// N (no decimals) -> int32 little-endian, D -> length byte + 10, L -> 1 byte.
// The layer may cache records in memory; what is on disk is what the file
// format says at every close and at every end of the process.
#pragma once

#include <cstdint>
#include <string>

namespace weft {

inline constexpr int kWorkAreas = 33;

// The signed 32-bit little-endian numbers of record buffers and files.
inline int32_t get_le32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}
inline void put_le32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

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
// Closes every area's table and makes area 1 current.
void CloseDatabases();
// Creates a new empty table file (replacing any), normalising the specs in
// place; the table is not opened.  `fields` points at spec 1 of `count`.
// A name without extension gets ".DBF".
void CreateDbf(TableRecord& record, const std::string& name, uint8_t count, FieldSpec* fields);

int32_t RecCount();
int32_t RecNo();
bool dEOF();
void GoTop();
void SKIP(int32_t count);
void GO(int32_t record);
void ClearRecord();
void Append();
void Replace();
void DeleteRec();
void Pack();
void ZAP();
void TalkOn();
void TalkOff();

// The current work area number (1..33).
int current_work_area();

// The exit step: closes every open table.  Registered with at_run_end by
// tables_init.
void tables_exit_step();
// Registers the exit step and resets the layer to its start state.
void tables_init();

}  // namespace weft
