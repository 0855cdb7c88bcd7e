// The table layer: the 33 work areas, selection, and the layer's start and
// exit steps.
#include <algorithm>

#include "platform/ascii.h"
#include "platform/dos_file.h"
#include "platform/process.h"
#include "tables/table_format.h"
#include "tables/table_internal.h"
#include "tables/table_layer.h"

namespace weft {

// Work areas 1..33; index 0 is unused.
Table g_tables[kWorkAreas + 1];
int g_current = 1;
bool g_pack_talk = false;

Table& table_at(int area) { return g_tables[area]; }

void fail_no_table(const char* routine) {
  table_fail(kErrNoTable, std::string("No database in use [") + routine +
                              "]  WorkArea = " + std::to_string(g_current));
}

// ---- Work areas, opening and closing ----

void Select(uint8_t area) {
  if (area == 0) {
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
  // Compared in place, without making the upper-cased name, since the walks
  // over the work tables select by alias for every record.
  size_t n = std::min(alias.size(), kMaxAlias);
  while (n > 0 && alias[n - 1] == ' ') --n;
  for (int a = 1; a <= kWorkAreas; ++a) {
    const Table& t = g_tables[a];
    if (!t.open || t.alias.size() != n) continue;
    size_t i = 0;
    while (i < n && t.alias[i] == ascii_upper(alias[i])) ++i;
    if (i == n) {
      g_current = a;
      return;
    }
  }
  std::string name = ascii_upper(alias.substr(0, n));
  table_fail(kErrParameter, "Alias name " + quoted(name) + " not found. [SelectAlias]");
}

void CloseDatabases() {
  for (int a = 1; a <= kWorkAreas; ++a) close_area(a);
  g_current = 1;
}

int current_work_area() { return g_current; }

void tables_exit_step() {
  bool failed = false;
  int code = 0;
  for (int a = 1; a <= kWorkAreas; ++a) {
    try {
      close_area(a);
    } catch (const RunEnd& e) {
      if (!failed) code = e.code;
      failed = true;
    }
  }
  if (failed) end_run(code);
}

void tables_reset() {
  for (int a = 1; a <= kWorkAreas; ++a) {
    Table& t = g_tables[a];
    if (t.open) {
      index_reset(t);
      dos_close(t.handle);
    }
    t = Table{};
  }
  g_current = 1;
  g_pack_talk = false;
  index_layer_reset();
}

void tables_init() {
  tables_reset();
  at_run_end(tables_exit_step);
}

}  // namespace weft
