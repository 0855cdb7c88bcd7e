// The table layer: opening a table file (USE) and creating one (CreateDbf).
#include "tables/table_layer.h"

#include <cstring>

#include "platform/ascii.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"

namespace weft {

namespace {

// ---- Opening ----

int buffer_size_of(const std::vector<TableField>& fields) {
  // The 1 is the deletion flag at the front. Fields C of width 10, L, and N with decimals take 11,
  // 1 and 6 bytes, so the buffer is 19.
  int size = 1;
  for (const TableField& f : fields) size += f.buffer_size;
  return size;
}

// The room a field takes in the program's buffer, not in the file. C and D carry a length byte in
// front of their text, and a number is a 4-byte integer, or a 6-byte real when it has decimals. A
// C field of width 255 needs 256, more than a byte can count.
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
  // The handle is closed before the error is raised, because table_fail does not come back and no
  // work area knows of this handle yet.
  auto fail = [&](int number, const std::string& detail) {
    dos_close(t.handle);
    t.handle = kNoHandle;
    table_fail(number, detail);
  };
  // One read has to take in the whole header. `got` is the number of bytes really read, and the
  // checks below measure against it rather than against the size of `head`.
  std::vector<uint8_t> head(kMaxHeaderRead);
  size_t got = 0;
  err = read_upto(t.handle, 0, head.data(), head.size(), &got);
  if (err != kDosOk) fail(err, "Error reading " + t.file_name);
  const std::string not_dbf = t.file_name + " is not a dBASE database.";
  uint8_t version = got > 0 ? head[kHeaderVersion] : 0;
  if (version != kVersionPlain && version != kVersionMemo && version != kVersionMemoAlt &&
      version != kVersionOld) {
    fail(kErrNotDbf, not_dbf);
  }
  if (got < size_t(kFileHeaderPrefix)) fail(kErrNotDbf, not_dbf);
  if (version == kVersionOld) fail(kErrFormatNotSupported, t.file_name + " [OpenDbf]");
  t.version = version;
  t.record_count = get_le32(&head[kHeaderRecordCount]);
  t.header_length = get_le16(&head[kHeaderLength]);
  t.record_length = get_le16(&head[kHeaderRecordLength]);
  // The count is read as a signed number, so one of 2^31 or more shows up as negative. A record
  // needs at least the byte of its deletion mark.
  if (t.header_length > got || t.record_count < 0 || t.record_length < 1) fail(kErrNotDbf, not_dbf);
  size_t pos = kFileHeaderPrefix;
  // Byte 0 is the deletion flag in the file record and in the buffer alike, so both offsets start
  // at 1. They then part: a C field of width 10 moves the first by 10 and the second by 11.
  uint16_t file_offset = 1;
  uint16_t buffer_offset = 1;
  t.fields.clear();
  while (true) {
    // Only the terminator ends the list properly; a header that runs out before it is refused.
    if (pos >= got) fail(kErrNotDbf, not_dbf);
    if (head[pos] == kHeaderTerminator) break;
    if (pos + kFieldDescriptorSize > got) fail(kErrNotDbf, not_dbf);
    const uint8_t* d = &head[pos];
    TableField f;
    const char* name = reinterpret_cast<const char*>(d + kFieldName);
    // A name that fills its whole slot has no closing zero, so its length is bounded by the slot.
    f.name.assign(name, strnlen(name, kFieldNameSize));
    f.type = static_cast<char>(d[kFieldType]);
    f.width = d[kFieldWidth];
    f.decimals = d[kFieldDecimals];
    // strchr also finds the zero that ends the string, so a type byte of 0 needs its own test.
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
  // The command must hold something other than blanks, or substr would throw; use_table has
  // returned by then if it does not. "  orders   alias o" becomes "ORDERS ALIAS O ", and the
  // closing blank means every word, the last included, ends at a blank.
  size_t b = command.find_first_not_of(' ');
  size_t e = command.find_last_not_of(' ');
  std::string s = ascii_upper(command.substr(b, e - b + 1)) + " ";
  std::string out;
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

bool has_extension(const std::string& path) { return !dos_split_name(path).ext.empty(); }

// A field spec as CreateDbf writes it: name and type in upper case, the
// fixed widths of L, D and M, decimals only for N and F.
void normalise_spec(FieldSpec& f) {
  for (char& c : f.name) c = ascii_upper(c);
  f.type = ascii_upper(f.type);
  if (f.type == 'L') f.width = 1;
  if (f.type == 'D') f.width = 8;
  if (f.type == 'M') f.width = 10;
  if (f.type != 'N' && f.type != 'F') f.decimals = 0;
}

// The name of the first field where the file's field list and the layout
// differ (name, type, width or decimals), or "" when they agree.
std::string field_mismatch(const std::vector<TableField>& fields, uint8_t count,
                           const FieldSpec* layout) {
  // Runs to the end of the longer list, so a surplus field on either side is reported by its name.
  for (size_t i = 0; i < fields.size() || i < count; ++i) {
    if (i >= count) return fields[i].name;
    // Works on a copy, so the caller's layout stays as it was given.
    FieldSpec want = layout[i];
    normalise_spec(want);
    const std::string name(want.name, strnlen(want.name, sizeof want.name));
    if (i >= fields.size()) return name;
    const TableField& f = fields[i];
    if (f.name != name || f.type != want.type || f.width != want.width ||
        f.decimals != want.decimals) {
      return name;
    }
  }
  return "";
}

// USE, and when a layout is given, the file's field list must match it.
void use_table(const std::string& command, void* buffer, uint16_t size, uint8_t layout_count,
               const FieldSpec* layout) {
  // The current area is closed before anything is checked, so a USE that fails leaves it without a
  // table, and a blank command is simply a close.
  close_area(g_current);
  if (command.find_first_not_of(' ') == std::string::npos) return;
  const std::string cmd = normalise_command(command);
  if (cmd.find("LINKED LIST") != std::string::npos ||
      cmd.find("VIRTUAL FILE") != std::string::npos) {
    table_fail(kErrVirtualFile, "[USE(" + cmd + ")]");
  }
  // Buffer and size go together: both given, or both left out for a buffer owned by the table.
  if ((buffer == nullptr) != (size == 0)) {
    table_fail(kErrParameter,
               "Buffer is NIL or size is zero, attempting to open " + cmd + " [USE]");
  }
  std::string alias;
  const std::string kAliasWord = " ALIAS ";
  // In "ORDERS ALIAS O " the word is found at 6, so the alias starts at 6 + 7 = 13 and is cut at
  // the next blank, giving "O". The blanks around the word keep a file name that merely contains
  // it from matching.
  size_t at = cmd.find(kAliasWord);
  if (at != std::string::npos) {
    alias = cmd.substr(at + kAliasWord.size(), kMaxAlias);
    alias = alias.substr(0, alias.find(' '));
  }
  const std::string given = cmd.substr(0, cmd.find(' '));
  std::string file;
  DosError expand_err = dos_expand_path(given, &file);
  // The name as given stands in for the path, so the in-use check and the error message have
  // something to work with; the error itself is raised after that check.
  if (expand_err != kDosOk) file = given;
  file = ascii_upper(file).substr(0, kMaxTableName);
  if (at == std::string::npos) alias = dos_split_name(file).base.substr(0, kMaxAlias);
  if (!has_extension(file)) file = (file + ".DBF").substr(0, kMaxTableName);
  for (int a = 1; a <= kWorkAreas; ++a) {
    // Both names were expanded, put in upper case and given an extension in the same way, so
    // different spellings of one path compare equal.
    if (a != g_current && g_tables[a].open && g_tables[a].file_name == file) {
      table_fail(kErrInUse, "File: " + file + " is already in use. [USE]");
    }
  }
  // The table is put together in a local and moved to its work area only after the last check, so
  // a failure never leaves a half-opened table there.
  Table t;
  t.file_name = file;
  t.alias = alias;
  if (expand_err != kDosOk) table_fail(expand_err, "Failure to open " + file + " [OpenDbf]");
  open_dbf(t);
  // From here on the file is open, so each refusal has to close it first.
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
    // The caller's buffer must match to the byte, since fields are placed in it by offsets
    // computed from the file.
    if (computed != size) {
      fail(kErrSize, "Database record/buffer size mismatch: " + file + " [USE]\n\rRecord Size=" +
                         std::to_string(computed) + ", Buffer Size=" + std::to_string(size));
    }
    t.buffer = static_cast<uint8_t*>(buffer);
    t.buffer_size = size;
  }
  // The buffer size alone lets a narrowed numeric field through.
  if (layout) {
    const std::string field = field_mismatch(t.fields, layout_count, layout);
    if (!field.empty()) {
      fail(kErrSize,
           "Field: " + field + " of " + file + " does not match the work table layout [USE]");
    }
  }
  // No area is skipped, as the current one is already closed. An alias taken from the file name is
  // held to the same rule as one that was given.
  for (int a = 1; a <= kWorkAreas; ++a) {
    if (g_tables[a].open && g_tables[a].alias == alias) {
      fail(kErrParameter, "Alias name " + quoted(alias) + " already in use. [USE]");
    }
  }
  t.open = true;
  Table& slot = g_tables[g_current];
  slot = std::move(t);
  // The pointer was set to the local's vector; it has to point at the bytes the slot now owns. A
  // caller's buffer needs no such step.
  if (slot.own_buffer.size() > 0) slot.buffer = slot.own_buffer.data();
  // Comes last because it makes a first record current, which needs the buffer and the open table
  // in place.
  table_start(slot);
}

}  // namespace

void USE(const std::string& command, void* buffer, uint16_t size) {
  // No layout means no comparison by field; only the buffer size is checked.
  use_table(command, buffer, size, 0, nullptr);
}

void USE(const std::string& command, void* buffer, uint16_t size, uint8_t count,
         const FieldSpec* layout) {
  use_table(command, buffer, size, count, layout);
}

// Writes a table without records and closes it again; opening it is left to USE. The caller's
// specs are changed on the way: each is normalised and given its offset in the record.
void CreateDbf(TableRecord& record, const std::string& name, uint8_t count, FieldSpec* fields) {
  (void)record;  // the record image is made when the table is opened
  const std::string kept = name.substr(0, kMaxTableName);
  // The prefix and each field descriptor take 32 bytes and the terminator 1, so 3 fields give 32 *
  // 4 + 1 = 129. The vector has one byte more, for the end-of-file marker.
  const int header_length = kFileHeaderPrefix * (count + 1) + 1;
  std::vector<uint8_t> header(size_t(header_length) + 1, 0);
  int record_length = 1;
  bool memo = false;
  for (int i = 0; i < count; ++i) {
    FieldSpec& f = fields[i];
    normalise_spec(f);
    if (f.type == 'M') memo = true;
    uint8_t* d = &header[size_t(kFieldDescriptorSize) * (i + 1)];
    // One byte less than the slot is copied at most, so the zeroed header always leaves a zero
    // after the name.
    std::memcpy(d + kFieldName, f.name, strnlen(f.name, kFieldNameSize - 1));
    d[kFieldType] = static_cast<uint8_t>(f.type);
    d[kFieldWidth] = f.width;
    d[kFieldDecimals] = f.decimals;
    // Offsets count from the deletion mark: widths 10 and 5 give offsets 1 and 11 and a record of
    // 16 bytes.
    f.offset = static_cast<uint16_t>(record_length);
    record_length += f.width;
  }
  header[size_t(kFieldDescriptorSize) * (count + 1)] = kHeaderTerminator;
  header_prefix(header.data(), memo ? kVersionMemo : kVersionPlain, 0);
  put_le16(&header[kHeaderLength], static_cast<uint16_t>(header_length));
  put_le16(&header[kHeaderRecordLength], static_cast<uint16_t>(record_length));
  // A new table closes at once: its header holds today's date and 0
  // records, and the end-of-file marker follows the header.
  header[size_t(header_length)] = kEndOfFileMarker;
  std::string file = has_extension(kept) ? kept : kept + ".DBF";
  FileHandle h = kNoHandle;
  DosError err = dos_create(file, &h);
  if (err == kDosOk) {
    err = write_all(h, 0, header.data(), header.size());
    // The file is closed even when the write failed, and the earlier error is the one reported.
    DosError close_err = dos_close(h);
    if (err == kDosOk) err = close_err;
  }
  if (err != kDosOk) {
    // A table left without its header would be no table at all for the next
    // run: it goes, when it can.
    if (h != kNoHandle) (void)dos_erase(file);
    table_fail(err, "Error writing " + kept + ". [CreateDbf]");
  }
}

}  // namespace weft
