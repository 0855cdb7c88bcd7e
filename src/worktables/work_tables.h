// The four work tables: schemas, record buffers and set-up.
#pragma once

#include <cstdint>
#include <string>

#include "base/file_info.h"
#include "tables/bulk_access.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"

namespace weft {

struct MsgRecord {
  uint8_t deleted;
  IntSlot file_ptr;
  IntSlot msg_size;
  CharSlot<8> current;
  CharSlot<2> sec_num;
  CharSlot<24> section;
  CharSlot<10> date;
  CharSlot<8> time;
  CharSlot<8> parent;
  CharSlot<24> subject;
  CharSlot<24> from_name;
  CharSlot<11> from_id;
  CharSlot<24> to_name;
  CharSlot<11> to_id;
  uint8_t visited;
};

struct ThdOrderRecord {
  uint8_t deleted;
  IntSlot thd_num;
  IntSlot msg_rec;
  IntSlot level;
  IntSlot msg_num;
};

struct ThdStartRecord {
  uint8_t deleted;
  IntSlot thd_rec;
  CharSlot<8> current;
  CharSlot<2> sec_num;
  CharSlot<24> subject;
  IntSlot thd_size;
};

struct SubStartRecord {
  uint8_t deleted;
  IntSlot stt_rec;
  CharSlot<8> current;
  CharSlot<2> sec_num;
  CharSlot<24> subject;
  IntSlot sub_size;
};

// The field lists of the four tables are made from these structs in
// work_tables.cc and checked against them field by field at compile time.
static_assert(sizeof(MsgRecord) == 175);
static_assert(sizeof(ThdOrderRecord) == 17);
static_assert(sizeof(ThdStartRecord) == 46);
static_assert(sizeof(SubStartRecord) == 46);

// The record buffers, one per table for the whole run.
extern MsgRecord msgtable;
extern ThdOrderRecord thdorder;
extern ThdStartRecord thdstart;
extern SubStartRecord substart;

// Zeroes the four record buffers and empties the field list (reset_run).
void reset_work_tables();

// Appends a field spec; an invalid definition ends the run with code 201.
void add_field(const std::string& name, char type, uint8_t width, uint8_t decimals);
void clear_fields();
void create_table_file(const std::string& file_name);

// Creates the missing table files, opens the four tables in the lowest free
// work areas (msgtable, thdorder, thdstart, substart), empties them and
// selects msgtable.  Writes the "output files   : " line.
void open_work_tables();

// Makes current the work area of the table open under `alias` and returns
// its number, for walks that then move between tables by number.
uint8_t select_work_area(const std::string& alias);

// Closes the table in the current work area and opens the work table of
// this alias there again from its file, with its record buffer; when the
// area holds that table already, it is started again in place instead
// (ReopenInPlace), its files written as the close would write them.
// With write_records_later, a table started again in place keeps its changed
// records to be written when it closes (see ReopenInPlace).
// REQUIRES: alias is one of msgtable, thdorder, thdstart, substart.
void reopen_work_table(const std::string& alias, bool write_records_later = false);

// Writes "indexing <title> : <count> records", builds the index file for the
// current table and opens it as the table's controlling index; the index
// layer's build display is on for it unless the run is quiet, and off after.
// `key_fields` are the fields the key maker makes its keys of.
void index_work_table(const std::string& title, KeyMaker key_maker, const KeyFields& key_fields,
                      const FileInfo& index_file);

}  // namespace weft
