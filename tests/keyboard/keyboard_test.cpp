// The PC keyboard every host shares: the BIOS keystroke of each key with its modifiers, and
// the keystrokes of typed characters.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/keyboard.h"

namespace {

using pc::KeyEvent;
using pc::PcKey;
using pc::kAlt;
using pc::kCtrl;
using pc::kNoModifiers;
using pc::kShift;

// Checks the keyboard functions first against fixed keystrokes and then against rules that hold
// across the whole key table. A keystroke is a 16-bit word with the scan code in the high byte and
// the character in the low byte, and 0 means that the combination gives nothing. Each Case feeds
// its event through pc_keystroke in the Keystroke suite. The KeyTable tests walk the table's rows
// and put with_num_lock in front of the same lookup, while the TypedCharacter tests start from a
// character and compare its keystroke with that of the key found for it. The tests share no state,
// so their order does not matter.
struct Case {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  KeyEvent event;
  std::uint16_t keystroke;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace; without
// it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Keystroke : public testing::TestWithParam<Case> {};

TEST_P(Keystroke, IsTheBiosOne) {
  // EXPECT_EQ prints the two words in decimal, so the message repeats the actual one in hex to
  // compare with the list.
  EXPECT_EQ(pc::pc_keystroke(GetParam().event), GetParam().keystroke)
      << std::hex << pc::pc_keystroke(GetParam().event);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Keystroke,
    testing::Values(
        // Where the terminal's and the window's tables used to differ.
        Case{"ctrl_backspace", {PcKey::backspace, kCtrl}, 0x0E7F},
        Case{"alt_backspace", {PcKey::backspace, kAlt}, 0x0E00},
        Case{"alt_up", {PcKey::up, kAlt}, 0x9800},
        Case{"ctrl_up", {PcKey::up, kCtrl}, 0x8D00},
        Case{"shift_up", {PcKey::up, kShift}, 0x4800},
        Case{"ctrl_tab", {PcKey::tab, kCtrl}, 0x9400},
        Case{"alt_tab", {PcKey::tab, kAlt}, 0xA500},
        Case{"shift_tab", {PcKey::tab, kShift}, 0x0F00},
        Case{"ctrl_enter", {PcKey::enter, kCtrl}, 0x1C0A},
        Case{"alt_enter", {PcKey::enter, kAlt}, 0x1C00},
        Case{"alt_esc", {PcKey::esc, kAlt}, 0x0100},
        Case{"ctrl_2_is_nul", {PcKey::digit_2, kCtrl}, 0x0300},
        Case{"ctrl_6", {PcKey::digit_6, kCtrl}, 0x071E},
        Case{"ctrl_minus", {PcKey::minus, kCtrl}, 0x0C1F},
        Case{"ctrl_1_is_nothing", {PcKey::digit_1, kCtrl}, 0},
        Case{"alt_0", {PcKey::digit_0, kAlt}, 0x8100},
        Case{"alt_semicolon", {PcKey::semicolon, kAlt}, 0x2700},
        Case{"letter", {PcKey::a, kNoModifiers}, 0x1E61},
        Case{"shifted_letter", {PcKey::z, kShift}, 0x2C5A},
        Case{"ctrl_letter", {PcKey::c, kCtrl}, 0x2E03},
        Case{"ctrl_h_is_no_backspace", {PcKey::h, kCtrl}, 0x2308},
        Case{"alt_letter", {PcKey::m, kAlt}, 0x3200},
        Case{"space_with_anything", {PcKey::space, kAlt}, 0x3920},
        Case{"f10", {PcKey::f10, kNoModifiers}, 0x4400},
        Case{"f11", {PcKey::f11, kNoModifiers}, 0x8500},
        Case{"shift_f11", {PcKey::f11, kShift}, 0x8700},
        Case{"ctrl_f11", {PcKey::f11, kCtrl}, 0x8900},
        Case{"alt_f11", {PcKey::f11, kAlt}, 0x8B00},
        Case{"alt_f12", {PcKey::f12, kAlt}, 0x8C00},
        Case{"ctrl_page_down", {PcKey::page_down, kCtrl}, 0x7600},
        Case{"alt_delete", {PcKey::del, kAlt}, 0xA300},
        // The keypad, NumLock off.
        Case{"keypad_home", {PcKey::keypad_7, kNoModifiers}, 0x4700},
        Case{"keypad_shift_types_the_digit", {PcKey::keypad_7, kShift}, 0x4737},
        Case{"keypad_alt_digit_is_nothing", {PcKey::keypad_7, kAlt}, 0},
        Case{"keypad_middle", {PcKey::keypad_5, kCtrl}, 0x8F00},
        Case{"keypad_star", {PcKey::keypad_star, kNoModifiers}, 0x372A},
        Case{"ctrl_keypad_slash", {PcKey::keypad_slash, kCtrl}, 0x9500},
        Case{"alt_keypad_enter", {PcKey::keypad_enter, kAlt}, 0xA600},
        // Several modifiers: Alt wins over Ctrl, Ctrl over Shift, nothing where the BIOS has none.
        Case{"shift_ctrl_up", {PcKey::up, kShift | kCtrl}, 0x8D00},
        Case{"shift_alt_letter", {PcKey::a, kShift | kAlt}, 0x1E00},
        Case{"shift_ctrl_letter", {PcKey::a, kShift | kCtrl}, 0x1E01},
        Case{"shift_ctrl_1_is_nothing", {PcKey::digit_1, kShift | kCtrl}, 0},
        Case{"ctrl_alt_f1", {PcKey::f1, kCtrl | kAlt}, 0x6800},
        Case{"ctrl_alt_up", {PcKey::up, kCtrl | kAlt}, 0x9800},
        Case{"ctrl_alt_letter_is_nothing", {PcKey::a, kCtrl | kAlt}, 0},
        Case{"ctrl_alt_space_is_nothing", {PcKey::space, kCtrl | kAlt}, 0},
        Case{"ctrl_alt_delete_is_nothing", {PcKey::del, kCtrl | kAlt}, 0},
        Case{"ctrl_alt_keypad_delete_is_nothing", {PcKey::keypad_period, kCtrl | kAlt}, 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(KeyTable, RowsAreConsistent) {
  // Holds only typewriter and function keys, because other keys may share a scan code: keypad_7
  // and home both give 4700h alone.
  std::map<int, const char*> scan_of_plain;
  for (const pc::KeyRow& row : pc::key_table()) {
    SCOPED_TRACE(row.name);
    // Compares addresses, so key_row must return a reference into key_table itself, not a copy.
    // Two rows for one key would fail too, as only one of them can be returned.
    EXPECT_EQ(&pc::key_row(row.key), &row);
    EXPECT_NE(row.plain, 0) << "every key gives something alone";
    const int scan = row.plain >> 8;
    const int c = row.plain & 0xFF;
    // The range test relies on PcKey listing f1 to f12 in sequence. emplace reports false when the
    // scan code is already in the map, which exposes a duplicate.
    if (pc::in_typewriter_block(row.key) || (row.key >= PcKey::f1 && row.key <= PcKey::f12)) {
      // The typewriter and function keys each have a scan code of their own.
      EXPECT_TRUE(scan_of_plain.emplace(scan, row.name).second) << "scan " << std::hex << scan;
    }
    if (pc::in_typewriter_block(row.key)) {
      EXPECT_EQ(row.shift >> 8, scan) << "Shift keeps the scan code";
      // Space is exempt because Alt+Space still carries its character: 3920h.
      if (row.key != PcKey::space) {
        EXPECT_EQ(row.alt & 0xFF, 0) << "Alt keys are extended";
      }
      // For the A key, plain 1E61h gives scan 1Eh, so Shift must be 1E41h, Ctrl 1E01h and Alt
      // 1E00h.
      if (c >= 'a' && c <= 'z') {
        EXPECT_EQ(row.shift, scan << 8 | (c - 'a' + 'A'));
        EXPECT_EQ(row.ctrl, scan << 8 | (c - 'a' + 1));
        EXPECT_EQ(row.alt, scan << 8);
      }
    }
    // Depends on the enum order as well: a key added between f1 and right must have a keystroke in
    // all four columns, each with low byte 0.
    if (row.key >= PcKey::f1 && row.key <= PcKey::right) {
      for (const std::uint16_t k : {row.plain, row.shift, row.ctrl, row.alt}) {
        EXPECT_NE(k, 0);
        EXPECT_EQ(k & 0xFF, 0) << "function and grey keys are extended, E0h given as 00h";
      }
    }
  }
}

TEST(KeyTable, NumLockSwapsShiftOnTheKeypadDigitsOnly) {
  // NumLock turns the bare key into its shifted form, 4737h with the digit '7', and Shift undoes
  // that, giving 4700h again.
  EXPECT_EQ(pc::pc_keystroke(pc::with_num_lock({PcKey::keypad_7, kNoModifiers})), 0x4737);
  EXPECT_EQ(pc::pc_keystroke(pc::with_num_lock({PcKey::keypad_7, kShift})), 0x4700);
  EXPECT_EQ(pc::pc_keystroke(pc::with_num_lock({PcKey::keypad_period, kNoModifiers})), 0x532E);
  // Ctrl still decides under NumLock: the low byte stays 0 and no digit is typed.
  EXPECT_EQ(pc::pc_keystroke(pc::with_num_lock({PcKey::keypad_0, kCtrl})), 0x9200);
  // Compares whole events, so neither key nor modifiers may change, even for digit_7 and home, the
  // counterparts of keypad_7.
  for (const PcKey key : {PcKey::keypad_star, PcKey::keypad_enter, PcKey::digit_7, PcKey::home}) {
    EXPECT_EQ(pc::with_num_lock({key, kNoModifiers}), (KeyEvent{key, kNoModifiers}));
  }
}

TEST(TypedCharacter, EveryPrintableCharacterHasTheScanCodeOfItsUsKey) {
  // Stops before 7Fh, which no key types; the Keystrokes test expects scan code 0 for it.
  for (int code = 0x20; code < 0x7F; ++code) {
    SCOPED_TRACE(code);
    const auto key = pc::key_for_character(static_cast<std::uint8_t>(code));
    // ASSERT rather than EXPECT, since the lines below dereference key.
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(pc::in_typewriter_block(key->key));
    EXPECT_FALSE(key->mods.ctrl || key->mods.alt);
    const std::uint16_t k = pc::keystroke_for_character(static_cast<std::uint8_t>(code));
    // Both routes must agree: '!' is digit_1 with Shift, and either way gives 0221h.
    EXPECT_EQ(k, pc::pc_keystroke(*key));
    EXPECT_EQ(k & 0xFF, code);
    EXPECT_NE(k >> 8, 0);
  }
}

TEST(TypedCharacter, Keystrokes) {
  const std::pair<int, std::uint16_t> cases[] = {
      {'a', 0x1E61}, {'A', 0x1E41}, {'1', 0x0231}, {'!', 0x0221}, {' ', 0x3920}, {'~', 0x297E},
      {'"', 0x2822}, {'|', 0x2B7C}, {'?', 0x353F},
      // The typewriter key, not the keypad's.
      {'*', 0x092A}, {'+', 0x0D2B}, {'-', 0x0C2D}, {'/', 0x352F},
      // No key types these: scan code 0.
      {0x82, 0x0082}, {0xDB, 0x00DB}, {0xFF, 0x00FF}, {0x7F, 0x007F},
      // Pictures of control codes typed as text are characters, not the keys sending them.
      {0x01, 0x0001}, {0x09, 0x0009}, {0x1B, 0x001B}};
  // The codes are kept as int and narrowed here, because values such as 0xDB do not fit a signed
  // char.
  for (const auto& [code, keystroke] : cases) {
    EXPECT_EQ(pc::keystroke_for_character(static_cast<std::uint8_t>(code)), keystroke) << code;
  }
  // Even carriage return, which Enter produces, maps to no key when it comes as a character.
  EXPECT_FALSE(pc::key_for_character(0x0D).has_value());
  EXPECT_FALSE(pc::key_for_character(0x82).has_value());
}

}  // namespace
