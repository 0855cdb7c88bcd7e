#include "worktables/work_tables.h"

#include <cstring>

#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/process.h"
#include "base/file_info.h"
#include "base/run_state.h"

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
  end_run(kRangeCheckError);
}

// The record-number field, current, sec_num and subject that thdstart and
// substart share.
void add_start_fields(const std::string& record_field) {
  add_field(record_field, 'n', 8, 0);
  add_field("current", 'c', 8, 0);
  add_field("sec_num", 'c', 2, 0);
  add_field("subject", 'c', 24, 0);
}

void add_msgtable_fields() {
  add_field("file_ptr", 'n', 8, 0);
  add_field("msg_size", 'n', 5, 0);
  add_field("current", 'c', 8, 0);
  add_field("sec_num", 'c', 2, 0);
  add_field("section", 'c', 24, 0);
  add_field("date", 'd', 10, 0);
  add_field("time", 'c', 8, 0);
  add_field("parent", 'c', 8, 0);
  add_field("subject", 'c', 24, 0);
  add_field("from_name", 'c', 24, 0);
  add_field("from_id", 'c', 11, 0);
  add_field("to_name", 'c', 24, 0);
  add_field("to_id", 'c', 11, 0);
  add_field("visited", 'l', 1, 0);
}

void add_thdorder_fields() {
  add_field("thd_num", 'n', 8, 0);
  add_field("msg_rec", 'n', 8, 0);
  add_field("level", 'n', 4, 0);
  add_field("msg_num", 'n', 4, 0);
}

void add_thdstart_fields() {
  add_start_fields("thd_rec");
  add_field("thd_size", 'n', 4, 0);
}

void add_substart_fields() {
  add_start_fields("stt_rec");
  add_field("sub_size", 'n', 4, 0);
}

struct WorkTable {
  FileInfo* file;
  void (*add_fields)();
  const char* alias;
  void* buffer;
  uint16_t size;
};

// The four tables in set-up order, each with its file, schema, alias and
// record buffer.
const WorkTable kWorkTables[] = {
    {&msg_file, add_msgtable_fields, "msgtable", &msgtable, sizeof msgtable},
    {&thd_order_file, add_thdorder_fields, "thdorder", &thdorder, sizeof thdorder},
    {&thd_start_file, add_thdstart_fields, "thdstart", &thdstart, sizeof thdstart},
    {&sub_start_file, add_substart_fields, "substart", &substart, sizeof substart},
};

// Opens a work table in the current area under its alias.
void use_work_table(const WorkTable& w) {
  USE(file_full_name(*w.file) + " alias " + w.alias, w.buffer, w.size);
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

void create_table_file(const std::string& file_name) {
  CreateDbf(g_scratch, file_name, g_field_count, g_fields);
}

void open_work_tables() {
  console_write("output files   : ");
  const size_t count = sizeof kWorkTables / sizeof kWorkTables[0];
  for (size_t i = 0; i < count; ++i) {
    const WorkTable& w = kWorkTables[i];
    if (!w.file->exists) {
      console_write("creating ");
      clear_fields();
      w.add_fields();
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

void reopen_work_table(const std::string& alias) {
  for (const WorkTable& w : kWorkTables) {
    if (alias == w.alias) {
      USE("", nullptr, 0);
      use_work_table(w);
      return;
    }
  }
}

void index_work_table(const std::string& title, KeyMaker key_maker, const FileInfo& index_file) {
  console_line("indexing " + title + " : " + std::to_string(RecCount()) + " records");
  if (!modes.quiet) IndexTalkOn();
  Index_On(key_maker, file_full_name(index_file));
  Set_Index_To(key_maker, file_full_name(index_file), 1);
  IndexTalkOff();
}

}  // namespace weft
