// The index layer: index files opened, read back and closed, and the hooks
// by which Append and Replace keep the open indexes current.
#include "tables/index_layer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/little_endian.h"
#include "platform/ascii.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "tables/arena.h"
#include "tables/index_file.h"
#include "tables/index_internal.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"
#include "tables/table_layer.h"

namespace weft {

TablePlace save_place(const Table& t) {
  return {t.recno, t.eof, t.bof, std::vector<uint8_t>(t.buffer, t.buffer + t.buffer_size)};
}

void restore_place(Table& t, const TablePlace& p) {
  if (p.recno >= 1 && p.recno <= t.record_count) {
    table_read_record(t, p.recno);
  } else {
    std::memcpy(t.buffer, p.buffer.data(), p.buffer.size());
  }
  t.recno = p.recno;
  t.eof = p.eof;
  t.bof = p.bof;
}

namespace {

constexpr size_t kMaxIndexName = 64;

std::string set_index_call(const std::string& name, int order) {
  return "(<>," + name + "," + std::to_string(order) + ")]";
}

// Reads the `count` entries of the open index file h into the slot's keys
// and records, in key order, by walking its tree from node 1, and checks
// them; makes entry_of.  Returns 0, or the error number with *detail the
// text of its report.
int read_entries(FileHandle h, IndexSlot& slot, int32_t count, std::string* detail) {
  const std::string& name = slot.file_name;
  const int key_length = slot.key_length;
  const std::string corrupt = "Index file corrupted. " + name;
  const size_t block = size_t(key_length) + kIndexBlockExtra;
  auto failed = [&](int number, const std::string& text) {
    *detail = text;
    return number;
  };
  try {
    slot.keys.clear();
    slot.records.clear();
    slot.entry_of.assign(size_t(std::max<int32_t>(count, 0)) + 1, -1);
    if (count <= 0) return 0;
    int64_t size = 0;
    DosError err = dos_file_size(h, &size);
    if (err != kDosOk) return failed(err, "Error reading index file: " + name);
    const int64_t blocks = size / int64_t(block) - 1;
    if (blocks < count) return failed(kErrIndexCorrupt, corrupt);
    // The node blocks, read at once, for the walk alone.
    Arena arena;
    const size_t node_bytes = size_t(blocks) * block;
    uint8_t* nodes = arena_array<uint8_t>(arena, node_bytes);
    size_t got = 0;
    err = read_upto(h, int64_t(block), nodes, node_bytes, &got);
    if (err != kDosOk) return failed(err, "Error reading index file: " + name);
    if (got < node_bytes) return failed(kErrIndexCorrupt, corrupt);
    // Every node is visited at most once, so a damaged tree cannot make the
    // walk loop.
    std::vector<uint8_t> seen(size_t(blocks) + 1, 0);
    std::vector<int32_t> stack;
    slot.keys.reserve(size_t(count) * key_length);
    slot.records.reserve(size_t(count));
    auto node_at = [&](int32_t k) { return &nodes[size_t(k - 1) * block]; };
    auto valid = [&](int32_t k) { return k >= 1 && k <= blocks && !seen[size_t(k)]; };
    int32_t k = 1;
    while (k != 0 || !stack.empty()) {
      while (k != 0) {
        if (!valid(k)) return failed(kErrIndexCorrupt, corrupt);
        seen[size_t(k)] = 1;
        stack.push_back(k);
        k = get_le32(node_at(k) + kNodeLesser);
      }
      k = stack.back();
      stack.pop_back();
      const uint8_t* b = node_at(k);
      if (int32_t(slot.records.size()) >= count) return failed(kErrIndexCorrupt, corrupt);
      slot.records.push_back(get_le32(b + kNodeRecord));
      slot.keys.insert(slot.keys.end(), b + kNodeKey, b + kNodeKey + key_length);
      k = get_le32(b + kNodeGreater);
    }
    if (int32_t(slot.records.size()) != count) return failed(kErrIndexCorrupt, corrupt);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t r = slot.records[size_t(i)];
      if (r < 1 || r > count || slot.entry_of[size_t(r)] != -1) {
        return failed(kErrIndexCorrupt, corrupt);
      }
      slot.entry_of[size_t(r)] = i;
      if (i > 0 && key_compare(&slot.keys[size_t(i - 1) * key_length],
                               &slot.keys[size_t(i) * key_length], size_t(key_length)) > 0) {
        return failed(kErrIndexCorrupt, corrupt);
      }
    }
  } catch (const std::bad_alloc&) {
    return failed(kErrMemory, "Insufficient memory to open index: " + name);
  }
  return 0;
}

// Opens `name` into slot s of table t and checks it against the table
// (Set_Index_To's steps 2 and 3), then reads the entries in key order.
void open_index(Table& t, IndexSlot& s, KeyMaker key_maker, const std::string& name) {
  FileHandle h = kNoHandle;
  DosError err = dos_open(name, OpenMode::kReadWrite, &h);
  if (err != kDosOk) table_fail(err, "Unable to open index: " + name);
  auto fail = [&](int number, const std::string& detail) {
    dos_close(h);
    table_fail(number, detail);
  };
  uint8_t head[kIndexBlockExtra];
  size_t got = 0;
  err = read_upto(h, 0, head, sizeof head, &got);
  if (err == kDosOk && got < sizeof head) err = kDiskReadError;
  if (err != kDosOk) fail(err, "Error reading index file: " + name);
  const int key_length = head[kHdrKeyLength];
  // The block size is kept in one byte: a key of 235 makes it 0.
  if (uint8_t(key_length + kIndexBlockExtra) == 0) {
    fail(kErrIndexCorrupt, "Index file corrupted. " + name + " (Invalid node size).");
  }
  if (head[kHdrSignature] != uint8_t(kIndexSignature[0]) ||
      head[kHdrSignature + 1] != uint8_t(kIndexSignature[1])) {
    fail(kErrIndexVersion, "Index file version mismatch: " + name);
  }
  const int32_t count = get_le32(head + kHdrCount);
  if (count != t.record_count) {
    fail(kErrIndexCorrupt, std::string("Index file corrupted. ") + std::string(kLineEnd) +
                               "Record count mismatch between " + name + " and " + t.file_name);
  }
  const std::string key = make_key(key_maker);
  if (int(key.size()) != key_length) fail(kErrSize, key_length_mismatch(key_length, key, name));
  IndexSlot slot;
  slot.file_name = name;
  slot.key_maker = key_maker;
  slot.key_length = key_length;
  std::string detail;
  const int failed = read_entries(h, slot, count, &detail);
  if (failed != 0) fail(failed, detail);
  slot.handle = h;
  slot.open = true;
  slot.position = 0;
  s = std::move(slot);
  count_open_indexes(t);
}

// The entry position at which (key, record) belongs in the slot's order.
int32_t insert_position(const IndexSlot& s, const char* key, int32_t record) {
  int32_t lo = 0, hi = static_cast<int32_t>(s.records.size());
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = key_compare(&s.keys[size_t(mid) * s.key_length], key, size_t(s.key_length));
    if (c < 0 || (c == 0 && s.records[size_t(mid)] < record)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The entry of record `record` in the slot, or -1 when the slot lacks it.
// A walk in key order leaves the slot on the record's entry, which spares
// the look-up by record number, a miss in the processor's cache.
int32_t entry_of_record(const IndexSlot& s, int32_t record) {
  const int32_t at = s.position;
  if (at >= 0 && size_t(at) < s.records.size() && s.records[size_t(at)] == record) return at;
  if (record < 0 || size_t(record) >= s.entry_of.size()) return -1;
  return s.entry_of[size_t(record)];
}

void renumber_from(IndexSlot& s, int32_t from) {
  for (size_t i = size_t(from); i < s.records.size(); ++i) {
    s.entry_of[size_t(s.records[i])] = static_cast<int32_t>(i);
  }
}

}  // namespace

void count_open_indexes(Table& t) {
  t.open_indexes = 0;
  for (const IndexSlot& s : t.indexes) t.open_indexes += s.open ? 1 : 0;
}

// The index file name as passed: options after the name dropped, expanded
// to a full path in upper case.
std::string index_name(const std::string& file_name) {
  size_t b = file_name.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  std::string given = file_name.substr(b);
  given = given.substr(0, given.find(' '));
  std::string full;
  if (dos_expand_path(given, &full) != kDosOk) full = given;
  return ascii_upper(full).substr(0, kMaxIndexName);
}

std::string make_key(KeyMaker key_maker) {
  std::string key;
  key_maker(key);
  return key;
}

// Closes a slot; writes the file anew first when its entries were changed
// in place.
void close_slot(IndexSlot& s) {
  if (!s.open) return;
  IndexSlot slot = std::move(s);
  s = IndexSlot{};
  DosError err = kDosOk;
  if (slot.changed) {
    const int32_t n = static_cast<int32_t>(slot.records.size());
    err = dos_truncate(slot.handle, 0);
    err = write_index(slot.handle, err, slot.keys.data(), slot.records.data(), n, slot.key_length,
                      n, nullptr);
  }
  DosError close_err = dos_close(slot.handle);
  if (err == kDosOk) err = close_err;
  if (err != kDosOk) table_fail(err, "Error writing index file: " + slot.file_name);
}

std::string key_length_mismatch(int key_length, const std::string& key, const std::string& name) {
  return std::string("Incorrect key length returned by user defined key maker.") + std::string(kLineEnd) +
         "Expected Length= " + right_aligned(key_length, 3) + std::string(kLineEnd) + "Key= " + "[" + key +
         "] " + name + " [Set_Index_To]";
}

void check_set_index(KeyMaker key_maker, const std::string& name, int order) {
  if (order < 1 || order > kIndexSlots) {
    table_fail(kErrParameter,
               "Index Order parameter out of range [Set_Index_To" + set_index_call(name, order));
  }
  if (key_maker == nullptr) {
    table_fail(kErrParameter, "Attempt to open index with NIL KeyMaker. [SET_INDEX_TO" +
                                  set_index_call(name, order));
  }
  if (!table_at(current_work_area()).open) {
    table_fail(kErrNoTable, "Attempt to open " + name + " index file with no DBF file open." +
                                " [SET_INDEX_TO" + set_index_call(name, order));
  }
}

void go_first_entry(Table& t) {
  IndexSlot* ix = index_controlling(t);
  if (ix == nullptr || t.record_count <= 0 || ix->records.empty()) return;
  ix->position = 0;
  table_make_current(t, ix->records[0]);
}

const std::string& slot_key(const IndexSlot& s) {
  static std::string key;
  s.key_maker(key);
  key.resize(size_t(s.key_length), '\0');
  return key;
}

// ---- Hooks for the table layer ----

void index_after_append(Table& t) {
  if (t.open_indexes == 0) return;
  for (IndexSlot& s : t.indexes) {
    if (!s.open) continue;
    const std::string& key = slot_key(s);
    // The new record's number is above every entry's: a key not less than
    // the last one goes at the end without a search.
    const int32_t size = static_cast<int32_t>(s.records.size());
    const bool last = size == 0 || key_compare(&s.keys[size_t(size - 1) * s.key_length],
                                               key.data(), size_t(s.key_length)) <= 0;
    const int32_t at = last ? size : insert_position(s, key.data(), t.recno);
    s.keys.insert(s.keys.begin() + ptrdiff_t(at) * s.key_length, key.begin(), key.end());
    s.records.insert(s.records.begin() + at, t.recno);
    if (s.entry_of.size() <= size_t(t.recno)) s.entry_of.resize(size_t(t.recno) + 1, -1);
    renumber_from(s, at);
    s.position = at;
    s.changed = true;
    index_searches_dropped(s);
  }
}

void index_after_replace(Table& t) {
  if (t.open_indexes == 0) return;
  for (IndexSlot& s : t.indexes) {
    if (!s.open) continue;
    const int32_t old_at = entry_of_record(s, t.recno);
    if (old_at < 0) continue;
    const std::string& key = slot_key(s);
    if (std::memcmp(&s.keys[size_t(old_at) * s.key_length], key.data(), size_t(s.key_length)) ==
        0) {
      continue;
    }
    s.keys.erase(s.keys.begin() + ptrdiff_t(old_at) * s.key_length,
                 s.keys.begin() + ptrdiff_t(old_at + 1) * s.key_length);
    s.records.erase(s.records.begin() + old_at);
    const int32_t at = insert_position(s, key.data(), t.recno);
    s.keys.insert(s.keys.begin() + ptrdiff_t(at) * s.key_length, key.begin(), key.end());
    s.records.insert(s.records.begin() + at, t.recno);
    renumber_from(s, std::min(at, old_at));
    s.position = at;
    s.changed = true;
    index_searches_dropped(s);
  }
}

void index_close_all(Table& t) {
  for (IndexSlot& s : t.indexes) close_slot(s);
  t.open_indexes = 0;
}

void index_reset(Table& t) {
  for (IndexSlot& s : t.indexes) {
    if (s.open) dos_close(s.handle);
    s = IndexSlot{};
  }
  t.open_indexes = 0;
}

// ---- The program's operations ----

void Set_Index_To(KeyMaker key_maker, const std::string& file_name, int order) {
  const std::string name = index_name(file_name);
  check_set_index(key_maker, name, order);
  Table& t = table_at(current_work_area());
  IndexSlot& s = t.indexes[order - 1];
  close_slot(s);
  open_index(t, s, key_maker, name);
  go_first_entry(t);
}

}  // namespace weft
