#include "hosts/window/keymap.h"

#include <array>

#include "platform/cp437.h"

namespace window {

namespace {

// PC scan codes of the letter keys, a to z.
constexpr std::array<std::uint8_t, 26> kLetterScan = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

constexpr std::uint16_t word(std::uint8_t scan, std::uint8_t character) {
  return static_cast<std::uint16_t>(scan << 8 | character);
}

KeyPress press(std::uint16_t keystroke) { return {KeyPress::Kind::keystroke, keystroke}; }
constexpr KeyPress kIgnored{KeyPress::Kind::ignored, 0};
constexpr KeyPress kText{KeyPress::Kind::text, 0};

// The function keys: plain, Shift, Ctrl and Alt scan codes.
KeyPress function_key(int n, bool shift, bool ctrl, bool alt) {  // n = 1..12
  if (n <= 10) {
    const int base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
    return press(word(static_cast<std::uint8_t>(base + n - 1), 0));
  }
  const int base = alt ? 0x8B : ctrl ? 0x89 : shift ? 0x87 : 0x85;
  return press(word(static_cast<std::uint8_t>(base + n - 11), 0));
}

// The cursor block and its keypad twins (NumLock off). Ctrl gives its own codes for six of them;
// with Alt the BIOS keyboard service gives nothing.
KeyPress navigation_key(std::uint8_t scan, bool ctrl, bool alt) {
  if (alt) return kIgnored;
  if (!ctrl) return press(word(scan, 0));
  switch (scan) {
    case 0x47: return press(word(0x77, 0));  // Ctrl+Home
    case 0x49: return press(word(0x84, 0));  // Ctrl+PgUp
    case 0x4B: return press(word(0x73, 0));  // Ctrl+Left
    case 0x4D: return press(word(0x74, 0));  // Ctrl+Right
    case 0x4F: return press(word(0x75, 0));  // Ctrl+End
    case 0x51: return press(word(0x76, 0));  // Ctrl+PgDn
    default: return kIgnored;
  }
}

std::optional<std::uint8_t> navigation_scan(SDL_Keycode key, bool keypad_digits) {
  switch (key) {
    case SDLK_HOME: return 0x47;
    case SDLK_UP: return 0x48;
    case SDLK_PAGEUP: return 0x49;
    case SDLK_LEFT: return 0x4B;
    case SDLK_RIGHT: return 0x4D;
    case SDLK_END: return 0x4F;
    case SDLK_DOWN: return 0x50;
    case SDLK_PAGEDOWN: return 0x51;
    case SDLK_INSERT: return 0x52;
    case SDLK_DELETE: return 0x53;
    default: break;
  }
  if (keypad_digits) return std::nullopt;
  switch (key) {
    case SDLK_KP_7: return 0x47;
    case SDLK_KP_8: return 0x48;
    case SDLK_KP_9: return 0x49;
    case SDLK_KP_4: return 0x4B;
    case SDLK_KP_6: return 0x4D;
    case SDLK_KP_1: return 0x4F;
    case SDLK_KP_2: return 0x50;
    case SDLK_KP_3: return 0x51;
    case SDLK_KP_0: return 0x52;
    case SDLK_KP_PERIOD: return 0x53;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint8_t> cp437_from_unicode(char32_t c) {
  const auto code = pc::unicode_to_cp437(c);
  if (!code || *code < 0x20) return std::nullopt;
  return code;
}

std::string cp437_from_utf8(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    // A malformed or cut-off sequence is dropped and reading goes on at the byte that broke it.
    const pc::Utf8Step step = pc::next_utf8(utf8);
    utf8.remove_prefix(step.length);
    if (!step.valid) continue;
    if (const auto code = cp437_from_unicode(step.c)) out.push_back(static_cast<char>(*code));
  }
  return out;
}

KeyPress map_key_down(SDL_Keycode key, std::uint16_t mod) {
  const bool shift = (mod & KMOD_SHIFT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  // Right Alt is AltGr where the layout says so (it then also reports the Mode modifier).
  const bool alt = (mod & KMOD_LALT) != 0 || ((mod & KMOD_RALT) != 0 && (mod & KMOD_MODE) == 0);
  const bool keypad_digits = (mod & KMOD_NUM) != 0;

  switch (key) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL:
    case SDLK_LALT: case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI: case SDLK_MODE:
    case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR: case SDLK_SCROLLLOCK:
      return kIgnored;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      if (alt) return {KeyPress::Kind::toggle_fullscreen, 0};
      return press(ctrl ? word(0x1C, 0x0A) : word(0x1C, 0x0D));
    case SDLK_BACKSPACE:
      if (alt) return kIgnored;
      return press(ctrl ? word(0x0E, 0x7F) : word(0x0E, 0x08));
    case SDLK_TAB:
      if (alt || ctrl) return kIgnored;
      return press(shift ? word(0x0F, 0x00) : word(0x0F, 0x09));
    case SDLK_ESCAPE:
      if (alt) return kIgnored;
      return press(word(0x01, 0x1B));
    case SDLK_PAUSE:
      return ctrl ? KeyPress{KeyPress::Kind::ctrl_break, 0} : kIgnored;
    case SDLK_SPACE:
      return (ctrl || alt) ? press(word(0x39, 0x20)) : kText;
    default:
      break;
  }
  if (key >= SDLK_F1 && key <= SDLK_F12) {
    return function_key(static_cast<int>(key - SDLK_F1) + 1, shift, ctrl, alt);
  }
  if (const auto scan = navigation_scan(key, keypad_digits)) return navigation_key(*scan, ctrl, alt);

  if (ctrl && alt) return kIgnored;  // the BIOS keyboard service gives nothing for these
  if (key >= SDLK_a && key <= SDLK_z) {
    const auto scan = kLetterScan[static_cast<std::size_t>(key - SDLK_a)];
    if (alt) return press(word(scan, 0));
    if (ctrl) return press(word(scan, static_cast<std::uint8_t>(key - SDLK_a + 1)));
    return kText;
  }
  if (key >= SDLK_0 && key <= SDLK_9) {
    const int digit = static_cast<int>(key - SDLK_0);
    if (alt) return press(word(static_cast<std::uint8_t>(digit == 0 ? 0x81 : 0x77 + digit), 0));
    if (ctrl) {
      if (digit == 2) return press(word(0x03, 0x00));  // Ctrl+2: NUL
      if (digit == 6) return press(word(0x07, 0x1E));  // Ctrl+6: RS
      return kIgnored;
    }
    return kText;
  }
  if (alt) {
    if (key == SDLK_MINUS) return press(word(0x82, 0));
    if (key == SDLK_EQUALS) return press(word(0x83, 0));
    return kIgnored;
  }
  if (ctrl) {
    switch (key) {
      case SDLK_LEFTBRACKET: return press(word(0x1A, 0x1B));
      case SDLK_BACKSLASH: return press(word(0x2B, 0x1C));
      case SDLK_RIGHTBRACKET: return press(word(0x1B, 0x1D));
      case SDLK_MINUS: return press(word(0x0C, 0x1F));
      default: return kIgnored;
    }
  }
  // Everything else that writes something comes as text; keys that write nothing are ignored.
  if ((key & SDLK_SCANCODE_MASK) == 0 && key >= 0x20) return kText;
  if (key >= SDLK_KP_DIVIDE && key <= SDLK_KP_PERIOD) return kText;  // the keypad, NumLock on
  return kIgnored;
}

}  // namespace window
