// Clean-up: close the tables, release the scanner, delete work files on request.
#pragma once

namespace weft {

void run_cleanup();

}  // namespace weft
