// The page's keys: what the PC gets for a browser's keydown.
#include "hosts/web/keymap.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using web::Press;

constexpr pc::Modifiers kNone{};
constexpr pc::Modifiers kShift{true, false, false};
constexpr pc::Modifiers kCtrl{false, true, false};
constexpr pc::Modifiers kAlt{false, false, true};
constexpr pc::Modifiers kAltGr{false, true, true};

struct Case {
  std::string_view code;
  char32_t character;
  pc::Modifiers mods;
  Press::Kind kind;
  std::uint16_t keystroke;
};

class PressTest : public testing::TestWithParam<Case> {};

TEST_P(PressTest, GivesThePcKeystroke) {
  const Case& c = GetParam();
  const Press press = web::press_for_event(c.code, c.character, c.mods);
  EXPECT_EQ(press.kind, c.kind);
  EXPECT_EQ(press.keystroke, c.keystroke);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PressTest,
    testing::Values(
        // Characters go by what the layout types, with the US key's scan code.
        Case{"KeyA", U'a', kNone, Press::Kind::keystroke, 0x1E61},
        Case{"KeyA", U'A', kShift, Press::Kind::keystroke, 0x1E41},
        Case{"KeyQ", U'a', kNone, Press::Kind::keystroke, 0x1E61},  // an AZERTY keyboard's A
        Case{"Space", U' ', kNone, Press::Kind::keystroke, 0x3920},
        Case{"Digit2", U'@', kShift, Press::Kind::keystroke, 0x0340},
        Case{"Semicolon", U'\u00e9', kNone, Press::Kind::keystroke, 0x0082},  // é, no US key
        Case{"KeyQ", U'@', kAltGr, Press::Kind::keystroke, 0x0340},
        Case{"KeyE", U'\u20ac', kAltGr, Press::Kind::none, 0},  // the euro: not in CP437
        // Keys that type nothing go by their place.
        Case{"Enter", 0, kNone, Press::Kind::keystroke, 0x1C0D},
        Case{"NumpadEnter", 0, kNone, Press::Kind::keystroke, 0x1C0D},
        Case{"Backspace", 0, kNone, Press::Kind::keystroke, 0x0E08},
        Case{"Tab", 0, kShift, Press::Kind::keystroke, 0x0F00},
        Case{"Escape", 0, kNone, Press::Kind::keystroke, 0x011B},
        Case{"ArrowUp", 0, kNone, Press::Kind::keystroke, 0x4800},
        Case{"F1", 0, kNone, Press::Kind::keystroke, 0x3B00},
        Case{"F5", 0, kCtrl, Press::Kind::keystroke, 0x6200},
        // With Ctrl or Alt the place decides: Ctrl-C is 3, Alt+letter the BIOS's Alt code.
        Case{"KeyC", U'c', kCtrl, Press::Kind::keystroke, 0x2E03},
        Case{"KeyX", U'x', kAlt, Press::Kind::keystroke, 0x2D00},
        Case{"Pause", 0, kCtrl, Press::Kind::ctrl_break, 0},
        Case{"Cancel", 0, kCtrl, Press::Kind::ctrl_break, 0},
        // What the PC has no key or code for is not taken, so the browser keeps it.
        Case{"Pause", 0, kNone, Press::Kind::none, 0},
        Case{"MetaLeft", 0, kNone, Press::Kind::none, 0},
        Case{"ShiftLeft", 0, kShift, Press::Kind::none, 0},
        Case{"", 0, kNone, Press::Kind::none, 0}));

}  // namespace
