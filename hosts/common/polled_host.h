// The waits of a host on real time that sleeps in the kernel on descriptors of its own: the
// terminal, a telnet caller. What such a host waits on and what it does with what came are its
// own (await() and settle()); how a wait and a key poll go about them is the same for all, and
// is here, on the shared real-time clock (hosts/common/real_clock.h).
#pragma once

#include <cstdint>

#include "hosts/common/real_clock.h"
#include "platform/host.h"

namespace hostcore {

class PolledHost : public pc::Host {
 public:
  // A key poll that finds nothing looks at the host's descriptors at most this often (real
  // time): a show that polls in a loop makes no system call every time round.
  static constexpr std::uint64_t kLookSpacingNs = 1'000'000;

  std::uint64_t now() override { return clock_.now(); }
  // The clock's wait: settle() first and after every sleep, await() to sleep. A wait that input
  // can end ends once a key or a break waits in the machine.
  void wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) override;
  void poll_input(pc::Machine& machine) override;

 protected:
  explicit PolledHost(RealClock::Source real = monotonic_ns);

  // Waits up to `timeout_ns` of real time (RealClock::kUntilWoken: until something happens; 0:
  // only looks) for what the host waits on, and takes what came.
  virtual void await(std::uint64_t timeout_ns) = 0;
  // Acts on what has come, and hands the machine its keys; may end the program.
  virtual void settle(pc::Machine& machine) = 0;
  // Called as a wait begins, and as it ends, also when the program is ended from inside it.
  virtual void begin_wait(bool wake_on_input) { (void)wake_on_input; }
  virtual void end_wait() {}

  RealClock clock_;
  // The machine of the last wait, poll or frame.
  const pc::Machine* last_machine_ = nullptr;

 private:
  std::uint64_t last_look_ = 0;  // real time
};

}  // namespace hostcore
