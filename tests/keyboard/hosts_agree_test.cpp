// Every host gives the same keystrokes for the same keys: the window's mapping of an SDL key and
// the terminal's decoding of what xterm sends for it both come out as the shared table says.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosts/cells/keys.h"
#include "hosts/window/keymap.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"

namespace {

using pc::Modifiers;
using pc::PcKey;
using K = pc::PcKey;
using Keys = std::vector<std::uint16_t>;

// One key, with the four columns none, Shift, Ctrl, Alt. `types` is what a typewriter key
// prints on a US keyboard, unshifted and shifted; the window's layout types that as text and
// xterm sends it. The marks, per column:
//   terminal  '.' the terminal gives the table's keystrokes
//             'x' a terminal cannot send it: xterm sends the bytes of another key (Ctrl+H is
//                 Backspace's 08h, Ctrl+Enter is Enter's CR, the keypad's * is the typewriter's
//                 *) or of no key the PC has with those modifiers (Ctrl+1 is 1)
//   window    '.' the window gives the table's keystrokes
//             'w' the window keeps it for itself (Alt+Enter: full screen)
struct Row {
  PcKey key;
  SDL_Keycode sdl;
  const char* types;
  const char* terminal;
  const char* window;
};

// clang-format off
const Row kRows[] = {
  // key               SDL key            types   terminal window
  {K::esc,             SDLK_ESCAPE,       nullptr, "...x", "...."},
  {K::digit_1,         SDLK_1,            "1!",    "..x.", "...."},
  {K::digit_2,         SDLK_2,            "2@",    "....", "...."},
  {K::digit_3,         SDLK_3,            "3#",    "..x.", "...."},
  {K::digit_4,         SDLK_4,            "4$",    "..x.", "...."},
  {K::digit_5,         SDLK_5,            "5%",    "..x.", "...."},
  {K::digit_6,         SDLK_6,            "6^",    "....", "...."},
  {K::digit_7,         SDLK_7,            "7&",    "..x.", "...."},
  {K::digit_8,         SDLK_8,            "8*",    "..x.", "...."},
  {K::digit_9,         SDLK_9,            "9(",    "..x.", "...."},
  {K::digit_0,         SDLK_0,            "0)",    "..x.", "...."},
  {K::minus,           SDLK_MINUS,        "-_",    "....", "...."},
  {K::equals,          SDLK_EQUALS,       "=+",    "..x.", "...."},
  {K::backspace,       SDLK_BACKSPACE,    nullptr, "..x.", "...."},
  {K::tab,             SDLK_TAB,          nullptr, "..x.", "...."},
  {K::q,               SDLK_q,            "qQ",    "....", "...."},
  {K::w,               SDLK_w,            "wW",    "....", "...."},
  {K::e,               SDLK_e,            "eE",    "....", "...."},
  {K::r,               SDLK_r,            "rR",    "....", "...."},
  {K::t,               SDLK_t,            "tT",    "....", "...."},
  {K::y,               SDLK_y,            "yY",    "....", "...."},
  {K::u,               SDLK_u,            "uU",    "....", "...."},
  {K::i,               SDLK_i,            "iI",    "..x.", "...."},
  {K::o,               SDLK_o,            "oO",    "....", "...."},
  {K::p,               SDLK_p,            "pP",    "....", "...."},
  {K::left_bracket,    SDLK_LEFTBRACKET,  "[{",    "..x.", "...."},
  {K::right_bracket,   SDLK_RIGHTBRACKET, "]}",    "....", "...."},
  {K::enter,           SDLK_RETURN,       nullptr, "..x.", "...w"},
  {K::a,               SDLK_a,            "aA",    "....", "...."},
  {K::s,               SDLK_s,            "sS",    "....", "...."},
  {K::d,               SDLK_d,            "dD",    "....", "...."},
  {K::f,               SDLK_f,            "fF",    "....", "...."},
  {K::g,               SDLK_g,            "gG",    "....", "...."},
  {K::h,               SDLK_h,            "hH",    "..x.", "...."},
  {K::j,               SDLK_j,            "jJ",    "....", "...."},
  {K::k,               SDLK_k,            "kK",    "....", "...."},
  {K::l,               SDLK_l,            "lL",    "....", "...."},
  {K::semicolon,       SDLK_SEMICOLON,    ";:",    "..x.", "...."},
  {K::apostrophe,      SDLK_QUOTE,        "'\"",   "..x.", "...."},
  {K::grave,           SDLK_BACKQUOTE,    "`~",    "..x.", "...."},
  {K::backslash,       SDLK_BACKSLASH,    "\\|",   "....", "...."},
  {K::z,               SDLK_z,            "zZ",    "....", "...."},
  {K::x,               SDLK_x,            "xX",    "....", "...."},
  {K::c,               SDLK_c,            "cC",    "....", "...."},
  {K::v,               SDLK_v,            "vV",    "....", "...."},
  {K::b,               SDLK_b,            "bB",    "....", "...."},
  {K::n,               SDLK_n,            "nN",    "....", "...."},
  {K::m,               SDLK_m,            "mM",    "..x.", "...."},
  {K::comma,           SDLK_COMMA,        ",<",    "..x.", "...."},
  {K::period,          SDLK_PERIOD,       ".>",    "..x.", "...."},
  {K::slash,           SDLK_SLASH,        "/?",    "..x.", "...."},
  {K::space,           SDLK_SPACE,        "  ",    "..x.", "...."},
  {K::f1,              SDLK_F1,           nullptr, "....", "...."},
  {K::f2,              SDLK_F2,           nullptr, "....", "...."},
  {K::f3,              SDLK_F3,           nullptr, "....", "...."},
  {K::f4,              SDLK_F4,           nullptr, "....", "...."},
  {K::f5,              SDLK_F5,           nullptr, "....", "...."},
  {K::f6,              SDLK_F6,           nullptr, "....", "...."},
  {K::f7,              SDLK_F7,           nullptr, "....", "...."},
  {K::f8,              SDLK_F8,           nullptr, "....", "...."},
  {K::f9,              SDLK_F9,           nullptr, "....", "...."},
  {K::f10,             SDLK_F10,          nullptr, "....", "...."},
  {K::f11,             SDLK_F11,          nullptr, "....", "...."},
  {K::f12,             SDLK_F12,          nullptr, "....", "...."},
  {K::insert,          SDLK_INSERT,       nullptr, "....", "...."},
  {K::del,             SDLK_DELETE,       nullptr, "....", "...."},
  {K::home,            SDLK_HOME,         nullptr, "....", "...."},
  {K::end,             SDLK_END,          nullptr, "....", "...."},
  {K::page_up,         SDLK_PAGEUP,       nullptr, "....", "...."},
  {K::page_down,       SDLK_PAGEDOWN,     nullptr, "....", "...."},
  {K::up,              SDLK_UP,           nullptr, "....", "...."},
  {K::down,            SDLK_DOWN,         nullptr, "....", "...."},
  {K::left,            SDLK_LEFT,         nullptr, "....", "...."},
  {K::right,           SDLK_RIGHT,        nullptr, "....", "...."},
  // The keypad, NumLock off: xterm sends its keys as the grey keys', and with Shift the digit
  // as the typewriter's; Alt with a digit key is the grey key's Alt code there.
  {K::keypad_0,        SDLK_KP_0,         nullptr, ".x.x", "...."},
  {K::keypad_1,        SDLK_KP_1,         nullptr, ".x.x", "...."},
  {K::keypad_2,        SDLK_KP_2,         nullptr, ".x.x", "...."},
  {K::keypad_3,        SDLK_KP_3,         nullptr, ".x.x", "...."},
  {K::keypad_4,        SDLK_KP_4,         nullptr, ".x.x", "...."},
  {K::keypad_5,        SDLK_KP_5,         nullptr, ".x..", "...."},
  {K::keypad_6,        SDLK_KP_6,         nullptr, ".x.x", "...."},
  {K::keypad_7,        SDLK_KP_7,         nullptr, ".x.x", "...."},
  {K::keypad_8,        SDLK_KP_8,         nullptr, ".x.x", "...."},
  {K::keypad_9,        SDLK_KP_9,         nullptr, ".x.x", "...."},
  {K::keypad_period,   SDLK_KP_PERIOD,    nullptr, ".x.x", "...."},
  {K::keypad_slash,    SDLK_KP_DIVIDE,    nullptr, "..xx", "...."},
  {K::keypad_star,     SDLK_KP_MULTIPLY,  nullptr, "xxxx", "...."},
  {K::keypad_minus,    SDLK_KP_MINUS,     nullptr, "xxxx", "...."},
  {K::keypad_plus,     SDLK_KP_PLUS,      nullptr, "xxxx", "...."},
  {K::keypad_enter,    SDLK_KP_ENTER,     nullptr, "..xx", "...w"},
};
// clang-format on

constexpr Modifiers kColumns[] = {pc::kNoModifiers, pc::kShift, pc::kCtrl, pc::kAlt};
constexpr const char* kColumnNames[] = {"alone", "Shift", "Ctrl", "Alt"};

const Row& row_of(PcKey key) {
  for (const Row& row : kRows) {
    if (row.key == key) return row;
  }
  throw std::logic_error("no row for the key");
}

// Keystrokes as they are written down, for the messages: "1E61 0E08".
std::string hex(const Keys& keys) {
  std::string out;
  for (const std::uint16_t k : keys) {
    char word[8];
    std::snprintf(word, sizeof word, "%s%04X", out.empty() ? "" : " ", k);
    out += word;
  }
  return out.empty() ? "nothing" : out;
}

Keys table(PcKey key, Modifiers mods) {
  const std::uint16_t k = pc::pc_keystroke({key, mods});
  return k != 0 ? Keys{k} : Keys{};
}

// ---- What xterm sends (its default settings: Alt sends ESC first, Backspace sends DEL, the
// cursor and keypad keys in normal mode, no modifyOtherKeys). ----

int xterm_parameter(Modifiers m) {
  return 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.ctrl ? 4 : 0);
}

// Ctrl with a typewriter key: the control code of its letter or of the one of @ [ \ ] ^ _ it
// types; NUL for Space; anything else is sent as though Ctrl were not held.
char with_ctrl(const char* types, char typed) {
  if (types[0] == ' ') return '\0';
  if (typed >= 'a' && typed <= 'z') return static_cast<char>(typed - 'a' + 1);
  if (typed >= 'A' && typed <= 'Z') return static_cast<char>(typed - 'A' + 1);
  for (const char c : {types[0], types[1]}) {
    if (c == '@' || (c >= '[' && c <= '_')) return static_cast<char>(c & 0x1F);
  }
  return typed;
}

std::string xterm(const Row& row, Modifiers m) {
  const int parameter = xterm_parameter(m);
  const std::string p = std::to_string(parameter);
  const auto alt = [&](std::string s) { return m.alt ? "\x1b" + s : s; };
  const auto cursor = [&](char final) {  // CSI X, CSI 1;m X
    return parameter > 1 ? "\x1b[1;" + p + final : std::string("\x1b[") + final;
  };
  const auto function = [&](char final) {  // SS3 X, CSI 1;m X
    return parameter > 1 ? "\x1b[1;" + p + final : std::string("\x1bO") + final;
  };
  const auto tilde = [&](int n) {  // CSI n ~, CSI n;m ~
    return "\x1b[" + std::to_string(n) + (parameter > 1 ? ";" + p : "") + "~";
  };
  if (row.types != nullptr) {
    const char typed = row.types[m.shift ? 1 : 0];
    return alt(std::string(1, m.ctrl ? with_ctrl(row.types, typed) : typed));
  }
  const auto keypad = [&](char digit, std::string grey) {
    return m.shift ? alt(std::string(1, digit)) : grey;
  };
  switch (row.key) {
    case K::esc: return alt("\x1b");
    case K::backspace: return alt(m.ctrl ? "\x08" : "\x7f");
    case K::tab: return m.shift ? "\x1b[Z" : alt("\t");
    case K::enter: case K::keypad_enter: return alt("\r");
    case K::f1: return function('P');
    case K::f2: return function('Q');
    case K::f3: return function('R');
    case K::f4: return function('S');
    case K::f5: return tilde(15);
    case K::f6: return tilde(17);
    case K::f7: return tilde(18);
    case K::f8: return tilde(19);
    case K::f9: return tilde(20);
    case K::f10: return tilde(21);
    case K::f11: return tilde(23);
    case K::f12: return tilde(24);
    case K::insert: return tilde(2);
    case K::del: return tilde(3);
    case K::page_up: return tilde(5);
    case K::page_down: return tilde(6);
    case K::home: return cursor('H');
    case K::end: return cursor('F');
    case K::up: return cursor('A');
    case K::down: return cursor('B');
    case K::right: return cursor('C');
    case K::left: return cursor('D');
    case K::keypad_0: return keypad('0', tilde(2));
    case K::keypad_1: return keypad('1', cursor('F'));
    case K::keypad_2: return keypad('2', cursor('B'));
    case K::keypad_3: return keypad('3', tilde(6));
    case K::keypad_4: return keypad('4', cursor('D'));
    case K::keypad_5: return keypad('5', cursor('E'));
    case K::keypad_6: return keypad('6', cursor('C'));
    case K::keypad_7: return keypad('7', cursor('H'));
    case K::keypad_8: return keypad('8', cursor('A'));
    case K::keypad_9: return keypad('9', tilde(5));
    case K::keypad_period: return keypad('.', tilde(3));
    case K::keypad_slash: return alt("/");
    case K::keypad_star: return alt("*");
    case K::keypad_minus: return alt("-");
    case K::keypad_plus: return alt("+");
    default: break;
  }
  ADD_FAILURE() << "no xterm bytes for " << pc::key_row(row.key).name;
  return {};
}

Keys terminal(const std::string& bytes,
              cells::KeyDecoder::Mode mode = cells::KeyDecoder::Mode::terminal) {
  cells::KeyDecoder decoder(mode);
  Keys out;
  decoder.feed(bytes, 0, out);
  decoder.expire(out);  // a lone ESC is the Escape key once the time is up
  return out;
}

// ---- What the window gives: the key event, then, for a key that types text, the US layout's
// character in a text event. Nothing when the window keeps the key for itself. ----

std::optional<Keys> window(const Row& row, Modifiers m) {
  const std::uint16_t mod =
      (m.shift ? KMOD_LSHIFT : 0) | (m.ctrl ? KMOD_LCTRL : 0) | (m.alt ? KMOD_LALT : 0);
  const window::KeyPress press = window::map_key_down(row.sdl, mod);
  switch (press.kind) {
    case window::KeyPress::Kind::keystroke: return Keys{press.keystroke};
    case window::KeyPress::Kind::ignored: return Keys{};
    case window::KeyPress::Kind::text:
      if (row.types == nullptr) {
        ADD_FAILURE() << "text from a key that types none";
        return Keys{};
      }
      return window::keystrokes_from_text(std::string(1, row.types[m.shift ? 1 : 0]));
    default: return std::nullopt;
  }
}

void expect_hosts(const Row& row, Modifiers m, char terminal_mark, char window_mark) {
  const Keys expected = table(row.key, m);
  const std::string bytes = xterm(row, m);
  const Keys from_terminal = terminal(bytes);
  if (terminal_mark == 'x') {
    EXPECT_NE(hex(from_terminal), hex(expected))
        << "marked as one a terminal cannot send, yet it arrives";
  } else {
    EXPECT_EQ(hex(from_terminal), hex(expected))
        << "the terminal, from " << testing::PrintToString(bytes);
  }
  const std::optional<Keys> from_window = window(row, m);
  if (window_mark == 'w') {
    EXPECT_FALSE(from_window.has_value()) << "marked as the window's own";
  } else if (!from_window) {
    ADD_FAILURE() << "the window keeps it for itself";
  } else {
    EXPECT_EQ(hex(*from_window), hex(expected)) << "the window";
  }
}

TEST(EveryHost, GivesTheKeystrokesOfTheSharedTable) {
  std::set<PcKey> covered;
  for (const Row& row : kRows) {
    covered.insert(row.key);
    for (int column = 0; column < 4; ++column) {
      SCOPED_TRACE(std::string(pc::key_row(row.key).name) + ", " + kColumnNames[column]);
      expect_hosts(row, kColumns[column], row.terminal[column], row.window[column]);
    }
  }
  EXPECT_EQ(covered.size(), pc::key_table().size()) << "every key of the table has its row";
}

TEST(EveryHost, AppliesTheSameRuleToSeveralModifiers) {
  struct Combination {
    PcKey key;
    Modifiers mods;
    char terminal;  // as in kRows
  };
  const Combination combinations[] = {
      {K::up, pc::kShift | pc::kCtrl, '.'},       // Ctrl wins over Shift
      {K::a, pc::kShift | pc::kCtrl, '.'},
      {K::a, pc::kShift | pc::kAlt, '.'},         // Alt wins over Shift
      {K::f5, pc::kCtrl | pc::kAlt, '.'},         // and over Ctrl
      {K::left, pc::kCtrl | pc::kAlt, '.'},
      {K::del, pc::kCtrl | pc::kAlt, '.'},        // nothing: a PC restarts
      {K::digit_1, pc::kShift | pc::kCtrl, 'x'},  // nothing, not Shift's '!' (xterm sends '!')
      {K::a, pc::kCtrl | pc::kAlt, 'x'},          // nothing (xterm sends ESC, Ctrl+A)
  };
  for (const Combination& c : combinations) {
    const Modifiers m = c.mods;
    SCOPED_TRACE(std::string(pc::key_row(c.key).name) + (m.shift ? " Shift" : "") +
                 (m.ctrl ? " Ctrl" : "") + (m.alt ? " Alt" : ""));
    expect_hosts(row_of(c.key), m, c.terminal, '.');
  }
}

TEST(EveryHost, TypesTheSameCharacterAsTheSameKeystroke) {
  for (int code = 0x20; code <= 0xFF; ++code) {
    SCOPED_TRACE(code);
    std::string utf8;
    pc::append_utf8(utf8, pc::cp437_to_unicode(static_cast<std::uint8_t>(code)));
    const Keys expected{pc::keystroke_for_character(static_cast<std::uint8_t>(code))};
    EXPECT_EQ(hex(terminal(utf8)), hex(expected)) << "the terminal";
    EXPECT_EQ(hex(terminal(utf8, cells::KeyDecoder::Mode::stream)), hex(expected))
        << "keys piped from a file";
    EXPECT_EQ(hex(window::keystrokes_from_text(utf8)), hex(expected)) << "the window";
  }
}

}  // namespace
