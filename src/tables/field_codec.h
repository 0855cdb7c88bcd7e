// The byte moves and field codecs that the table layer's record conversions
// and its record cache share; inline, since both run them for every record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "tables/table_internal.h"

namespace weft {

// Copies and fills of a field's bytes (at most 255) go to the C library's
// routines: knowing them short, the compiler would otherwise inline them as
// string instructions, which are slow to start.  The empty asm hides the bound.
inline void copy_field(void* dst, const void* src, size_t n) {
  asm("" : "+r"(n));
  std::memcpy(dst, src, n);
}
inline void fill_field(void* dst, int c, size_t n) {
  asm("" : "+r"(n));
  std::memset(dst, c, n);
}

// Two moves of `size` bytes, overlapping where n is below twice that: a
// copy of any n from size to 2 * size.
template <size_t size>
inline void copy_by_two(uint8_t* dst, const uint8_t* src, size_t n) {
  std::memcpy(dst, src, size);
  std::memcpy(dst + n - size, src + n - size, size);
}
// A copy of 1 to 3 bytes by three single moves.
inline void copy_up_to_three(uint8_t* dst, const uint8_t* src, size_t n) {
  dst[0] = src[0];
  dst[n / 2] = src[n / 2];
  dst[n - 1] = src[n - 1];
}

// Copies of the short texts of a slot: moves of a fixed size, two of them
// overlapping for any length up to 32, so that neither a call nor a string
// instruction is needed; longer ones go to copy_field.
inline void copy_text(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n > 32) {
    copy_field(dst, src, n);
  } else if (n >= 16) {
    copy_by_two<16>(dst, src, n);
  } else if (n >= 8) {
    copy_by_two<8>(dst, src, n);
  } else if (n >= 4) {
    copy_by_two<4>(dst, src, n);
  } else if (n > 0) {
    copy_up_to_three(dst, src, n);
  }
}

// The group of a copy of n bytes among the five that copy_in_size_groups
// moves: 16 to 32 bytes, 8 to 15, 4 to 7, 1 to 3, and longer.
inline int copy_size_group(size_t n) {
  return n > 32 ? 4 : n >= 16 ? 0 : n >= 8 ? 1 : n >= 4 ? 2 : 3;
}

// Makes the copies of a record read from slot to buf, grouped by
// copy_size_group: every copy of a group is made by the same moves, with no
// test of its length, since a read does this for every field of every
// record it reads; always inline, as a call would cost what the grouping
// saves.
[[gnu::always_inline]] inline void copy_in_size_groups(uint8_t* buf, const uint8_t* slot,
                                                       const std::vector<BufferCopy> (&groups)[5]) {
  for (const BufferCopy& copy : groups[0]) {
    copy_by_two<16>(buf + copy.buffer_offset, slot + copy.slot_offset, copy.length);
  }
  for (const BufferCopy& copy : groups[1]) {
    copy_by_two<8>(buf + copy.buffer_offset, slot + copy.slot_offset, copy.length);
  }
  for (const BufferCopy& copy : groups[2]) {
    copy_by_two<4>(buf + copy.buffer_offset, slot + copy.slot_offset, copy.length);
  }
  for (const BufferCopy& copy : groups[3]) {
    copy_up_to_three(buf + copy.buffer_offset, slot + copy.slot_offset, copy.length);
  }
  for (const BufferCopy& copy : groups[4]) {
    copy_field(buf + copy.buffer_offset, slot + copy.slot_offset, copy.length);
  }
}

// Blanks to copy from, for the longest text a field holds.
inline constexpr std::array<uint8_t, 255> kBlanks = [] {
  std::array<uint8_t, 255> blanks{};
  blanks.fill(' ');
  return blanks;
}();

// Whether the n bytes at p are all blanks, looked at eight at a time.
inline bool all_blank(const uint8_t* p, size_t n) {
  constexpr uint64_t kEightBlanks = 0x2020202020202020u;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word != kEightBlanks) return false;
  }
  for (; n > 0; ++p, --n) {
    if (*p != ' ') return false;
  }
  return true;
}

// The two digits of every number below 100, "00" to "99".
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[size_t(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[size_t(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes the decimal text of `value` (digits, a minus before them when
// negative) ending just before `end`; returns where it begins.  At most 11
// characters.  Two digits at a time, since every integer of a record
// written out passes here.
inline char* put_int_text(int32_t value, char* end) {
  uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char* at = end;
  while (v >= 100) {
    at -= 2;
    std::memcpy(at, &kDigitPairs[size_t(2 * (v % 100))], 2);
    v /= 100;
  }
  if (v >= 10) {
    at -= 2;
    std::memcpy(at, &kDigitPairs[size_t(2 * v)], 2);
  } else {
    *--at = static_cast<char>('0' + v);
  }
  if (value < 0) *--at = '-';
  return at;
}

// The text of `value` right-aligned in w characters, as buffer_to_record
// writes an integer; false when it does not fit.
inline bool render_int(int32_t value, int w, char* out) {
  char text[11];
  const char* start = put_int_text(value, text + sizeof text);
  const int n = int(text + sizeof text - start);
  if (n > w) return false;
  fill_field(out, ' ', size_t(w - n));
  std::memcpy(out + (w - n), start, size_t(n));
  return true;
}

// An N, F or M field's file bytes `src` decoded into its buffer slot.
void number_to_buffer(char type, int width, int decimals, const char* src, uint8_t* dst);
// CCYYMMDD for a buffer date MM/DD/YY, or MM/DD/CCYY.
void put_date(char* dst, std::string_view text);

// A D, L, N, F or M field's file bytes `src` decoded into its buffer slot;
// inline, since dates and flags are decoded with every record read.
inline void file_field_to_buffer(char type, int width, int decimals, const char* src,
                                 uint8_t* dst) {
  switch (type) {
    case 'D': {
      // Every table WEFT writes stores a date in 8 bytes; a field of another
      // width in a foreign file is read as its bytes padded with blanks.
      const char* s = src;
      char padded[kStoredDateWidth];
      if (width != kStoredDateWidth) {
        std::memset(padded, ' ', sizeof padded);
        std::memcpy(padded, src, std::min<size_t>(size_t(width), sizeof padded));
        s = padded;
      }
      const char date[kStoredDateWidth] = {s[4], s[5], '/', s[6], s[7], '/', s[2], s[3]};
      dst[0] = kStoredDateWidth;
      std::memcpy(dst + 1, date, kStoredDateWidth);
      std::memset(dst + 1 + kStoredDateWidth, 0, kBufferDateLength - kStoredDateWidth);
      break;
    }
    case 'L':
      dst[0] = width > 0 && (*src == 'T' || *src == 't' || *src == 'Y' || *src == 'y') ? 1 : 0;
      break;
    default:  // N, F, M
      number_to_buffer(type, width, decimals, src, dst);
      break;
  }
}

}  // namespace weft
