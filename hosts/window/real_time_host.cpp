#include "hosts/window/real_time_host.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/display.h"

namespace window {

namespace {

constexpr std::uint64_t kMs = 1'000'000;
// The longest a wait sleeps in one go: a signal does not cut the window system's wait short,
// so this is how soon one is noticed.
constexpr std::uint64_t kLongestSleepMs = 250;

}  // namespace

void RealTimeWindowHost::look(pc::Machine& machine) {
  pump(machine);
  last_look_ns_ = clock_.real();
}

void RealTimeWindowHost::sleep(std::uint64_t ns) {
  if (ns < kMs) {
    // Shorter than the event wait can time: sleep it out.
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    return;
  }
  window_.wait_event(static_cast<int>(std::min(ns / kMs, kLongestSleepMs)));
}

void RealTimeWindowHost::wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) {
  // A frame that was handed over but not drawn may be the last of its picture: the machine hands
  // over no other until something changes. Wake for the next frame, which shows it.
  if (undrawn_) deadline = std::min(deadline, pc::retrace_start_ns(frame_at(now()) + 1));
  clock_.wait_for(
      machine, deadline, wake_on_input, [&] { look(machine); }, [&](std::uint64_t ns) { sleep(ns); });
}

void RealTimeWindowHost::poll_input(pc::Machine& machine) {
  // Asking the window system costs a round trip: once a millisecond is soon enough for keys,
  // and the time it takes is no emulated time.
  if (clock_.real() - last_look_ns_ >= kMs) {
    const hostcore::RealClock::Hold hold(clock_);
    look(machine);
  } else {
    deliver(machine);
  }
}

bool RealTimeWindowHost::flip_now(std::uint64_t frame) {
  if (!window_.vsync() || window_.refresh_ns() == 0 || window_.last_flip_ns() == 0) return true;
  // When the next frame comes in real time: sooner than on the emulated clock while that
  // catches up.
  const std::uint64_t gap = pc::retrace_start_ns(frame + 1) - now();
  const std::uint64_t t = clock_.real();
  const std::uint64_t held = clock_.held();
  return draw_for_next_blank(t, window_.last_flip_ns(), window_.refresh_ns(), t + (gap > held ? gap - held : 0));
}

void RealTimeWindowHost::present(const pc::Machine& machine, std::uint64_t frame) {
  // Drawing takes no time on the emulated clock: a program that reads the retrace bit right
  // after this frame still finds the retrace in progress.
  const hostcore::RealClock::Hold hold(clock_);
  // Late: the next frame is due already and will be shown instead. Hidden: nobody looks, and a
  // display that waits for a vertical blank might wait long.
  undrawn_ = true;
  if (now() >= pc::retrace_start_ns(frame + 1)) return;
  if (window_.hidden() || !flip_now(frame)) return;
  undrawn_ = false;
  if (!window_.show(machine, frame)) return;
  window_.draw();
  window_.flip();
}

void RealTimeWindowHost::linger(const pc::Machine& machine) {
  window_.input().key_pressed();
  std::uint64_t shown = UINT64_MAX;
  for (;;) {
    window_.pump();
    if (closed() || window_.input().key_pressed() || interrupted()) return;
    const std::uint64_t frame = frame_at(now());
    if (frame != shown) {
      if (window_.show(machine, frame)) {  // the cursor and blinking text go on blinking
        window_.draw();
        window_.flip();
      }
      shown = frame;
    }
    // Until the picture next changes by itself: a blink edge, if anything blinks.
    const std::uint64_t t = now();
    const std::uint64_t blink = machine.vga().next_blink_frame(frame, true);
    const std::uint64_t next = blink == UINT64_MAX ? UINT64_MAX : pc::retrace_start_ns(blink);
    const std::uint64_t ms = t >= next ? 0 : std::min((next - t) / kMs + 1, kLongestSleepMs);
    window_.wait_event(static_cast<int>(ms));
  }
}

}  // namespace window
