// Signals for a host: a self-pipe that lets a host's wait notice them with its other input, and
// what the deadly signals put right before the process dies.
#pragma once

#include <termios.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace hostcore {

// Signals arrive as bits in a mask and a byte in a pipe, so that one poll() waits for them
// together with a terminal, and a host that cannot poll the pipe still sees them in pending().
// Installing also ignores SIGPIPE (a reader gone shows as a failed write) and catches the deadly
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): they carry out the restore armed with
// arm_deadly_restore, if any, and go on to what they did before. Every other signal whose default
// action ends the process (ending_by_default) that is not watched and is still at its default
// carries out the restore too and then ends the process by its default action, so the exit
// status still says which signal it was. One pipe per process.
class SignalPipe {
 public:
  SignalPipe() = default;
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;
  ~SignalPipe() { uninstall(); }

  // Catches `signals` (at most 16 of them). False, with `error` set, when there is no pipe.
  bool install(std::initializer_list<int> signals, std::string* error);
  // Puts every handler back as it was found and closes the pipe.
  void uninstall();
  int fd() const;
  // Whether any signal came since the last take(), without a system call.
  bool pending() const;
  // The signals that came since the last call, bit (1 << signo) each; empties the pipe.
  std::uint64_t take();
  // Stops the process as SIGTSTP would by default, and returns once it is continued.
  void stop_self();

 private:
  bool installed_ = false;
};

// The signals whose default action ends the process, other than SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE and the deadly ones: SIGUSR1, SIGUSR2, the timers' and limits' (SIGALRM, SIGVTALRM,
// SIGPROF, SIGXCPU, SIGXFSZ), SIGSYS, SIGTRAP, SIGIO, SIGPWR, SIGSTKFLT and the real-time ones.
std::vector<int> ending_by_default();

inline bool has_signal(std::uint64_t bits, int signo) { return ((bits >> signo) & 1) != 0; }

// The first of SIGTERM, SIGHUP and SIGQUIT among `bits`, else 0. Each of them ends a run at once
// with status 128 + the signal, writing nothing.
int ending_signal(std::uint64_t bits);
// "SIGTERM", "SIGHUP", "SIGQUIT", "SIGINT"; "a signal" for the others.
const char* signal_name(int signo);
// What a run ended by `signo` tells afterwards: "ended by SIGTERM".
std::string ended_by(int signo);

// What the deadly signals and an exit() from anywhere do before the process goes: `bytes` are
// written to `fd` and, when `modes` is given, those terminal modes are set on it again. Only
// async-signal-safe calls are made then. Up to 256 bytes are kept. Armed once more replaces the
// last.
void arm_deadly_restore(int fd, std::string_view bytes, const termios* modes);
void disarm_deadly_restore();

}  // namespace hostcore
