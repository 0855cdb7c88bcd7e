// Duplicate removal: of each run of equal message keys, the last capture stays.
#pragma once

namespace weft {

void remove_duplicates();

}  // namespace weft
