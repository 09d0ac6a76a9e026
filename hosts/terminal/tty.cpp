#include "hosts/terminal/tty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace term {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) < 0 && errno != EINTR) return false;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        errno = EIO;
        return false;
      }
      continue;
    }
    if (n == 0) errno = EIO;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Giving the terminal back from a crash handler: only async-signal-safe calls.

namespace {

volatile sig_atomic_t g_crash_armed = 0;
int g_crash_fd = -1;
termios g_crash_modes{};
bool g_atexit_registered = false;

void restore_from_anywhere() {
  if (!g_crash_armed) return;
  g_crash_armed = 0;
  ssize_t ignored = ::write(g_crash_fd, kRestoreSequence.data(), kRestoreSequence.size());
  (void)ignored;
  ::tcsetattr(g_crash_fd, TCSAFLUSH, &g_crash_modes);
}

void restore_at_exit() { restore_from_anywhere(); }

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_crash_before[sizeof(kCrashSignals) / sizeof(kCrashSignals[0])];

void on_crash(int signo, siginfo_t* info, void*) {
  const int saved_errno = errno;
  restore_from_anywhere();
  // Hand the signal on to whatever had it before (the default action, or a sanitizer's report).
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    if (kCrashSignals[i] == signo) ::sigaction(signo, &g_crash_before[i], nullptr);
  }
  errno = saved_errno;
  // A fault comes back by itself when the handler returns; a signal that was sent (abort(),
  // kill) has to be sent again.
  if (info == nullptr || info->si_code <= 0 || signo == SIGABRT) ::raise(signo);
}

// ---------------------------------------------------------------------------------------------
// The signal pipe.

int g_pipe[2] = {-1, -1};
std::atomic<std::uint64_t> g_pending{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
struct sigaction g_watched_before[std::size(kWatched)];
struct sigaction g_pipe_before;

void on_signal(int signo) {
  const int saved_errno = errno;
  g_pending.fetch_or(std::uint64_t{1} << signo);
  const char byte = static_cast<char>(signo);
  ssize_t ignored = ::write(g_pipe[1], &byte, 1);  // a full pipe is fine: the mask has it
  (void)ignored;
  errno = saved_errno;
}

void set_handler(int signo, void (*handler)(int), struct sigaction* before) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(signo, &sa, before);
}

}  // namespace

void arm_crash_restore(int fd, const termios& modes) {
  g_crash_fd = fd;
  g_crash_modes = modes;
  g_crash_armed = 1;
  if (!g_atexit_registered) {
    g_atexit_registered = true;
    std::atexit(restore_at_exit);
  }
}

void disarm_crash_restore() { g_crash_armed = 0; }

// ---------------------------------------------------------------------------------------------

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
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                         ICRNL | IXON | IXOFF | IXANY);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw_ = raw;
  arm_crash_restore(fd_, modes_);
  while (::tcsetattr(fd_, TCSAFLUSH, &raw) != 0) {
    if (errno == EINTR) continue;
    disarm_crash_restore();
    if (error) *error = std::string("cannot set the terminal's modes: ") + ::strerror(errno);
    return false;
  }
  entered_ = true;
  write_all(fd_, kTakeSequence);
  return true;
}

void Tty::reapply() {
  if (!entered_) return;
  while (::tcsetattr(fd_, TCSANOW, &raw_) != 0 && errno == EINTR) {
  }
  write_all(fd_, kTakeSequence);
}

void Tty::leave(std::string_view before) {
  if (!entered_) return;
  entered_ = false;
  std::string bytes(before);
  bytes += kRestoreSequence;
  write_all(fd_, bytes);
  while (::tcsetattr(fd_, TCSAFLUSH, &modes_) != 0 && errno == EINTR) {
  }
  disarm_crash_restore();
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

bool SignalPipe::install(std::string* error) {
  if (installed_) return true;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("cannot make a pipe: ") + ::strerror(errno);
    return false;
  }
  g_pending.store(0);
  for (std::size_t i = 0; i < std::size(kWatched); ++i) {
    set_handler(kWatched[i], on_signal, &g_watched_before[i]);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &g_pipe_before);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = on_crash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NODEFER | SA_SIGINFO;
    ::sigaction(kCrashSignals[i], &sa, &g_crash_before[i]);
  }
  installed_ = true;
  return true;
}

void SignalPipe::uninstall() {
  if (!installed_) return;
  installed_ = false;
  for (std::size_t i = 0; i < std::size(kWatched); ++i) {
    ::sigaction(kWatched[i], &g_watched_before[i], nullptr);
  }
  ::sigaction(SIGPIPE, &g_pipe_before, nullptr);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    ::sigaction(kCrashSignals[i], &g_crash_before[i], nullptr);
  }
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

int SignalPipe::fd() const { return g_pipe[0]; }

bool SignalPipe::pending() const { return g_pending.load(std::memory_order_relaxed) != 0; }

std::uint64_t SignalPipe::take() {
  char sink[64];
  while (::read(g_pipe[0], sink, sizeof sink) > 0) {
  }
  return g_pending.exchange(0);
}

void SignalPipe::stop_self() {
  struct sigaction plain {}, ours {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(SIGTSTP, &plain, &ours);
  sigset_t only{}, before{};
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &only, &before);
  ::raise(SIGTSTP);  // stops here until SIGCONT
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace term
