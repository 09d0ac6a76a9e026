// The window's keyboard as the emulated PC's: SDL events in, BIOS keystrokes out. Keys the BIOS
// buffer cannot take yet wait in the hosts' shared key queue, in order, and handed over as it
// empties.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "hosts/common/key_queue.h"
#include "platform/machine.h"

namespace window {

class KeyboardInput {
 public:
  // Keys typed ahead beyond this are lost, as a PC loses keys once its buffer is full.
  static constexpr std::size_t kMostQueuedKeys = 256;

  // Takes one SDL event. Returns true when it was a key or text event (anything the keyboard did).
  bool take(const SDL_Event& event);

  // Gives the machine the Ctrl-Breaks and as many queued keys as its buffer has room for.
  // Returns true when it gave anything.
  bool deliver(pc::Machine& machine);

  bool fullscreen_requested() { return std::exchange(fullscreen_, false); }
  // A key was pressed since the last call (any key but a lone modifier).
  bool key_pressed() { return std::exchange(pressed_, false); }
  std::size_t queued() const { return keys_.size(); }

 private:
  void queue(std::uint16_t keystroke);

  hostcore::KeyQueue keys_{kMostQueuedKeys};
  int breaks_ = 0;  // Ctrl-Breaks taken, for the queue at the next delivery
  bool swallow_text_ = false;  // the key just pressed was not a character key
  bool fullscreen_ = false;
  bool pressed_ = false;
};

}  // namespace window
