// The threaded output file: dummy pass header, then every message in order.
#pragma once

#include <cstdint>

namespace weft {

// The most bytes of messages the copy gathers from the input at a time: the
// output is copied in stretches of about this size.
inline constexpr int64_t kOutputStagingSize = int64_t(20) << 20;
static_assert(kOutputStagingSize <= INT32_MAX, "a staging slot is a 32-bit offset");

void create_output();

}  // namespace weft
