/*
 * Waits and key polls both end up in settle(), which acts on what await() took; clock_ decides
 * when a wait sleeps.
 */
#include "hosts/common/polled_host.h"

#include <utility>

#include "platform/machine.h"

namespace hostcore {

PolledHost::PolledHost(RealClock::Source real) : clock_(std::move(real)) {}

void PolledHost::wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) {
  last_machine_ = &machine;
  struct End {
    PolledHost& host;
    ~End() { host.end_wait(); }
  } end{*this};
  begin_wait(wake_on_input);
  clock_.wait_for(
      machine, deadline, wake_on_input, [&] { settle(machine); }, [&](std::uint64_t ns) { await(ns); });
}

void PolledHost::poll_input(pc::Machine& machine) {
  last_machine_ = &machine;
  const std::uint64_t t = clock_.seen();
  if (t - last_look_ >= kLookSpacingNs) {
    last_look_ = t;
    await(0);
  }
  // Runs even when the look is skipped: 0.4 ms after the last one, input taken earlier is still
  // acted on.
  settle(machine);
}

}  // namespace hostcore
