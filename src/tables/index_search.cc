// The index layer's searches of the controlling index's keys: FIND by
// prefix, and the runs of equal keys.
#include <algorithm>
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

bool g_found = false;

// Leaves the table past its end, as a search that finds nothing does.
void leave_past_end(Table& t) {
  t.bof = false;
  go_past_end(t);
}

}  // namespace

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
  index_entries_needed(t);
  index_keys_needed(*ix);
  const size_t n = std::min(text.size(), size_t(ix->key_length));
  const char* want = text.data();
  // The first entry whose key, cut to the search text's length, is not less
  // than the text: where the tree search and its step back arrive.  The
  // sample of every kSampleStride-th key narrows the search to one stretch.
  const size_t len = size_t(ix->key_length);
  const int32_t size = static_cast<int32_t>(ix->records.size());
  if (!ix->sample_valid) {
    ix->sample.clear();
    for (int32_t i = 0; i < size; i += kSampleStride) {
      ix->sample.insert(ix->sample.end(), ix->keys.begin() + ptrdiff_t(size_t(i) * len),
                        ix->keys.begin() + ptrdiff_t(size_t(i) * len + len));
    }
    ix->sample_valid = true;
  }
  int32_t first = 0, past = static_cast<int32_t>(ix->sample.size() / len);
  while (first < past) {
    int32_t mid = first + (past - first) / 2;
    if (key_compare(&ix->sample[size_t(mid) * len], want, n) < 0) {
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
    if (key_compare(&ix->keys[size_t(mid) * ix->key_length], want, n) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < int32_t(ix->records.size()) &&
      key_compare(&ix->keys[size_t(lo) * ix->key_length], want, n) == 0) {
    ix->position = lo;
    table_make_current(t, ix->records[size_t(lo)]);
    g_found = true;
    return;
  }
  leave_past_end(t);
}

int32_t DeleteEarlierOfEqualKeys() {
  Table& t = table_in_use("DeleteEarlierOfEqualKeys");
  IndexSlot* ix = index_controlling(t);
  if (ix == nullptr) {
    table_fail(kErrIndexNotOpen, "Index not open. [DeleteEarlierOfEqualKeys]");
  }
  int32_t marked = 0;
  if (t.record_count <= 0) return marked;  // an empty table has no walk to leave
  index_entries_needed(t);
  if (!ix->records.empty()) {
    index_keys_needed(*ix);
    ensure_loaded(t);
    // Each entry's record is checked as reading it in key order would.
    auto check_present = [&](int32_t record) {
      if (record > t.present) table_fail(kErrShortRecord, get_record_detail(t));
    };
    const size_t len = size_t(ix->key_length);
    const size_t size = ix->records.size();
    check_present(ix->records[0]);
    for (size_t i = 0; i + 1 < size; ++i) {
      check_present(ix->records[i + 1]);
      if (key_compare(&ix->keys[i * len], &ix->keys[(i + 1) * len], len) != 0) continue;
      const int32_t record = ix->records[i];
      cache_mark(t, record) = kDeletedMark;
      mark_rewritten(t, record);
      ++marked;
    }
  }
  leave_past_end(t);
  return marked;
}

std::vector<int32_t> RecordsInKeyOrder() {
  Table& t = table_in_use("RecordsInKeyOrder");
  if (t.record_count <= 0) return {};
  IndexSlot* ix = index_controlling(t);
  if (ix == nullptr) return {};
  index_entries_needed(t);
  return ix->records;
}

bool Found() { return g_found; }

void index_layer_reset() {
  g_found = false;
  IndexTalkOff();
}

}  // namespace weft
