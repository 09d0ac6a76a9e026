#include "hosts/window/script.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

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

std::optional<SDL_Keycode> key_named(const std::string& name) {
  for (const Named& n : kNames) {
    if (name == n.name) return n.key;
  }
  if (name.size() >= 2 && name[0] == 'f') {
    const int n = std::atoi(name.c_str() + 1);
    if (n >= 1 && n <= 12) return static_cast<SDL_Keycode>(SDLK_F1 + n - 1);
  }
  if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F) {
    const char c = name[0];
    return static_cast<SDL_Keycode>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return std::nullopt;
}

SDL_Event key_down(SDL_Keycode key, std::uint16_t mod) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  e.key.keysym.mod = mod;
  return e;
}

// The events of typing one character: its key, then its text.
std::vector<SDL_Event> typing(std::string_view utf8_char) {
  char32_t c = static_cast<unsigned char>(utf8_char[0]);
  if (c >= 0x80) {  // decode just enough to name the key; the text carries the character
    const int length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    c &= length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07;
    for (std::size_t i = 1; i < utf8_char.size(); ++i) c = c << 6 | (utf8_char[i] & 0x3F);
  }
  std::uint16_t mod = KMOD_NONE;
  if (c >= 'A' && c <= 'Z') {
    c = c - 'A' + 'a';
    mod = KMOD_LSHIFT;
  }
  SDL_Event text;
  std::memset(&text, 0, sizeof text);
  text.type = SDL_TEXTINPUT;
  std::memcpy(text.text.text, utf8_char.data(), utf8_char.size());
  return {key_down(static_cast<SDL_Keycode>(c), mod), text};
}

std::vector<std::string> utf8_characters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

SDL_Event close_event() {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  return e;
}

}  // namespace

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
      std::getline(words, text);
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      // One key at a time: when asked, each character answers one question.
      for (const std::string& c : utf8_characters(text)) script.items.push_back({at, typing(c)});
    } else if (what == "close") {
      script.items.push_back({at, {close_event()}});
    } else {
      return fail("key, text or close is missing");
    }
  }
  return true;
}

}  // namespace window
