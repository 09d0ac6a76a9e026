#include "hosts/web/web_host.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>

#include "platform/display.h"
#include "platform/machine.h"

// The page's side (library.js).
extern "C" {
// Hands the browser its turn for `ms` milliseconds, or until the page wakes the show (ms < 0:
// only then).
void talven_sleep(double ms);
// The newest frame, 720x400 RGB at `rgb`: drawn on the canvas at the display's next refresh.
void talven_frame(const std::uint8_t* rgb, int width, int height, double frame);
}

namespace web {

namespace {

// The longest one sleep lasts: a wait for a key with nothing on screen to blink looks again
// this often anyway.
constexpr double kLongestSleepMs = 1000;

}  // namespace

std::uint64_t browser_ns() { return static_cast<std::uint64_t>(std::llround(emscripten_get_now() * 1e6)); }

WebHost::WebHost() : clock_(browser_ns) {}

void WebHost::sleep(std::uint64_t ns) {
  if (ns == hostcore::RealClock::kUntilWoken) {
    talven_sleep(-1);
    return;
  }
  talven_sleep(std::min(static_cast<double>(ns) / 1e6, kLongestSleepMs));
}

void WebHost::deliver(pc::Machine& machine) {
  const std::size_t before = machine.keys_waiting();
  keys_.deliver(machine);
  if (first_key_ns_ < 0 && machine.keys_waiting() > before) first_key_ns_ = static_cast<double>(clock_.now());
}

void WebHost::wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) {
  clock_.wait_for(
      machine, deadline, wake_on_input, [&] { deliver(machine); }, [&](std::uint64_t ns) { sleep(ns); });
}

void WebHost::draw(const pc::Machine& machine, std::uint64_t frame) {
  pc::rasterize(machine, frame, picture_);
  talven_frame(picture_.rgb.data(), picture_.width, picture_.height, static_cast<double>(frame));
}

void WebHost::present(const pc::Machine& machine, std::uint64_t frame) {
  // Drawing takes no emulated time: a program that reads the retrace bit right after a frame
  // still finds the retrace in progress.
  // Every frame handed over is drawn, late or not: the page shows the newest at its display's
  // next refresh, and the machine hands over no other until the picture changes.
  const hostcore::RealClock::Hold hold(clock_);
  draw(machine, frame);
}

void WebHost::set_visible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (visible) {
    clock_.resume();
  } else {
    clock_.pause();
  }
}

void WebHost::linger(const pc::Machine& machine, bool (*done)()) {
  // The next frame to come: the one whose retrace has begun was handed over already, as it was
  // then; what the program did after it shows from the next.
  std::uint64_t frame = pc::ns_to_dots(now()) / pc::kDotsPerFrame;
  if (pc::retrace_start_ns(frame) <= now()) ++frame;
  while (!done()) {
    draw(machine, frame);
    // Until the picture next changes by itself: a blink edge, if anything blinks.
    frame = machine.vga().next_blink_frame(frame, true);
    const std::uint64_t deadline = frame == UINT64_MAX ? UINT64_MAX : pc::retrace_start_ns(frame);
    clock_.wait(deadline, true, done, [&](std::uint64_t ns) { sleep(ns); });
  }
}

}  // namespace web
