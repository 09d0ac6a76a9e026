// What the window's keyboard gives the emulated PC: SDL key and text events turned into the
// BIOS keystrokes (scan code in the high byte, character in the low byte) a PC keyboard makes.
// This file knows only which SDL key is which PC key; the keystrokes come from the keyboard
// every host shares (platform/keyboard.h).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace window {

// The CP437 code of a Unicode character, for the characters a keyboard can type as text
// (codes 20h-FFh). Code points whose CP437 form is a control code (01h-1Fh: the smileys, arrows
// and the like) are not text: as keys they would be Backspace, Enter, Escape and the rest.
std::optional<std::uint8_t> cp437_from_unicode(char32_t c);

// UTF-8 text as CP437 codes, one byte per character; characters CP437 has not got, and
// malformed UTF-8, are dropped.
std::string cp437_from_utf8(std::string_view utf8);

// Typed text as keystrokes: each character CP437 has, with the scan code of the US key that
// types it (pc::keystroke_for_character).
std::vector<std::uint16_t> keystrokes_from_text(std::string_view utf8);

// The PC key of an SDL key code and the modifiers held, NumLock applied to the keypad; nothing
// for a key the PC keyboard has not got. The typewriter keys are known by the character they
// type unshifted, as SDL names them: on another layout, the key that types `a` is the A key.
// Right Alt counts as Alt unless the layout makes it AltGr (SDL then reports the Mode key).
std::optional<pc::KeyEvent> pc_key_event(SDL_Keycode key, std::uint16_t mod);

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
// A typewriter key that types a character (without Ctrl or Alt) is `text`: its character comes
// in a text event after this one, from the layout. Every other PC key is the keystroke the
// shared table gives, or `ignored` where it gives none; such a key may also bring a text
// event, which the host must drop. Alt+Enter and Ctrl+Pause are the window's own.
KeyPress map_key_down(SDL_Keycode key, std::uint16_t mod);

}  // namespace window
