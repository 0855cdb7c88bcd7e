/*
 * Keeps up to one open DBF table per numbered work area and lets the public calls act on the area
 * that g_current selects. USE reads the header, works out where each field lies in the file record
 * and in the caller's binary buffer, and goes to the first record. The first access to a record
 * loads the records into a cache; moving converts a cached record into the buffer, and Append and
 * Replace convert it back. Changed records wait in a dirty range until close_area or Pack writes
 * them. Failures go through table_fail, which reports and ends the run, so callers test no result.
 */
#include "tables/table_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "tables/table_internal.h"

namespace weft {

namespace {

constexpr size_t kMaxTableName = 64;
constexpr size_t kMaxAlias = 10;
constexpr int kReportRule = 80;
constexpr char kBell = 7;
constexpr char kQuote = '"';
// The blank date of a record buffer.
constexpr char kBlankDate[] = "  /  /  ";
// A date slot in the buffer has room for 10 characters after its length byte, though
// record_to_buffer fills in 8; the file itself holds 8 digits.
constexpr int kBufferDateLength = 10;
constexpr int kStoredDateWidth = 8;

// Work areas 1..33; index 0 is unused.
Table g_tables[kWorkAreas + 1];
// Stays within 1..kWorkAreas, because Select and SelectAlias check before they set it; the area it
// names may have no open table.
int g_current = 1;
bool g_talk = false;

std::string quoted(const std::string& s) { return std::string(1, kQuote) + s + kQuote; }

// Built byte by byte, so the result depends on neither the byte order nor the alignment of the
// host.
uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The first 8 header bytes: version, today's date, record count.
void header_prefix(uint8_t out[8], uint8_t version, int32_t count) {
  // The year is kept in one byte as an offset from 1900, so 2024 is written as 124.
  DateTime now = clock_now();
  out[0] = version;
  out[1] = static_cast<uint8_t>(now.year - 1900);
  out[2] = static_cast<uint8_t>(now.month);
  out[3] = static_cast<uint8_t>(now.day);
  put_le32(out + 4, count);
}

// Rewrites just the first 8 bytes, so the lengths and field descriptors behind them stay as they
// were. The count comes from t, which must hold its new value before this is called.
DosError write_header_prefix(const Table& t) {
  uint8_t prefix[8];
  header_prefix(prefix, t.version, t.record_count);
  return write_all(t.handle, 0, prefix, sizeof prefix);
}

// The marker goes right behind the last record: with a 97-byte header and 3 records of 20 bytes it
// lands at offset 157.
DosError write_end_marker(const Table& t, int32_t records) {
  const uint8_t marker = kEndOfFileMarker;
  return write_all(t.handle, int64_t(t.header_length) + int64_t(records) * t.record_length, &marker,
                   1);
}

std::string get_record_detail(const Table& t) {
  return "File:  " + t.file_name + "  [GetDbfRecord]";
}
std::string put_record_detail(const Table& t) {
  return "File:  " + t.file_name + " [Replace/Append/PutDbfRecord]";
}
std::string close_detail(const std::string& file) {
  return "File:  " + file + " [CloseDbf(" + file + ")]";
}

// ---- Numbers in fields ----

// A decimal integer: leading blanks, an optional sign, digits to the end.
// Anything else, or a value outside 32 bits, gives 0.
int32_t parse_field_int(const char* s, int w) {
  int i = 0;
  while (i < w && s[i] == ' ') ++i;
  bool negative = false;
  if (i < w && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  // A field of blanks, or of a sign with nothing after it, counts as 0.
  if (i == w) return 0;
  int64_t v = 0;
  for (; i < w; ++i) {
    // Trailing blanks count as a wrong character too, so "12 " gives 0 while " 12" gives 12.
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    // Checked after every digit, so v can't overflow however wide the field is. One more than
    // INT32_MAX is let through because -2147483648 passes through that magnitude; the range test
    // below turns away the positive case.
    if (v > int64_t(INT32_MAX) + 1) return 0;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

// The field has no terminator in the record, so it is copied into a string before strtod sees it.
// A blank field, or one with anything left after the number, trailing blanks included, gives 0.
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
  // A value is never cut to fit: "-12.50" in a field of 5 becomes "*****", which the parsers above
  // read back as 0.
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
// The mantissa leaves out its leading 1 and fills bytes 1 to 5, lowest byte first; the top bit of
// byte 5 is the sign and byte 0 is the biased exponent.
constexpr int kRealMantissaBits = 39;

// An exponent byte of 0 means the value 0, whatever the other bytes hold. For 82 00 00 00 00 A0
// (hex) the exponent is 130 - 129 = 1, the fraction is 0.25 and the sign bit is set, which gives
// -(1.25 * 2) = -2.5.
double real48_get(const uint8_t* b) {
  if (b[0] == 0) return 0;
  uint64_t m = uint64_t(b[5] & 0x7F) << 32 | uint64_t(b[4]) << 24 | uint64_t(b[3]) << 16 |
               uint64_t(b[2]) << 8 | uint64_t(b[1]);
  double v = std::ldexp(1.0 + std::ldexp(double(m), -kRealMantissaBits), b[0] - kRealBias);
  return (b[5] & 0x80) ? -v : v;
}

void real48_set(uint8_t* b, double v) {
  std::memset(b, 0, 6);
  // The six bytes are already zero here, so zero, infinity and NaN are all stored as 0.
  if (v == 0 || !std::isfinite(v)) return;
  int e = 0;
  double f = std::frexp(std::fabs(v), &e);  // 0.5 <= f < 1
  // frexp gives a fraction from 0.5 up to 1, while the format wants 1 up to 2, so the fraction is
  // doubled and the exponent lowered by one. For 2.5, f is 0.625 and e is 2, which gives exponent
  // 130 and frac 0.25.
  int exponent = e - 1 + kRealBias;
  double frac = f * 2 - 1;
  uint64_t m = uint64_t(std::llround(std::ldexp(frac, kRealMantissaBits)));
  // Rounding can carry a fraction just below 1 up to a full 2^39, which no longer fits in 39 bits.
  // The value is then the next power of two: mantissa 0 and an exponent one higher.
  if (m >> kRealMantissaBits) {
    m = 0;
    ++exponent;
  }
  // Values too small for the exponent byte stay 0; those too large keep their mantissa under the
  // highest exponent, 255, without an error.
  if (exponent < 1) return;
  if (exponent > 255) exponent = 255;
  b[0] = static_cast<uint8_t>(exponent);
  b[1] = static_cast<uint8_t>(m);
  b[2] = static_cast<uint8_t>(m >> 8);
  b[3] = static_cast<uint8_t>(m >> 16);
  b[4] = static_cast<uint8_t>(m >> 24);
  b[5] = static_cast<uint8_t>((m >> 32) & 0x7F) | (v < 0 ? 0x80 : 0);
}

// The comparison is exact, length included, so the list has 8 and 10 character forms for each
// separator. "  /  /  " is what record_to_buffer makes of a blank stored date, so a blank date
// survives a read and a write.
bool is_blank_date(const std::string& d) {
  static const char* const kForms[] = {"",           "        ",   "          ",
                                       "  /  /  ",   "  /  /    ", "  -  -  ",
                                       "  -  -    ", "  .  .  ",   "  .  .    "};
  for (const char* form : kForms) {
    if (d == form) return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// CCYYMMDD for a buffer date MM/DD/YY (century of today), or MM/DD/CCYY.
void put_date(char* dst, const std::string& text) {
  if (is_blank_date(text)) {
    std::memset(dst, ' ', kStoredDateWidth);
    return;
  }
  // The four-digit year form is recognised by its length and by non-digits at positions 2 and 5:
  // "03/15/1994" becomes "19940315".
  if (text.size() == 10 && !is_digit(text[2]) && !is_digit(text[5])) {
    std::memcpy(dst, text.data() + 6, 4);
    std::memcpy(dst + 4, text.data(), 2);
    std::memcpy(dst + 6, text.data() + 3, 2);
    return;
  }
  // Padded to 8 characters so that the copies from fixed positions below stay inside a short text.
  std::string d = text.substr(0, 8);
  d.resize(8, ' ');
  // The century is that of the clock and not of the stored date: with a clock in 2024, "07/04/96"
  // becomes "20960704".
  const int century = (clock_now().year / 100) % 100;
  dst[0] = static_cast<char>('0' + century / 10);
  dst[1] = static_cast<char>('0' + century % 10);
  std::memcpy(dst + 2, d.data() + 6, 2);
  std::memcpy(dst + 4, d.data(), 2);
  std::memcpy(dst + 6, d.data() + 3, 2);
}

// ---- Conversions between a file record and the record buffer ----

void record_to_buffer(const Table& t, const uint8_t* rec) {
  // Goes field by field with the two sets of offsets worked out in open_dbf: file_offset counts
  // the text bytes of the record, buffer_offset the binary slots. Byte 0 on both sides is the
  // deletion flag, a mark character in the file and 0 or 1 in the buffer.
  uint8_t* buf = t.buffer;
  buf[0] = rec[0] == kDeletedMark ? 1 : 0;
  for (const TableField& f : t.fields) {
    const char* src = reinterpret_cast<const char*>(rec + f.file_offset);
    uint8_t* dst = buf + f.buffer_offset;
    switch (f.type) {
      case 'C':
        // The length byte is always the full field width, so trailing blanks count as part of the
        // text.
        dst[0] = f.width;
        std::memcpy(dst + 1, src, f.width);
        break;
      case 'D': {
        // Turns CCYYMMDD into MM/DD/YY: "19961231" becomes "12/31/96". The century is dropped
        // here, and put_date takes it from the clock when the buffer is written back.
        const char date[kStoredDateWidth] = {src[4], src[5], '/',    src[6],
                                             src[7], '/',    src[2], src[3]};
        dst[0] = kStoredDateWidth;
        std::memcpy(dst + 1, date, kStoredDateWidth);
        // Clears the two unused characters so that nothing of an earlier, longer date stays in the
        // slot.
        std::memset(dst + 1 + kStoredDateWidth, 0, kBufferDateLength - kStoredDateWidth);
        break;
      }
      case 'L':
        // Anything but T, t, Y or y counts as false, a blank included.
        dst[0] = (*src == 'T' || *src == 't' || *src == 'Y' || *src == 'y') ? 1 : 0;
        break;
      default:  // N, F, M
        // This test must agree with slot_size: fields with decimals have a 6-byte real slot, the
        // others a 4-byte integer. A different choice here would write over the next slot.
        if (f.type != 'M' && f.decimals > 0) {
          real48_set(dst, parse_field_real(src, f.width));
        } else {
          put_le32(dst, parse_field_int(src, f.width));
        }
        break;
    }
  }
}

// The reverse of record_to_buffer, filling every field's bytes of rec from the buffer. The caller
// may have changed the buffer freely, so the length bytes found in it are limited before use.
void buffer_to_record(const Table& t, uint8_t* rec) {
  const uint8_t* buf = t.buffer;
  rec[0] = buf[0] ? kDeletedMark : kLiveMark;
  for (const TableField& f : t.fields) {
    char* dst = reinterpret_cast<char*>(rec + f.file_offset);
    const uint8_t* src = buf + f.buffer_offset;
    switch (f.type) {
      case 'C': {
        // A length byte above the field width is cut to the width, and a shorter text is filled up
        // with blanks, since the file has no length byte.
        size_t n = std::min<size_t>(src[0], f.width);
        std::memcpy(dst, src + 1, n);
        std::memset(dst + n, ' ', f.width - n);
        break;
      }
      case 'D': {
        size_t n = std::min<size_t>(src[0], kBufferDateLength);
        put_date(dst, std::string(reinterpret_cast<const char*>(src + 1), n));
        break;
      }
      case 'L':
        *dst = src[0] ? 'T' : 'F';
        break;
      default:  // N, F, M
        // The value is rounded to the field's decimals as it becomes text: with 2 decimals,
        // 3.14159 is stored as "3.14". When the text is wider than the field, put_field_text
        // stores asterisks.
        if (f.type != 'M' && f.decimals > 0) {
          char text[64];
          std::snprintf(text, sizeof text, "%.*f", int(f.decimals), real48_get(src));
          put_field_text(dst, f.width, text);
        } else {
          put_field_text(dst, f.width, std::to_string(get_le32(src)));
        }
        break;
    }
  }
}

// ---- The record cache ----

void ensure_loaded(Table& t) {
  // The records are read from the file once. Afterwards the cache is ahead of the file, because
  // changes stay in it until they are flushed, so a second read would lose them.
  if (t.loaded) return;
  int64_t size = 0;
  DosError err = dos_file_size(t.handle, &size);
  if (err != kDosOk) table_fail(err, get_record_detail(t));
  int64_t available = std::max<int64_t>(0, size - t.header_length);
  int64_t wanted = int64_t(t.record_count) * t.record_length;
  // The smaller of what the header claims and what the file holds decides, rounded down to whole
  // records. With a 100-byte header, 20-byte records, a count of 5 and a file of 150 bytes,
  // min(50, 100) / 20 gives 2.
  int64_t records = std::min(available, wanted) / t.record_length;
  try {
    t.cache.assign(size_t(records) * t.record_length, 0);
  } catch (const std::bad_alloc&) {
    table_fail(kErrMemory, "Not enough memory to open " + t.file_name);
  }
  size_t got = 0;
  err = read_upto(t.handle, t.header_length, t.cache.data(), t.cache.size(), &got);
  if (err != kDosOk) table_fail(err, get_record_detail(t));
  // The file may yield less than was measured, so present follows the bytes really read and a
  // partial last record is dropped. record_count keeps the header's figure, and the gap between
  // the two is what table_read_record reports as a short record.
  t.present = static_cast<int32_t>(got / t.record_length);
  t.cache.resize(size_t(t.present) * t.record_length);
  t.loaded = true;
}

// The range is zero-based and half open, and equal ends mean that nothing is dirty. It is a single
// span: changing records 3 and 9 gives 2..9, so the untouched records between them are written
// again with the contents they have in the cache.
void mark_dirty(Table& t, int32_t first, int32_t end) {
  if (t.dirty_first == t.dirty_end) {
    t.dirty_first = first;
    t.dirty_end = end;
  } else {
    t.dirty_first = std::min(t.dirty_first, first);
    t.dirty_end = std::max(t.dirty_end, end);
  }
}

// The cache slot of record n (1-based), extending the cache when n lies
// beyond the records present (a new record, or one the file cut short).
uint8_t* record_slot(Table& t, int32_t n) {
  // The pointer returned leads into the cache vector, so it holds only until the cache is next
  // resized.
  ensure_loaded(t);
  if (n > t.present) {
    // Records between the old end and n, if there are any, come into being as zero bytes.
    t.cache.resize(size_t(n) * t.record_length, 0);
    t.present = n;
  }
  return t.cache.data() + size_t(n - 1) * t.record_length;
}

// Writes the changed records back in one write.
DosError flush_records(Table& t) {
  if (t.dirty_first >= t.dirty_end) return kDosOk;
  size_t from = size_t(t.dirty_first) * t.record_length;
  size_t n = size_t(t.dirty_end - t.dirty_first) * t.record_length;
  DosError err =
      write_all(t.handle, int64_t(t.header_length) + int64_t(from), t.cache.data() + from, n);
  // The range is cleared only after a successful write, so a failed flush leaves the records
  // marked as changed.
  if (err == kDosOk) t.dirty_first = t.dirty_end = 0;
  return err;
}

void flush_or_fail(Table& t) {
  DosError err = flush_records(t);
  if (err != kDosOk) table_fail(err, put_record_detail(t));
}

// ---- Closing ----

// Closes the table of an area (CloseDbf).  The area is free before any file
// operation, so a failure never leaves it half closed.
void close_area(int area) {
  Table& slot = g_tables[area];
  if (!slot.open) return;
  // From here the local t is the sole owner of the handle, so each way out of this function has to
  // close it.
  Table t = std::move(slot);
  slot = Table{};
  try {
    index_close_all(t);
  } catch (const RunEnd&) {
    // The index layer can end the run by throwing RunEnd; the table's handle is closed before the
    // exception goes on.
    dos_close(t.handle);
    throw;
  }
  // Records go out before the header, and the header is skipped if they fail, so the file never
  // gets a new count for records that were not written.
  DosError err = flush_records(t);
  std::string detail = put_record_detail(t);
  if (err == kDosOk && t.change != TableChange::kUnchanged) {
    err = write_header_prefix(t);
    detail = close_detail(t.file_name);
    // A rewritten record leaves the end of the file where it was, so a new marker is needed only
    // after records were added.
    if (err == kDosOk && t.change == TableChange::kGrown) err = write_end_marker(t, t.record_count);
  }
  // The handle is closed even when a write has failed. The first error is the one reported; a
  // close error counts only if nothing failed before it.
  DosError close_err = dos_close(t.handle);
  if (err == kDosOk && close_err != kDosOk) {
    err = close_err;
    detail = close_detail(t.file_name);
  }
  if (err != kDosOk) table_fail(err, detail);
}

// ---- Opening ----

int buffer_size_of(const std::vector<TableField>& fields) {
  // Starts at 1 for the deletion flag in front of the first field.
  int size = 1;
  for (const TableField& f : fields) size += f.buffer_size;
  return size;
}

// These sizes are a contract with the two conversion routines and with callers who pass their own
// buffer. Fields C 10, D and N with 2 decimals take 11 + 11 + 6 bytes, 29 with the deletion flag.
uint16_t slot_size(char type, uint8_t width, uint8_t decimals) {
  switch (type) {
    case 'C':
      return static_cast<uint16_t>(width + 1);
    case 'D':
      return kBufferDateLength + 1;
    case 'L':
      return 1;
    case 'M':
      return 4;
    default:  // N, F
      return decimals > 0 ? 6 : 4;
  }
}

// Opens the file and reads its header into t (OpenDbf).
void open_dbf(Table& t) {
  DosError err = dos_open(t.file_name, OpenMode::kReadWrite, &t.handle);
  if (err != kDosOk) {
    t.handle = kNoHandle;
    table_fail(err, "Failure to open " + t.file_name + " [OpenDbf]");
  }
  // t is not yet in a work area, so nothing else would close the handle when table_fail ends the
  // run.
  auto fail = [&](int number, const std::string& detail) {
    dos_close(t.handle);
    t.handle = kNoHandle;
    table_fail(number, detail);
  };
  // At most kMaxHeaderRead bytes are read, and a header that claims to be longer than what arrived
  // is refused below.
  std::vector<uint8_t> head(kMaxHeaderRead);
  size_t got = 0;
  err = read_upto(t.handle, 0, head.data(), head.size(), &got);
  if (err != kDosOk) fail(err, "Error reading " + t.file_name);
  const std::string not_dbf = t.file_name + " is not a dBASE database.";
  uint8_t version = got > 0 ? head[0] : 0;
  if (version != kVersionPlain && version != kVersionMemo && version != kVersionMemoAlt &&
      version != kVersionOld) {
    fail(kErrNotDbf, not_dbf);
  }
  // Must come before the fixed positions up to byte 11 are read. The older version has its own
  // error number, given only when the file is long enough to have a header.
  if (got < size_t(kFileHeaderPrefix)) fail(kErrNotDbf, not_dbf);
  if (version == kVersionOld) fail(kErrFormatNotSupported, t.file_name + " [OpenDbf]");
  t.version = version;
  t.record_count = get_le32(&head[4]);
  t.header_length = get_le16(&head[8]);
  t.record_length = get_le16(&head[10]);
  if (t.header_length > got || t.record_count < 0 || t.record_length < 1) fail(kErrNotDbf, not_dbf);
  size_t pos = kFileHeaderPrefix;
  // Both offsets start at 1, behind the deletion byte.
  uint16_t file_offset = 1;
  uint16_t buffer_offset = 1;
  t.fields.clear();
  // Descriptors follow one another until the terminator byte. Both the terminator test and the
  // descriptor read are checked against got first, so a header with no terminator ends in an error
  // and not in a read past the end.
  while (true) {
    if (pos >= got) fail(kErrNotDbf, not_dbf);
    if (head[pos] == kHeaderTerminator) break;
    if (pos + kFieldDescriptorSize > got) fail(kErrNotDbf, not_dbf);
    const uint8_t* d = &head[pos];
    TableField f;
    // strnlen is needed because a name may fill its 11 bytes without a terminating zero.
    f.name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 11));
    f.type = static_cast<char>(d[11]);
    f.width = d[16];
    f.decimals = d[17];
    // strchr also finds the zero that ends the string, so a type byte of 0 has to be refused on
    // its own.
    if (std::strchr("CDFLMN", f.type) == nullptr || f.type == 0) {
      fail(kErrFieldType, "Field: " + f.name + " [" + std::string(1, f.type) + "] in " +
                              t.file_name + " is not a valid field type.");
    }
    f.file_offset = file_offset;
    f.buffer_offset = buffer_offset;
    f.buffer_size = slot_size(f.type, f.width, f.decimals);
    file_offset = static_cast<uint16_t>(file_offset + f.width);
    buffer_offset = static_cast<uint16_t>(buffer_offset + f.buffer_size);
    t.fields.push_back(f);
    pos += kFieldDescriptorSize;
  }
  // Fields that run past the record would read beyond it.
  if (file_offset > t.record_length) fail(kErrNotDbf, not_dbf);
}

// The command with blanks trimmed, upper-cased, one blank appended and every
// run of blanks reduced to one.
std::string normalise_command(const std::string& command) {
  // The command must hold at least one non-blank character; USE returns before this call when it
  // does not.
  size_t b = command.find_first_not_of(' ');
  size_t e = command.find_last_not_of(' ');
  // The blank at the end lets USE find the end of the last word, and the word ALIAS, without a
  // special case: "  cust  alias c" becomes "CUST ALIAS C ".
  std::string s = upper(command.substr(b, e - b + 1)) + " ";
  std::string out;
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// Cuts at the first dot of the last path part: "C:\DATA\CUST.DBF" gives "CUST".
std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of("\\:/");
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last.substr(0, last.find('.'));
}

bool has_extension(const std::string& path) {
  size_t slash = path.find_last_of("\\:/");
  size_t dot = path.find_last_of('.');
  // The dot must come after the last separator, so "..\CUST" has no extension.
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

void step_failure(Table& t, const char* what, const char* routine) {
  table_fail(kErrRange, "Database " + quoted(t.file_name) + " " + what + " [" + routine + "]");
}

void go_top(Table& t) {
  // An empty table is left as it is; callers that need its flags set do that themselves.
  if (t.record_count <= 0) return;
  // With a controlling index, the first record is the one its first entry names; with none, or one
  // without entries, it is record 1.
  IndexSlot* ix = index_controlling(t);
  if (ix != nullptr && !ix->records.empty()) {
    ix->position = 0;
    table_make_current(t, ix->records[0]);
  } else {
    table_make_current(t, 1);
  }
}

void go_past_end(Table& t) {
  // One past the last record, so that a step back from here reaches the last one. The open indexes
  // are put one past their last entry for the same reason.
  t.recno = t.record_count + 1;
  t.eof = true;
  table_blank_buffer(t);
  for (IndexSlot& s : t.indexes) {
    if (s.open) s.position = static_cast<int32_t>(s.records.size());
  }
}

}  // namespace

// Changes ASCII letters only, independent of the locale; other bytes pass through.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A value longer than the width is returned whole, never cut.
std::string right_aligned(long long value, size_t width) {
  std::string s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// Writes all n bytes at offset; a short write is a disk write error.
DosError write_all(FileHandle h, int64_t offset, const void* data, size_t n) {
  size_t put = 0;
  DosError err = dos_write_at(h, offset, data, n, &put);
  if (err != kDosOk) return err;
  return put == n ? kDosOk : kDiskWriteError;
}

// Reads up to n bytes at offset, stopping only at the end of the file.
DosError read_upto(FileHandle h, int64_t offset, void* data, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    size_t part = 0;
    // One read may bring fewer bytes than asked, so the loop continues from where it stopped. A
    // read of zero bytes is the end of the file and no error; the caller learns of it from *got.
    DosError err =
        dos_read_at(h, offset + int64_t(*got), static_cast<uint8_t*>(data) + *got, n - *got, &part);
    if (err != kDosOk) return err;
    if (part == 0) break;
    *got += part;
  }
  return kDosOk;
}

// ---- Hooks shared with the index layer ----

Table& table_at(int area) { return g_tables[area]; }

// Ends the run when the current area has no open table, so callers can use the reference without a
// check. routine appears in the report.
Table& table_in_use(const char* routine) {
  Table& t = g_tables[g_current];
  if (!t.open) {
    table_fail(kErrNoTable, std::string("No database in use [") + routine +
                                "]  WorkArea = " + std::to_string(g_current));
  }
  return t;
}

void table_read_record(Table& t, int32_t n) {
  // Two limits apply: record_count is what the table claims to hold, present is what the file
  // really delivered. This changes only the buffer and not recno or the flags, which is what
  // SKIP(0) relies on.
  if (n < 1 || n > t.record_count) {
    table_fail(kErrRange, "Invalid record number = " + std::to_string(n) + " (" + t.file_name +
                              ")  [GetDbfRecord]");
  }
  ensure_loaded(t);
  if (n > t.present) table_fail(kErrShortRecord, get_record_detail(t));
  record_to_buffer(t, t.cache.data() + size_t(n - 1) * t.record_length);
}

void table_make_current(Table& t, int32_t n) {
  // Read first, so that a failed read leaves recno and the flags unchanged. Both flags are cleared
  // afterwards, so a caller that wants bof set must do it after this call.
  table_read_record(t, n);
  t.recno = n;
  t.eof = false;
  t.bof = false;
}

void table_blank_buffer(Table& t) {
  uint8_t* buf = t.buffer;
  // Zero is already the blank value of the deletion flag, numbers and logicals; only text and
  // dates need more below.
  std::memset(buf, 0, t.buffer_size);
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

std::string table_error_text(int n) {
  struct Entry {
    int number;
    const char* text;
  };
  static const Entry kTexts[] = {
      {1, "Invalid DOS function code"},
      {2, "File not found"},
      {3, "Path not found"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {6, "Invalid file handle"},
      {8, "Not enough memory"},
      {9, "Memory block address invalid"},
      {10, "Environment invalid"},
      {11, "Format invalid"},
      {12, "Invalid file access code"},
      {13, "Data invalid"},
      {14, "Unknown unit"},
      {15, "Invalid drive number"},
      {16, "Cannot remove current directory"},
      {17, "Cannot rename across drives"},
      {18, "Too many open files"},
      {19, "Disk write-protected"},
      {20, "Unknown unit"},
      {21, "Drive not ready"},
      {22, "Unknown command"},
      {23, "CRC error in data"},
      {24, "Bad drive request structure length"},
      {25, "Disk seek error"},
      {26, "Unknown media type"},
      {27, "Disk sector not found"},
      {28, "Printer out of paper"},
      {29, "Device write fault"},
      {30, "Device read fault"},
      {31, "General failure"},
      {32, "File sharing violation"},
      {33, "File lock violation"},
      {34, "Disk change invalid"},
      {35, "File Control Block unavailable"},
      {36, "File sharing buffer overflow"},
      {50, "Unsupported network request"},
      {51, "Remote machine not listening"},
      {52, "Duplicate name on network"},
      {53, "Network name not found"},
      {54, "Network busy"},
      {55, "Device no longer exists on network"},
      {56, "Net-Bios command limit exceeded"},
      {57, "Error in network adapter hardware"},
      {58, "Incorrect response from network"},
      {59, "Unexpected network error"},
      {60, "Remote adapter incompatible"},
      {100, "Disk read error"},
      {101, "Disk write error (probable cause: not enough space on disk)."},
      {102, "File not assigned"},
      {103, "File not open"},
      {104, "File not open for input"},
      {105, "File not open for output"},
      {106, "Invalid numeric format"},
      {150, "Disk write-protected"},
      {151, "Unknown unit"},
      {152, "Drive not ready"},
      {153, "Unknown command"},
      {154, "CRC error in data"},
      {155, "Bad drive request structure length"},
      {156, "Disk seek error"},
      {157, "Unknown media type"},
      {158, "Disk sector not found"},
      {159, "Printer out of paper"},
      {160, "Device write fault"},
      {161, "Device read fault"},
      {162, "File already open or hardware failure"},
      {200, "Division by zero error"},
      {201, "Range check error"},
      {202, "Stack overflow error"},
      {203, "Heap overflow error"},
      {204, "Invalid pointer operation"},
      {205, "Floating point overflow"},
      {206, "Floating point underflow"},
      {207, "Invalid floating point operation"},
      {208, "Overlay-manager not installed"},
      {209, "Overlay file read error"},
      {210, "Not a dBASE data file"},
      {211, "Invalid database field type encountered"},
      {212, "Request beyond range"},
      {213, "End of file found unexpectedly"},
      {214, "File already in use"},
      {215, "No database in use"},
      {216, "Invalid size"},
      {217, "Insufficient memory"},
      {218, "Invalid pointer specified"},
      {219, "Cannot duplicate file handle"},
      {220, "Invalid parameter"},
      {221, "Index file not open"},
      {222, "Corrupted index file"},
      {223, "Index version mismatch"},
      {224, "Cyclical relationship detected"},
      {225, "Exclusive Use() required"},
      {226, "BROWSE not active"},
      {227, "Insufficient disk space "},
      {239, "Missing colon in time"},
      {240, "Non-numeric character in time"},
      {241, "Invalid time specified"},
      {242, "Negative time specified"},
      {243, "TimeDiff result negative"},
      {254, "Topaz internal error"},
      {1003, "Invalid memo address"},
      {1004, "Disk full"},
      {1005, "Memo file write error"},
      {1007, "Memo file is already open"},
      {1012, "Insufficient disk space to pack memo file"},
      {1017, "Cannot lock memo file"},
      {1018, "Cannot unlock memo file"},
      {1019, "Invalid memo operation: database not open or no memo field in database"},
      {1100, "Not a valid operation on Linked List"},
      {1101, "Virtual File Manager Unit not Linked in"},
      {1102, "Virtual File Memory Management Error"},
      {1103, "Invalid Operation "},
      {1200, "Record not locked"},
      {1201, "File not locked"},
      {1202, "Semaphore file error"},
      {1300, "File format not supported"},
  };
  constexpr int kNetworkFirst = 1203;
  constexpr int kNetworkLast = 1299;
  // The whole range shares one text, so its numbers have no entries in the table.
  if (n >= kNetworkFirst && n <= kNetworkLast) return "Network Error";
  for (const Entry& e : kTexts) {
    if (e.number == n) return e.text;
  }
  return "Undefined error";
}

// Prints the report at the top of the screen and ends the run. Code after a call to it relies on
// never being reached.
[[noreturn]] void table_fail(int number, const std::string& detail) {
  // A detail may span several lines, as the size mismatch in USE does, so the rows cleared and the
  // final cursor row grow with it. One line clears rows 1 to 6 and leaves the cursor on row 7.
  int lines = 1 + static_cast<int>(std::count(detail.begin(), detail.end(), '\n'));
  console_write(std::string(1, kBell));
  console_line();
  screen_clear_rows(1, lines + 5);
  screen_cursor_to(1, 1);
  console_line();
  console_line("Program halted.");
  console_line("Error # " + right_aligned(number, 3) + " (" + table_error_text(number) + ")");
  console_line(detail);
  console_write(std::string(kReportRule, '-'));
  screen_cursor_to(lines + 6, 1);
  screen_reset_attributes();
  // Only the low 8 bits become the exit code: error 1300 ends the run with 20.
  end_run(number & 0xFF);
}

// ---- Work areas, opening and closing ----

void Select(uint8_t area) {
  if (area == 0) {
    // Area 0 asks for the lowest-numbered free area.
    for (int a = 1; a <= kWorkAreas; ++a) {
      if (!g_tables[a].open) {
        g_current = a;
        return;
      }
    }
    table_fail(kErrParameter, "No free workarea available [Select(0)]");
  }
  if (area > kWorkAreas) {
    table_fail(kErrParameter, "Invalid workarea selected = [Select(" + std::to_string(area) + ")]");
  }
  g_current = area;
}

void SelectAlias(const std::string& alias) {
  // Cut to the same length as in USE, so a long alias still finds its table. Trailing blanks go,
  // but leading ones stay and prevent a match.
  std::string name = alias.substr(0, kMaxAlias);
  name.erase(name.find_last_not_of(' ') + 1);
  name = upper(name);
  for (int a = 1; a <= kWorkAreas; ++a) {
    if (g_tables[a].open && g_tables[a].alias == name) {
      g_current = a;
      return;
    }
  }
  table_fail(kErrParameter, "Alias name " + quoted(name) + " not found. [SelectAlias]");
}

void USE(const std::string& command, void* buffer, uint16_t size) {
  // The old table is closed before the command is looked at, so a USE that fails, or one with a
  // blank command, leaves the area without a table.
  close_area(g_current);
  if (command.find_first_not_of(' ') == std::string::npos) return;
  const std::string cmd = normalise_command(command);
  if (cmd.find("LINKED LIST") != std::string::npos ||
      cmd.find("VIRTUAL FILE") != std::string::npos) {
    table_fail(kErrVirtualFile, "[USE(" + cmd + ")]");
  }
  // A caller gives both a buffer and its size, or neither, in which case the table makes its own.
  if ((buffer == nullptr) != (size == 0)) {
    table_fail(kErrParameter,
               "Buffer is NIL or size is zero, attempting to open " + cmd + " [USE]");
  }
  std::string alias;
  const std::string kAliasWord = " ALIAS ";
  size_t at = cmd.find(kAliasWord);
  if (at != std::string::npos) {
    // Cut to 10 characters and then at the first blank: "CUST ALIAS CUSTOMERS_1994" gives the
    // alias "CUSTOMERS_".
    alias = cmd.substr(at + kAliasWord.size(), kMaxAlias);
    alias = alias.substr(0, alias.find(' '));
  }
  const std::string given = cmd.substr(0, cmd.find(' '));
  std::string file;
  DosError expand_err = dos_expand_path(given, &file);
  // A failed expansion is kept until the final file name is known, so that the report can name it.
  if (expand_err != kDosOk) file = given;
  file = upper(file).substr(0, kMaxTableName);
  if (at == std::string::npos) alias = base_name(file).substr(0, kMaxAlias);
  if (!has_extension(file)) file = (file + ".DBF").substr(0, kMaxTableName);
  // Names are compared after expansion and upper-casing, so different spellings that expand to one
  // path count as the same file. The test comes before the file is opened.
  for (int a = 1; a <= kWorkAreas; ++a) {
    if (a != g_current && g_tables[a].open && g_tables[a].file_name == file) {
      table_fail(kErrInUse, "File: " + file + " is already in use. [USE]");
    }
  }
  // The table is built in a local and moved into its area only when every check has passed, so a
  // failure leaves no half-open slot.
  Table t;
  t.file_name = file;
  t.alias = alias;
  if (expand_err != kDosOk) table_fail(expand_err, "Failure to open " + file + " [OpenDbf]");
  open_dbf(t);
  // Past open_dbf the handle belongs to this function, which must close it before it reports an
  // error.
  auto fail = [&](int number, const std::string& detail) {
    dos_close(t.handle);
    table_fail(number, detail);
  };
  const int computed = buffer_size_of(t.fields);
  if (buffer == nullptr) {
    t.own_buffer.assign(size_t(computed), 0);
    t.buffer = t.own_buffer.data();
    t.buffer_size = static_cast<uint16_t>(computed);
  } else {
    // The size is the one check on the caller's record; its fields must also lie in the order and
    // with the slot sizes of the header, since the conversions write by offset.
    if (computed != size) {
      fail(kErrSize, "Database record/buffer size mismatch: " + file + " [USE]\n\rRecord Size=" +
                         std::to_string(computed) + ", Buffer Size=" + std::to_string(size));
    }
    t.buffer = static_cast<uint8_t*>(buffer);
    t.buffer_size = size;
  }
  for (int a = 1; a <= kWorkAreas; ++a) {
    if (g_tables[a].open && g_tables[a].alias == alias) {
      fail(kErrParameter, "Alias name " + quoted(alias) + " already in use. [USE]");
    }
  }
  t.open = true;
  Table& slot = g_tables[g_current];
  slot = std::move(t);
  // The buffer pointer is taken again from the vector that now lives in the slot, so that it does
  // not depend on how the move treated it.
  if (slot.own_buffer.size() > 0) slot.buffer = slot.own_buffer.data();
  if (slot.record_count > 0) {
    go_top(slot);
  } else {
    std::memset(slot.buffer, 0, slot.buffer_size);
    table_blank_buffer(slot);
    // An empty table is at both ends at once and has record number 0, which Replace and DeleteRec
    // take as no record.
    slot.eof = slot.bof = true;
    slot.recno = 0;
  }
}

void CloseDatabases() {
  for (int a = 1; a <= kWorkAreas; ++a) close_area(a);
  g_current = 1;
}

void CreateDbf(TableRecord& record, const std::string& name, uint8_t count, FieldSpec* fields) {
  (void)record;  // the record image is made when the table is opened
  const std::string kept = name.substr(0, kMaxTableName);
  // One block for the prefix, one per field and a terminator byte. The descriptors are placed by
  // kFieldDescriptorSize, so this relies on both blocks having the same size. The vector has one
  // byte more for the end-of-file marker.
  const int header_length = kFileHeaderPrefix * (count + 1) + 1;
  std::vector<uint8_t> header(size_t(header_length) + 1, 0);
  int record_length = 1;
  bool memo = false;
  for (int i = 0; i < count; ++i) {
    // The caller's specifications are changed in place: names and types are upper-cased, fixed
    // widths filled in, decimals cleared where they mean nothing, and the offset in the record
    // set.
    FieldSpec& f = fields[i];
    for (char& c : f.name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (f.type >= 'a' && f.type <= 'z') f.type = static_cast<char>(f.type - 'a' + 'A');
    if (f.type == 'L') f.width = 1;
    if (f.type == 'D') f.width = 8;
    if (f.type == 'M') f.width = 10;
    if (f.type != 'N' && f.type != 'F') f.decimals = 0;
    if (f.type == 'M') memo = true;
    uint8_t* d = &header[size_t(kFieldDescriptorSize) * (i + 1)];
    // At most 10 characters are copied, so the eleventh byte of the name stays zero and ends it.
    std::memcpy(d, f.name, strnlen(f.name, 10));
    d[11] = static_cast<uint8_t>(f.type);
    d[16] = f.width;
    d[17] = f.decimals;
    // Offsets count from 1, behind the deletion byte, just as open_dbf works them out when it
    // reads the header.
    f.offset = static_cast<uint16_t>(record_length);
    record_length += f.width;
  }
  header[size_t(kFieldDescriptorSize) * (count + 1)] = kHeaderTerminator;
  header_prefix(header.data(), memo ? kVersionMemo : kVersionPlain, 0);
  put_le16(&header[8], static_cast<uint16_t>(header_length));
  put_le16(&header[10], static_cast<uint16_t>(record_length));
  // A new table closes at once: its header holds today's date and 0
  // records, and the end-of-file marker follows the header.
  header[size_t(header_length)] = kEndOfFileMarker;
  std::string file = has_extension(kept) ? kept : kept + ".DBF";
  FileHandle h = kNoHandle;
  DosError err = dos_create(file, &h);
  if (err == kDosOk) {
    err = write_all(h, 0, header.data(), header.size());
    // Closed even when the write failed, and the first error is kept for the report.
    DosError close_err = dos_close(h);
    if (err == kDosOk) err = close_err;
  }
  if (err != kDosOk) table_fail(err, "Error writing " + kept + ". [CreateDbf]");
}

// ---- Reading the current table ----

int32_t RecCount() { return table_in_use("RecCount").record_count; }
// 0 for a table found empty on opening, and one more than the record count when past the end.
int32_t RecNo() { return table_in_use("RecNo").recno; }
bool dEOF() { return table_in_use("dEOF").eof; }

// ---- Moving ----

void GoTop() { go_top(table_in_use("GoTop")); }

void SKIP(int32_t count) {
  Table& t = table_in_use("SKIP()");
  if (count == 0) {
    if (t.record_count > 0 && !t.eof && t.recno >= 1 && t.recno <= t.record_count) {
      // SKIP(0) reads the current record into the buffer again, which discards changes not yet
      // stored by Replace. Past the end or in an empty table it does nothing.
      table_read_record(t, t.recno);
    }
    return;
  }
  // Reaching the end just sets eof, but stepping forward again from there ends the run. At the
  // beginning a further step back is simply ignored.
  if (t.eof && count > 0) step_failure(t, "is past EOF.", "SKIP");
  if (t.record_count <= 0) {
    t.eof = t.bof = true;
    step_failure(t, "is empty.", "SKIP");
  }
  if (t.bof && count < 0) return;
  t.eof = t.bof = false;
  IndexSlot* ix = index_controlling(t);
  const int32_t step = count > 0 ? 1 : -1;
  // Counted in 64 bits because the negative of the smallest 32-bit count does not fit in 32. Each
  // step loads its record. From record 9 of 10, SKIP(5) loads 10, then goes past the end with
  // recno 11 and drops the remaining steps.
  for (int64_t left = count > 0 ? int64_t(count) : -int64_t(count); left > 0; --left) {
    if (ix != nullptr) {
      const int32_t size = static_cast<int32_t>(ix->records.size());
      // Steps follow the index entries and not the record numbers. Past the end the position is
      // size, so one step back gives the last entry.
      const int32_t next = ix->position + step;
      if (next >= size) {
        go_past_end(t);
        return;
      }
      if (next < 0) {
        go_top(t);
        // Set after go_top, because making a record current clears bof.
        t.bof = true;
        return;
      }
      ix->position = next;
      table_make_current(t, ix->records[size_t(next)]);
    } else {
      const int64_t next = int64_t(t.recno) + step;
      if (next > t.record_count) {
        go_past_end(t);
        return;
      }
      if (next < 1) {
        go_top(t);
        t.bof = true;
        return;
      }
      table_make_current(t, static_cast<int32_t>(next));
    }
  }
}

void GO(int32_t record) {
  Table& t = table_in_use("GO()");
  auto fail = [&] {
    table_fail(kErrRange, "Invalid record number = " + std::to_string(record) + " Database " +
                              quoted(t.file_name) + " [GO]");
  };
  if (t.record_count <= 0) {
    t.eof = t.bof = true;
    table_blank_buffer(t);
    fail();
  }
  if (record < 1 || record > t.record_count) {
    // The table is put past its end before the run is ended, so its state does not claim a current
    // record.
    t.recno = t.record_count + 1;
    t.eof = true;
    fail();
  }
  table_make_current(t, record);
  // Brings each open index to the entry of this record, so that a later SKIP goes on from here in
  // index order. Record numbers beyond the end of entry_of leave the position as it was.
  for (IndexSlot& s : t.indexes) {
    if (s.open && size_t(record) < s.entry_of.size()) s.position = s.entry_of[size_t(record)];
  }
}

// ---- Writing ----

void ClearRecord() { table_blank_buffer(table_in_use("ClearRecord")); }

void Append() {
  Table& t = table_in_use("Append");
  const int32_t n = t.record_count + 1;
  // Must come before record_count is raised: the first load, made inside this call, measures the
  // file against that count and would otherwise look for one record too many.
  uint8_t* rec = record_slot(t, n);
  buffer_to_record(t, rec);
  mark_dirty(t, n - 1, n);
  t.record_count = n;
  t.recno = n;
  t.eof = t.bof = false;
  // Makes close_area write the header and a new end-of-file marker.
  t.change = TableChange::kGrown;
  // The stored record is read back, so the buffer shows what the file will hold: text filled with
  // blanks, numbers rounded to their decimals, and 0 for a number that didn't fit.
  record_to_buffer(t, t.cache.data() + size_t(n - 1) * t.record_length);
  // Comes last, when the cache, recno and the count already include the new record.
  index_after_append(t);
}

void Replace() {
  Table& t = table_in_use("Replace");
  // recno is 0 in an empty table and record_count + 1 past the end; neither has a record to
  // replace.
  if (t.recno <= 0) step_failure(t, "is empty.", "REPLACE");
  if (t.recno > t.record_count) step_failure(t, "is at EOF.", "REPLACE");
  uint8_t* rec = record_slot(t, t.recno);
  buffer_to_record(t, rec);
  mark_dirty(t, t.recno - 1, t.recno);
  // A table that has grown keeps that state, or the close would leave out the end-of-file marker.
  if (t.change == TableChange::kUnchanged) t.change = TableChange::kRewritten;
  record_to_buffer(t, rec);
  index_after_replace(t);
}

void DeleteRec() {
  Table& t = table_in_use("DeleteRec");
  // Without a current record this returns silently, where Replace would end the run.
  if (t.recno < 1 || t.recno > t.record_count) return;
  // Only the deletion mark changes, in the buffer and in the cache; other edits in the buffer are
  // not stored. The record keeps its number until Pack removes it.
  t.buffer[0] = 1;
  *record_slot(t, t.recno) = kDeletedMark;
  mark_dirty(t, t.recno - 1, t.recno);
  if (t.change == TableChange::kUnchanged) t.change = TableChange::kRewritten;
}

void Pack() {
  Table& t = table_in_use("Pack");
  if (t.record_count <= 0) return;
  ensure_loaded(t);
  const bool on_screen = console_is_terminal();
  if (g_talk) console_write("% complete.");
  const int32_t total = t.record_count;
  const size_t len = t.record_length;
  int32_t kept = 0;
  int32_t free_at = 0;  // first free position (1-based); 0 while none
  for (int32_t i = 1; i <= total; ++i) {
    if (g_talk) {
      // Rounded to the nearest whole percent: for 3 records the steps show 33, 67 and 100.
      const int64_t percent = (int64_t(i) * 200 + total) / (2 * int64_t(total));
      if (on_screen) console_write("\r");
      console_write(right_aligned(percent, 3) + "% complete.");
    }
    if (i > t.present) table_fail(kErrShortRecord, get_record_detail(t));
    uint8_t* rec = t.cache.data() + size_t(i - 1) * len;
    if (*rec != kDeletedMark) {
      ++kept;
      // Records kept after a gap move down into the first free position, in their old order. With
      // record 2 of 4 deleted, 3 moves to 2 and 4 to 3, kept ends at 3 and free_at at 4.
      if (free_at > 0) {
        std::memmove(t.cache.data() + size_t(free_at - 1) * len, rec, len);
        mark_dirty(t, free_at - 1, free_at);
        ++free_at;
      }
    } else if (free_at == 0) {
      free_at = i;
    }
  }
  if (g_talk) console_line();
  t.cache.resize(size_t(kept) * len);
  t.present = kept;
  // The dirty range may reach past the records kept, and flushing those would read beyond the
  // shortened cache.
  t.dirty_end = std::min(t.dirty_end, kept);
  if (t.dirty_first >= t.dirty_end) t.dirty_first = t.dirty_end = 0;
  // The moved records are written before the file is cut, so if this write fails the tail of the
  // file is still there. The marker and the header follow once the file has its new length.
  flush_or_fail(t);
  t.record_count = kept;
  DosError err = dos_truncate(t.handle, int64_t(t.header_length) + int64_t(kept) * t.record_length);
  if (err == kDosOk) err = write_end_marker(t, kept);
  if (err == kDosOk) err = write_header_prefix(t);
  if (err != kDosOk) table_fail(err, "Error packing " + t.file_name);
  // The file is complete at this point, so a later close has nothing more to write for these
  // changes.
  t.change = TableChange::kUnchanged;
  if (kept > 0) {
    table_make_current(t, 1);
  } else {
    table_blank_buffer(t);
    t.eof = t.bof = true;
    t.recno = 0;
  }
  // Packing changes record numbers, so the indexes are built again from the shortened table.
  index_rebuild_all(t);
}

void ZAP() {
  Table& t = table_in_use("Zap");
  t.cache.clear();
  t.present = 0;
  // Marked as loaded so that nothing is read from the file again, and the dirty range is dropped
  // because its records are gone.
  t.loaded = true;
  t.dirty_first = t.dirty_end = 0;
  t.record_count = 0;
  DosError err = dos_truncate(t.handle, t.header_length);
  if (err == kDosOk) err = write_end_marker(t, 0);
  if (err == kDosOk) err = write_header_prefix(t);
  if (err != kDosOk) table_fail(err, "Error zapping " + t.file_name);
  t.change = TableChange::kUnchanged;
  table_blank_buffer(t);
  t.eof = t.bof = true;
  index_rebuild_all(t);
}

void TalkOn() { g_talk = true; }
void TalkOff() { g_talk = false; }

int current_work_area() { return g_current; }

void tables_exit_step() {
  bool failed = false;
  int code = 0;
  for (int a = 1; a <= kWorkAreas; ++a) {
    try {
      // A failure in one area must not keep the others from being closed, so it is caught here.
      // The code of the first failure is kept, and the run ends with it after the last area.
      close_area(a);
    } catch (const RunEnd& e) {
      if (!failed) code = e.code;
      failed = true;
    }
  }
  if (failed) end_run(code);
}

void tables_init() {
  for (int a = 1; a <= kWorkAreas; ++a) {
    Table& t = g_tables[a];
    if (t.open) {
      // Open tables are dropped here, not closed as close_area does: the handles are released, but
      // changed records and headers are not written.
      index_reset(t);
      dos_close(t.handle);
    }
    t = Table{};
  }
  g_current = 1;
  g_talk = false;
  index_layer_reset();
  // Registers the step that closes tables still open at the end of a run, which is what writes
  // their waiting changes.
  at_run_end(tables_exit_step);
}

}  // namespace weft
