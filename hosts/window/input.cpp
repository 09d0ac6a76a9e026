#include "hosts/window/input.h"

#include <utility>

#include "hosts/window/keymap.h"

namespace window {

void KeyboardInput::queue(std::uint16_t keystroke) { keys_.push(keystroke); }

bool KeyboardInput::take(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN: {
      const SDL_Keycode sym = event.key.keysym.sym;
      if ((sym >= SDLK_LCTRL && sym <= SDLK_RGUI) || sym == SDLK_MODE) return true;  // a modifier alone
      const KeyPress key = map_key_down(sym, event.key.keysym.mod);
      // Text that follows a key press belongs to it: a character key brings its character,
      // while one that has been given a code of its own (Alt+X, Ctrl+C) brings none that counts.
      swallow_text_ = key.kind != KeyPress::Kind::text;
      switch (key.kind) {
        case KeyPress::Kind::keystroke: queue(key.keystroke); break;
        case KeyPress::Kind::ctrl_break: ++breaks_; break;
        case KeyPress::Kind::toggle_fullscreen:
          if (event.key.repeat == 0) fullscreen_ = true;
          return true;  // Alt+Enter is the window's, not the PC's
        case KeyPress::Kind::text: break;
        case KeyPress::Kind::ignored: return true;
      }
      pressed_ = true;
      return true;
    }
    case SDL_TEXTINPUT: {
      if (swallow_text_) {
        swallow_text_ = false;
        return true;
      }
      for (const std::uint16_t keystroke : keystrokes_from_text(event.text.text)) {
        queue(keystroke);
        pressed_ = true;
      }
      return true;
    }
    case SDL_KEYUP:
    case SDL_TEXTEDITING:
      return true;
    default:
      return false;
  }
}

bool KeyboardInput::deliver(pc::Machine& machine) {
  if (breaks_ > 0) keys_.push_break();
  breaks_ = 0;
  return keys_.deliver(machine);
}

}  // namespace window
