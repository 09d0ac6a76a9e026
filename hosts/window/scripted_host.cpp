/*
 * Plays a script through the window on a virtual clock. The constructor registers each entry as an
 * action of `clock_`, which posts the entry's events to SDL's queue, pumps them back in as
 * keyboard input and delivers them to the machine. `next_` carries over from those actions to
 * `linger`, which plays what the show left unplayed.
 */
#include "hosts/window/scripted_host.h"

#include <iterator>
#include <utility>

namespace window {

ScriptedWindowHost::ScriptedWindowHost(Window& window, hostcore::SignalPipe& signals, Script script)
    : WindowHost(window, signals), script_(std::move(script)) {
  items_.assign(std::make_move_iterator(script_.items.begin()), std::make_move_iterator(script_.items.end()));
  script_.items.clear();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // The script and the clock each have their own mark for "when asked", so one is translated
    // into the other.
    const std::uint64_t at = items_[i].at == ScriptItem::kWhenAsked ? pc::HeadlessHost::kWhenAsked : items_[i].at;
    // Played as the headless host would put a key in the buffer: while keys of an earlier entry
    // still wait for room, this one waits too.
    clock_.action_at(at, [this, i](pc::Machine& machine) {
      if (window_.input().queued() > 0) return false;
      window_.post(items_[i].events);
      next_ = i + 1;
      window_.pump();
      deliver(machine);
      return true;
    });
  }
}

void ScriptedWindowHost::poll_input(pc::Machine& machine) {
  // Keys left over from earlier go in before the clock can play a new entry, which keeps them in
  // order.
  deliver(machine);
  clock_.poll_input(machine);
  end_if_closed();
}

void ScriptedWindowHost::wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) {
  deliver(machine);
  clock_.wait_until(machine, deadline, wake_on_input);
  pump(machine);
}

void ScriptedWindowHost::waiting_for_input(pc::Machine& machine) {
  deliver(machine);
  clock_.waiting_for_input(machine);
  end_if_closed();
}

void ScriptedWindowHost::present(const pc::Machine& machine, std::uint64_t frame) {
  const bool changed = window_.show(machine, frame);
  const auto snap = script_.snaps.find(frame);
  // A frame with a snapshot due is drawn even if its picture has not changed.
  if (!changed && snap == script_.snaps.end()) return;
  window_.draw();
  if (snap != script_.snaps.end()) window_.snapshot(snap->second);
  window_.flip();
}

void ScriptedWindowHost::linger(const pc::Machine& machine) {
  // Forgets a key pressed during the show, which would otherwise end the loop below at once.
  window_.input().key_pressed();
  window_.show(machine, frame_at(now()));
  window_.draw();
  if (script_.final_snap) window_.snapshot(*script_.final_snap);
  window_.flip();
  // The entries' times no longer count here: they are posted one after another until one closes
  // the window or presses a key, or none is left.
  while (next_ < items_.size() && !closed() && !window_.input().key_pressed()) {
    window_.post(items_[next_++].events);
    window_.pump();
  }
}

}  // namespace window
