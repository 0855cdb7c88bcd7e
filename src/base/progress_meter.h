// The progress meter: dots under a ruler of 75 dashes; silent when quiet.
#pragma once

#include <cstdint>

#include "base/text.h"

namespace weft {

struct ProgressMeter {
  double threshold = 1;
  double accumulated = 0;
  Text dots;
  Text ratio_line;
};

extern ProgressMeter progress_meter;

// A total below 1 counts as 1 (an empty input has no bytes to count).
void meter_start(int32_t total);
void meter_tick(int32_t amount);
void meter_finish();

}  // namespace weft
