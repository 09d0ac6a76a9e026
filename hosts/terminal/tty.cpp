#include "hosts/terminal/tty.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace term {

Tty::~Tty() {
  leave();
  if (fd_ >= 0) ::close(fd_);
}

bool Tty::open(std::string* error) {
  if (!::isatty(STDIN_FILENO)) {
    if (error) *error = "standard input is not a terminal";
    return false;
  }
  // A descriptor of our own on the same terminal, open for reading and writing, so that a
  // standard output sent elsewhere does not matter.
  fd_ = ::open("/proc/self/fd/0", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0 || !same_terminal(STDIN_FILENO)) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  if (fd_ < 0 || !same_terminal(STDIN_FILENO)) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  }
  if (fd_ < 0) {
    if (error) *error = std::string("cannot open the terminal: ") + ::strerror(errno);
    return false;
  }
  return true;
}

std::string take_sequence(const cells::Profile& profile) {
  return std::string(kTakeSequence) + cells::modes_on(profile);
}

std::string restore_sequence(const cells::Profile& profile) {
  return cells::modes_off(profile) + "\x1b[0m\x1b[?2004l" + (profile.cursor_shape ? "\x1b[0 q" : "") + "\x1b[?25h";
}

void Tty::set_sequences(std::string take, std::string restore) {
  take_ = std::move(take);
  restore_ = std::move(restore);
}

bool Tty::enter(std::string* error) {
  if (entered_) return true;
  if (!have_modes_) {
    if (::tcgetattr(fd_, &modes_) != 0) {
      if (error) *error = std::string("cannot read the terminal's modes: ") + ::strerror(errno);
      return false;
    }
    have_modes_ = true;
  }
  termios raw = modes_;
  constexpr tcflag_t kInputOff =
      IGNBRK |   // a break condition is not dropped unseen...
      BRKINT |   // ...nor turned into a SIGINT behind the show's back
      PARMRK |   // bytes with parity errors are not marked with added bytes
      ISTRIP |   // bytes keep their eighth bit (UTF-8, CP437)
      INLCR |    // a line feed stays a line feed (Ctrl-J)...
      IGNCR |    // ...a carriage return is not dropped...
      ICRNL |    // ...nor made a line feed: Enter is CR, as a PC's
      IXON |     // Ctrl-S and Ctrl-Q are keys, not output flow control...
      IXOFF |    // ...nor sent by the terminal driver as input flow control...
      IXANY;     // ...and no other key restarts output
  constexpr tcflag_t kOutputOff = OPOST;  // the renderer's bytes go out as they are (no LF to CR LF)
  constexpr tcflag_t kLocalOff =
      ECHO |     // typed keys are not shown by the terminal: the show draws what it echoes
      ECHONL |   // not even a line feed
      ICANON |   // no line editing: each key is read as it comes
      ISIG |     // Ctrl-C, Ctrl-\ and Ctrl-Z reach the show as keys, not as signals to us
      IEXTEN;    // Ctrl-V and Ctrl-O are keys, not the driver's literal-next and discard
  raw.c_iflag &= ~kInputOff;
  raw.c_oflag &= ~kOutputOff;
  raw.c_lflag &= ~kLocalOff;
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);  // no parity bit...
  raw.c_cflag |= CS8;                                     // ...and eight data bits a byte
  raw.c_cc[VMIN] = 1;   // a read returns once one byte has come...
  raw.c_cc[VTIME] = 0;  // ...with no timer between bytes (the show's own waits time everything)
  raw_ = raw;
  hostcore::arm_deadly_restore(fd_, restore_, &modes_);
  // TCSADRAIN, never TCSAFLUSH: keys typed ahead are the show's to read, not thrown away.
  while (::tcsetattr(fd_, TCSADRAIN, &raw) != 0) {
    if (errno == EINTR) continue;
    hostcore::disarm_deadly_restore();
    if (error) *error = std::string("cannot set the terminal's modes: ") + ::strerror(errno);
    return false;
  }
  entered_ = true;
  write_all(fd_, take_);
  return true;
}

void Tty::reapply() {
  if (!entered_) return;
  while (::tcsetattr(fd_, TCSANOW, &raw_) != 0 && errno == EINTR) {
  }
  write_all(fd_, take_);
}

void Tty::leave(std::string_view before) {
  if (!entered_) return;
  entered_ = false;
  std::string bytes(before);
  bytes += restore_;
  write_all(fd_, bytes);
  // Keys the show has not read stay in the terminal for whatever reads it next (the shell).
  while (::tcsetattr(fd_, TCSADRAIN, &modes_) != 0 && errno == EINTR) {
  }
  hostcore::disarm_deadly_restore();
}

bool Tty::size(int& columns, int& rows) const {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    columns = rows = 0;
    return false;
  }
  columns = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

bool Tty::foreground() const { return ::tcgetpgrp(fd_) == ::getpgrp(); }

bool Tty::same_terminal(int other) const {
  struct stat a {}, b {};
  if (::fstat(fd_, &a) != 0 || ::fstat(other, &b) != 0) return false;
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

// ---------------------------------------------------------------------------------------------

bool install_terminal_signals(hostcore::SignalPipe& signals, std::string* error) {
  return signals.install({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}, error);
}

}  // namespace term
