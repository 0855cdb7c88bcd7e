#include "tables/index_file.h"

#include <algorithm>
#include <bit>

#include "base/little_endian.h"
#include "platform/writable_file.h"
#include "tables/arena.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"

namespace weft {

namespace {

// Node blocks are written in groups of about this many bytes.
constexpr size_t kWriteChunk = size_t(1) << 20;

// Stores a node's record, own, greater, lesser and parent numbers, which lie
// one after another in its block; a little-endian host copies them at once.
void put_node_numbers(uint8_t* b, const int32_t (&numbers)[5]) {
  static_assert(kNodeSelf == kNodeRecord + 4 && kNodeGreater == kNodeSelf + 4 &&
                kNodeLesser == kNodeGreater + 4 && kNodeParent == kNodeLesser + 4);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(b + kNodeRecord, numbers, sizeof numbers);
  } else {
    for (int i = 0; i < 5; ++i) put_le32(b + kNodeRecord + 4 * i, numbers[i]);
  }
}

// Runs shorter than this are put in order by insertion.
constexpr size_t kInsertionRun = 24;

// The key bytes an entry being sorted carries with it.
constexpr size_t kWordBytes = 4;

// An entry being sorted, with kWordBytes bytes of its key from the sort's
// depth (rounded down to a multiple of kWordBytes) as a number, most
// significant first; bytes past the key's end are zero.
struct SortEntry {
  uint32_t word;
  int32_t entry;
};

// Loads each entry's word of key bytes from `at` on.
void load_words(const uint8_t* keys, size_t len, SortEntry* run, size_t n, size_t at) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* key = keys + size_t(run[i].entry) * len;
    uint32_t word = 0;
    if (at + kWordBytes <= len) {
      std::memcpy(&word, key + at, kWordBytes);
      word = __builtin_bswap32(word);
    } else {
      for (size_t k = at; k < at + kWordBytes; ++k) word = word << 8 | (k < len ? key[k] : 0);
    }
    run[i].word = word;
  }
}

// Puts the n entries of `run` in order of their keys' bytes from `depth` on,
// keeping the order of equal keys; `spare` has room for n entries.  Keys
// are compared a byte at a time, most significant first: the entries are
// dealt into one run per byte value, in their order, and each run is then
// put in order by the bytes that follow.  The runs dealt into `spare` are
// sorted there, with `run` as their spare room, so that no level copies the
// entries back: each entry is copied home once, where its run ends.  The
// result is in `run` when `home_is_run`, else in `spare`.
void sort_run(const uint8_t* keys, size_t len, SortEntry* run, SortEntry* spare, size_t n,
              size_t depth, bool home_is_run = true) {
  auto done = [&] {
    if (!home_is_run) std::memcpy(spare, run, n * sizeof *run);
  };
  while (n >= kInsertionRun && depth < len) {
    if (depth % kWordBytes == 0) {
      load_words(keys, len, run, n, depth);
      bool same = true;
      for (size_t i = 1; i < n && same; ++i) same = run[i].word == run[0].word;
      if (same) {
        depth += kWordBytes;  // every key has these bytes
        continue;
      }
    }
    const int shift = 8 * int(kWordBytes - 1 - depth % kWordBytes);
    auto byte = [&](const SortEntry& e) { return size_t(e.word >> shift) & 0xFF; };
    size_t count[256] = {};
    for (size_t i = 0; i < n; ++i) ++count[byte(run[i])];
    if (count[byte(run[0])] == n) {
      ++depth;  // every key has this byte: the next one decides
      continue;
    }
    size_t start[256];
    size_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      start[b] = sum;
      sum += count[b];
    }
    for (size_t i = 0; i < n; ++i) spare[start[byte(run[i])]++] = run[i];
    for (size_t b = 0, first = 0; b < 256; first += count[b], ++b) {
      if (count[b] > 1) {
        sort_run(keys, len, spare + first, run + first, count[b], depth + 1, !home_is_run);
      } else if (count[b] == 1 && home_is_run) {
        run[first] = spare[first];
      }
    }
    return;
  }
  if (depth < len) {
    // A short run: each entry moves back past the ones with greater keys.
    // The entries' words hold the key bytes from the depth rounded down, the
    // bytes before the depth being the same in all; the bytes after the word
    // decide between equal words.
    if (depth % kWordBytes == 0) load_words(keys, len, run, n, depth);
    const size_t rest = depth - depth % kWordBytes + kWordBytes;
    auto greater = [&](const SortEntry& a, const SortEntry& b) {
      if (a.word != b.word) return a.word > b.word;
      return rest < len && std::memcmp(keys + size_t(a.entry) * len + rest,
                                       keys + size_t(b.entry) * len + rest, len - rest) > 0;
    };
    for (size_t i = 1; i < n; ++i) {
      const SortEntry e = run[i];
      size_t j = i;
      while (j > 0 && greater(run[j - 1], e)) {
        run[j] = run[j - 1];
        --j;
      }
      run[j] = e;
    }
  }
  done();
}

}  // namespace

void write_block0(std::vector<uint8_t>& block, int32_t first, int32_t last, int key_length,
                  int32_t count) {
  std::fill(block.begin(), block.end(), 0);
  block[kHdrSignature] = uint8_t(kIndexSignature[0]);
  block[kHdrSignature + 1] = uint8_t(kIndexSignature[1]);
  put_le32(&block[kHdrFirst], first);
  put_le32(&block[kHdrLast], last);
  block[kHdrKeyLength] = static_cast<uint8_t>(key_length);
  put_le32(&block[kHdrCount], count);
}

DosError write_tree(FileHandle h, DosError err, const char* keys, const int32_t* records,
                    int32_t n, int key_length, std::vector<int32_t>* written) {
  const size_t block = size_t(key_length) + kIndexBlockExtra;
  if (written != nullptr) written->clear();
  if (n == 0) {
    // An empty table still gets node 1: record 0 and a key of NULs.
    uint8_t node[UINT8_MAX + kIndexBlockExtra] = {};  // a file's key length is one byte
    put_le32(node + kNodeSelf, 1);
    node[kNodeKeyLength] = static_cast<uint8_t>(key_length);
    return err == kDosOk ? write_all(h, int64_t(block), node, block) : err;
  }
  // Per entry (from 1), the first entry of its run of equal keys.
  Arena arena;
  int32_t* run_start = arena_array<int32_t>(arena, size_t(n) + 1);
  run_start[1] = 1;
  for (int32_t i = 2; i <= n; ++i) {
    bool same = key_compare(keys + size_t(i - 1) * key_length, keys + size_t(i - 2) * key_length,
                            size_t(key_length)) == 0;
    run_start[size_t(i)] = same ? run_start[size_t(i - 1)] : i;
  }
  if (written != nullptr) written->reserve(size_t(n));
  // The node over entries lo..hi: its entry m, its number, and the count of
  // node numbers given out when it is reached in the walk, from which its
  // children's numbers follow.
  struct Node {
    int32_t lo, hi, m, number, given;
    int32_t lesser() const { return m > lo ? given + 1 : 0; }
    int32_t greater() const { return m < hi ? given + (m > lo ? 2 : 1) : 0; }
  };
  auto node_over = [&](int32_t lo, int32_t hi, int32_t number, int32_t given) {
    return Node{lo, hi, std::max(lo, run_start[size_t((lo + hi) / 2)]), number, given};
  };
  // Blocks are made in the order of their numbers in the writer's buffer,
  // which takes a whole number of them and is written each time it fills.
  // Once a write has failed, or with an error given, nothing more is
  // written, but the walk goes on for `written`.
  const size_t per_chunk = std::max<size_t>(1, kWriteChunk / block) * block;
  // Every byte of every block is written.
  const size_t chunk_size = std::min(per_chunk, size_t(n) * block);
  WritableFile out;
  writer_open(out, h, int64_t(block), chunk_size);
  if (err != kDosOk) out.failure.error = err;
  auto put = [&](const Node& x, int32_t parent) {
    uint8_t* b = writer_space(out);
    put_node_numbers(b, {records[x.m - 1], x.number, x.greater(), x.lesser(), parent});
    b[kNodeKeyLength] = static_cast<uint8_t>(key_length);
    std::memcpy(b + kNodeKey, keys + size_t(x.m - 1) * key_length, size_t(key_length));
    writer_advance(out, block);
    if (out.fill == chunk_size || x.number == n) writer_flush(out);
  };
  // The walk reaches the nodes depth first, lesser child first, and numbers
  // the children of each node as it reaches it: node numbers go up in the
  // order in which the walk reaches their parents, so each node's block is
  // made when its parent is reached.  Nodes in the lesser child's subtree
  // number all but their root before the greater child is reached.
  std::vector<Node> stack;
  const Node root = node_over(1, n, 1, 1);
  put(root, 0);
  stack.push_back(root);
  while (!stack.empty()) {
    const Node x = stack.back();
    stack.pop_back();
    if (written != nullptr) written->push_back(x.number);
    const int32_t children = x.given + (x.lesser() != 0) + (x.greater() != 0);
    int32_t given = children;
    Node lesser{}, greater{};
    if (x.lesser() != 0) {
      lesser = node_over(x.lo, x.m - 1, x.lesser(), given);
      given += x.m - 1 - x.lo;  // the lesser subtree's nodes but its root
      put(lesser, x.number);
    }
    if (x.greater() != 0) {
      greater = node_over(x.m + 1, x.hi, x.greater(), given);
      put(greater, x.number);
      stack.push_back(greater);
    }
    if (x.lesser() != 0) stack.push_back(lesser);
  }
  return write_error(writer_finish(out));
}

DosError write_index(FileHandle h, DosError err, const char* keys, const int32_t* records,
                     int32_t n, int key_length, int32_t table_count,
                     std::vector<int32_t>* written) {
  const size_t block = size_t(key_length) + kIndexBlockExtra;
  std::vector<uint8_t> head(block);
  const int32_t first = n > 0 ? records[0] : 0;
  const int32_t last = n > 0 ? records[n - 1] : 0;
  write_block0(head, first, last, key_length, table_count);
  if (err == kDosOk) err = write_all(h, 0, head.data(), head.size());
  return write_tree(h, err, keys, records, n, key_length, written);
}

LargeVector<int32_t> sorted_entries(const uint8_t* keys, size_t len, int32_t n) {
  const size_t count = static_cast<size_t>(n);
  LargeVector<int32_t> order(count);
  // The entries being sorted, and the room the sort deals them into before
  // it reads them back, for the sort alone.
  Arena arena;
  SortEntry* run = arena_array<SortEntry>(arena, count);
  SortEntry* spare = arena_array<SortEntry>(arena, count);
  for (size_t i = 0; i < count; ++i) run[i] = {0, int32_t(i)};
  sort_run(keys, len, run, spare, count, 0);
  for (size_t i = 0; i < count; ++i) order[i] = run[i].entry;
  return order;
}
}  // namespace weft
