/*
 * Sends scripted key presses to a window on an X display through the XTEST extension. The
 * constructor connects and asks for map notices from the root window, wait_for_window() reads them
 * until a window turns up and focuses it, and type() then turns each entry into press and release
 * events, which the server delivers to the focused window. The calls need that order: type()
 * refuses to work until a window is known.
 */
#include "tests/window/x_typist.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace xkeys {

namespace {

Display* of(void* d) { return static_cast<Display*>(d); }

// The keysym of a key name, or NoSymbol.
KeySym keysym_of(const std::string& name) {
  // Capitals are lowered, so "A" and "a" press the same plain key; a capital letter needs
  // "+shift".
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])) != 0) {
    return static_cast<KeySym>(std::tolower(static_cast<unsigned char>(name[0])));
  }
  if (name == "return") return XK_Return;
  if (name == "escape") return XK_Escape;
  if (name == "space") return XK_space;
  if (name == "backspace") return XK_BackSpace;
  if (name == "tab") return XK_Tab;
  // A lone "f" was already taken as a letter. "f5" gives n = 5 and XK_F1 + 4; "f13" falls through
  // to NoSymbol.
  if (name.size() >= 2 && name[0] == 'f') {
    const int n = std::atoi(name.c_str() + 1);
    if (n >= 1 && n <= 12) return XK_F1 + static_cast<KeySym>(n - 1);
  }
  return NoSymbol;
}

}  // namespace

Typist::Typist(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) return;
  int event = 0, error = 0, major = 0, minor = 0;
  if (XTestQueryExtension(of(display_), &event, &error, &major, &minor) == False) {
    disconnect();
    return;
  }
  XSelectInput(of(display_), DefaultRootWindow(of(display_)), SubstructureNotifyMask);
  // Waits until the server has handled the selection, so a window mapped after the constructor
  // returns is reported.
  XSync(of(display_), False);
}

Typist::~Typist() { disconnect(); }

// Clearing the pointer lets the destructor run after an explicit call without closing twice.
void Typist::disconnect() {
  if (display_ != nullptr) XCloseDisplay(of(display_));
  display_ = nullptr;
}

bool Typist::wait_for_window() {
  Display* d = of(display_);
  if (d == nullptr) return false;
  while (window_ == 0) {
    // Events Xlib has already read would not wake poll(), so the socket is waited on only when its
    // queue is empty.
    if (XPending(d) == 0) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (poll(&p, 1, 60'000) != 1) return false;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(d)) window_ = e.xmap.window;
  }
  XSetInputFocus(d, window_, RevertToParent, CurrentTime);
  XSync(d, False);
  return true;
}

bool Typist::type(const std::vector<std::string>& entries, std::string* error) {
  Display* d = of(display_);
  if (d == nullptr || window_ == 0) {
    *error = "no window to type in";
    return false;
  }
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
  const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L);
  // One key with the modifiers held around it.
  const auto press = [&](KeyCode key, const std::vector<KeyCode>& held) {
    for (const KeyCode m : held) XTestFakeKeyEvent(d, m, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    for (auto m = held.rbegin(); m != held.rend(); ++m) XTestFakeKeyEvent(d, *m, False, CurrentTime);
  };
  // The message is set before each attempt, so every false return below names its entry; entries
  // before it have already been queued.
  for (const std::string& entry : entries) {
    *error = "cannot type \"" + entry + "\"";
    if (entry.rfind("text ", 0) == 0) {
      for (const char c : entry.substr(5)) {
        // Printable ASCII is its own keysym; the key gives it plain or shifted.
        const auto sym = static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode key = XKeysymToKeycode(d, sym);
        if (c < ' ' || c > '~' || key == 0) return false;
        // On a US layout '!' finds the 1 key: level 0 gives '1', level 1 gives '!', so it is
        // pressed with shift.
        if (XkbKeycodeToKeysym(d, key, 0, 0) == sym) {
          press(key, {});
        } else if (XkbKeycodeToKeysym(d, key, 0, 1) == sym) {
          press(key, {shift});
        } else {
          return false;
        }
      }
    } else if (entry.rfind("key ", 0) == 0) {
      std::istringstream parts(entry.substr(4));
      std::string name, modifier;
      std::getline(parts, name, '+');
      std::vector<KeyCode> held;
      while (std::getline(parts, modifier, '+')) {
        if (modifier == "shift") held.push_back(shift);
        else if (modifier == "ctrl") held.push_back(ctrl);
        else if (modifier == "alt") held.push_back(alt);
        else return false;
      }
      const KeySym sym = keysym_of(name);
      const KeyCode key = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
      if (key == 0) return false;
      press(key, held);
    } else {
      return false;
    }
  }
  XSync(d, False);
  error->clear();
  return true;
}

}  // namespace xkeys
