// The threaded output file: dummy pass header, then every message in order.
#pragma once

#include <cstdint>

namespace weft {

// The bytes of the area the copy gathers messages from the input into.
inline constexpr int64_t kOutputStagingSize = int64_t(20) << 20;
static_assert(kOutputStagingSize <= INT32_MAX, "a staging slot is a 32-bit offset");
// The staging area holds two stretches of messages, one being copied out
// while the next is gathered; each takes at most this many bytes.
inline constexpr int64_t kOutputStretchBytes = kOutputStagingSize / 2;

void create_output();

}  // namespace weft
