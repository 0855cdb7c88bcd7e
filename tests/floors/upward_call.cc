// Probe: the tables floor calling up into the threading floor.  It compiles
// (the declaration is written out here), but linking it as a floor must fail
// (FloorCheck.UpwardCallFailsTheBuild).
#include "tables/table_layer.h"

namespace weft {

void build_thread_tables();

void probe_upward_call() {
  Select(0);
  build_thread_tables();
}

}  // namespace weft
