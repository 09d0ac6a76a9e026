// The window on a script, for tests (TALVEN_WINDOW_SCRIPT, see script.h): the headless host's
// virtual clock and scheduling rules, with the script's entries made into the window's own
// events, and pictures of the window taken at set frames. So a scripted run in the window meets
// the same moments as the same keys on the headless host, frame for frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosts/window/script.h"
#include "hosts/window/window_host.h"
#include "platform/headless_host.h"

namespace window {

class ScriptedWindowHost final : public WindowHost {
 public:
  ScriptedWindowHost(Window& window, hostcore::SignalPipe& signals, Script script);

  std::uint64_t now() override { return clock_.now(); }
  void wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) override;
  void waiting_for_input(pc::Machine& machine) override;
  void poll_input(pc::Machine& machine) override;
  // Every frame whose picture changed, or that the script takes a picture of, is drawn.
  void present(const pc::Machine& machine, std::uint64_t frame) override;
  // The final picture, then what is left of the script, one entry after another, until one
  // ends the lingering.
  void linger(const pc::Machine& machine) override;

 private:
  pc::HeadlessHost clock_;  // the scripted clock, its script made of the window's entries
  Script script_;
  std::vector<ScriptItem> items_;
  std::size_t next_ = 0;  // the first entry not yet played
};

}  // namespace window
