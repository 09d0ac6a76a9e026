#include "hosts/window/keymap.h"

#include "platform/cp437.h"

namespace window {

namespace {

using K = pc::PcKey;

KeyPress press(std::uint16_t keystroke) { return {KeyPress::Kind::keystroke, keystroke}; }
constexpr KeyPress kIgnored{KeyPress::Kind::ignored, 0};
constexpr KeyPress kText{KeyPress::Kind::text, 0};

struct SdlKey {
  SDL_Keycode sdl;
  pc::PcKey key;
};

// The keys SDL does not name by a printable character.
constexpr SdlKey kNamedKeys[] = {
    {SDLK_ESCAPE, K::esc},         {SDLK_BACKSPACE, K::backspace},   {SDLK_TAB, K::tab},
    {SDLK_RETURN, K::enter},       {SDLK_F1, K::f1},                 {SDLK_F2, K::f2},
    {SDLK_F3, K::f3},              {SDLK_F4, K::f4},                 {SDLK_F5, K::f5},
    {SDLK_F6, K::f6},              {SDLK_F7, K::f7},                 {SDLK_F8, K::f8},
    {SDLK_F9, K::f9},              {SDLK_F10, K::f10},               {SDLK_F11, K::f11},
    {SDLK_F12, K::f12},            {SDLK_INSERT, K::insert},         {SDLK_DELETE, K::del},
    {SDLK_HOME, K::home},          {SDLK_END, K::end},               {SDLK_PAGEUP, K::page_up},
    {SDLK_PAGEDOWN, K::page_down}, {SDLK_UP, K::up},                 {SDLK_DOWN, K::down},
    {SDLK_LEFT, K::left},          {SDLK_RIGHT, K::right},           {SDLK_KP_0, K::keypad_0},
    {SDLK_KP_1, K::keypad_1},      {SDLK_KP_2, K::keypad_2},         {SDLK_KP_3, K::keypad_3},
    {SDLK_KP_4, K::keypad_4},      {SDLK_KP_5, K::keypad_5},         {SDLK_KP_6, K::keypad_6},
    {SDLK_KP_7, K::keypad_7},      {SDLK_KP_8, K::keypad_8},         {SDLK_KP_9, K::keypad_9},
    {SDLK_KP_PERIOD, K::keypad_period}, {SDLK_KP_DIVIDE, K::keypad_slash},
    {SDLK_KP_MULTIPLY, K::keypad_star}, {SDLK_KP_MINUS, K::keypad_minus},
    {SDLK_KP_PLUS, K::keypad_plus},     {SDLK_KP_ENTER, K::keypad_enter},
};

std::optional<pc::PcKey> pc_key(SDL_Keycode key) {
  for (const SdlKey& k : kNamedKeys) {
    if (k.sdl == key) return k.key;
  }
  // A printable key code is the character the key types unshifted: the US key that types
  // that character unshifted is the key.
  if (key >= 0x20 && key < 0x7F) {
    const auto event = pc::key_for_character(static_cast<std::uint8_t>(key));
    if (event && event->mods == pc::kNoModifiers) return event->key;
  }
  return std::nullopt;
}

pc::Modifiers modifiers(std::uint16_t mod) {
  return {
      (mod & KMOD_SHIFT) != 0,
      (mod & KMOD_CTRL) != 0,
      (mod & KMOD_LALT) != 0 || ((mod & KMOD_RALT) != 0 && (mod & KMOD_MODE) == 0),
  };
}

bool is_printable(std::uint16_t keystroke) {
  const int c = keystroke & 0xFF;
  return c >= 0x20 && c < 0x7F;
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

std::vector<std::uint16_t> keystrokes_from_text(std::string_view utf8) {
  std::vector<std::uint16_t> out;
  for (const char code : cp437_from_utf8(utf8)) {
    out.push_back(pc::keystroke_for_character(static_cast<std::uint8_t>(code)));
  }
  return out;
}

std::optional<pc::KeyEvent> pc_key_event(SDL_Keycode key, std::uint16_t mod) {
  const auto pc_key_pressed = pc_key(key);
  if (!pc_key_pressed) return std::nullopt;
  const pc::KeyEvent event{*pc_key_pressed, modifiers(mod)};
  return (mod & KMOD_NUM) != 0 ? pc::with_num_lock(event) : event;
}

KeyPress map_key_down(SDL_Keycode key, std::uint16_t mod) {
  switch (key) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL:
    case SDLK_LALT: case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI: case SDLK_MODE:
    case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR: case SDLK_SCROLLLOCK:
      return kIgnored;
    case SDLK_PAUSE:  // Ctrl+Break; Pause alone stops a PC, which the show has no use for
      return (mod & KMOD_CTRL) != 0 ? KeyPress{KeyPress::Kind::ctrl_break, 0} : kIgnored;
    default:
      break;
  }
  const auto event = pc_key_event(key, mod);
  if (!event) {
    // A key of another layout (é, ß, ...): what it types comes as text; with Ctrl or Alt the
    // PC has no code for it.
    const pc::Modifiers held = modifiers(mod);
    if (!held.ctrl && !held.alt && (key & SDLK_SCANCODE_MASK) == 0 && key >= 0x20) return kText;
    return kIgnored;
  }
  const bool enter = event->key == pc::PcKey::enter || event->key == pc::PcKey::keypad_enter;
  if (enter && event->mods.alt) {
    return {KeyPress::Kind::toggle_fullscreen, 0};
  }
  const std::uint16_t keystroke = pc::pc_keystroke(*event);
  // The typewriter keys type what the layout says they type: the character comes as text.
  const bool ctrl_or_alt = event->mods.ctrl || event->mods.alt;
  if (pc::in_typewriter_block(event->key) && !ctrl_or_alt && is_printable(keystroke)) return kText;
  return keystroke != 0 ? press(keystroke) : kIgnored;
}

}  // namespace window
