// What the window's keyboard gives the emulated PC: SDL key and text events turned into the
// BIOS keystrokes (scan code in the high byte, character in the low byte) a PC keyboard makes.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace window {

// The CP437 code of a Unicode character, for the characters a keyboard can type as text
// (codes 20h-FFh). Code points whose CP437 form is a control code (01h-1Fh: the smileys, arrows
// and the like) are not text: as keys they would be Backspace, Enter, Escape and the rest.
std::optional<std::uint8_t> cp437_from_unicode(char32_t c);

// UTF-8 text as CP437 codes, one byte per character; characters CP437 has not got, and
// malformed UTF-8, are dropped.
std::string cp437_from_utf8(std::string_view utf8);

// What a key press means to the host.
struct KeyPress {
  enum class Kind : std::uint8_t {
    text,               // an ordinary character key: its character comes as a text event
    keystroke,          // `keystroke` goes into the BIOS buffer
    ctrl_break,         // Ctrl+Pause/Break
    toggle_fullscreen,  // Alt+Enter
    ignored,            // a modifier alone, or a key the PC keyboard has no code for
  };
  Kind kind = Kind::ignored;
  std::uint16_t keystroke = 0;
};

// Maps one key-down event: `key` the layout's key code, `mod` the modifier state.
// A key that is `text` brings its character in a text event after this one; a key mapped to
// anything else with Ctrl or Alt held may also bring one, which the host must drop.
KeyPress map_key_down(SDL_Keycode key, std::uint16_t mod);

}  // namespace window
