// The index layer: index files over a table, built from the program's key
// makers, walked in key order and searched by key prefix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace weft {

// Fills `key` from the current record buffer of the table being indexed.
using KeyMaker = void (*)(std::string& key);

// The names of C fields whose texts at their full width, one after another,
// are the keys a key maker makes: a build given them reads the keys from the
// records instead of making each one from the record buffer.
using KeyFields = std::vector<std::string>;

// Keys compare as unsigned bytes; equal keys are ordered by record number.
// While a table has an open index, GoTop, SKIP, dEOF and GO follow key order,
// Append and Replace keep the index current and Pack and ZAP rebuild it.

// Builds the index file for the current area's table (replacing any file of
// that name); the table keeps its position and stays without an open index.
void Index_On(KeyMaker key_maker, const std::string& file_name);
// Opens the index file as index `order` (1..16) of the current table, after
// checking it; the table is then on the first entry in key order.
void Set_Index_To(KeyMaker key_maker, const std::string& file_name, int order);
// Index_On, then Set_Index_To of the file it built, with the entries just
// written instead of reading them back from the file.  The key maker makes
// the keys unless `key_fields` names the fields it makes them of.
void BuildAndSetIndex(KeyMaker key_maker, const std::string& file_name, int order,
                      const KeyFields& key_fields = {});
// Finds the first entry, in key order, whose key begins with `text`; a miss
// moves the table past its end.  Sets the found flag.
void FIND(const std::string& text);
// The found flag of the last FIND.
bool Found();
// Turn Index_On's build display on and off.
void IndexTalkOn();
void IndexTalkOff();

}  // namespace weft
