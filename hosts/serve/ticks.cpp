/*
 * Rounds a time up to a tick: division estimates, the loop corrects upward.
 */
#include "hosts/serve/ticks.h"

namespace serve {

std::uint64_t next_tick(std::uint64_t t) {
  std::uint64_t tick = pc::ns_to_dots(t) / kTickDots;
  while (pc::dots_to_ns(tick * kTickDots) < t) ++tick;
  return pc::dots_to_ns(tick * kTickDots);
}

}  // namespace serve
