// The PC keyboard, once for every host: the keys of a US PC/AT enhanced (101-key) keyboard and
// the BIOS keystroke each of them gives with Shift, Ctrl or Alt.
//
// A host says which key was pressed with which modifiers (a KeyEvent) and gets the keystroke
// the BIOS keyboard service would put in its buffer: scan code in the high byte, character in
// the low byte. Typed text, which comes without a key, gets the scan code of the US key that
// types the character. Hosts keep only their own grammar (terminal bytes, SDL key codes, ...);
// what the PC makes of a key lives in one table, key_table().
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace pc {

// Every key the BIOS gives a code for. The typewriter block comes first, in the order of its
// scan codes; then the function keys, the grey editing and cursor block, and the keypad.
enum class PcKey : std::uint8_t {
  // ---- The typewriter block ----
  esc,
  digit_1, digit_2, digit_3, digit_4, digit_5, digit_6, digit_7, digit_8, digit_9, digit_0,
  minus, equals, backspace,
  tab, q, w, e, r, t, y, u, i, o, p, left_bracket, right_bracket, enter,
  a, s, d, f, g, h, j, k, l, semicolon, apostrophe, grave,
  backslash, z, x, c, v, b, n, m, comma, period, slash,
  space,
  // ---- The function keys ----
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
  // ---- The grey editing and cursor block (the keys between the typewriter block and the
  // keypad) ----
  insert, del, home, end, page_up, page_down, up, down, left, right,
  // ---- The keypad. The digit and period keys are named by their NumLock-off meaning in the
  // comments; the table gives them as with NumLock off (see with_num_lock). ----
  keypad_0,       // Ins
  keypad_1,       // End
  keypad_2,       // Down
  keypad_3,       // PgDn
  keypad_4,       // Left
  keypad_5,       // the middle key, nothing printed on it but 5
  keypad_6,       // Right
  keypad_7,       // Home
  keypad_8,       // Up
  keypad_9,       // PgUp
  keypad_period,  // Del
  keypad_slash, keypad_star, keypad_minus, keypad_plus, keypad_enter,
};

// The keys whose characters a host may take from its own keyboard layout rather than from
// the table: the typewriter block.
constexpr bool in_typewriter_block(PcKey key) { return key <= PcKey::space; }

// The modifier keys held (either Shift, either Ctrl, either Alt).
struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;

  constexpr Modifiers operator|(Modifiers other) const {
    return {shift || other.shift, ctrl || other.ctrl, alt || other.alt};
  }
  friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

inline constexpr Modifiers kNoModifiers{};
inline constexpr Modifiers kShift{true, false, false};
inline constexpr Modifiers kCtrl{false, true, false};
inline constexpr Modifiers kAlt{false, false, true};

struct KeyEvent {
  PcKey key;
  Modifiers mods;
  friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// One key's row: the keystroke alone, with Shift, with Ctrl and with Alt; 0 where the BIOS
// gives nothing for the combination.
struct KeyRow {
  PcKey key;
  const char* name;
  std::uint16_t plain, shift, ctrl, alt;
};

// Every key, one row each, in the order of PcKey.
std::span<const KeyRow> key_table();
const KeyRow& key_row(PcKey key);

// The keystroke of a key event, or 0 when the PC gives none. With several modifiers held:
// Alt wins over Ctrl, and Ctrl over Shift, except where the BIOS gives nothing: Ctrl+Alt with
// a key that types a character (the typewriter block, the keypad's characters), and
// Ctrl+Alt+Del, which restarts a PC rather than giving a key.
std::uint16_t pc_keystroke(KeyEvent event);

// The event of a keypad key pressed while NumLock is on: on the digit and period keys Shift
// means the opposite (they type their digits unshifted), as the BIOS has it.
KeyEvent with_num_lock(KeyEvent event);

// The US key that types CP437 code `code` (20h-7Eh), with Shift where it types it shifted;
// nothing for every other code (controls, DEL and the codes from 80h on).
std::optional<KeyEvent> key_for_character(std::uint8_t code);

// The keystroke of a typed character: the character with the scan code of the US key that
// types it (plain or shifted), or with scan code 0 when no key types it (é gives 0x0082).
std::uint16_t keystroke_for_character(std::uint8_t code);

}  // namespace pc
