// The index layer's builds: the keys of a table's records made, sorted and
// written as an index file, for Index_On and BuildAndSetIndex, and again
// after ZAP and Pack.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/process.h"
#include "tables/arena.h"
#include "tables/bulk_access.h"
#include "tables/index_file.h"
#include "tables/index_internal.h"
#include "tables/index_layer.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"
#include "tables/table_layer.h"

namespace weft {

namespace {

constexpr int kNodeDisplayWidth = 5;

bool g_talk = false;

// The build display: a title line per step, the count of keys made and the
// number of each node as it is written.
void show_keys_begin() {
  console_write("\r");
  console_line("Generating keys...");
}
void show_key_made(int32_t i) { console_write("\r" + std::to_string(i)); }
void show_sorting() {
  console_write("\r      ");
  screen_cursor_previous_line();
  console_line("Sorting keys...   ");
}
void show_creating() {
  screen_cursor_previous_line();
  console_line("Creating Index File...");
}
void show_nodes(const std::vector<int32_t>& written) {
  for (int32_t node : written) console_write("\r" + right_aligned(node, kNodeDisplayWidth));
  console_line();
}

// The numbers of the table's fields named in `names`, when each is a C
// field and their texts in the record buffer, one after another, are the
// key the key maker made of it; otherwise none.
std::vector<int> key_field_numbers(const Table& t, const KeyFields& names, const std::string& key) {
  std::vector<int> numbers;
  std::string texts;
  for (const std::string& name : names) {
    const std::string upper = ascii_upper(name);
    size_t i = 0;
    while (i < t.fields.size() && t.fields[i].name != upper) ++i;
    if (i == t.fields.size() || t.fields[i].type != 'C') return {};
    const TableField& f = t.fields[i];
    const uint8_t* slot = t.buffer + f.buffer_offset;
    const size_t n = std::min<size_t>(slot[0], f.width);
    texts.append(reinterpret_cast<const char*>(slot + 1), n);
    texts.append(f.width - n, ' ');
    numbers.push_back(static_cast<int>(i));
  }
  if (texts != key) return {};
  return numbers;
}

// Builds the index file `name` over table t with the key maker, or from
// `key_fields` when they make its keys (Index_On's steps after the argument
// checks).  The table keeps its position.  With `opened`, the file then
// stays open in *opened, holding the entries just written, as Set_Index_To
// would read them back.
void build_index(Table& t, KeyMaker key_maker, const std::string& name,
                 IndexSlot* opened = nullptr, const KeyFields& key_fields = {}) {
  const std::string first_key = make_key(key_maker);
  const int key_length = static_cast<int>(first_key.size());
  if (key_length < 1 || key_length > kMaxKeyLength) {
    table_fail(kErrSize,
               "Incorrect key length returned by user defined key maker. [Index_On/MakeIndex]");
  }
  const std::vector<int> fields = key_field_numbers(t, key_fields, first_key);
  const size_t block = size_t(key_length) + kIndexBlockExtra;
  FileHandle h = kNoHandle;
  DosError err = dos_create(name, &h);
  if (err != kDosOk) table_fail(err, "Error creating index file: " + name);
  auto fail = [&](int number, const std::string& detail) {
    dos_close(h);
    table_fail(number, detail);
  };
  const int32_t n = std::max<int32_t>(0, t.record_count);
  std::vector<uint8_t> head(block);
  write_block0(head, 0, 0, key_length, t.record_count);
  err = write_all(h, 0, head.data(), head.size());
  if (err != kDosOk) fail(err, "Error writing index file: " + name);

  // The keys in record order, for the build alone; every byte is written.
  Arena key_arena;
  char* keys = nullptr;
  LargeVector<char> sorted_keys;
  LargeVector<int32_t> sorted_records;
  std::vector<int32_t> written;
  const bool talk = g_talk && n >= 2;
  TablePlace saved;
  try {
    if (n > 0) {
      saved = save_place(t);
      keys = arena_array<char>(key_arena, size_t(n) * key_length);
      if (talk) show_keys_begin();
      if (!fields.empty()) {
        ensure_loaded(t);
        cache_get_texts(t, fields, std::min(n, t.present), keys);
        for (int32_t i = 1; i <= n; ++i) {
          if (i > t.present) table_fail(kErrShortRecord, get_record_detail(t));
          if (talk) show_key_made(i);
        }
      } else {
        std::string key;
        for (int32_t i = 1; i <= n; ++i) {
          table_read_record(t, i);
          key_maker(key);
          key.resize(size_t(key_length), '\0');
          std::memcpy(&keys[size_t(i - 1) * key_length], key.data(), size_t(key_length));
          if (talk) show_key_made(i);
        }
      }
      if (talk) show_sorting();
      // Entry i holds record i + 1's key.
      sorted_records =
          sorted_entries(reinterpret_cast<const uint8_t*>(keys), size_t(key_length), n);
      sorted_keys.resize(size_t(n) * key_length);
      // The keys are gathered in key order from all over the unsorted ones:
      // a key some entries on is fetched into the processor's cache while
      // these are copied.
      constexpr int32_t kGatherAhead = 16;
      for (int32_t i = 0; i < n; ++i) {
        if (i + kGatherAhead < n) {
          __builtin_prefetch(&keys[size_t(sorted_records[size_t(i + kGatherAhead)]) * key_length]);
        }
        int32_t& entry = sorted_records[size_t(i)];
        std::memcpy(&sorted_keys[size_t(i) * key_length], &keys[size_t(entry) * key_length],
                    size_t(key_length));
        ++entry;
      }
      arena_release(key_arena);
      if (talk) show_creating();
    }
    err = write_tree(h, kDosOk, sorted_keys.data(), sorted_records.data(), n, key_length,
                     talk ? &written : nullptr);
    if (talk) show_nodes(written);
    if (n > 0) restore_place(t, saved);
  } catch (const std::bad_alloc&) {
    fail(kErrMemory, "Insufficient memory to create index " + name + ". [Index_On/MakeIndex]");
  } catch (const RunEnd&) {
    dos_close(h);  // a record could not be read; the partial file stays
    throw;
  }
  if (err != kDosOk) fail(err, "Error writing index file: . [Index_On]");
  if (n > 0) {
    write_block0(head, sorted_records.front(), sorted_records.back(), key_length, t.record_count);
    err = write_all(h, 0, head.data(), head.size());
    if (err != kDosOk) fail(err, "Error writing index file: " + name);
  }
  if (opened == nullptr) {
    err = dos_close(h);
    if (err != kDosOk) table_fail(err, "Error writing index file: " + name);
    return;
  }
  // What Set_Index_To checks that the build has not made so by itself.
  const std::string key = make_key(key_maker);
  if (int(key.size()) != key_length) fail(kErrSize, key_length_mismatch(key_length, key, name));
  IndexSlot slot;
  try {
    slot.entry_of.assign(size_t(n) + 1, -1);
    for (int32_t i = 0; i < n; ++i) slot.entry_of[size_t(sorted_records[size_t(i)])] = i;
  } catch (const std::bad_alloc&) {
    fail(kErrMemory, "Insufficient memory to open index: " + name);
  }
  slot.file_name = name;
  slot.key_maker = key_maker;
  slot.key_length = key_length;
  slot.keys = std::move(sorted_keys);
  slot.records = std::move(sorted_records);
  slot.handle = h;
  slot.open = true;
  slot.position = 0;
  slot.made_here = true;
  *opened = std::move(slot);
  count_open_indexes(t);
}

// Builds the open slot's index file again from the table's records and
// keeps it open in the slot.
void rebuild_slot(Table& t, IndexSlot& s) {
  const std::string name = s.file_name;
  const KeyMaker key_maker = s.key_maker;
  dos_close(s.handle);
  s = IndexSlot{};
  build_index(t, key_maker, name, &s);
}

}  // namespace

void index_rebuild_all(Table& t) {
  bool any = false;
  for (IndexSlot& s : t.indexes) {
    if (!s.open) continue;
    rebuild_slot(t, s);
    any = true;
  }
  if (any) go_first_entry(t);
}

namespace {

// Keeps the slot's entries of the records Pack kept, renumbered, in place;
// then, when they are the keys the table's records make now, writes the file
// as build_index would, with its display.  False when they are not: the
// slot must then be rebuilt.
bool filter_slot(Table& t, IndexSlot& s, const std::vector<int32_t>& renumbered) {
  const int32_t n = t.record_count;
  const size_t len = size_t(s.key_length);
  LargeVector<char>& keys = s.keys;
  LargeVector<int32_t>& records = s.records;
  LargeVector<int32_t>& entry_of = s.entry_of;
  entry_of.assign(size_t(n) + 1, -1);
  size_t kept = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const int32_t old = records[i];
    if (old < 1 || size_t(old) >= renumbered.size() || renumbered[size_t(old)] == 0) continue;
    const int32_t now = renumbered[size_t(old)];
    if (entry_of[size_t(now)] != -1) return false;
    entry_of[size_t(now)] = static_cast<int32_t>(kept);
    records[kept] = now;
    if (kept != i) std::memcpy(&keys[kept * len], &keys[i * len], len);
    ++kept;
  }
  records.resize(kept);
  keys.resize(kept * len);
  index_searches_dropped(s);
  if (int32_t(kept) != n) return false;
  // Every record, in record order, must make the key its entry holds, as it
  // does in an index built here.
  if (!s.made_here) {
    const TablePlace saved = save_place(t);
    bool same = true;
    for (int32_t r = 1; r <= n && same; ++r) {
      table_read_record(t, r);
      const std::string& key = slot_key(s);
      same = std::memcmp(&keys[size_t(entry_of[size_t(r)]) * len], key.data(), len) == 0;
    }
    restore_place(t, saved);
    if (!same) return false;
  }

  const bool talk = g_talk && n >= 2;
  if (talk) {
    show_keys_begin();
    for (int32_t i = 1; i <= n; ++i) show_key_made(i);
    show_sorting();
    show_creating();
  }
  std::vector<int32_t> written;
  DosError err = dos_truncate(s.handle, 0);
  err = write_index(s.handle, err, keys.data(), records.data(), n, s.key_length, t.record_count,
                    talk ? &written : nullptr);
  if (talk) show_nodes(written);
  if (err != kDosOk) table_fail(err, "Error writing index file: " + s.file_name);
  s.position = 0;
  s.changed = false;
  return true;
}

// Index_On's checks of its arguments and of the current area; the index
// file's full name.
std::string index_on_name(KeyMaker key_maker, const std::string& file_name) {
  const std::string name = index_name(file_name);
  if (name.empty()) table_fail(kErrParameter, "Index filename not specified. [Index_On/MakeIndex]");
  Table& t = table_at(current_work_area());
  if (!t.open) {
    table_fail(kErrNoTable,
               "Database not open attempting to index to " + name + ". [Index_On/MakeIndex]");
  }
  for (int a = 1; a <= kWorkAreas; ++a) {
    for (const IndexSlot& s : table_at(a).indexes) {
      if (s.open && s.file_name == name) table_fail(kErrInUse, name + "  [MakeIndex/INDEX_ON]");
    }
  }
  if (key_maker == nullptr) {
    table_fail(kErrParameter, "Attempt to create index with NIL KeyMaker. [Index_On/MakeIndex]");
  }
  return name;
}

}  // namespace

void index_after_pack(Table& t, const std::vector<int32_t>& renumbered) {
  bool any = false;
  for (IndexSlot& s : t.indexes) {
    if (!s.open) continue;
    any = true;
    if (filter_slot(t, s, renumbered)) continue;
    rebuild_slot(t, s);
  }
  if (any) go_first_entry(t);
}

void Index_On(KeyMaker key_maker, const std::string& file_name) {
  const std::string name = index_on_name(key_maker, file_name);
  build_index(table_at(current_work_area()), key_maker, name);
}

void BuildAndSetIndex(KeyMaker key_maker, const std::string& file_name, int order,
                      const KeyFields& key_fields) {
  const std::string name = index_on_name(key_maker, file_name);
  Table& t = table_at(current_work_area());
  IndexSlot built;
  build_index(t, key_maker, name, &built, key_fields);
  try {
    check_set_index(key_maker, name, order);
    close_slot(t.indexes[order - 1]);
  } catch (const RunEnd&) {
    dos_close(built.handle);
    throw;
  }
  t.indexes[order - 1] = std::move(built);
  count_open_indexes(t);
  go_first_entry(t);
}

void IndexTalkOn() { g_talk = true; }
void IndexTalkOff() { g_talk = false; }

}  // namespace weft
