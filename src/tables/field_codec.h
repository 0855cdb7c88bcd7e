// The byte moves and field codecs that the table layer's record conversions
// and its record cache share; inline, since both run them for every record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// Copies of the short texts of a slot: moves of a fixed size, two of them
// overlapping for any length up to 32, so that neither a call nor a string
// instruction is needed; longer ones go to copy_field.
inline void copy_text(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n > 32) {
    copy_field(dst, src, n);
  } else if (n >= 16) {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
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
