// The window's keyboard as a PC keyboard: key and text events to BIOS keystrokes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hosts/window/input.h"
#include "hosts/window/keymap.h"
#include "hosts/window/script.h"
#include "hosts/window/window_host.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "tests/support/scratch.h"

namespace {

using window::KeyPress;
using Kind = KeyPress::Kind;

// One SDL key-down and the press it must give. A keystroke holds the scan code in its high byte
// and the character in its low byte: 0x1C0D is scan code 1Ch with 0Dh, and a low byte of 0 means a
// key that has no character.
struct KeyCase {
  const char* name;
  SDL_Keycode key;
  // SDL's KMOD_ bits, combined with |. The left and right keys have bits of their own, so a row
  // with KMOD_LCTRL says nothing about the right Ctrl.
  std::uint16_t mod;
  Kind kind;
  std::uint16_t keystroke;
};

// Several rows repeat a key so that only the modifiers decide: SDLK_KP_7 is 0x4700 without Num
// Lock, 0x4737 with it, and 0x4700 again when Shift is added. Right Alt alone gives an Alt code,
// but with KMOD_MODE, which marks AltGr, the key is text. Kind::text leaves the character to the
// text event, so such rows carry no keystroke.
const KeyCase kKeys[] = {
    {"Enter", SDLK_RETURN, KMOD_NONE, Kind::keystroke, 0x1C0D},
    {"KeypadEnter", SDLK_KP_ENTER, KMOD_NUM, Kind::keystroke, 0x1C0D},
    {"CtrlEnterIsLineFeed", SDLK_RETURN, KMOD_LCTRL, Kind::keystroke, 0x1C0A},
    {"AltEnterIsTheWindows", SDLK_RETURN, KMOD_LALT, Kind::toggle_fullscreen, 0},
    {"Backspace", SDLK_BACKSPACE, KMOD_NONE, Kind::keystroke, 0x0E08},
    {"Tab", SDLK_TAB, KMOD_NONE, Kind::keystroke, 0x0F09},
    {"ShiftTab", SDLK_TAB, KMOD_RSHIFT, Kind::keystroke, 0x0F00},
    {"Escape", SDLK_ESCAPE, KMOD_NONE, Kind::keystroke, 0x011B},
    {"Left", SDLK_LEFT, KMOD_NONE, Kind::keystroke, 0x4B00},
    {"Up", SDLK_UP, KMOD_NONE, Kind::keystroke, 0x4800},
    {"Home", SDLK_HOME, KMOD_NONE, Kind::keystroke, 0x4700},
    {"End", SDLK_END, KMOD_NONE, Kind::keystroke, 0x4F00},
    {"PageDown", SDLK_PAGEDOWN, KMOD_NONE, Kind::keystroke, 0x5100},
    {"Insert", SDLK_INSERT, KMOD_NONE, Kind::keystroke, 0x5200},
    {"Delete", SDLK_DELETE, KMOD_NONE, Kind::keystroke, 0x5300},
    {"CtrlRight", SDLK_RIGHT, KMOD_LCTRL, Kind::keystroke, 0x7400},
    {"KeypadHomeWithoutNumLock", SDLK_KP_7, KMOD_NONE, Kind::keystroke, 0x4700},
    {"KeypadDigitWithNumLock", SDLK_KP_7, KMOD_NUM, Kind::keystroke, 0x4737},
    {"KeypadHomeWithNumLockAndShift", SDLK_KP_7, KMOD_NUM | KMOD_LSHIFT, Kind::keystroke, 0x4700},
    {"KeypadStar", SDLK_KP_MULTIPLY, KMOD_NUM, Kind::keystroke, 0x372A},
    {"F1", SDLK_F1, KMOD_NONE, Kind::keystroke, 0x3B00},
    {"F10", SDLK_F10, KMOD_NONE, Kind::keystroke, 0x4400},
    {"F11", SDLK_F11, KMOD_NONE, Kind::keystroke, 0x8500},
    {"F12", SDLK_F12, KMOD_NONE, Kind::keystroke, 0x8600},
    {"ShiftF1", SDLK_F1, KMOD_LSHIFT, Kind::keystroke, 0x5400},
    {"AltF12", SDLK_F12, KMOD_LALT, Kind::keystroke, 0x8C00},
    {"AltQ", SDLK_q, KMOD_LALT, Kind::keystroke, 0x1000},
    {"AltM", SDLK_m, KMOD_LALT, Kind::keystroke, 0x3200},
    {"RightAltX", SDLK_x, KMOD_RALT, Kind::keystroke, 0x2D00},
    {"AltGrQIsText", SDLK_q, KMOD_RALT | KMOD_MODE, Kind::text, 0},
    {"Alt1", SDLK_1, KMOD_LALT, Kind::keystroke, 0x7800},
    {"Alt0", SDLK_0, KMOD_LALT, Kind::keystroke, 0x8100},
    {"CtrlC", SDLK_c, KMOD_LCTRL, Kind::keystroke, 0x2E03},
    {"CtrlG", SDLK_g, KMOD_RCTRL, Kind::keystroke, 0x2207},
    {"CtrlJ", SDLK_j, KMOD_LCTRL, Kind::keystroke, 0x240A},
    {"CtrlPause", SDLK_PAUSE, KMOD_LCTRL, Kind::ctrl_break, 0},
    {"PauseAlone", SDLK_PAUSE, KMOD_NONE, Kind::ignored, 0},
    {"CtrlAltDelete", SDLK_a, KMOD_LCTRL | KMOD_LALT, Kind::ignored, 0},
    {"Letter", SDLK_a, KMOD_NONE, Kind::text, 0},
    {"ShiftedLetter", SDLK_a, KMOD_LSHIFT | KMOD_CAPS, Kind::text, 0},
    {"Space", SDLK_SPACE, KMOD_NONE, Kind::text, 0},
    {"AccentedKey", 0xE9, KMOD_NONE, Kind::text, 0},
    {"LoneShift", SDLK_LSHIFT, KMOD_LSHIFT, Kind::ignored, 0},
    {"VolumeUp", SDLK_VOLUMEUP, KMOD_NONE, Kind::ignored, 0},
};

class KeyMap : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyMap, GivesWhatAPcKeyboardGives) {
  const KeyCase& c = GetParam();
  const KeyPress press = window::map_key_down(c.key, c.mod);
  EXPECT_EQ(press.kind, c.kind);
  // The 0 in rows of the other kinds is only a filler, so the keystroke is compared for this kind
  // alone.
  if (c.kind == Kind::keystroke) {
    EXPECT_EQ(press.keystroke, c.keystroke) << std::hex << press.keystroke;
  }
}

// The row's name becomes the end of the test's name, so a new row needs a name that is unique and
// made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Keys, KeyMap, testing::ValuesIn(kKeys),
                         [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

struct TextCase {
  const char* name;
  const char* utf8;
  // Built from a literal, so it would end at the first zero byte: a row cannot expect code 0.
  std::string cp437;
};

// Some literals are split because a hex escape swallows every hex digit after it: "\xAC" "b"
// joined would read as one escape. Both ß and β give E1h. A bad sequence costs only its own bytes:
// after a lone C3h the b is still typed.
const TextCase kTexts[] = {
    {"Ascii", "Hello, World~", "Hello, World~"},
    {"Latin", "\xC3\xA9t\xC3\xA9 \xC3\x87", "\x82t\x82 \x80"},                       // été Ç
    {"BoxAndShades", "\xE2\x96\x91\xE2\x95\x94\xE2\x96\x88", "\xB0\xC9\xDB"},         // ░╔█
    {"GreekAndMaths", "\xCE\xB1\xC3\x9F\xCE\xB2\xE2\x88\x9E\xC2\xB2", "\xE0\xE1\xE1\xEC\xFD"},  // αßβ∞²
    {"NoBreakSpace", "\xC2\xA0", "\xFF"},
    {"UnmappableDropped", "a\xE2\x82\xAC" "b\xF0\x9F\x98\x80" "c", "abc"},           // € and an emoji
    {"ControlGlyphsAreNotText", "\xE2\x99\xAA\xE2\x97\x98x", "x"},                   // ♪ would be Enter
    {"ControlBytesDropped", "\x01\x7F\xE2\x8C\x82", "\x7F"},                     // ⌂ is text, DEL is not
    {"MalformedDropped", "a\xC3" "b\x80" "c\xE2\x82", "abc"},
    {"OverlongDropped", "\xC0\xAF" "d\xED\xA0\x80" "e", "de"},
};

class Utf8Text : public testing::TestWithParam<TextCase> {};

TEST_P(Utf8Text, BecomesCp437Codes) {
  EXPECT_EQ(window::cp437_from_utf8(GetParam().utf8), GetParam().cp437);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8Text, testing::ValuesIn(kTexts),
                         [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(Cp437, EveryCodeFromSpaceUpIsReachedFromItsUnicodeCharacter) {
  // The whole table, both ways: each code 20h-FFh has exactly one character that gives it.
  int reached[256] = {};
  for (char32_t c = 0; c < 0x10000; ++c) {
    // The test is for whether there is a code, not for its value, so a character that gave code 0
    // would be counted too and caught below.
    if (const auto code = window::cp437_from_unicode(c)) ++reached[*code];
  }
  for (int code = 0x20; code < 0x100; ++code) EXPECT_GE(reached[code], 1) << std::hex << code;
  // As text, these codes would act as control keys: 0Dh would be Enter.
  for (int code = 0; code < 0x20; ++code) EXPECT_EQ(reached[code], 0) << std::hex << code;
}

// A script's text is typed a character at a time, each its key and its text; text that is not
// UTF-8 is refused, naming its line.
TEST(Script, TypesTextByCharactersAndRefusesWhatIsNotUtf8) {
  const support::Scratch scratch("talven-script");
  const std::string path = scratch.file("script");
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // read_script opens the file.
  std::ofstream(path) << "at 0 text Caf\xC3\xA9\n";
  window::Script script;
  std::string error;
  ASSERT_TRUE(window::read_script(path, script, &error)) << error;
  // One item for each of C, a, f and é; the two bytes of é make a single character.
  ASSERT_EQ(script.items.size(), 4u);
  const std::vector<SDL_Event>& shift_c = script.items[0].events;
  ASSERT_EQ(shift_c.size(), 2u);
  // The key of a capital is the unshifted letter with Shift held; the capital itself comes only in
  // the text event after it.
  EXPECT_EQ(shift_c[0].key.keysym.sym, SDLK_c);
  EXPECT_EQ(shift_c[0].key.keysym.mod, KMOD_LSHIFT);
  EXPECT_STREQ(shift_c[1].text.text, "C");
  const std::vector<SDL_Event>& e_acute = script.items[3].events;
  // SDL's keycode for a character key is its Unicode value, here U+00E9.
  EXPECT_EQ(e_acute[0].key.keysym.sym, 0xE9);
  EXPECT_STREQ(e_acute[1].text.text, "\xC3\xA9");

  // In turn: a lead byte with nothing after it, an overlong form, a surrogate, and forty stray
  // continuation bytes, more than an SDL text event can hold.
  const std::string not_utf8[] = {"caf\xC3", "\xE0\x80\x80", "\xED\xA0\x80", std::string(40, '\x80')};
  for (const std::string& text : not_utf8) {
    std::ofstream(path) << "at 0 text ok\nasked text " << text << "\n";
    window::Script refused;
    EXPECT_FALSE(window::read_script(path, refused, &error)) << testing::PrintToString(text);
    EXPECT_EQ(error, path + ":2: the text is not UTF-8");
  }
}

// ---------------------------------------------------------------------------------------------
// The keyboard between SDL's events and the BIOS buffer.

SDL_Event key(const char* name) {
  const auto e = window::key_event(name);
  // GoogleTest's fatal assertions need a function returning void, so this records the failure and
  // the caller goes on with a zeroed event.
  if (!e) ADD_FAILURE() << "no key is called " << name;
  return e.value_or(SDL_Event{});
}

SDL_Event text(const char* utf8) {
  SDL_Event e;
  // Clears the whole union, so the last byte of the text stays zero as its terminator: strncpy
  // below stops one byte short and writes none when the text fills the space.
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  return e;
}

// The next `count` codes that the program would read.
std::vector<std::uint16_t> read_codes(pc::Machine& machine, std::size_t count) {
  // Counts codes, not keys: a key without a character takes two reads.
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(machine.read_key());
  return out;
}

class Keyboard : public testing::Test {
 protected:
  // Declared before the machine, which is built on it: members are constructed in this order and
  // destroyed in reverse.
  pc::HeadlessHost host;
  pc::Machine machine{host};
  window::KeyboardInput input;
};

TEST_F(Keyboard, TextOfAKeyGivenACodeOfItsOwnIsDropped) {
  // Alt+Q and Ctrl+C bring a text event on some systems: it must not type a q or a c as well.
  for (const SDL_Event& e : {key("h+shift"), text("H"), key("q+alt"), text("q"), key("i"), text("i"),
                             key("lalt"), key("c+ctrl"), text("c"), key("e"), text("\xC3\xA9")}) {
    input.take(e);
  }
  input.deliver(machine);
  // Alt+Q is 0x1000 and reads as 0 then 10h, Ctrl+C reads as 3, and é as 82h. The lone Alt adds
  // nothing.
  const std::vector<std::uint16_t> expected = {'H', 0, 0x10, 'i', 3, 0x82};
  EXPECT_EQ(read_codes(machine, expected.size()), expected);
  // A q or c typed by its text event would already have shifted the codes above; this catches
  // anything left behind them.
  EXPECT_EQ(machine.keys_waiting(), 0u);
}

TEST_F(Keyboard, KeysTheBufferCannotTakeWaitInOrder) {
  // The key event is the same each time; the letters a to t come from the text events.
  for (int i = 0; i < 20; ++i) {
    input.take(key("a"));
    input.take(text(std::string(1, static_cast<char>('a' + i)).c_str()));
  }
  EXPECT_TRUE(input.deliver(machine));
  EXPECT_EQ(machine.keys_waiting(), pc::kKeyBufferSlots);
  EXPECT_EQ(input.queued(), 20 - pc::kKeyBufferSlots);
  std::string typed;
  // Six reads free six slots, so the rest fits at the next delivery only while 20 -
  // kKeyBufferSlots is at most 6. Change the counts together.
  for (int i = 0; i < 6; ++i) typed += static_cast<char>(machine.read_key());
  input.deliver(machine);
  EXPECT_EQ(input.queued(), 0u);
  while (machine.keys_waiting() > 0) typed += static_cast<char>(machine.read_key());
  EXPECT_EQ(typed, "abcdefghijklmnopqrst");
}

TEST_F(Keyboard, CtrlBreakIsNoKeyAndAltEnterIsTheWindows) {
  input.take(key("pause+ctrl"));
  input.take(key("return+alt"));
  // True although no key reaches the buffer: the break alone counts as something delivered.
  EXPECT_TRUE(input.deliver(machine));
  EXPECT_TRUE(machine.break_pending());
  EXPECT_EQ(machine.keys_waiting(), 0u);
  EXPECT_TRUE(input.fullscreen_requested());
  // Asking takes the request, so one Alt+Enter toggles the window once.
  EXPECT_FALSE(input.fullscreen_requested());
  // The break was handed over by the first delivery and is not given again.
  EXPECT_FALSE(input.deliver(machine));
}

TEST_F(Keyboard, AnyKeyButAModifierOrAltEnterCountsAsPressed) {
  // What ends the farewell screen once the show is over.
  for (const char* name : {"lshift", "lalt", "return+alt"}) input.take(key(name));
  EXPECT_FALSE(input.key_pressed());
  for (const char* name : {"a", "f5", "escape"}) {
    input.take(key(name));
    EXPECT_TRUE(input.key_pressed()) << name;
    // Asking clears the answer, so each key in the loop is judged by itself.
    EXPECT_FALSE(input.key_pressed()) << name;
  }
}

TEST_F(Keyboard, AnExtendedKeyReadsAsZeroThenItsScanCode) {
  input.take(key("f1"));
  input.take(key("left"));
  input.deliver(machine);
  // F1 is 0x3B00 and Left 0x4B00: the zero character is read first, then the scan code, so two
  // keys make four codes.
  const std::vector<std::uint16_t> expected = {0, 0x3B, 0, 0x4B};
  EXPECT_EQ(read_codes(machine, expected.size()), expected);
}

}  // namespace
