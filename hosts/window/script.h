// A scripted session for the window host, for tests: key and text events fed into SDL's own event
// queue at set moments of a virtual clock, and pictures of the window taken at set frames. With a
// script the clock is virtual and moves as the headless host's does, so a scripted run in the
// window meets the same frames as the same keys on the headless host.
//
// One entry a line; '#' starts a comment. Times are milliseconds since power-on.
//   at MS key NAME[+ctrl][+alt][+shift][+num]   a key press at a set time
//   at MS text TEXT                             the characters of TEXT, all at that time
//   at MS close                                 the window's close button
//   asked key ... | asked text ... | asked close   the same, when the program waits for a key
//                                                with an empty buffer (one key each time)
//   snap FRAME PATH      at frame FRAME, PATH.src.ppm (the 720x400 picture) and PATH.win.ppm
//                        (the window as drawn); a PATH ending in .png: the window as a PNG file
//   final PATH           the same, for the screen kept after the program has ended
//   size W H             the window's size
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace window {

struct ScriptItem {
  static constexpr std::uint64_t kWhenAsked = UINT64_MAX;
  std::uint64_t at = kWhenAsked;  // nanoseconds
  std::vector<SDL_Event> events;
};

struct Script {
  std::deque<ScriptItem> items;
  std::map<std::uint64_t, std::string> snaps;  // frame -> path prefix
  std::optional<std::string> final_snap;
  int width = 0;
  int height = 0;
};

// Reads a script. False, with `error` naming the line, when it cannot.
bool read_script(const std::string& path, Script& script, std::string* error);

// The key press of a key name as in a script ("c+ctrl", "f1", "return").
std::optional<SDL_Event> key_event(const std::string& text);

}  // namespace window
