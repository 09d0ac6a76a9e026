// How emulated time moves. The program's code takes no emulated time: only its waits do. A delay
// runs the clock to its end; a loop that polls the retrace bit or the keyboard is recognised by
// the same answer coming again and again, and instead of spinning, the clock runs to the moment
// the answer can change (the next retrace edge, a key, the next frame). On the way, every frame
// whose retrace the clock passes is handed to the host.
#include <algorithm>

#include "platform/host.h"
#include "platform/machine.h"
#include "platform/vga_ports.h"

namespace pc {

// ---------------------------------------------------------------------------------------------
// Frames

std::uint64_t Machine::now() { return clock_still_ ? still_at_ : host_.now(); }

void Machine::wait_host(std::uint64_t deadline, bool wake_on_input) {
  clock_still_ = false;
  host_.wait_until(*this, deadline, wake_on_input);
  if (host_.clock_stands_between_waits()) {
    still_at_ = host_.now();
    clock_still_ = true;
  }
}

void Machine::catch_up() {
  const std::uint64_t t = now();
  if (t < next_retrace_) return;
  const Vga::Still still(vga_);
  // Find the latest frame whose retrace has begun; a host that fell behind shows only that one.
  std::uint64_t frame = ns_to_dots(t) / kDotsPerFrame;
  if (retrace_start_ns(frame) > t) --frame;
  frame = std::max(frame, next_frame_);
  next_frame_ = frame + 1;
  next_retrace_ = retrace_start_ns(next_frame_);
  frames_ = next_frame_;
  // A frame whose colours changed while it was scanned shows them split; the next frame shows
  // them whole, so it is handed over too.
  presented_changes_ = vga_.scan_log(frame) != nullptr ? UINT64_MAX : vga_.display_changes();
  host_.present(*this, frame);
}

std::uint64_t Machine::next_frame_due() {
  const std::uint64_t next = next_retrace_;
  if (host_.wants_every_frame() || next_frame_ == 0 || vga_.display_changes() != presented_changes_) return next;
  const std::uint64_t blink = vga_.next_blink_frame(next_frame_ - 1, host_.shows_cursor_blink());
  if (blink == UINT64_MAX) return kNever;
  return std::max(next, retrace_start_ns(blink));
}

// ---------------------------------------------------------------------------------------------
// Waits

bool Machine::woken(Wake wake) const {
  switch (wake) {
    case Wake::never: return false;
    case Wake::key: return !keyboard_.empty();
    case Wake::key_or_break: return !keyboard_.empty() || keyboard_.break_pending();
  }
  return false;
}

void Machine::spend_port_time() {
  if (port_time_ == 0) {
    // A run of accesses begins: it may be held up to the next retrace edge, and no further.
    const std::uint64_t t = now();
    const std::uint64_t edge = next_retrace_edge(t);
    port_run_start_ = t;
    port_time_bound_ = std::clamp(edge > t ? edge - t : 0, kPortAccessNs, kPortTimeSettleNs);
  }
  port_time_ += kPortAccessNs;
  if (port_time_ >= port_time_bound_) settle_port_time();
}

// The time the port accesses took passes, as a wait of its own.
void Machine::settle_port_time() {
  if (port_time_ == 0) return;
  const std::uint64_t until = port_access_time();
  port_time_ = 0;
  run_until(until, Wake::never);
}

// A host wakes on input while keys or a break are pending; a wait that only a key can end must
// not ask for that while a break it does not act on is pending, or it never sleeps.
bool Machine::input_ends(Wake wake) const {
  return wake == Wake::key_or_break || (wake == Wake::key && !keyboard_.break_pending());
}

void Machine::run_until(std::uint64_t deadline, Wake wake) {
  settle_port_time();  // before whatever the program waits for
  const Vga::Still still(vga_);
  for (;;) {
    poll_host();
    catch_up();
    if (woken(wake)) return;
    const std::uint64_t t = now();
    if (t >= deadline) return;
    if (deadline == kNever && wake != Wake::never) host_.waiting_for_input(*this);
    const bool wake_on_input = input_ends(wake);
    // A wait that input can end, or that has an end of its own, may sleep past frames that
    // would show nothing new; one that ends by the next retrace needs no look, since no frame
    // is due sooner.
    const bool may_skip = wake_on_input || wake == Wake::never;
    const std::uint64_t frame_due = may_skip && deadline > next_retrace_ ? next_frame_due() : next_retrace_;
    wait_host(std::min(deadline, frame_due), wake_on_input);
  }
}

void Machine::delay_ms(unsigned ms) {
  service();
  settle_port_time();
  run_until(now() + static_cast<std::uint64_t>(ms) * 1'000'000u, Wake::never);
}

// ---------------------------------------------------------------------------------------------
// Polling

// A host that takes input only in its waits and as its clock moves finds nothing new at a
// moment it was polled at already, unless the program has taken a key since and so made room.
void Machine::poll_host() {
  if (!host_.input_within_a_moment()) {
    const std::uint64_t t = now();
    if (t == polled_at_ && keyboard_.taken() == polled_taken_) return;
    polled_at_ = t;
    polled_taken_ = keyboard_.taken();
  }
  host_.poll_input(*this);
}

void Machine::service(Poll poll) {
  poll_host();
  catch_up();
  if (poll == Poll::none) last_poll_ = Poll::none;
}

// A poll that finds no key lets the host look for input at once; a second one in a row waits
// for input or the next frame, so a loop of polls never spins the processor. Such a loop is a
// wait for input with no end of its own, and the host is told so, as at a key read.
void Machine::key_poll_empty(Poll poll) {
  if (last_poll_ == poll) {
    host_.waiting_for_input(*this);
    // Only the DOS check acts on a break; the BIOS peek waits for a key alone.
    const Wake wake = poll == Poll::key_empty ? Wake::key_or_break : Wake::key;
    // A poll that input cannot end must come back at every frame to look again.
    run_until(input_ends(wake) ? next_frame_due() : next_retrace_, wake);
  } else {
    wait_host(now(), true);
    poll_host();
  }
  last_poll_ = poll;
}

// Input Status 1. The same answer a third time running means the program polls it, and a polling
// loop spins until the bit changes: the clock runs to that edge instead.
std::uint8_t Machine::status1() {
  poll_host();
  catch_up();
  // The register is read once the accesses before it have taken their time.
  std::uint8_t value = vga_.read(port::kInputStatus1, port_access_time());
  Poll seen = (value & port::kStatusVerticalRetrace) != 0 ? Poll::status1_set : Poll::status1_clear;
  if (last_poll_ == seen && status1_repeats_ >= 2) {
    // The edge comes after the accesses' time: it is spent on the way there.
    const std::uint64_t edge = next_retrace_edge(port_access_time());
    port_time_ = 0;
    run_until(edge, Wake::never);
    value = vga_.read(port::kInputStatus1, now());
    seen = (value & port::kStatusVerticalRetrace) != 0 ? Poll::status1_set : Poll::status1_clear;
  }
  status1_repeats_ = last_poll_ == seen ? status1_repeats_ + 1 : 1;
  last_poll_ = seen;
  spend_port_time();
  return value;
}

}  // namespace pc
