// The thread table list (.tbl) and thread summary list (.sum).
#pragma once

namespace weft {

void write_lists();

}  // namespace weft
