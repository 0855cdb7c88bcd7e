// Fuzz target: the table and index layers opening an existing work file and
// walking it.  The input's first byte chooses the way in; the next two give
// the length of the table file, and the rest is the index file.
//   even first byte: the message table with the program's record buffer and
//                    the message index, walked in key order and searched,
//                    and its record of the highest number marked visited;
//   odd first byte:  any table with a buffer of the layer's own, walked in
//                    record order, a record rewritten, deleted and packed.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "intake/message_table.h"
#include "tables/index_layer.h"
#include "tables/table_layer.h"
#include "worktables/work_tables.h"

namespace weft::fuzz {
namespace {

// Walks stop after this many steps, so that one input stays quick.
constexpr int kMaxSteps = 2000;

void walk() {
  for (int i = 0; i < kMaxSteps && !dEOF(); ++i) SKIP(1);
}

void walk_message_table() {
  tables_init();
  Select(0);
  USE("d:\\fuzz.msg alias msgtable", &msgtable, sizeof msgtable);
  Set_Index_To(message_key, "d:\\fuzz.min", 1);
  walk();
  GoTop();
  FIND(" 1");
  SKIP(-1);
  if (RecCount() > 0) {
    GO(RecCount());
    msgtable.visited = 1;
    ReplaceLogical(&msgtable.visited);
  }
  CloseDatabases();
}

void walk_any_table() {
  tables_init();
  Select(0);
  USE("d:\\fuzz.dbf alias fuzz", nullptr, 0);
  walk();
  if (RecCount() > 0) {
    GO(1);
    Replace();
    DeleteRec();
    Pack();
    walk();
  }
  CloseDatabases();
}

}  // namespace
}  // namespace weft::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace weft::fuzz;
  if (size < 3) return 0;
  const bool any_table = (data[0] & 1) != 0;
  size_t table_size = size_t(data[1]) | size_t(data[2]) << 8;
  data += 3;
  size -= 3;
  if (table_size > size) table_size = size;
  if (any_table) {
    put_file("fuzz.dbf", data, table_size);
    guarded(walk_any_table);
  } else {
    put_file("fuzz.msg", data, table_size);
    put_file("fuzz.min", data + table_size, size - table_size);
    guarded(walk_message_table);
  }
  require_no_open_files();
  return 0;
}
