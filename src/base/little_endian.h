// The little-endian coder of every binary number WEFT reads or writes: the
// table and index files and the numeric slots of record buffers.
#pragma once

#include <cstdint>

namespace weft {

// The unsigned 16-bit number at p[0..1].
inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Stores value at p[0..1].
inline void put_le16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
// The signed 32-bit number at p[0..3].
inline int32_t get_le32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}
// Stores value at p[0..3].
inline void put_le32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace weft
