/*
 * Turns a browser key press into a PC keystroke by one of two routes. The character route takes
 * what the key typed and looks it up in CP437, so the page's layout counts; the place route finds
 * the key's code in a fixed table and lets the shared keyboard table work out the keystroke from
 * the modifiers. Ctrl-Break is settled before either. A press that neither route can express comes
 * back as an empty Press, which tells the caller that the PC does not take the key.
 */
#include "hosts/web/keymap.h"

#include <utility>

#include "platform/cp437.h"

namespace web {

namespace {

using pc::PcKey;

// Searched by name only, so several names may share a key (Backslash, IntlBackslash and IntlYen
// all give backslash), but a name entered twice would only ever give its first key.
constexpr std::pair<std::string_view, PcKey> kCodes[] = {
    {"Escape", PcKey::esc},
    {"Digit1", PcKey::digit_1}, {"Digit2", PcKey::digit_2}, {"Digit3", PcKey::digit_3},
    {"Digit4", PcKey::digit_4}, {"Digit5", PcKey::digit_5}, {"Digit6", PcKey::digit_6},
    {"Digit7", PcKey::digit_7}, {"Digit8", PcKey::digit_8}, {"Digit9", PcKey::digit_9},
    {"Digit0", PcKey::digit_0}, {"Minus", PcKey::minus}, {"Equal", PcKey::equals},
    {"Backspace", PcKey::backspace}, {"Tab", PcKey::tab},
    {"KeyQ", PcKey::q}, {"KeyW", PcKey::w}, {"KeyE", PcKey::e}, {"KeyR", PcKey::r},
    {"KeyT", PcKey::t}, {"KeyY", PcKey::y}, {"KeyU", PcKey::u}, {"KeyI", PcKey::i},
    {"KeyO", PcKey::o}, {"KeyP", PcKey::p}, {"BracketLeft", PcKey::left_bracket},
    {"BracketRight", PcKey::right_bracket}, {"Enter", PcKey::enter},
    {"KeyA", PcKey::a}, {"KeyS", PcKey::s}, {"KeyD", PcKey::d}, {"KeyF", PcKey::f},
    {"KeyG", PcKey::g}, {"KeyH", PcKey::h}, {"KeyJ", PcKey::j}, {"KeyK", PcKey::k},
    {"KeyL", PcKey::l}, {"Semicolon", PcKey::semicolon}, {"Quote", PcKey::apostrophe},
    {"Backquote", PcKey::grave}, {"Backslash", PcKey::backslash},
    {"IntlBackslash", PcKey::backslash},
    {"KeyZ", PcKey::z}, {"KeyX", PcKey::x}, {"KeyC", PcKey::c}, {"KeyV", PcKey::v},
    {"KeyB", PcKey::b}, {"KeyN", PcKey::n}, {"KeyM", PcKey::m}, {"Comma", PcKey::comma},
    {"Period", PcKey::period}, {"Slash", PcKey::slash}, {"Space", PcKey::space},
    {"F1", PcKey::f1}, {"F2", PcKey::f2}, {"F3", PcKey::f3}, {"F4", PcKey::f4},
    {"F5", PcKey::f5}, {"F6", PcKey::f6}, {"F7", PcKey::f7}, {"F8", PcKey::f8},
    {"F9", PcKey::f9}, {"F10", PcKey::f10}, {"F11", PcKey::f11}, {"F12", PcKey::f12},
    {"Insert", PcKey::insert}, {"Delete", PcKey::del}, {"Home", PcKey::home},
    {"End", PcKey::end}, {"PageUp", PcKey::page_up}, {"PageDown", PcKey::page_down},
    {"ArrowUp", PcKey::up}, {"ArrowDown", PcKey::down}, {"ArrowLeft", PcKey::left},
    {"ArrowRight", PcKey::right},
    {"Numpad0", PcKey::keypad_0}, {"Numpad1", PcKey::keypad_1}, {"Numpad2", PcKey::keypad_2},
    {"Numpad3", PcKey::keypad_3}, {"Numpad4", PcKey::keypad_4}, {"Numpad5", PcKey::keypad_5},
    {"Numpad6", PcKey::keypad_6}, {"Numpad7", PcKey::keypad_7}, {"Numpad8", PcKey::keypad_8},
    {"Numpad9", PcKey::keypad_9}, {"NumpadDecimal", PcKey::keypad_period},
    {"NumpadDivide", PcKey::keypad_slash}, {"NumpadMultiply", PcKey::keypad_star},
    {"NumpadSubtract", PcKey::keypad_minus}, {"NumpadAdd", PcKey::keypad_plus},
    {"NumpadEnter", PcKey::keypad_enter},
    // The names some browsers give the editing keys of the keypad when NumLock is off.
    {"NumpadInsert", PcKey::keypad_0}, {"NumpadEnd", PcKey::keypad_1},
    {"NumpadArrowDown", PcKey::keypad_2}, {"NumpadPageDown", PcKey::keypad_3},
    {"NumpadArrowLeft", PcKey::keypad_4}, {"NumpadClear", PcKey::keypad_5},
    {"NumpadArrowRight", PcKey::keypad_6}, {"NumpadHome", PcKey::keypad_7},
    {"NumpadArrowUp", PcKey::keypad_8}, {"NumpadPageUp", PcKey::keypad_9},
    {"NumpadDelete", PcKey::keypad_period}, {"NumpadEqual", PcKey::equals},
    {"NumpadComma", PcKey::keypad_period}, {"IntlRo", PcKey::slash},
    {"IntlYen", PcKey::backslash},
};

}  // namespace

std::optional<PcKey> pc_key_for_code(std::string_view code) {
  for (const auto& [name, key] : kCodes) {
    // The whole name must match, case included: "KeyA" is found, "keya" is not.
    if (name == code) return key;
  }
  return std::nullopt;
}

Press press_for_event(std::string_view code, char32_t character, pc::Modifiers mods) {
  // Ctrl+Pause: the browser names it "Pause", or "Cancel" where Ctrl turns Pause into Break.
  if (mods.ctrl && (code == "Pause" || code == "Cancel")) return {Press::Kind::ctrl_break, 0};
  // An empty result is no refusal yet: a key missing from the table can still type its character
  // below.
  const std::optional<PcKey> key = pc_key_for_code(code);
  // Ctrl and Alt together with a character are AltGr, which types it.
  if (character != 0 && (mods.ctrl == mods.alt)) {
    // With AltGr+Q typing @, both modifiers are held, so the character gives 0x40 and the key's
    // place is ignored.
    const std::optional<std::uint8_t> cp = pc::unicode_to_cp437(character);
    // A character outside CP437 gives nothing rather than falling back to the key's place, which
    // could type a different one; codes below 0x20 are refused as well.
    if (!cp || *cp < 0x20) return {};
    return {Press::Kind::keystroke, pc::keystroke_for_character(*cp)};
  }
  if (!key) return {};
  // Ctrl+C comes here although it has a character, since Ctrl without Alt fails the test above:
  // KeyC with Ctrl gives 3.
  const std::uint16_t keystroke = pc::pc_keystroke(pc::KeyEvent{*key, mods});
  // Zero means the key has no keystroke with these modifiers, so it must not be queued as one.
  if (keystroke == 0) return {};
  return {Press::Kind::keystroke, keystroke};
}

}  // namespace web
