// A host without a display: a virtual clock that moves only when the program waits, a script of
// keys with the times they arrive, and a look at every frame. The whole show runs on it in
// milliseconds, so tests can watch text memory, the DAC, the registers, the cursor and the files
// at any moment.
//
// Its clock and script are also the scripted clock of other hosts (the window's scripted mode):
// a scripted action may be anything such a host does at a time, so that every host that plays a
// script meets the same moments.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "platform/host.h"
#include "platform/machine.h"

namespace pc {

class HeadlessHost : public Host {
 public:
  // A key that arrives when the program next waits for one with an empty keyboard buffer,
  // instead of at a set time.
  static constexpr std::uint64_t kWhenAsked = UINT64_MAX;

  // Something the script does at its time: a key put in the buffer, a Ctrl-Break, or whatever
  // input another host makes. It returns false when it cannot be done yet (the keyboard buffer
  // is full); it is tried again at every look, and the script's later entries wait behind it.
  using Action = std::function<bool(Machine&)>;
  // `action` at `at_ns` (or kWhenAsked), after every entry scripted so far. An entry when asked
  // is done when the program waits for a key with an empty keyboard buffer, one per wait.
  void action_at(std::uint64_t at_ns, Action action);

  // Keystrokes are BIOS words: scan code high, character low. Extended keys have character 0.
  void key_at(std::uint64_t at_ns, std::uint16_t keystroke);
  void ctrl_break_at(std::uint64_t at_ns);
  // Each character of `text` as a keystroke (character only, scan code 0); '\n' is Enter (13).
  void type_at(std::uint64_t at_ns, std::string_view text, std::uint64_t spacing_ns = 0);
  void type_when_asked(std::string_view text);
  void key_when_asked(std::uint16_t keystroke);
  // Scripted entries not yet done.
  std::size_t keys_left() const { return script_.size(); }

  // Called at every displayed frame with the machine as it is at the start of that retrace.
  std::function<void(const Machine&, std::uint64_t frame)> on_frame;
  // Called when the program has waited for a key with none scripted; by default the program
  // then ends with ProgramExit{3, "the scripted keys ran out"}.
  std::function<void(Machine&)> on_keys_exhausted;
  int bells() const { return bells_; }

  std::uint64_t now() override { return now_; }
  void wait_until(Machine& machine, std::uint64_t deadline, bool wake_on_input) override;
  void poll_input(Machine& machine) override;
  void waiting_for_input(Machine& machine) override;
  void present(const Machine& machine, std::uint64_t frame) override;
  void bell() override { ++bells_; }

 private:
  struct Event {
    std::uint64_t at;
    Action action;
  };
  void deliver(Machine& machine, bool asked);

  // A program that keeps looking for a key this long, with none scripted and nothing delivered
  // meanwhile, is taken to wait for one (a loop that pauses between its looks, as the banner's).
  static constexpr std::uint64_t kIdleLookingNs = 600'000'000'000;

  std::uint64_t now_ = 0;
  std::uint64_t last_delivery_ = 0;
  std::deque<Event> script_;
  int bells_ = 0;
};

}  // namespace pc
