/*
 * Turns a script's text into what a scripted run plays: a queue of SDL events with their times,
 * the frames to picture and a window size. `read_script` goes through the lines once and stops at
 * the first bad one, leaving what it had already stored in `script`. A `key` entry becomes a
 * key-down through `key_event`, a `text` entry a key-down and a text event for each character, as
 * `KeyboardInput::take` expects them from a real keyboard.
 */
#include "hosts/window/script.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/cp437.h"

namespace window {

namespace {

struct Named {
  const char* name;
  SDL_Keycode key;
};

constexpr Named kNames[] = {
    {"return", SDLK_RETURN}, {"backspace", SDLK_BACKSPACE}, {"tab", SDLK_TAB},
    {"escape", SDLK_ESCAPE}, {"space", SDLK_SPACE},         {"pause", SDLK_PAUSE},
    {"up", SDLK_UP},         {"down", SDLK_DOWN},           {"left", SDLK_LEFT},
    {"right", SDLK_RIGHT},   {"home", SDLK_HOME},           {"end", SDLK_END},
    {"pgup", SDLK_PAGEUP},   {"pgdn", SDLK_PAGEDOWN},       {"ins", SDLK_INSERT},
    {"del", SDLK_DELETE},    {"lalt", SDLK_LALT},           {"lctrl", SDLK_LCTRL},
    {"lshift", SDLK_LSHIFT},
};

// Named keys are tried first, then `f` with a number, then a single character. `f` alone is too
// short for the second test and is the letter; `f12` gives SDLK_F1 + 11, which is SDLK_F12.
std::optional<SDL_Keycode> key_named(const std::string& name) {
  for (const Named& n : kNames) {
    if (name == n.name) return n.key;
  }
  if (name.size() >= 2 && name[0] == 'f') {
    const int n = std::atoi(name.c_str() + 1);
    if (n >= 1 && n <= 12) return static_cast<SDL_Keycode>(SDLK_F1 + n - 1);
  }
  if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F) {
    // SDL names a letter key by its lower-case character, so `C+ctrl` and `c+ctrl` are the same
    // press.
    const char c = name[0];
    return static_cast<SDL_Keycode>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return std::nullopt;
}

SDL_Event key_down(SDL_Keycode key, std::uint16_t mod) {
  SDL_Event e;
  // Zeroing also leaves `repeat` at 0, without which Alt+Enter would not count as a request for
  // full screen.
  std::memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  e.key.keysym.mod = mod;
  return e;
}

// The events of typing character `c`, whose UTF-8 is `utf8`: its key, then its text.
std::vector<SDL_Event> typing(char32_t c, std::string_view utf8) {
  // The order matters: the key-down decides whether `KeyboardInput` swallows the text after it.
  // `A` becomes the key `a` with left Shift held, then the text "A".
  std::uint16_t mod = KMOD_NONE;
  if (c >= 'A' && c <= 'Z') {
    c = c - 'A' + 'a';
    mod = KMOD_LSHIFT;
  }
  SDL_Event text;
  std::memset(&text, 0, sizeof text);
  text.type = SDL_TEXTINPUT;
  // One character is at most four bytes of UTF-8, so it fits SDL's 32-byte field, and the zeroed
  // rest ends the string.
  std::memcpy(text.text.text, utf8.data(), utf8.size());
  return {key_down(static_cast<SDL_Keycode>(c), mod), text};
}

SDL_Event close_event() {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  return e;
}

}  // namespace

// The key comes first, its modifiers after it in any order; an unknown one rejects the whole name.
// No text event is made, so a plain letter, which `map_key_down` leaves to its text, queues no
// keystroke here.
std::optional<SDL_Event> key_event(const std::string& text) {
  std::stringstream parts(text);
  std::string name;
  std::getline(parts, name, '+');
  const auto key = key_named(name);
  if (!key) return std::nullopt;
  std::uint16_t mod = KMOD_NONE;
  for (std::string m; std::getline(parts, m, '+');) {
    if (m == "ctrl") mod |= KMOD_LCTRL;
    else if (m == "alt") mod |= KMOD_LALT;
    else if (m == "shift") mod |= KMOD_LSHIFT;
    else if (m == "num") mod |= KMOD_NUM;
    else return std::nullopt;
  }
  return key_down(*key, mod);
}

bool read_script(const std::string& path, Script& script, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank lines and comments count too, so that the number in an error matches the file.
    ++number;
    const auto fail = [&](const char* why) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    if (word == "snap" || word == "final") {
      std::uint64_t frame = 0;
      if (word == "snap" && !(words >> frame)) return fail("a frame number is missing");
      std::string prefix;
      if (!(words >> prefix)) return fail("a path is missing");
      // A second `snap` for the same frame replaces the first.
      if (word == "snap") script.snaps[frame] = prefix;
      else script.final_snap = prefix;
      continue;
    }
    if (word == "size") {
      if (!(words >> script.width >> script.height) || script.width <= 0 || script.height <= 0)
        return fail("the size needs a width and a height");
      continue;
    }
    std::uint64_t at = ScriptItem::kWhenAsked;
    if (word == "at") {
      std::uint64_t ms = 0;
      if (!(words >> ms)) return fail("a time in milliseconds is missing");
      // Milliseconds to the clock's nanoseconds: `at 5` is 5,000,000.
      at = ms * 1'000'000u;
    } else if (word != "asked") {
      return fail("each line starts with at, asked, snap, final or size");
    }
    std::string what;
    if (!(words >> what)) return fail("key, text or close is missing");
    if (what == "key") {
      std::string key_name;
      if (!(words >> key_name)) return fail("the key has no name");
      const auto e = key_event(key_name);
      if (!e) return fail("unknown key");
      script.items.push_back({at, {*e}});
    } else if (what == "text") {
      std::string text;
      // The rest of the line still starts with the space that separates it from `text`. Just that
      // one is dropped, so further leading spaces are typed.
      std::getline(words, text);
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      // One key at a time: when asked, each character answers one question.
      for (std::string_view rest = text; !rest.empty();) {
        const pc::Utf8Step step = pc::next_utf8(rest);
        if (!step.valid) return fail("the text is not UTF-8");
        script.items.push_back({at, typing(step.c, rest.substr(0, step.length))});
        rest.remove_prefix(step.length);
      }
    } else if (what == "close") {
      script.items.push_back({at, {close_event()}});
    } else {
      return fail("key, text or close is missing");
    }
  }
  return true;
}

}  // namespace window
