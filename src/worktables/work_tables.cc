#include "worktables/work_tables.h"

#include <cstddef>
#include <cstring>

#include "base/file_info.h"
#include "base/run_state.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/plain_words.h"
#include "platform/process.h"

namespace weft {

MsgRecord msgtable;
ThdOrderRecord thdorder;
ThdStartRecord thdstart;
SubStartRecord substart;

namespace {

constexpr int kMaxFields = 128;
constexpr size_t kMaxFieldName = 10;
constexpr uint8_t kMaxNumericWidth = 19;
constexpr uint8_t kMaxNumericDecimals = 15;
constexpr int kMinIntegerDigits = 2;
constexpr uint8_t kMaxCharWidth = 254;

// The field list of the builder, spec 1 at index 0.
FieldSpec g_fields[kMaxFields];
uint8_t g_field_count = 0;
TableRecord g_scratch;

[[noreturn]] void range_check_error() {
  console_line();
  console_line("Error #" + std::to_string(kRangeCheckError) + " Range check error");
  say("a value does not fit its field in a work table");
  end_run(kRangeCheckError);
}

// One field of a work table's schema, with the slot of the record buffer
// that holds it.
struct FieldDef {
  const char* name;
  char type;
  uint8_t width;
  uint8_t decimals;
  size_t slot_offset;
  size_t slot_size;
};

// A schema entry made from the record struct's member, so that the field
// name is the member's name and the slot is the member itself.
#define WEFT_FIELD(Record, member, type, width, decimals) \
  FieldDef { #member, type, width, decimals, offsetof(Record, member), sizeof(Record::member) }

// The buffer slot a field of this type and width takes.
constexpr size_t slot_size_of(char type, uint8_t width) {
  switch (type) {
    case 'c':
      return size_t(width) + 1;
    case 'd':
      return 11;  // length byte and "MM/DD/YYYY"
    case 'l':
      return 1;
    default:  // 'n' without decimals
      return 4;
  }
}

// True when the fields, in order, fill the record struct after its deleted
// flag, each slot of the size its type and width call for.
template <class Record, size_t N>
constexpr bool schema_fits(const FieldDef (&fields)[N]) {
  size_t at = 1;
  for (const FieldDef& f : fields) {
    if (f.slot_offset != at || f.slot_size != slot_size_of(f.type, f.width)) return false;
    if (f.type == 'n' && f.decimals != 0) return false;
    at += f.slot_size;
  }
  return at == sizeof(Record);
}

constexpr FieldDef kMsgFields[] = {
    WEFT_FIELD(MsgRecord, file_ptr, 'n', 8, 0),   WEFT_FIELD(MsgRecord, msg_size, 'n', 5, 0),
    WEFT_FIELD(MsgRecord, current, 'c', 8, 0),    WEFT_FIELD(MsgRecord, sec_num, 'c', 2, 0),
    WEFT_FIELD(MsgRecord, section, 'c', 24, 0),   WEFT_FIELD(MsgRecord, date, 'd', 10, 0),
    WEFT_FIELD(MsgRecord, time, 'c', 8, 0),       WEFT_FIELD(MsgRecord, parent, 'c', 8, 0),
    WEFT_FIELD(MsgRecord, subject, 'c', 24, 0),   WEFT_FIELD(MsgRecord, from_name, 'c', 24, 0),
    WEFT_FIELD(MsgRecord, from_id, 'c', 11, 0),   WEFT_FIELD(MsgRecord, to_name, 'c', 24, 0),
    WEFT_FIELD(MsgRecord, to_id, 'c', 11, 0),     WEFT_FIELD(MsgRecord, visited, 'l', 1, 0),
};
constexpr FieldDef kThdOrderFields[] = {
    WEFT_FIELD(ThdOrderRecord, thd_num, 'n', 8, 0),
    WEFT_FIELD(ThdOrderRecord, msg_rec, 'n', 8, 0),
    WEFT_FIELD(ThdOrderRecord, level, 'n', 4, 0),
    WEFT_FIELD(ThdOrderRecord, msg_num, 'n', 4, 0),
};
constexpr FieldDef kThdStartFields[] = {
    WEFT_FIELD(ThdStartRecord, thd_rec, 'n', 8, 0),  WEFT_FIELD(ThdStartRecord, current, 'c', 8, 0),
    WEFT_FIELD(ThdStartRecord, sec_num, 'c', 2, 0),  WEFT_FIELD(ThdStartRecord, subject, 'c', 24, 0),
    WEFT_FIELD(ThdStartRecord, thd_size, 'n', 4, 0),
};
constexpr FieldDef kSubStartFields[] = {
    WEFT_FIELD(SubStartRecord, stt_rec, 'n', 8, 0),  WEFT_FIELD(SubStartRecord, current, 'c', 8, 0),
    WEFT_FIELD(SubStartRecord, sec_num, 'c', 2, 0),  WEFT_FIELD(SubStartRecord, subject, 'c', 24, 0),
    WEFT_FIELD(SubStartRecord, sub_size, 'n', 4, 0),
};
#undef WEFT_FIELD

static_assert(schema_fits<MsgRecord>(kMsgFields));
static_assert(schema_fits<ThdOrderRecord>(kThdOrderFields));
static_assert(schema_fits<ThdStartRecord>(kThdStartFields));
static_assert(schema_fits<SubStartRecord>(kSubStartFields));

// A schema as a pointer and a count.
struct Schema {
  const FieldDef* fields;
  size_t count;
};

template <size_t N>
constexpr Schema schema(const FieldDef (&fields)[N]) {
  return Schema{fields, N};
}

struct WorkTable {
  FileInfo* file;
  Schema schema;
  const char* alias;
  void* buffer;
  uint16_t size;
};

// The four tables in set-up order, each with its file, schema, alias and
// record buffer.
const WorkTable kWorkTables[] = {
    {&msg_file, schema(kMsgFields), "msgtable", &msgtable, sizeof msgtable},
    {&thd_order_file, schema(kThdOrderFields), "thdorder", &thdorder, sizeof thdorder},
    {&thd_start_file, schema(kThdStartFields), "thdstart", &thdstart, sizeof thdstart},
    {&sub_start_file, schema(kSubStartFields), "substart", &substart, sizeof substart},
};

// Puts a work table's schema into the field list of the builder.
void build_fields(const WorkTable& w) {
  clear_fields();
  for (size_t f = 0; f < w.schema.count; ++f) {
    const FieldDef& d = w.schema.fields[f];
    add_field(d.name, d.type, d.width, d.decimals);
  }
}

// Opens a work table in the current area under its alias; the file's field
// list must be the schema's.
void use_work_table(const WorkTable& w) {
  build_fields(w);
  USE(file_full_name(*w.file) + " alias " + w.alias, w.buffer, w.size, g_field_count, g_fields);
}

}  // namespace

void add_field(const std::string& name, char type, uint8_t width, uint8_t decimals) {
  const std::string kept = name.substr(0, kMaxFieldName);
  type = ascii_upper(type);
  if (std::strchr("CDLMN", type) == nullptr || type == 0) range_check_error();
  if (type == 'N' && (width > kMaxNumericWidth || decimals > kMaxNumericDecimals ||
                      (decimals != 0 && width - decimals < kMinIntegerDigits))) {
    range_check_error();
  }
  if (type == 'C' && width > kMaxCharWidth) range_check_error();
  // The list holds 128 specs; one more would fall outside it.
  if (g_field_count >= kMaxFields) range_check_error();
  FieldSpec& f = g_fields[g_field_count++];
  f = FieldSpec{};
  std::memcpy(f.name, kept.data(), kept.size());
  f.type = type;
  f.width = width;
  f.decimals = decimals;
}

void clear_fields() {
  std::memset(static_cast<void*>(g_fields), 0, sizeof g_fields);
  g_field_count = 0;
}

void reset_work_tables() {
  msgtable = MsgRecord{};
  thdorder = ThdOrderRecord{};
  thdstart = ThdStartRecord{};
  substart = SubStartRecord{};
  clear_fields();
}

void create_table_file(const std::string& file_name) {
  CreateDbf(g_scratch, file_name, g_field_count, g_fields);
}

void open_work_tables() {
  console_write("output files   : ");
  const size_t count = sizeof kWorkTables / sizeof kWorkTables[0];
  for (size_t i = 0; i < count; ++i) {
    const WorkTable& w = kWorkTables[i];
    // A file of 0 bytes is what a kill between its create and its header
    // write leaves: no table, so it is made anew.
    if (!w.file->exists || w.file->size == 0) {
      console_write("creating ");
      build_fields(w);
      create_table_file(file_full_name(*w.file));
      refresh_file(*w.file);
    }
    console_write(w.file->ext);
    if (i + 1 < count) {
      console_write(", ");
    } else {
      console_line();
    }
    Select(0);
    use_work_table(w);
    ZAP();
  }
  SelectAlias("msgtable");
}

uint8_t select_work_area(const std::string& alias) {
  SelectAlias(alias);
  return static_cast<uint8_t>(current_work_area());
}

void reopen_work_table(const std::string& alias, bool write_records_later) {
  for (const WorkTable& w : kWorkTables) {
    if (alias == w.alias) {
      // The table open here under its alias is kept open: reading back the
      // file would give just the records it holds in memory.
      if (ReopenInPlace(alias, write_records_later)) return;
      USE("", nullptr, 0);
      use_work_table(w);
      return;
    }
  }
}

void index_work_table(const std::string& title, KeyMaker key_maker, const KeyFields& key_fields,
                      const FileInfo& index_file) {
  console_line("indexing " + title + " : " + std::to_string(RecCount()) + " records");
  if (!modes.quiet) IndexTalkOn();
  BuildAndSetIndex(key_maker, file_full_name(index_file), 1, key_fields);
  IndexTalkOff();
}

}  // namespace weft
