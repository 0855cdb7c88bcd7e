// The table layer: field codecs and the conversions between a file record and
// the program's record buffer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/clock.h"
#include "tables/field_codec.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"
#include "tables/table_layer.h"

namespace weft {

namespace {

// ---- Numbers in fields ----

// A decimal integer: leading blanks, an optional sign, digits to the end.
// Anything else, or a value outside 32 bits, gives 0.
int32_t parse_field_int(const char* s, int w) {
  int i = 0;
  while (i < w && s[i] == ' ') ++i;
  bool negative = false;
  if (i < w && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i == w) return 0;
  int64_t v = 0;
  for (; i < w; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    if (v > int64_t(INT32_MAX) + 1) return 0;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

double parse_field_real(const char* s, int w) {
  std::string text(s, size_t(w));
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  const char* begin = text.c_str() + i;
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  if (end == begin || *end != '\0') return 0;
  return v;
}

// Writes `text` right-aligned in w characters, or w "*" when it is longer.
void put_field_text(char* dst, int w, const std::string& text) {
  if (int(text.size()) > w) {
    std::memset(dst, '*', size_t(w));
    return;
  }
  size_t pad = size_t(w) - text.size();
  std::memset(dst, ' ', pad);
  std::memcpy(dst + pad, text.data(), text.size());
}

// The six-byte real of a record buffer (numeric fields with decimals).
constexpr int kRealBias = 129;
constexpr int kRealMantissaBits = 39;

double real48_get(const uint8_t* b) {
  if (b[0] == 0) return 0;
  uint64_t m = uint64_t(b[5] & 0x7F) << 32 | uint64_t(b[4]) << 24 | uint64_t(b[3]) << 16 |
               uint64_t(b[2]) << 8 | uint64_t(b[1]);
  double v = std::ldexp(1.0 + std::ldexp(double(m), -kRealMantissaBits), b[0] - kRealBias);
  return (b[5] & 0x80) ? -v : v;
}

void real48_set(uint8_t* b, double v) {
  std::memset(b, 0, 6);
  if (v == 0 || !std::isfinite(v)) return;
  int e = 0;
  double f = std::frexp(std::fabs(v), &e);  // 0.5 <= f < 1
  int exponent = e - 1 + kRealBias;
  double frac = f * 2 - 1;
  uint64_t m = uint64_t(std::llround(std::ldexp(frac, kRealMantissaBits)));
  if (m >> kRealMantissaBits) {
    m = 0;
    ++exponent;
  }
  if (exponent < 1) return;
  if (exponent > 255) exponent = 255;
  b[0] = static_cast<uint8_t>(exponent);
  b[1] = static_cast<uint8_t>(m);
  b[2] = static_cast<uint8_t>(m >> 8);
  b[3] = static_cast<uint8_t>(m >> 16);
  b[4] = static_cast<uint8_t>(m >> 24);
  b[5] = static_cast<uint8_t>((m >> 32) & 0x7F) | (v < 0 ? 0x80 : 0);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank_date(std::string_view d) {
  // A date with a digit is none of the blank forms.
  for (char c : d) {
    if (is_digit(c)) return false;
  }
  static const char* const kForms[] = {"",           "        ",   "          ",
                                       "  /  /  ",   "  /  /    ", "  -  -  ",
                                       "  -  -    ", "  .  .  ",   "  .  .    "};
  for (const char* form : kForms) {
    if (d == form) return true;
  }
  return false;
}

// The century of a two-digit year, as full_year gives it; a year that is
// not two digits takes the century of today.
int century_of(char tens, char ones) {
  if (!is_digit(tens) || !is_digit(ones)) return (clock_now().year / 100) % 100;
  return full_year((tens - '0') * 10 + (ones - '0')) / 100;
}

}  // namespace

void put_date(char* dst, std::string_view text) {
  if (is_blank_date(text)) {
    std::memset(dst, ' ', kStoredDateWidth);
    return;
  }
  if (text.size() == 10 && !is_digit(text[2]) && !is_digit(text[5])) {
    std::memcpy(dst, text.data() + 6, 4);
    std::memcpy(dst + 4, text.data(), 2);
    std::memcpy(dst + 6, text.data() + 3, 2);
    return;
  }
  char d[kStoredDateWidth];
  std::memset(d, ' ', sizeof d);
  std::memcpy(d, text.data(), std::min(text.size(), sizeof d));
  const int century = century_of(d[6], d[7]);
  dst[0] = static_cast<char>('0' + century / 10);
  dst[1] = static_cast<char>('0' + century % 10);
  std::memcpy(dst + 2, d + 6, 2);
  std::memcpy(dst + 4, d, 2);
  std::memcpy(dst + 6, d + 3, 2);
}

void number_to_buffer(char type, int width, int decimals, const char* src, uint8_t* dst) {
  if (type != 'M' && decimals > 0) {
    real48_set(dst, parse_field_real(src, width));
  } else {
    put_le32(dst, parse_field_int(src, width));
  }
}

// ---- Conversions between a file record and the record buffer ----

void record_to_buffer(const Table& t, const uint8_t* rec) {
  uint8_t* buf = t.buffer;
  buf[0] = rec[0] == kDeletedMark ? 1 : 0;
  for (const TableField& f : t.fields) {
    const char* src = reinterpret_cast<const char*>(rec + f.file_offset);
    uint8_t* dst = buf + f.buffer_offset;
    switch (f.type) {
      case 'C':
        dst[0] = f.width;
        copy_field(dst + 1, src, f.width);
        break;
      default:
        file_field_to_buffer(f.type, f.width, f.decimals, src, dst);
        break;
    }
  }
}

void buffer_to_record(const Table& t, uint8_t* rec) {
  const uint8_t* buf = t.buffer;
  rec[0] = buf[0] ? kDeletedMark : kLiveMark;
  for (const TableField& f : t.fields) {
    char* dst = reinterpret_cast<char*>(rec + f.file_offset);
    const uint8_t* src = buf + f.buffer_offset;
    switch (f.type) {
      case 'C': {
        size_t n = std::min<size_t>(src[0], f.width);
        copy_field(dst, src + 1, n);
        fill_field(dst + n, ' ', f.width - n);
        break;
      }
      case 'D': {
        // Only as many of the date's 8 bytes as the field holds.
        size_t n = std::min<size_t>(src[0], kBufferDateLength);
        char date[kStoredDateWidth];
        put_date(date, std::string_view(reinterpret_cast<const char*>(src + 1), n));
        const size_t kept = std::min<size_t>(f.width, kStoredDateWidth);
        std::memcpy(dst, date, kept);
        fill_field(dst + kept, ' ', f.width - kept);
        break;
      }
      case 'L':
        if (f.width > 0) *dst = src[0] ? 'T' : 'F';
        break;
      default:  // N, F, M
        if (f.type != 'M' && f.decimals > 0) {
          char text[64];
          std::snprintf(text, sizeof text, "%.*f", int(f.decimals), real48_get(src));
          put_field_text(dst, f.width, text);
        } else {
          if (!render_int(get_le32(src), f.width, dst)) std::memset(dst, '*', f.width);
        }
        break;
    }
  }
}

// ---- The blank record ----

void table_blank_buffer(Table& t) {
  table_make_blank(t);
  std::memcpy(t.buffer, t.blank_buffer.data(), t.buffer_size);
}

void table_make_blank_now(Table& t) {
  // The blank record is made once per open table and copied from then on,
  // since every parsed message starts from it.
  t.blank_buffer.assign(t.buffer_size, 0);
  uint8_t* buf = t.blank_buffer.data();
  for (const TableField& f : t.fields) {
    uint8_t* dst = buf + f.buffer_offset;
    if (f.type == 'C') {
      dst[0] = f.width;
      std::memset(dst + 1, ' ', f.width);
    } else if (f.type == 'D') {
      dst[0] = kStoredDateWidth;
      std::memcpy(dst + 1, kBlankDate, kStoredDateWidth);
    }
  }
}

}  // namespace weft
