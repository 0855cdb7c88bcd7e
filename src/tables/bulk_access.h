// Bulk operations of the toolkit: each does at once what a sequence of the
// table layer's and index layer's operations does, with the same files and
// the same table afterwards, and is here because it saves a run a good part
// of its time (a table kept in memory instead of read back, keys read from
// the records instead of made one by one).
#pragma once

#include <string>
#include <vector>

#include "tables/index_layer.h"
#include "tables/table_layer.h"

namespace weft {

// USE "" then USE of the same file under the same alias, for the table in
// the current area: when that area holds a table under `alias` (compared
// upper-cased), writes the table's indexes and file as closing it would, and
// leaves the table as opening its file again would, the first record
// current, but with the file still open and the records kept in memory
// instead of read back.  True then; false, doing nothing, otherwise.
// With write_records_later the changed records are not written now but
// stay to be written as any changed record is, when the table closes: for a
// table that changes again before then.  The disk room they need is taken at
// once, so that a full disk is told here all the same.
bool ReopenInPlace(const std::string& alias, bool write_records_later = false);

// The names of C fields whose texts at their full width, one after another,
// are the keys a key maker makes: a build given them reads the keys from the
// records instead of making each one from the record buffer.
using KeyFields = std::vector<std::string>;

// Index_On, then Set_Index_To of the file it built, with the entries just
// written instead of reading them back from the file.  The key maker makes
// the keys unless `key_fields` names the fields it makes them of.
void BuildAndSetIndex(KeyMaker key_maker, const std::string& file_name, int order,
                      const KeyFields& key_fields = {});

// For walks that know their next records before they GO there.  The record
// number `ahead` steps on from the current record of the current table in
// its controlling order (record order without an index), without moving;
// 0 where that is past either end or the table stands on no record.
int32_t RecNoAhead(int32_t ahead);
// Asks for record `record` of the table in work area `area` to be fetched
// into the processor's cache, ahead of a GO there; changes nothing, and
// ignores a number out of range or records not in memory.
void PrefetchRecord(uint8_t area, int32_t record);

}  // namespace weft
