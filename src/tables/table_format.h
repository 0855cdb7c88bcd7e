// The on-disk formats of the table toolkit: every offset, size and magic
// number of a table file and of an index file lives here.
//
// Table file layout (all numbers little-endian):
//
//   OFFSET             SIZE  DESCRIPTION
//   0                  1     version: kVersionPlain (3), kVersionMemo (0x83) with a memo field
//   1                  3     date of the last header write: year-1900, month, day
//   4                  4     record count, signed 32-bit
//   8                  2     header length = 32 * (fields + 1) + 1
//   10                 2     record length = 1 + sum of the field widths
//   12                 20    reserved, zero bytes
//   32                 32*F  field descriptors (below), in field order
//   32*(F+1)           1     kHeaderTerminator (0x0D)
//   header length      R*n   records, record 1 first
//   header + R*n       1     kEndOfFileMarker (0x1A)
//
// Field descriptor (32 bytes):
//
//   OFFSET  SIZE  DESCRIPTION
//   0       11    name, upper case, NUL padded
//   11      1     type letter C, D, F, L, M or N
//   12      4     zero bytes
//   16      1     width (L 1, D 8, M 10; as given for C, N, F)
//   17      1     decimals (N and F only)
//   18      14    zero bytes
//
// A record is the deletion mark (blank, or kDeletedMark "*") followed by each
// field's text at exactly its width.
//
// Index file layout: blocks of S = L + 21 bytes, block k at offset k * S.
//
//   Block 0, the header:
//   OFFSET  SIZE  DESCRIPTION
//   0       2     kIndexSignature "1T"
//   2       4     record of the first entry in key order (0 for an empty table)
//   6       4     record of the last entry in key order (0 for an empty table)
//   10      1     key length L
//   11      2     reserved, zero
//   13      4     table record count when built
//   17      4     reserved, zero
//   21      L     unused, zero
//
//   Block n >= 1, node n:
//   OFFSET  SIZE  DESCRIPTION
//   0       4     record number of the entry
//   4       4     n
//   8       4     node heading the subtree of greater keys, 0 if none
//   12      4     node heading the subtree of lesser keys, 0 if none
//   16      4     parent node, 0 for node 1
//   20      1     L
//   21      L     the key
#pragma once

#include <cstdint>

#include "platform/dos_file.h"

namespace weft {

// ---- Table file ----

inline constexpr uint8_t kVersionPlain = 0x03;
inline constexpr uint8_t kVersionMemo = 0x83;
inline constexpr uint8_t kVersionMemoAlt = 0x8B;
// Older files that the layer recognises but cannot read.
inline constexpr uint8_t kVersionOld = 0x02;
inline constexpr uint8_t kHeaderTerminator = 0x0D;
// The byte after the last record is kEndOfFileMarker (platform/dos_file.h).
inline constexpr char kDeletedMark = '*';
inline constexpr char kLiveMark = ' ';

// Offsets within the file header.
inline constexpr int kHeaderVersion = 0;
inline constexpr int kHeaderDate = 1;  // year-1900, month, day
inline constexpr int kHeaderRecordCount = 4;
inline constexpr int kHeaderLength = 8;
inline constexpr int kHeaderRecordLength = 10;
// The version, date and record count, rewritten whenever the count changes.
inline constexpr int kHeaderPrefixSize = 8;
inline constexpr int kFileHeaderPrefix = 32;
inline constexpr int kFieldDescriptorSize = 32;

// Offsets within a field descriptor.
inline constexpr int kFieldName = 0;
inline constexpr int kFieldNameSize = 11;  // with its NUL padding
inline constexpr int kFieldType = 11;
inline constexpr int kFieldWidth = 16;
inline constexpr int kFieldDecimals = 17;

// The most of a table file read when it is opened.
inline constexpr int kMaxHeaderRead = 4130;

// ---- Index file ----

inline constexpr char kIndexSignature[2] = {'1', 'T'};
// A block is the key length plus this many bytes.
inline constexpr int kIndexBlockExtra = 21;
inline constexpr int kMaxKeyLength = 100;
inline constexpr int kIndexSlots = 16;

// Offsets within block 0, the header.
inline constexpr int kHdrSignature = 0;
inline constexpr int kHdrFirst = 2;
inline constexpr int kHdrLast = 6;
inline constexpr int kHdrKeyLength = 10;
inline constexpr int kHdrCount = 13;

// Offsets within a node block.
inline constexpr int kNodeRecord = 0;
inline constexpr int kNodeSelf = 4;
inline constexpr int kNodeGreater = 8;
inline constexpr int kNodeLesser = 12;
inline constexpr int kNodeParent = 16;
inline constexpr int kNodeKeyLength = 20;
inline constexpr int kNodeKey = 21;

}  // namespace weft
