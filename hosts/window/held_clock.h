// The emulated clock of a host on real time: the real clock, less what the host has held it back
// by. Drawing a frame takes no emulated time, and a sleep that overruns the moment it was for is
// held back to that moment, so the program sees every moment it waits for (a 64-microsecond
// retrace included) however long a frame takes to draw or the kernel takes to wake it. Each
// wait first lets the clock catch up what it was held back by, never past its deadline, so that
// on average the emulated clock keeps real time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

namespace window {

class HeldClock {
 public:
  // `real` gives the real time in nanoseconds; it never goes back.
  explicit HeldClock(std::function<std::uint64_t()> real) : real_(std::move(real)) {}

  std::uint64_t now() const { return real_() - held_; }
  std::uint64_t real() const { return real_(); }
  std::uint64_t held() const { return held_; }
  void hold(std::uint64_t ns) { held_ += ns; }

  // Waits until now() reaches `deadline`. `look` is called before every test of the clock: it
  // takes what input there is and says whether the wait is over because of it. `sleep(ns)`
  // sleeps at most about `ns` of real time (it may wake early, or late).
  void wait(std::uint64_t deadline, bool wake_on_input, const std::function<bool()>& look,
            const std::function<void(std::uint64_t)>& sleep) {
    bool slept = false;
    for (;;) {
      if (look()) return;
      const std::uint64_t t = now();
      if (t >= deadline) {
        if (slept && !wake_on_input) held_ += t - deadline;
        return;
      }
      if (held_ > 0) {
        held_ -= std::min(held_, deadline - t);
        continue;
      }
      slept = true;
      sleep(deadline - t);
    }
  }

 private:
  std::function<std::uint64_t()> real_;
  std::uint64_t held_ = 0;
};

}  // namespace window
