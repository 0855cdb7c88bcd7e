// The index file's build: keys of one length put in order, and the node
// tree laid out over them and written.  Shared by the index layer's sources
// only; the layout of the blocks is in table_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_file.h"

namespace weft {

// Compares entry keys as unsigned bytes.
inline int key_compare(const char* a, const char* b, size_t n) { return std::memcmp(a, b, n); }

// The node blocks of an index file, block 1 first.
struct NodeBlocks {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

// Fills `block` (one block's size) as block 0: signature, first and last
// record in key order, key length and the table's record count.
void write_block0(std::vector<uint8_t>& block, int32_t first, int32_t last, int key_length,
                  int32_t count);

// Lays out the tree over n sorted entries into `nodes` (blocks 1..n
// of size S, node k at (k - 1) * S).  A node over entries lo..hi takes the
// middle entry moved back to the first of its run of equal keys; its lesser
// child is numbered before its greater child, and nodes are written depth
// first.  `written`, when given, receives the node numbers in the order
// written.
void lay_out_tree(const char* keys, const int32_t* records, int32_t n, int key_length,
                  NodeBlocks& nodes, std::vector<int32_t>* written);

// Writes node blocks in large groups after block 0; the first failure's error.
DosError write_nodes(FileHandle h, const NodeBlocks& nodes, size_t block);

// Writes a whole index file for sorted entries into an open handle.
// Returns the error of the first failed write, with `block0_failed` telling
// which kind of block it was.
DosError write_index(FileHandle h, const char* keys, const int32_t* records, int32_t n,
                     int key_length, int32_t table_count, bool* block0_failed);

// The entry numbers 0..n-1 of the keys of length `len`, in key order; equal
// keys in the order of their numbers.
std::vector<int32_t> sorted_entries(const uint8_t* keys, size_t len, int32_t n);

}  // namespace weft
