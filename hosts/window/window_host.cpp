/*
 * Signals are taken from the pipe into two fields, the ending signal and the pending break, which
 * the other methods then read; pump delivers keys and breaks before it checks for the end.
 */
#include "hosts/window/window_host.h"

#include <signal.h>

#include <string>
#include <utility>

namespace window {

bool WindowHost::install_signals(hostcore::SignalPipe& signals, std::string* error) {
  return signals.install({SIGINT, SIGTERM, SIGHUP, SIGQUIT}, error);
}

void WindowHost::take_signals() {
  if (!signals_.pending()) return;
  const std::uint64_t bits = signals_.take();
  // The first ending signal is kept; later ones do not change the exit status.
  if (ending_signal_ == 0) ending_signal_ = hostcore::ending_signal(bits);
  if (hostcore::has_signal(bits, SIGINT)) interrupted_ = true;
}

bool WindowHost::closed() {
  take_signals();
  return window_.closed() || ending_signal_ != 0;
}

bool WindowHost::interrupted() {
  take_signals();
  return std::exchange(interrupted_, false);
}

void WindowHost::end_if_closed() {
  take_signals();
  // Checked before the close button, so a signal's own status wins: SIGQUIT, 3, gives 131.
  if (ending_signal_ != 0) throw pc::ProgramExit{128 + ending_signal_, hostcore::ended_by(ending_signal_)};
  if (window_.closed()) throw pc::ProgramExit{143, "the window was closed"};
}

void WindowHost::deliver(pc::Machine& machine) {
  if (interrupted()) machine.press_ctrl_break();
  window_.input().deliver(machine);
}

void WindowHost::pump(pc::Machine& machine) {
  window_.pump();
  deliver(machine);
  end_if_closed();
}

}  // namespace window
