// The window on real time: the shared real-time clock (hosts/common/real_clock.h), the keys typed
// in the window, and each frame drawn in time for the display's next vertical blank.
#pragma once

#include <cstdint>

#include "hosts/common/real_clock.h"
#include "hosts/window/window_host.h"

namespace window {

class RealTimeWindowHost final : public WindowHost {
 public:
  RealTimeWindowHost(Window& window, hostcore::SignalPipe& signals) : WindowHost(window, signals) {
    hostcore::wake_on_time();
  }

  std::uint64_t now() override { return clock_.now(); }
  void wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) override;
  void poll_input(pc::Machine& machine) override;
  void present(const pc::Machine& machine, std::uint64_t frame) override;
  void linger(const pc::Machine& machine) override;
  // Only the frames that differ are handed over; one that could not be drawn in its time is
  // drawn in the next frame's (see wait_until).
  bool wants_every_frame() const override { return false; }

 private:
  void look(pc::Machine& machine);
  void sleep(std::uint64_t ns);
  // Whether `frame`, drawn now, is the newest the display's next vertical blank can show.
  bool flip_now(std::uint64_t frame);

  hostcore::RealClock clock_;
  std::uint64_t last_look_ns_ = 0;  // real time
  bool undrawn_ = false;  // the last frame handed over was not drawn: too late, or for the blank
};

}  // namespace window
