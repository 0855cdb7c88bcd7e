// The threaded output file: dummy pass header, then every message in order.
#pragma once

namespace weft {

void create_output();

}  // namespace weft
