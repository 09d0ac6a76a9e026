#include "platform/keyboard.h"

#include <array>
#include <cstddef>
#include <utility>

namespace pc {
namespace {

using K = PcKey;

// The BIOS keyboard service for enhanced keyboards: the word it returns for each key alone,
// with Shift, with Ctrl and with Alt. The grey keys that service marks with E0h in the
// character byte (the editing and cursor block) give 00h here, as DOS hands them over: an
// extended key, read as 0 and then its scan code. The two grey keypad keys marked with E0h in
// the scan code byte (keypad / and keypad Enter) give the scan code of the typewriter key that
// types the same, as the compatible service does; their Ctrl and Alt codes stay their own.
// clang-format off
constexpr std::array kTable = std::to_array<KeyRow>({
  // ---- The typewriter block (US layout) ----
  // key                name          plain   shift   ctrl    alt
  {K::esc,              "Esc",        0x011B, 0x011B, 0x011B, 0x0100},
  {K::digit_1,          "1",          0x0231, 0x0221, 0,      0x7800},
  {K::digit_2,          "2",          0x0332, 0x0340, 0x0300, 0x7900},  // Ctrl+2: NUL, extended
  {K::digit_3,          "3",          0x0433, 0x0423, 0,      0x7A00},
  {K::digit_4,          "4",          0x0534, 0x0524, 0,      0x7B00},
  {K::digit_5,          "5",          0x0635, 0x0625, 0,      0x7C00},
  {K::digit_6,          "6",          0x0736, 0x075E, 0x071E, 0x7D00},
  {K::digit_7,          "7",          0x0837, 0x0826, 0,      0x7E00},
  {K::digit_8,          "8",          0x0938, 0x092A, 0,      0x7F00},
  {K::digit_9,          "9",          0x0A39, 0x0A28, 0,      0x8000},
  {K::digit_0,          "0",          0x0B30, 0x0B29, 0,      0x8100},
  {K::minus,            "-",          0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
  {K::equals,           "=",          0x0D3D, 0x0D2B, 0,      0x8300},
  {K::backspace,        "Backspace",  0x0E08, 0x0E08, 0x0E7F, 0x0E00},
  {K::tab,              "Tab",        0x0F09, 0x0F00, 0x9400, 0xA500},
  {K::q,                "Q",          0x1071, 0x1051, 0x1011, 0x1000},
  {K::w,                "W",          0x1177, 0x1157, 0x1117, 0x1100},
  {K::e,                "E",          0x1265, 0x1245, 0x1205, 0x1200},
  {K::r,                "R",          0x1372, 0x1352, 0x1312, 0x1300},
  {K::t,                "T",          0x1474, 0x1454, 0x1414, 0x1400},
  {K::y,                "Y",          0x1579, 0x1559, 0x1519, 0x1500},
  {K::u,                "U",          0x1675, 0x1655, 0x1615, 0x1600},
  {K::i,                "I",          0x1769, 0x1749, 0x1709, 0x1700},
  {K::o,                "O",          0x186F, 0x184F, 0x180F, 0x1800},
  {K::p,                "P",          0x1970, 0x1950, 0x1910, 0x1900},
  {K::left_bracket,     "[",          0x1A5B, 0x1A7B, 0x1A1B, 0x1A00},
  {K::right_bracket,    "]",          0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},
  {K::enter,            "Enter",      0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},
  {K::a,                "A",          0x1E61, 0x1E41, 0x1E01, 0x1E00},
  {K::s,                "S",          0x1F73, 0x1F53, 0x1F13, 0x1F00},
  {K::d,                "D",          0x2064, 0x2044, 0x2004, 0x2000},
  {K::f,                "F",          0x2166, 0x2146, 0x2106, 0x2100},
  {K::g,                "G",          0x2267, 0x2247, 0x2207, 0x2200},
  {K::h,                "H",          0x2368, 0x2348, 0x2308, 0x2300},
  {K::j,                "J",          0x246A, 0x244A, 0x240A, 0x2400},
  {K::k,                "K",          0x256B, 0x254B, 0x250B, 0x2500},
  {K::l,                "L",          0x266C, 0x264C, 0x260C, 0x2600},
  {K::semicolon,        ";",          0x273B, 0x273A, 0,      0x2700},
  {K::apostrophe,       "'",          0x2827, 0x2822, 0,      0x2800},
  {K::grave,            "`",          0x2960, 0x297E, 0,      0x2900},
  {K::backslash,        "\\",         0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},
  {K::z,                "Z",          0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},
  {K::x,                "X",          0x2D78, 0x2D58, 0x2D18, 0x2D00},
  {K::c,                "C",          0x2E63, 0x2E43, 0x2E03, 0x2E00},
  {K::v,                "V",          0x2F76, 0x2F56, 0x2F16, 0x2F00},
  {K::b,                "B",          0x3062, 0x3042, 0x3002, 0x3000},
  {K::n,                "N",          0x316E, 0x314E, 0x310E, 0x3100},
  {K::m,                "M",          0x326D, 0x324D, 0x320D, 0x3200},
  {K::comma,            ",",          0x332C, 0x333C, 0,      0x3300},
  {K::period,           ".",          0x342E, 0x343E, 0,      0x3400},
  {K::slash,            "/",          0x352F, 0x353F, 0,      0x3500},
  {K::space,            "Space",      0x3920, 0x3920, 0x3920, 0x3920},
  // ---- The function keys ----
  {K::f1,               "F1",         0x3B00, 0x5400, 0x5E00, 0x6800},
  {K::f2,               "F2",         0x3C00, 0x5500, 0x5F00, 0x6900},
  {K::f3,               "F3",         0x3D00, 0x5600, 0x6000, 0x6A00},
  {K::f4,               "F4",         0x3E00, 0x5700, 0x6100, 0x6B00},
  {K::f5,               "F5",         0x3F00, 0x5800, 0x6200, 0x6C00},
  {K::f6,               "F6",         0x4000, 0x5900, 0x6300, 0x6D00},
  {K::f7,               "F7",         0x4100, 0x5A00, 0x6400, 0x6E00},
  {K::f8,               "F8",         0x4200, 0x5B00, 0x6500, 0x6F00},
  {K::f9,               "F9",         0x4300, 0x5C00, 0x6600, 0x7000},
  {K::f10,              "F10",        0x4400, 0x5D00, 0x6700, 0x7100},
  {K::f11,              "F11",        0x8500, 0x8700, 0x8900, 0x8B00},
  {K::f12,              "F12",        0x8600, 0x8800, 0x8A00, 0x8C00},
  // ---- The grey editing and cursor block: Shift changes nothing ----
  {K::insert,           "Insert",     0x5200, 0x5200, 0x9200, 0xA200},
  {K::del,              "Delete",     0x5300, 0x5300, 0x9300, 0xA300},
  {K::home,             "Home",       0x4700, 0x4700, 0x7700, 0x9700},
  {K::end,              "End",        0x4F00, 0x4F00, 0x7500, 0x9F00},
  {K::page_up,          "Page Up",    0x4900, 0x4900, 0x8400, 0x9900},
  {K::page_down,        "Page Down",  0x5100, 0x5100, 0x7600, 0xA100},
  {K::up,               "Up",         0x4800, 0x4800, 0x8D00, 0x9800},
  {K::down,             "Down",       0x5000, 0x5000, 0x9100, 0xA000},
  {K::left,             "Left",       0x4B00, 0x4B00, 0x7300, 0x9B00},
  {K::right,            "Right",      0x4D00, 0x4D00, 0x7400, 0x9D00},
  // ---- The keypad, NumLock off: Shift types the digits. With Alt the digit keys enter a
  // character code by its number, which gives no key of its own. ----
  {K::keypad_0,         "Keypad 0",   0x5200, 0x5230, 0x9200, 0},
  {K::keypad_1,         "Keypad 1",   0x4F00, 0x4F31, 0x7500, 0},
  {K::keypad_2,         "Keypad 2",   0x5000, 0x5032, 0x9100, 0},
  {K::keypad_3,         "Keypad 3",   0x5100, 0x5133, 0x7600, 0},
  {K::keypad_4,         "Keypad 4",   0x4B00, 0x4B34, 0x7300, 0},
  {K::keypad_5,         "Keypad 5",   0x4C00, 0x4C35, 0x8F00, 0},
  {K::keypad_6,         "Keypad 6",   0x4D00, 0x4D36, 0x7400, 0},
  {K::keypad_7,         "Keypad 7",   0x4700, 0x4737, 0x7700, 0},
  {K::keypad_8,         "Keypad 8",   0x4800, 0x4838, 0x8D00, 0},
  {K::keypad_9,         "Keypad 9",   0x4900, 0x4939, 0x8400, 0},
  {K::keypad_period,    "Keypad .",   0x5300, 0x532E, 0x9300, 0},
  {K::keypad_slash,     "Keypad /",   0x352F, 0x352F, 0x9500, 0xA400},
  {K::keypad_star,      "Keypad *",   0x372A, 0x372A, 0x9600, 0x3700},
  {K::keypad_minus,     "Keypad -",   0x4A2D, 0x4A2D, 0x8E00, 0x4A00},
  {K::keypad_plus,      "Keypad +",   0x4E2B, 0x4E2B, 0x9000, 0x4E00},
  {K::keypad_enter,     "Keypad Enter", 0x1C0D, 0x1C0D, 0x1C0A, 0xA600},
});
// clang-format on

constexpr bool rows_in_key_order() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].key) != i) return false;
  }
  return kTable.back().key == PcKey::keypad_enter;
}
static_assert(rows_in_key_order(), "one row per key, in the order of PcKey");

constexpr std::uint8_t character(std::uint16_t keystroke) { return keystroke & 0xFF; }

// What each printable character is typed with, from the typewriter rows.
struct CharacterKeys {
  std::array<std::optional<KeyEvent>, 0x80> keys{};
  constexpr CharacterKeys() {
    for (const KeyRow& row : kTable) {
      if (!in_typewriter_block(row.key)) continue;
      const std::pair<std::uint16_t, Modifiers> typed[] = {{row.plain, kNoModifiers}, {row.shift, kShift}};
      for (const auto& [keystroke, mods] : typed) {
        const std::uint8_t c = character(keystroke);
        if (c >= 0x20 && c < 0x7F && !keys[c]) keys[c] = KeyEvent{row.key, mods};
      }
    }
  }
};
constexpr CharacterKeys kCharacterKeys;

}  // namespace

std::span<const KeyRow> key_table() { return kTable; }

const KeyRow& key_row(PcKey key) { return kTable[static_cast<std::size_t>(key)]; }

std::uint16_t pc_keystroke(KeyEvent event) {
  const KeyRow& row = key_row(event.key);
  const Modifiers m = event.mods;
  if (m.ctrl && m.alt) {
    if (event.key == PcKey::del || event.key == PcKey::keypad_period) return 0;
    return character(row.plain) == 0 ? row.alt : 0;
  }
  if (m.alt) return row.alt;
  if (m.ctrl) return row.ctrl;
  if (m.shift) return row.shift;
  return row.plain;
}

KeyEvent with_num_lock(KeyEvent event) {
  const bool digit_key = event.key >= PcKey::keypad_0 && event.key <= PcKey::keypad_period;
  if (digit_key) event.mods.shift = !event.mods.shift;
  return event;
}

std::optional<KeyEvent> key_for_character(std::uint8_t code) {
  if (code >= kCharacterKeys.keys.size()) return std::nullopt;
  return kCharacterKeys.keys[code];
}

std::uint16_t keystroke_for_character(std::uint8_t code) {
  if (const auto key = key_for_character(code)) return pc_keystroke(*key);
  return code;
}

}  // namespace pc
