#include "hosts/window/keymap.h"

#include <array>

namespace window {

namespace {

// Unicode of CP437 codes 80h-FFh.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Characters that look the same as a CP437 glyph under another code point.
struct Alias {
  char32_t unicode;
  std::uint8_t code;
};
constexpr std::array<Alias, 6> kAliases = {{
    {0x03B2, 0xE1},  // Greek beta: the ess-zet glyph doubles as beta
    {0x03BC, 0xE6},  // Greek mu
    {0x2126, 0xEA},  // ohm sign
    {0x2208, 0xEE},  // element of
    {0x2205, 0xED},  // empty set
    {0x2302, 0x7F},  // house
}};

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
  if (c >= 0x20 && c <= 0x7E) return static_cast<std::uint8_t>(c);
  for (std::size_t i = 0; i < kUpperHalf.size(); ++i) {
    if (kUpperHalf[i] == c) return static_cast<std::uint8_t>(0x80 + i);
  }
  for (const Alias& alias : kAliases) {
    if (alias.unicode == c) return alias.code;
  }
  return std::nullopt;
}

std::string cp437_from_utf8(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      c = lead & 0x07;
    } else {
      ++i;  // a stray continuation byte or an invalid lead byte
      continue;
    }
    std::size_t n = 1;
    for (; n < length && i + n < utf8.size(); ++n) {
      const auto next = static_cast<unsigned char>(utf8[i + n]);
      if ((next & 0xC0) != 0x80) break;
      c = c << 6 | (next & 0x3F);
    }
    if (n < length) {  // cut short: drop what there was and go on at the byte that broke it
      i += n;
      continue;
    }
    i += length;
    static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
    if (const auto code = cp437_from_unicode(c)) out.push_back(static_cast<char>(*code));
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
