// The threaded output file: dummy pass header, then every message in order.
#pragma once

#include <cstdint>

namespace weft {

// The bytes of the area the copy gathers one stretch of messages into from
// the input before it copies them out.
inline constexpr int64_t kOutputStretchBytes = int64_t(10) << 20;
static_assert(kOutputStretchBytes <= INT32_MAX, "a staging slot is a 32-bit offset");

void create_output();

}  // namespace weft
