// The terminal itself: raw mode and giving it back, its size, and the signals that concern it.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "hosts/cells/profile.h"
#include "hosts/common/session.h"
#include "hosts/common/signals.h"

namespace term {

// What gives a terminal its ordinary state back: colours and attributes reset, bracketed
// paste off, the cursor in the terminal's own shape and visible.
inline constexpr std::string_view kRestoreSequence =
    "\x1b[0m\x1b[?2004l\x1b[0 q\x1b[?25h";
// What the show switches on while it runs: bracketed paste, so pasted text is typed.
inline constexpr std::string_view kTakeSequence = "\x1b[?2004h";

// The same for a terminal of `profile`, with only what it has: the keypad switched to the keys
// its entry names and back (cells::modes_on(), modes_off()), the cursor's shape only where it
// can be set.
std::string take_sequence(const cells::Profile& profile);
std::string restore_sequence(const cells::Profile& profile);

using hostcore::write_all;

class Tty {
 public:
  Tty() = default;
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;
  ~Tty();

  // Opens the terminal that standard input is, for reading and writing.
  bool open(std::string* error);
  // Uses `fd`, a terminal opened elsewhere (a pseudo terminal in a benchmark); it stays ours.
  void adopt(int fd) { fd_ = fd; }
  int fd() const { return fd_; }

  // What enter() sends (kTakeSequence unless told otherwise) and what gives the terminal back
  // (kRestoreSequence): for the terminal's profile, before enter().
  void set_sequences(std::string take, std::string restore);
  // Raw mode: no echo, no line editing, no signal keys, no flow control, no CR translation;
  // reads return each byte as it comes. The modes found are kept for leave() and for the
  // deadly signals' restore (with the restore sequence), and the take sequence is sent.
  bool enter(std::string* error);
  // Sends `before` (for instance a cursor position), then the restore sequence, and puts the
  // modes back as they were found, leaving unread input to whatever reads the terminal next.
  // Does nothing when not entered.
  void leave(std::string_view before = {});
  bool entered() const { return entered_; }
  // Sets raw mode again (after a continue: the shell may have changed the modes meanwhile).
  void reapply();

  // The size in cells; false when the terminal does not say (then 0x0).
  bool size(int& columns, int& rows) const;
  // Whether this process is in the terminal's foreground process group.
  bool foreground() const;
  // Whether `other` is this same terminal.
  bool same_terminal(int other) const;

 private:
  int fd_ = -1;
  bool entered_ = false;
  bool have_modes_ = false;
  termios modes_{};
  termios raw_{};
  std::string take_{kTakeSequence};
  std::string restore_{kRestoreSequence};
};

// Catches the signals that concern a show in a terminal: SIGINT (Ctrl-Break), SIGTERM, SIGHUP and
// SIGQUIT (the end), SIGTSTP and SIGCONT (a stop), SIGWINCH (a new size).
bool install_terminal_signals(hostcore::SignalPipe& signals, std::string* error);

}  // namespace term
