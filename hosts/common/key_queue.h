// The keys a host has taken that the BIOS keyboard buffer has no room for yet, and a Ctrl-Break
// not yet pressed. They are handed over in the order they came as the buffer empties, so that a
// paste or keys typed ahead are never lost while the program is busy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace pc {
class Machine;
}

namespace hostcore {

class KeyQueue {
 public:
  static constexpr std::size_t kNoLimit = SIZE_MAX;

  // Beyond `most` keys queued, more are lost, as a PC loses keys once its buffer is full.
  explicit KeyQueue(std::size_t most = kNoLimit) : most_(most) {}

  // A BIOS keystroke (scan code high, character low) behind those queued. False when it is lost.
  bool push(std::uint16_t keystroke);
  // Ctrl-Break. It goes into no buffer: the BIOS sets its flag at once, so it is pressed at the
  // next delivery, ahead of the keys still queued.
  void push_break() { break_ = true; }

  // Presses a Ctrl-Break that came and gives the machine as many queued keys as its buffer has
  // room for. True when it gave anything.
  bool deliver(pc::Machine& machine);

  // Keys queued.
  std::size_t size() const { return keys_.size(); }
  // Nothing queued: no key and no Ctrl-Break.
  bool empty() const { return keys_.empty() && !break_; }

 private:
  std::size_t most_;
  std::deque<std::uint16_t> keys_;
  bool break_ = false;
};

}  // namespace hostcore
