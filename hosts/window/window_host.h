// The emulated PC in a window. Two hosts share the window (window.h): on real time
// (real_time_host.h), and on the scripted clock of the headless host for tests
// (scripted_host.h, with TALVEN_WINDOW_SCRIPT). What both do alike is here: the window's keys and
// signals handed to the machine, the end of the program when the window is closed or a signal
// says so, and the beep.
#pragma once

#include <cstdint>
#include <string>

#include "hosts/common/signals.h"
#include "hosts/window/window.h"
#include "platform/host.h"
#include "platform/machine.h"

namespace window {

class WindowHost : public pc::Host {
 public:
  // The signals a window host catches: SIGINT is Ctrl-Break, as in the terminal; SIGTERM, SIGHUP
  // and SIGQUIT end the program with status 128 + the signal, writing nothing.
  static bool install_signals(hostcore::SignalPipe& signals, std::string* error);

  // After the program has ended: keeps showing its screen until a key is pressed or the window
  // is closed.
  virtual void linger(const pc::Machine& machine) = 0;

  // Whether the window was closed or a signal asked the program to end.
  bool closed();

  void bell() override { window_.bell(); }

 protected:
  // `signals` installed with install_signals.
  WindowHost(Window& window, hostcore::SignalPipe& signals) : window_(window), signals_(signals) {}

  // Takes the window's events, then hands the machine its keys and breaks and ends the program
  // when the window was closed or a signal said so.
  void pump(pc::Machine& machine);
  // Hands the machine the keys waiting and a Ctrl-Break that came, without asking the window.
  void deliver(pc::Machine& machine);
  // Ends the program (ProgramExit) when the window was closed or a signal said so.
  void end_if_closed();
  // A SIGINT came since the last call.
  bool interrupted();

  Window& window_;

 private:
  void take_signals();

  hostcore::SignalPipe& signals_;
  int ending_signal_ = 0;
  bool interrupted_ = false;
};

}  // namespace window
