// Keys typed into talven-window on an X display as a person types them, through the XTEST
// extension, for the tests of the window on real time. Kept apart from the tests' own code, since
// Xlib's headers define names (Window, None, Status) that would clash with it.
#pragma once

#include <string>
#include <vector>

namespace xkeys {

class Typist {
 public:
  // Connects to `display` and watches it for a window being mapped; before the program starts,
  // so that its window is not missed.
  explicit Typist(const std::string& display);
  ~Typist();
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

  bool connected() const { return display_ != nullptr; }
  // Waits, up to a minute, until a window is mapped on the display, and gives it the keyboard.
  bool wait_for_window();
  // Types each entry as the window's script words it: "text TEXT" (ASCII), "key NAME[+ctrl][+alt]
  // [+shift]" with NAME a letter, a digit, "return", "escape", "space", "backspace", "tab" or
  // "f1".."f12". False, naming the entry in `error`, for one that cannot be typed.
  bool type(const std::vector<std::string>& entries, std::string* error);
  // Ends the connection (before the display is taken away).
  void disconnect();

 private:
  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
};

}  // namespace xkeys
