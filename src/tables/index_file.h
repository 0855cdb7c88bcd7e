// The index file's build: keys of one length put in order, and the node
// tree laid out over them and written.  Shared by the index layer's sources
// only; the layout of the blocks is in table_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_file.h"
#include "tables/arena.h"

namespace weft {

// Compares eight bytes at each place as unsigned bytes, by one big-endian
// word.
inline int word_compare(const char* a, const char* b) {
  uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  if (x == y) return 0;
  return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
}
// Compares entry keys as unsigned bytes.  Keys are short and FIND compares
// a few at every call, so they are compared inline by words, the last word
// of a key of eight bytes or more overlapping the one before it rather than
// leaving bytes to compare one by one.
inline int key_compare(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (int c = word_compare(a + i, b + i)) return c;
    }
    return i < n ? word_compare(a + n - 8, b + n - 8) : 0;
  }
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return uint8_t(*a) < uint8_t(*b) ? -1 : 1;
  }
  return 0;
}

// Fills `block` (one block's size) as block 0: signature, first and last
// record in key order, key length and the table's record count.
void write_block0(std::vector<uint8_t>& block, int32_t first, int32_t last, int key_length,
                  int32_t count);

// Lays out the tree over n sorted entries and writes its node blocks after
// block 0 (node k at block k), in large groups, while `err` is kDosOk;
// returns the first failure, or `err` as given.  A node over entries lo..hi
// takes the middle entry moved back to the first of its run of equal keys;
// a walk depth first, lesser child first, numbers the children of each node
// it reaches, the lesser before the greater.  `written`, when given,
// receives the node numbers in the order of that walk, all of them even
// after a failure.
DosError write_tree(FileHandle h, DosError err, const char* keys, const int32_t* records,
                    int32_t n, int key_length, std::vector<int32_t>* written);

// Writes a whole index file for sorted entries into an open handle, block 0
// first, as write_tree does.
DosError write_index(FileHandle h, DosError err, const char* keys, const int32_t* records,
                     int32_t n, int key_length, int32_t table_count,
                     std::vector<int32_t>* written);

// The entry numbers 0..n-1 of the keys of length `len`, in key order; equal
// keys in the order of their numbers.
LargeVector<int32_t> sorted_entries(const uint8_t* keys, size_t len, int32_t n);

}  // namespace weft
