// The index layer: index files over a table, built from the program's key
// makers, walked in key order and searched by key prefix.
#pragma once

#include <cstdint>
#include <string>

namespace weft {

// Fills `key` from the current record buffer of the table being indexed.
using KeyMaker = void (*)(std::string& key);

// Keys compare as unsigned bytes; equal keys are ordered by record number.
// While a table has an open index, GoTop, SKIP, dEOF and GO follow key order,
// Append and Replace keep the index current and Pack and ZAP rebuild it.

// Builds the index file for the current area's table (replacing any file of
// that name); the table keeps its position and stays without an open index.
void Index_On(KeyMaker key_maker, const std::string& file_name);
// Opens the index file as index `order` (1..16) of the current table, after
// checking it; the table is then on the first entry in key order.
void Set_Index_To(KeyMaker key_maker, const std::string& file_name, int order);
// Finds the first entry, in key order, whose key begins with `text`; a miss
// moves the table past its end.  Sets the found flag.
void FIND(const std::string& text);
// The found flag of the last FIND.
bool Found();
// Turn Index_On's build display on and off.
void IndexTalkOn();
void IndexTalkOff();

}  // namespace weft
