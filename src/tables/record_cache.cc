// The table layer's compact record cache: every record of a table held in
// memory in a slot of its own, and the moves between slots, file records and
// the record buffer.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/large_memory.h"
#include "platform/writable_file.h"
#include "tables/field_codec.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"
#include "tables/table_layer.h"

namespace weft {

namespace {

// Whether the w bytes at s are exactly what render_int writes for the
// integer they read as: blanks, an optional minus, digits without a leading
// zero, within 32 bits.
bool canonical_int(const char* s, int w, int32_t* value) {
  int i = 0;
  while (i < w && s[i] == ' ') ++i;
  const bool negative = i < w && s[i] == '-';
  if (negative) ++i;
  const int digits = w - i;
  if (digits < 1 || digits > 10 || (digits > 1 && s[i] == '0')) return false;
  int64_t v = 0;
  for (; i < w; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX || (negative && v == 0)) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// The number of characters of a text field that are not trailing blanks.
int text_length(const uint8_t* src, int width) {
  int n = width;
  while (n > 0 && src[n - 1] == ' ') --n;
  return n;
}

// Widens `layout` so that file record `rec` fits; true when it changed.
bool widen(std::vector<CacheField>& layout, const uint8_t* rec) {
  bool changed = false;
  for (CacheField& f : layout) {
    const uint8_t* src = rec;
    rec += f.width;
    if (f.code == CacheCode::kText) {
      const int n = text_length(src, f.width);
      if (n > f.kept) {
        f.kept = static_cast<uint8_t>(n);
        changed = true;
      }
    } else if (f.code == CacheCode::kInteger) {
      int32_t value = 0;
      if (!canonical_int(reinterpret_cast<const char*>(src), f.width, &value)) {
        f.code = CacheCode::kRaw;
        f.kept = f.width;
        changed = true;
      }
    }
  }
  return changed;
}

// Places the stretches in the slot and sizes the slot and the blocks.
void lay_out(RecordCache& c) {
  size_t at = 0;
  for (CacheField& f : c.layout) {
    f.slot_offset = static_cast<uint16_t>(at);
    at += f.code == CacheCode::kInteger ? 4 : f.kept;
  }
  c.slot_size = std::max<size_t>(1, at);
  c.per_block = kLargeBlockBytes / c.slot_size;
  c.per_block_inverse = UINT64_MAX / c.per_block + 1;
  c.slot.assign(c.slot_size, 0);
  c.copies.clear();
  bool open_run = false;  // whether the last copy may be extended
  size_t file_at = 0;
  for (const CacheField& f : c.layout) {
    if (f.code != CacheCode::kInteger && f.kept > 0) {
      if (!open_run) c.copies.push_back({f.slot_offset, static_cast<uint16_t>(file_at), 0});
      c.copies.back().length = static_cast<uint16_t>(c.copies.back().length + f.kept);
      open_run = f.kept == f.width;
    } else {
      open_run = false;  // the slot and the file record part here
    }
    file_at += f.width;
  }
  c.integers.clear();
  c.buffer_copies.clear();
  c.decoded.clear();
  c.dates.clear();
  c.logical_known = false;
  c.flags.clear();
  c.other_decoded.clear();
  c.texts.clear();
  c.numbers.clear();
  c.buffer_encodes = true;
  file_at = 0;
  for (size_t i = 0; i < c.layout.size(); ++i) {
    const CacheField& f = c.layout[i];
    const size_t field_at = file_at;
    file_at += f.width;
    if (f.code == CacheCode::kInteger) {
      c.integers.push_back({static_cast<uint16_t>(field_at), f.slot_offset, f.width});
    }
    if (f.field < 0) {  // the deletion mark and the tail
      if (i != 0) c.buffer_encodes = false;
      continue;
    }
    if (f.code == CacheCode::kText) c.texts.push_back(static_cast<uint16_t>(i));
    if (f.code == CacheCode::kInteger) c.numbers.push_back(static_cast<uint16_t>(i));
    if (f.code == CacheCode::kRaw && !(f.type == 'L' && f.kept == 1) &&
        !(f.type == 'D' && f.kept == kStoredDateWidth)) {
      c.buffer_encodes = false;
    }
    uint16_t to = f.buffer_offset;
    uint16_t length = 4;
    if (f.code == CacheCode::kText) {
      ++to;  // past the length byte
      length = f.kept;
      if (length == 0) continue;
    } else if (f.code != CacheCode::kInteger) {
      c.decoded.push_back(static_cast<uint16_t>(i));
      const FieldPlace place{f.slot_offset, f.buffer_offset};
      if (f.type == 'D' && f.kept == kStoredDateWidth) {
        c.dates.push_back(place);
      } else if (f.type == 'L' && f.kept == 1) {
        c.flags.push_back(place);
      } else {
        c.other_decoded.push_back(static_cast<uint16_t>(i));
      }
      continue;
    }
    BufferCopy* last = c.buffer_copies.empty() ? nullptr : &c.buffer_copies.back();
    if (last != nullptr && last->slot_offset + last->length == f.slot_offset &&
        last->buffer_offset + last->length == to) {
      last->length = static_cast<uint16_t>(last->length + length);
    } else {
      c.buffer_copies.push_back({f.slot_offset, to, length});
    }
  }
  for (std::vector<BufferCopy>& group : c.copies_by_size) group.clear();
  for (const BufferCopy& copy : c.buffer_copies) {
    c.copies_by_size[copy_size_group(copy.length)].push_back(copy);
  }
}

// Writes file record `rec` into `slot`; false, with the slot partly
// written, when it does not fit the layout.
bool encode_record(const RecordCache& c, const uint8_t* rec, uint8_t* slot) {
  for (const CacheField& f : c.layout) {
    const uint8_t* src = rec;
    rec += f.width;
    uint8_t* dst = slot + f.slot_offset;
    if (f.code == CacheCode::kInteger) {
      int32_t value = 0;
      if (!canonical_int(reinterpret_cast<const char*>(src), f.width, &value)) return false;
      put_le32(dst, value);
    } else {
      if (f.code == CacheCode::kText && f.kept < f.width &&
          text_length(src + f.kept, f.width - f.kept) > 0) {
        return false;
      }
      copy_field(dst, src, f.kept);
    }
  }
  return true;
}

void decode_record(const RecordCache& c, const uint8_t* slot, uint8_t* rec) {
  for (const CacheField& f : c.layout) {
    const uint8_t* src = slot + f.slot_offset;
    if (f.code == CacheCode::kInteger) {
      render_int(get_le32(src), f.width, reinterpret_cast<char*>(rec));
    } else {
      copy_field(rec, src, f.kept);
      if (f.kept < f.width) fill_field(rec + f.kept, ' ', size_t(f.width - f.kept));
    }
    rec += f.width;
  }
}

// The same onto a record already filled with blanks, which only the kept
// characters and the digits of integers need to overwrite.
void decode_onto_blanks(const RecordCache& c, const uint8_t* slot, uint8_t* rec) {
  for (const CacheCopy& copy : c.copies) {
    copy_text(rec + copy.file_offset, slot + copy.slot_offset, copy.length);
  }
  for (const CacheInteger& f : c.integers) {
    // Right-aligned; an integer slot holds only values that fit.
    char text[11];
    const char* start = put_int_text(get_le32(slot + f.slot_offset), text + sizeof text);
    const size_t n = std::min<size_t>(size_t(text + sizeof text - start), f.width);
    // At most 11 characters: two overlapping moves of 8 or of 4 bytes, or
    // single bytes, instead of a copy of a size not known here.
    uint8_t* dst = rec + f.file_offset + f.width - n;
    const char* src = text + sizeof text - n;
    const uint8_t* from = reinterpret_cast<const uint8_t*>(src);
    if (n >= 8) {
      copy_by_two<8>(dst, from, n);
    } else if (n >= 4) {
      copy_by_two<4>(dst, from, n);
    } else {
      copy_up_to_three(dst, from, n);
    }
  }
}

// A slot for record n, which is at most one past the records present;
// nullptr when no block for it can be had.
uint8_t* claim_slot(RecordCache& c, std::vector<CacheBlock>& blocks, int32_t n) {
  const CacheSlotPlace p = cache_place_of(c, size_t(n - 1));
  if (p.block >= blocks.size()) {
    CacheBlock block(static_cast<uint8_t*>(large_block_alloc()));
    if (!block) return nullptr;
    try {
      blocks.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return blocks[p.block].get() + p.within * c.slot_size;
}

[[noreturn]] void fail_for_memory(const Table& t) {
  table_fail(kErrMemory, "Not enough memory to open " + t.file_name);
}

// claim_slot, failing the run when memory is exhausted.
uint8_t* claim_or_fail(Table& t, int32_t n) {
  uint8_t* slot = claim_slot(t.cache, t.cache.blocks, n);
  if (slot == nullptr) fail_for_memory(t);
  return slot;
}

// After a relayout found no block for record n: the cache keeps the records
// before it, and the changed ones from n on, which `old` still holds, are
// written to the file now, so that the file holds every record as it
// stands whatever the close writes.
void keep_records_before(Table& t, const RecordCache& old, int32_t n) {
  const int32_t from = std::max(t.dirty_first, n - 1);
  if (from < t.dirty_end) {
    WritableFile out;
    writer_open(out, t.handle, int64_t(t.header_length) + int64_t(from) * t.record_length, 0);
    for (int32_t i = from; i < t.dirty_end && !out.failure.failed(); ++i) {
      decode_record(old, cache_slot_at(old, i + 1), t.cache.scratch.data());
      writer_append(out, t.cache.scratch.data(), t.record_length);
    }
    (void)writer_finish(out);  // the run ends for the want of memory all the same
  }
  t.present = n - 1;
  t.dirty_end = std::min(t.dirty_end, t.present);
  if (t.dirty_first >= t.dirty_end) t.dirty_first = t.dirty_end = 0;
}

// Moves every record present into slots of the widened layout `wider`,
// giving back each old block once its records have moved.
void relayout(Table& t, const std::vector<CacheField>& wider) {
  RecordCache& c = t.cache;
  RecordCache old;
  old.layout = c.layout;
  old.slot_size = c.slot_size;
  old.per_block = c.per_block;
  old.per_block_inverse = c.per_block_inverse;
  old.blocks.swap(c.blocks);
  c.layout = wider;
  lay_out(c);
  std::vector<uint8_t> rec(t.record_length);
  for (int32_t n = 1; n <= t.present; ++n) {
    uint8_t* to = claim_slot(c, c.blocks, n);
    if (to == nullptr) {
      keep_records_before(t, old, n);
      fail_for_memory(t);
    }
    decode_record(old, cache_slot_at(old, n), rec.data());
    encode_record(c, rec.data(), to);
    if (size_t(n) % old.per_block == 0) old.blocks[size_t(n) / old.per_block - 1].reset();
  }
}

// Whether render_int writes `value` in `width` characters: its digits, and
// its minus sign, fit.
bool int_fits(int32_t value, int width) {
  static constexpr int64_t kPowers[] = {
      1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000};
  if (width > 10) return true;
  if (width < 1) return false;
  const int64_t v = value;
  return v >= 0 ? v < kPowers[width] : -v < kPowers[width - 1];
}

// Writes the record buffer into `slot` as buffer_to_record and
// encode_record would together, and makes the buffer what decoding the slot
// would give; false when it does not fit the layout or the table has bytes
// beyond its fields, which take the long way.  A failure may have filled
// the texts out to their width, which changes none of their file bytes.
bool buffer_to_slot(Table& t, uint8_t* slot) {
  RecordCache& c = t.cache;
  if (!c.buffer_encodes) return false;
  uint8_t* buf = t.buffer;
  for (const uint16_t i : c.numbers) {
    const CacheField& f = c.layout[i];
    const int32_t value = get_le32(buf + f.buffer_offset);
    if (!int_fits(value, f.width)) return false;
    put_le32(slot + f.slot_offset, value);
  }
  for (const uint16_t i : c.texts) {
    const CacheField& f = c.layout[i];
    uint8_t* dst = slot + f.slot_offset;
    uint8_t* src = buf + f.buffer_offset;
    // The characters past the kept ones must be blanks, and only those past
    // the longest text so far can make it longer.
    uint8_t* chars = src + 1;
    const size_t length = std::min<size_t>(src[0], f.width);
    const size_t kept = f.kept;
    if (length > kept && !all_blank(chars + kept, length - kept)) return false;
    // The characters past the value become blanks first, so that the kept
    // ones move in one copy of the layout's size.
    if (length < f.width) copy_text(chars + length, kBlanks.data(), f.width - length);
    src[0] = f.width;
    const size_t copied = std::min(length, kept);
    if (copied > c.longest[i] && !all_blank(chars + c.longest[i], copied - c.longest[i])) {
      c.longest[i] = static_cast<uint8_t>(text_length(chars, int(copied)));
    }
    copy_text(dst, chars, kept);
  }
  // Nothing fails from here on; the flags and dates are read back from
  // their file bytes as they are written.
  slot[0] = buf[0] ? kDeletedMark : kLiveMark;
  buf[0] = buf[0] ? 1 : 0;
  for (const uint16_t i : c.decoded) {
    const CacheField& f = c.layout[i];
    uint8_t* dst = slot + f.slot_offset;
    uint8_t* src = buf + f.buffer_offset;
    if (f.type == 'L') {
      *dst = src[0] ? 'T' : 'F';
    } else {
      const size_t n = std::min<size_t>(src[0], kBufferDateLength);
      put_date(reinterpret_cast<char*>(dst),
               std::string_view(reinterpret_cast<const char*>(src + 1), n));
    }
    file_field_to_buffer(f.type, f.width, f.decimals, reinterpret_cast<const char*>(dst), src);
  }
  return true;
}

}  // namespace

void CacheBlockFree::operator()(uint8_t* block) const { large_block_free(block); }

void cache_reset(Table& t) {
  RecordCache& c = t.cache;
  c = RecordCache{};
  c.layout.push_back({CacheCode::kRaw, 1, 1, 0, -1, 0, 0, 0});  // the deletion mark
  int at = 1;
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const TableField& f = t.fields[i];
    CacheField cf{CacheCode::kRaw, f.width, f.width,    0,
                  int(i),          f.type,  f.decimals, f.buffer_offset};
    if (f.type == 'C') {
      cf.code = CacheCode::kText;
      cf.kept = 0;
    }
    if (f.type == 'N' && f.decimals == 0) cf.code = CacheCode::kInteger;
    c.layout.push_back(cf);
    at += f.width;
  }
  // Bytes after the last field are kept as they are, in stretches of at
  // most 255.
  for (int rest = t.record_length - at; rest > 0; rest -= 255) {
    const uint8_t w = static_cast<uint8_t>(std::min(rest, 255));
    c.layout.push_back({CacheCode::kRaw, w, w, 0, -1, 0, 0, 0});
  }
  lay_out(c);
  c.longest.assign(c.layout.size(), 0);
  c.scratch.assign(t.record_length, 0);
  t.present = 0;
}

void cache_widen_for(Table& t, const uint8_t* rec) {
  if (widen(t.cache.layout, rec)) lay_out(t.cache);
}

void cache_put(Table& t, int32_t n, const uint8_t* rec) {
  RecordCache& c = t.cache;
  uint8_t* slot = c.slot.data();
  if (!encode_record(c, rec, slot)) {
    std::vector<CacheField> wider = c.layout;
    widen(wider, rec);
    // Texts widen to at least twice their width, so that a table filled by
    // appends is laid out again only a few times.
    for (size_t i = 0; i < wider.size(); ++i) {
      if (wider[i].code == CacheCode::kText && wider[i].kept > c.layout[i].kept) {
        wider[i].kept = static_cast<uint8_t>(
            std::min<int>(wider[i].width, std::max<int>(wider[i].kept, 2 * c.layout[i].kept)));
      }
    }
    relayout(t, wider);
    slot = c.slot.data();
    encode_record(c, rec, slot);
  }
  uint8_t* to = n == t.present + 1 ? claim_or_fail(t, n) : cache_slot_at(c, n);
  copy_field(to, slot, c.slot_size);
  if (n == t.present + 1) t.present = n;
  // The characters past each text's kept ones are blanks.
  for (size_t i = 0; i < c.layout.size(); ++i) {
    const CacheField& f = c.layout[i];
    if (f.code == CacheCode::kText) {
      c.longest[i] = std::max(c.longest[i], static_cast<uint8_t>(text_length(rec, f.kept)));
    }
    rec += f.width;
  }
}

bool cache_put_buffer(Table& t, int32_t n) {
  RecordCache& c = t.cache;
  if (n < 1 || n > t.present + 1 || !buffer_to_slot(t, c.slot.data())) return false;
  uint8_t* to = n == t.present + 1 ? claim_or_fail(t, n) : cache_slot_at(c, n);
  copy_field(to, c.slot.data(), c.slot_size);
  if (n == t.present + 1) t.present = n;
  return true;
}

int cache_logical_place(Table& t, size_t buffer_offset) {
  RecordCache& c = t.cache;
  if (c.logical_known && c.logical_asked == buffer_offset) return c.logical_place;
  int place = -1;
  for (const CacheField& f : c.layout) {
    if (f.field < 0 || f.buffer_offset != buffer_offset) continue;
    if (f.type == 'L' && f.code == CacheCode::kRaw && f.kept == 1) place = int(f.slot_offset);
    break;
  }
  c.logical_known = true;
  c.logical_asked = static_cast<uint16_t>(buffer_offset);
  c.logical_place = place;
  return place;
}

void cache_get(const Table& t, int32_t n, uint8_t* rec) {
  decode_record(t.cache, cache_slot_at(t.cache, n), rec);
}

void cache_get_run(const Table& t, int32_t first, int32_t count, uint8_t* out) {
  std::memset(out, ' ', size_t(count) * t.record_length);
  for (int32_t i = 0; i < count; ++i) {
    decode_onto_blanks(t.cache, cache_slot_at(t.cache, first + i),
                       out + size_t(i) * t.record_length);
  }
}

void cache_get_texts(const Table& t, const std::vector<int>& fields, int32_t count, char* out) {
  const RecordCache& c = t.cache;
  // Per field, where its kept characters lie in the slot and in the output;
  // the characters past them are blanks.
  struct Part {
    uint16_t slot_offset, out_offset;
    uint8_t kept;
  };
  std::vector<Part> parts;
  size_t length = 0;
  for (const int field : fields) {
    for (const CacheField& f : c.layout) {
      if (f.field != field) continue;
      parts.push_back({f.slot_offset, static_cast<uint16_t>(length), f.kept});
      length += f.width;
    }
  }
  std::memset(out, ' ', size_t(count) * length);
  for (int32_t n = 1; n <= count; ++n, out += length) {
    const uint8_t* slot = cache_slot_at(c, n);
    for (const Part& part : parts) {
      copy_text(reinterpret_cast<uint8_t*>(out) + part.out_offset, slot + part.slot_offset,
                part.kept);
    }
  }
}

void cache_to_given_buffer(Table& t, int32_t n, uint8_t* buf) {
  const RecordCache& c = t.cache;
  const uint8_t* slot = cache_slot_at(c, n);
  // Starting from the blank record, which every field's bytes cover, a text
  // needs only its kept characters copied.
  table_make_blank(t);
  copy_field(buf, t.blank_buffer.data(), t.buffer_size);
  buf[0] = slot[0] == kDeletedMark ? 1 : 0;
  copy_in_size_groups(buf, slot, c.copies_by_size);
  // A date's length byte and the bytes past its characters are the blank
  // record's; its CCYYMMDD file bytes become MM/DD/YY, moved as one word.
  for (const FieldPlace& d : c.dates) {
    uint64_t stored;
    std::memcpy(&stored, slot + d.slot_offset, sizeof stored);
    static_assert(std::endian::native == std::endian::little);
    const uint64_t shown = ((stored >> 32) & 0xFFFF) | (uint64_t('/') << 16) |
                           (((stored >> 48) & 0xFFFF) << 24) | (uint64_t('/') << 40) |
                           (((stored >> 16) & 0xFFFF) << 48);
    std::memcpy(buf + d.buffer_offset + 1, &shown, sizeof shown);
  }
  for (const FieldPlace& l : c.flags) {
    const uint8_t v = slot[l.slot_offset];
    buf[l.buffer_offset] = v == 'T' || v == 't' || v == 'Y' || v == 'y' ? 1 : 0;
  }
  // The other kinds (F, M, N with decimals or not read back as written),
  // decoded from their file bytes.
  for (const uint16_t i : c.other_decoded) {
    const CacheField& f = c.layout[i];
    file_field_to_buffer(f.type, f.width, f.decimals,
                         reinterpret_cast<const char*>(slot + f.slot_offset),
                         buf + f.buffer_offset);
  }
}

void cache_prefetch(const Table& t, int32_t n) {
  if (n < 1 || n > t.present) return;
  // Every cache line the slot touches, the last one too when the slot
  // starts part way into its first.
  constexpr uintptr_t kLine = 64;
  const uintptr_t first = reinterpret_cast<uintptr_t>(cache_slot_at(t.cache, n));
  const uintptr_t last = first + t.cache.slot_size - 1;
  for (uintptr_t at = first & ~(kLine - 1); at <= last; at += kLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  }
}

uint8_t& cache_mark(Table& t, int32_t n) { return *cache_slot_at(t.cache, n); }

void cache_tighten(Table& t) {
  RecordCache& c = t.cache;
  std::vector<CacheField> tight = c.layout;
  for (size_t i = 0; i < tight.size(); ++i) {
    if (tight[i].code == CacheCode::kText) tight[i].kept = c.longest[i];
  }
  bool narrower = false;
  for (size_t i = 0; i < tight.size(); ++i)
    narrower = narrower || tight[i].kept != c.layout[i].kept;
  if (!narrower) return;
  const std::vector<CacheField> wide = c.layout;
  const size_t wide_size = c.slot_size;
  const size_t wide_per_block = c.per_block;
  c.layout = tight;
  lay_out(c);
  // The records move within their blocks, towards the start: a narrower
  // slot never lies beyond the wider one it replaces, nor any stretch beyond
  // its old place, so moving the records in order, and each record's
  // stretches in order, overwrites only bytes already moved.  Each stretch
  // keeps its first characters; the ones dropped are blanks.  Stretches
  // that follow one another in both slots move together.
  struct Move {
    size_t from, to, length;  // within the wide slot, within the narrow one
  };
  std::vector<Move> moves;
  for (size_t k = 0; k < c.layout.size(); ++k) {
    const CacheField& f = c.layout[k];
    const size_t length = f.code == CacheCode::kInteger ? 4 : f.kept;
    if (!moves.empty() && moves.back().from + moves.back().length == wide[k].slot_offset &&
        moves.back().to + moves.back().length == f.slot_offset) {
      moves.back().length += length;
    } else if (length > 0) {
      moves.push_back({wide[k].slot_offset, f.slot_offset, length});
    }
  }
  for (int32_t n = 1; n <= t.present; ++n) {
    const size_t i = size_t(n - 1);
    const uint8_t* from = c.blocks[i / wide_per_block].get() + (i % wide_per_block) * wide_size;
    uint8_t* to = cache_slot_at(c, n);
    for (const Move& m : moves) std::memmove(to + m.to, from + m.from, m.length);
  }
  c.blocks.resize((size_t(t.present) + c.per_block - 1) / c.per_block);
}

int32_t cache_drop_deleted(Table& t, std::vector<int32_t>& renumbered) {
  RecordCache& c = t.cache;
  renumbered.assign(size_t(t.present) + 1, 0);
  int32_t kept = 0;
  for (int32_t n = 1; n <= t.present; ++n) {
    const uint8_t* from = cache_slot_at(c, n);
    if (*from == uint8_t(kDeletedMark)) continue;
    ++kept;
    renumbered[size_t(n)] = kept;
    if (kept != n) std::memcpy(cache_slot_at(c, kept), from, c.slot_size);
  }
  c.blocks.resize((size_t(kept) + c.per_block - 1) / c.per_block);
  t.present = kept;
  return kept;
}

}  // namespace weft
