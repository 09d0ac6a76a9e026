// The browser's keyboard events as PC keystrokes: the DOM's key codes (KeyboardEvent.code, the
// key's place on the keyboard) named as PC keys, and the characters it types (KeyboardEvent.key)
// as CP437 codes, both through the shared PC keyboard table (platform/keyboard.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/keyboard.h"

namespace web {

// The PC key at the place of DOM key code `code` ("KeyA", "Enter", "Numpad7", ...).
std::optional<pc::PcKey> pc_key_for_code(std::string_view code);

// What a key press gives the PC.
struct Press {
  enum class Kind : std::uint8_t { none, keystroke, ctrl_break };
  Kind kind = Kind::none;
  std::uint16_t keystroke = 0;  // for Kind::keystroke
};

// A DOM keydown: its `code`, the one character it types (0 when KeyboardEvent.key names a key
// rather than a character) and the modifiers held. With Ctrl or Alt the key's place decides
// (Ctrl-C is 3, Alt+letter the BIOS's Alt code); otherwise the character decides, so that the
// page's keyboard layout is the one typed in; keys that type nothing go by their place.
// Ctrl+Pause is Ctrl-Break.
Press press_for_event(std::string_view code, char32_t character, pc::Modifiers mods);

}  // namespace web
