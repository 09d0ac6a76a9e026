// The host for keys piped in (`talven < answers.txt`): no display, a virtual clock that moves
// only when the program waits, and keys read from a descriptor as the program takes them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hosts/cells/keys.h"
#include "platform/host.h"

namespace term {

class StreamHost : public pc::Host {
 public:
  // Reads keys from `fd`: UTF-8 or CP437 text, every line end an Enter.
  explicit StreamHost(int fd) : fd_(fd), decoder_(cells::KeyDecoder::Mode::stream) {}

  // What the program is told when the keys run out while it waits for one.
  static constexpr const char* kInputEnded =
      "the input ended before the application was complete; nothing was written";

  std::uint64_t now() override { return now_; }
  void wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) override;
  // The program looks for a key: it gets the next one, or, once the input has ended, the
  // program ends (every key poll of the show waits for a key it cannot do without).
  void waiting_for_input(pc::Machine& machine) override;
  void poll_input(pc::Machine& machine) override;
  void present(const pc::Machine& machine, std::uint64_t frame) override;

  std::uint64_t frames() const { return frames_; }

 private:
  // Gives the machine the next key, reading more input when none is waiting. False at the end.
  bool next_key(pc::Machine& machine);

  int fd_;
  cells::KeyDecoder decoder_;
  std::deque<cells::Keystroke> keys_;
  std::vector<cells::Keystroke> decoded_;
  bool at_end_ = false;
  std::uint64_t now_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace term
