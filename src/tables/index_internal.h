// What the index layer's sources share among themselves: the table's place
// kept across a walk of its records, and the steps that opening, building
// and closing an index have in common.  Not for the program's modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tables/index_layer.h"
#include "tables/table_internal.h"

namespace weft {

// The current record, its buffer and the end flags, kept while an index
// walks the table and given back afterwards.
struct TablePlace {
  int32_t recno = 0;
  bool eof = false, bof = false;
  std::vector<uint8_t> buffer;
};

TablePlace save_place(const Table& t);
void restore_place(Table& t, const TablePlace& p);

// Counts the table's open index slots, as each open of one must.
void count_open_indexes(Table& t);
// The index file name as passed: options after the name dropped, expanded
// to a full path in upper case.
std::string index_name(const std::string& file_name);
// The key the key maker makes of the current record buffer.
std::string make_key(KeyMaker key_maker);
// Closes a slot; writes the file anew first when its entries were changed
// in place.
void close_slot(IndexSlot& s);
// The text of Set_Index_To's failure when the key maker's key is not of the
// index's length.
std::string key_length_mismatch(int key_length, const std::string& key, const std::string& name);
// Set_Index_To's checks of its arguments and of the current area.
void check_set_index(KeyMaker key_maker, const std::string& name, int order);
// Makes the first entry of the controlling index current, if any.
void go_first_entry(Table& t);
// The key of the slot's table's current record, at the slot's key length.
// The text is the layer's own and is reused, as keys are made per record.
const std::string& slot_key(const IndexSlot& s);

}  // namespace weft
