// The index layer's searches of the controlling index's keys: FIND by
// prefix, and the runs of equal keys.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "tables/index_file.h"
#include "tables/index_layer.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"
#include "tables/table_layer.h"

namespace weft {

namespace {

// One key in this many goes into the sample that FIND searches first.
constexpr int32_t kSampleStride = 32;
// FIND makes the prefix table of a length once it has been asked for that
// length at least this many times, and at least once per this many entries,
// since the entries last changed: by then the searches without the table
// have cost about as much as making it.
constexpr int64_t kFindsBeforeTable = 8;
constexpr int64_t kEntriesPerFind = 32;
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

bool g_found = false;

// Leaves the table past its end, as a search that finds nothing does.
void leave_past_end(Table& t) {
  t.bof = false;
  go_past_end(t);
}

// A hash of n bytes, eight at a time.
uint64_t prefix_hash(const char* p, size_t n) {
  uint64_t h = n * kHashMultiplier;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kHashMultiplier;
    h ^= h >> 29;
  }
  if (n > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (h ^ word) * kHashMultiplier;
  }
  return h ^ (h >> 32);
}

// Makes the slot's prefix table of `length` bytes: a place per distinct
// prefix, at most half of them taken.  The entries are in key order, so the
// first entry of a prefix is the one after an entry with another.
void make_prefix_table(IndexSlot& s, size_t length) {
  const size_t len = size_t(s.key_length);
  const size_t size = s.records.size();
  size_t distinct = 0;
  for (size_t i = 0; i < size; ++i) {
    distinct += i == 0 || key_compare(&s.keys[(i - 1) * len], &s.keys[i * len], length) != 0;
  }
  size_t places = 16;
  while (places < 2 * distinct) places *= 2;
  try {
    s.prefix_firsts.assign(places, -1);
  } catch (const std::bad_alloc&) {
    s.finds_asked = 0;  // FIND goes on searching the keys, and tries again later
    return;
  }
  const size_t mask = places - 1;
  for (size_t i = 0; i < size; ++i) {
    const char* key = &s.keys[i * len];
    if (i > 0 && key_compare(&s.keys[(i - 1) * len], key, length) == 0) continue;
    size_t at = size_t(prefix_hash(key, length)) & mask;
    while (s.prefix_firsts[at] >= 0) at = (at + 1) & mask;
    s.prefix_firsts[at] = int32_t(i);
  }
  s.prefix_length = int(length);
}

// The first entry whose key begins with the n bytes at `want`, from the
// prefix table; -1 when none does.
int32_t entry_by_table(const IndexSlot& s, const char* want, size_t n) {
  const size_t mask = s.prefix_firsts.size() - 1;
  for (size_t at = size_t(prefix_hash(want, n)) & mask;; at = (at + 1) & mask) {
    const int32_t entry = s.prefix_firsts[at];
    if (entry < 0) return -1;
    if (key_compare(&s.keys[size_t(entry) * size_t(s.key_length)], want, n) == 0) return entry;
  }
}

// The same by searching the keys, the sample of every kSampleStride-th key
// first, which narrows the search to one stretch: the first entry whose key,
// cut to n bytes, is not less than `want`, where the tree search and its
// step back arrive, and then whether it begins so.
int32_t entry_by_search(IndexSlot& s, const char* want, size_t n) {
  const size_t len = size_t(s.key_length);
  const int32_t size = static_cast<int32_t>(s.records.size());
  if (!s.sample_valid) {
    s.sample.clear();
    for (int32_t i = 0; i < size; i += kSampleStride) {
      s.sample.insert(s.sample.end(), s.keys.begin() + ptrdiff_t(size_t(i) * len),
                      s.keys.begin() + ptrdiff_t(size_t(i) * len + len));
    }
    s.sample_valid = true;
  }
  int32_t first = 0, past = static_cast<int32_t>(s.sample.size() / len);
  while (first < past) {
    int32_t mid = first + (past - first) / 2;
    if (key_compare(&s.sample[size_t(mid) * len], want, n) < 0) {
      first = mid + 1;
    } else {
      past = mid;
    }
  }
  // Sample `first` is the first not less: the entry lies after the sample
  // before it and at the latest on this one.
  int32_t lo = first == 0 ? 0 : (first - 1) * kSampleStride + 1;
  int32_t hi = std::min(size, first * kSampleStride);
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (key_compare(&s.keys[size_t(mid) * len], want, n) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < size && key_compare(&s.keys[size_t(lo) * len], want, n) == 0) return lo;
  return -1;
}

// How far from the last FIND's place a search goes step by step before it
// leaves the rest to the prefix table or the search of the whole index.
constexpr int32_t kNearEntries = 64;
constexpr int32_t kNotNear = -2;

// The first entry whose key, cut to n bytes, is not less than `want`, found
// by stepping out from the last FIND's place, when it lies within
// kNearEntries of it; kNotNear otherwise.
int32_t lower_bound_near(const IndexSlot& s, const char* want, size_t n) {
  const int32_t size = static_cast<int32_t>(s.records.size());
  const int32_t from = s.last_found_at;
  if (from < 0 || from > size) return kNotNear;
  const size_t len = size_t(s.key_length);
  auto less = [&](int32_t i) { return key_compare(&s.keys[size_t(i) * len], want, n) < 0; };
  int32_t lo, hi;  // the bound lies in (lo, hi]
  if (from < size && less(from)) {
    lo = from;
    hi = from;
    for (int32_t step = 1; hi < size && less(hi); step *= 2) {
      lo = hi;
      if (hi - from >= kNearEntries) return kNotNear;
      hi = std::min(size, hi + step);
    }
  } else {
    hi = from;
    lo = from == size ? from - 1 : from;
    for (int32_t step = 1; lo >= 0 && !less(lo); step *= 2) {
      hi = lo;
      if (from - lo >= kNearEntries) return kNotNear;
      lo = std::max(-1, lo - step);
    }
  }
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (less(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

}  // namespace

void index_searches_dropped(IndexSlot& s) {
  s.last_found_at = -1;
  s.sample_valid = false;
  std::vector<int32_t>().swap(s.prefix_firsts);
  s.prefix_length = 0;
  s.finds_asked = 0;
}

void FIND(const std::string& text) {
  Table& t = table_at(current_work_area());
  if (!t.open) table_fail(kErrNoTable, "[FIND]");
  IndexSlot* ix = index_controlling(t);
  if (ix == nullptr) {
    table_fail(kErrIndexNotOpen, "Index not open. while searching for \"" + text + "\" in " +
                                     t.file_name + " [FIND]");
  }
  g_found = false;
  if (text.empty() || t.record_count <= 0) return;
  const size_t n = std::min(text.size(), size_t(ix->key_length));
  if (ix->length_asked != int(n)) {
    ix->length_asked = int(n);
    ix->finds_asked = 0;
  }
  ++ix->finds_asked;
  if (ix->prefix_length != int(n) && ix->finds_asked >= kFindsBeforeTable &&
      ix->finds_asked * kEntriesPerFind >= int64_t(ix->records.size())) {
    make_prefix_table(*ix, n);
  }
  int32_t at = -1;
  const int32_t near = lower_bound_near(*ix, text.data(), n);
  if (near != kNotNear) {
    ix->last_found_at = near;
    const bool begins = near < static_cast<int32_t>(ix->records.size()) &&
                        key_compare(&ix->keys[size_t(near) * size_t(ix->key_length)],
                                    text.data(), n) == 0;
    at = begins ? near : -1;
  } else {
    at = ix->prefix_length == int(n) ? entry_by_table(*ix, text.data(), n)
                                     : entry_by_search(*ix, text.data(), n);
    if (at >= 0) ix->last_found_at = at;
  }
  if (at >= 0) {
    ix->position = at;
    table_make_current(t, ix->records[size_t(at)]);
    g_found = true;
    return;
  }
  leave_past_end(t);
}

bool Found() { return g_found; }

void index_layer_reset() {
  g_found = false;
  IndexTalkOff();
}

}  // namespace weft
