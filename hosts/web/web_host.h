// The emulated PC in a web page: the shared real-time clock on the browser's clock, the keys the
// page takes, and each frame drawn on the page's canvas at the display's next refresh.
//
// The show waits in plain loops; the page's script runs only while the show waits. So every sleep
// of a wait hands the browser its turn (page.js, through the build's asynchronous sleep) until the
// time is up or the page wakes it with a key, a Ctrl-Break or a change of visibility.
#pragma once

#include <cstdint>

#include "hosts/common/key_queue.h"
#include "hosts/common/real_clock.h"
#include "platform/host.h"
#include "platform/raster.h"

namespace web {

class WebHost final : public pc::Host {
 public:
  WebHost();

  std::uint64_t now() override { return clock_.now(); }
  void wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) override;
  void poll_input(pc::Machine& machine) override { deliver(machine); }
  void present(const pc::Machine& machine, std::uint64_t frame) override;
  bool wants_every_frame() const override { return false; }

  // What the page hands the host (the page calls these between the show's steps).
  hostcore::KeyQueue& keys() { return keys_; }
  // When the first key reached the BIOS buffer, in emulated nanoseconds; -1 before. A test replays
  // the same keys on the headless host from that moment.
  double first_key_ns() const { return first_key_ns_; }
  // A hidden page stops the show's clock; shown again, it goes on where it stood.
  void set_visible(bool visible);

  // After the show: keeps its last screen on the canvas, blinking, until `done` says so.
  void linger(const pc::Machine& machine, bool (*done)());

 private:
  // Hands the machine the keys waiting for its buffer, and notes when the first one went in.
  void deliver(pc::Machine& machine);
  double first_key_ns_ = -1;
  void sleep(std::uint64_t ns);
  void draw(const pc::Machine& machine, std::uint64_t frame);

  hostcore::RealClock clock_;
  hostcore::KeyQueue keys_;
  pc::Image picture_;
  bool visible_ = true;
};

// The browser's clock in nanoseconds (performance.now()).
std::uint64_t browser_ns();

}  // namespace web
