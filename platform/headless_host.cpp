#include "platform/headless_host.h"

#include <algorithm>
#include <utility>

namespace pc {

void HeadlessHost::action_at(std::uint64_t at_ns, Action action) {
  script_.push_back(Event{at_ns, std::move(action)});
}

void HeadlessHost::key_at(std::uint64_t at_ns, std::uint16_t keystroke) {
  action_at(at_ns, [keystroke](Machine& machine) { return machine.push_key(keystroke); });
}

void HeadlessHost::ctrl_break_at(std::uint64_t at_ns) {
  action_at(at_ns, [](Machine& machine) {
    machine.press_ctrl_break();
    return true;
  });
}

void HeadlessHost::type_at(std::uint64_t at_ns, std::string_view text, std::uint64_t spacing_ns) {
  for (const char ch : text) {
    const auto c = static_cast<std::uint8_t>(ch == '\n' ? '\r' : ch);
    key_at(at_ns, c);
    at_ns += spacing_ns;
  }
}

void HeadlessHost::type_when_asked(std::string_view text) { type_at(kWhenAsked, text); }

void HeadlessHost::key_when_asked(std::uint16_t keystroke) { key_at(kWhenAsked, keystroke); }

// Does the scripted entries that are due. A key the full keyboard buffer cannot take waits in the
// script, as a typist would wait for the beep to stop.
void HeadlessHost::deliver(Machine& machine, bool asked) {
  while (!script_.empty()) {
    Event& e = script_.front();
    const bool when_asked = e.at == kWhenAsked;
    if (when_asked) {
      if (!asked || machine.keys_waiting() > 0) return;
    } else if (e.at > now_) {
      return;
    }
    if (!e.action(machine)) return;
    if (when_asked) asked = false;  // one key per question
    script_.pop_front();
    last_delivery_ = now_;
  }
}

void HeadlessHost::poll_input(Machine& machine) { deliver(machine, false); }

void HeadlessHost::wait_until(Machine& machine, std::uint64_t deadline, bool wake_on_input) {
  deliver(machine, wake_on_input);
  if (wake_on_input && (machine.keys_waiting() > 0 || machine.break_pending())) return;
  if (wake_on_input && script_.empty() && now_ - last_delivery_ >= kIdleLookingNs) {
    waiting_for_input(machine);  // ends the program, unless on_keys_exhausted gives more input
    if (machine.keys_waiting() > 0 || machine.break_pending()) return;
  }
  if (deadline <= now_) return;
  // The clock stops at the next scripted event on the way, so that input arrives at its own time
  // whatever the program waits for; the machine asks again for the rest of the wait.
  if (!script_.empty() && script_.front().at != kWhenAsked && script_.front().at > now_ &&
      script_.front().at < deadline) {
    now_ = script_.front().at;
    deliver(machine, false);
    return;
  }
  now_ = deadline;
  deliver(machine, false);
}

// A pending break is no input to come: the status check acts on it before the program waits
// again, and a key read does not act on it at all.
void HeadlessHost::waiting_for_input(Machine& machine) {
  deliver(machine, true);
  if (!script_.empty() || machine.keys_waiting() > 0) return;
  // The program waits for a key that will never come.
  if (on_keys_exhausted) {
    on_keys_exhausted(machine);
    if (!script_.empty() || machine.keys_waiting() > 0 || machine.break_pending()) return;
  }
  throw ProgramExit{3, "the scripted keys ran out"};
}

void HeadlessHost::present(const Machine& machine, std::uint64_t frame) {
  if (on_frame) on_frame(machine, frame);
}

}  // namespace pc
