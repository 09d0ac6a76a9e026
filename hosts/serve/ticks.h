// The board's ticks: every half frame of the VGA, counted from the real clock's 0
// (monotonic_ns()). Every caller's show starts on one, so that the retraces of all callers fall on
// them, and a worker keeps its callers' deadlines on them (hosts/serve/workers.h).
#pragma once

#include <cstdint>

#include "platform/vga.h"

namespace serve {

inline constexpr std::uint64_t kTickDots = pc::kDotsPerFrame / 2;
static_assert(kTickDots * 2 == pc::kDotsPerFrame, "a frame is two ticks");

// The first tick at or after real time `t`.
std::uint64_t next_tick(std::uint64_t t);

}  // namespace serve
