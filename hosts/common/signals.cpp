#include "hosts/common/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

namespace hostcore {

// ---------------------------------------------------------------------------------------------
// The restore of the deadly signals: only async-signal-safe calls.

namespace {

volatile sig_atomic_t g_restore_armed = 0;
int g_restore_fd = -1;
char g_restore_bytes[256];
std::size_t g_restore_length = 0;
bool g_restore_modes = false;
termios g_modes{};
bool g_atexit_registered = false;

void restore_from_anywhere() {
  if (!g_restore_armed) return;
  g_restore_armed = 0;
  if (g_restore_length > 0) {
    ssize_t ignored = ::write(g_restore_fd, g_restore_bytes, g_restore_length);
    (void)ignored;
  }
  // TCSANOW: unread input stays for whatever reads the terminal next.
  if (g_restore_modes) ::tcsetattr(g_restore_fd, TCSANOW, &g_modes);
}

void restore_at_exit() { restore_from_anywhere(); }

constexpr int kDeadlySignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_deadly_before[std::size(kDeadlySignals)];

void on_deadly(int signo, siginfo_t* info, void*) {
  const int saved_errno = errno;
  restore_from_anywhere();
  // Hand the signal on to whatever had it before (the default action, or a sanitizer's report).
  for (std::size_t i = 0; i < std::size(kDeadlySignals); ++i) {
    if (kDeadlySignals[i] == signo) ::sigaction(signo, &g_deadly_before[i], nullptr);
  }
  errno = saved_errno;
  // A fault comes back by itself when the handler returns; a signal that was sent (abort(),
  // kill) has to be sent again.
  if (info == nullptr || info->si_code <= 0 || signo == SIGABRT) ::raise(signo);
}

// The other signals whose default action ends the process (a timer, a limit, a seccomp filter, a
// signal of an application's own). Those still at their default when the pipe is installed are
// caught: the restore is carried out, the default action put back, and the signal sent again, so
// that the process ends by that signal and its parent sees which.
constexpr std::size_t kMostEnding = 64;
int g_ending[kMostEnding];
std::size_t g_ending_count = 0;
struct sigaction g_ending_before[kMostEnding];

void on_ending(int signo) {
  restore_from_anywhere();
  // SA_RESETHAND has put the default action back, and the signal is blocked while this runs:
  // sent again, it ends the process as soon as the handler returns.
  ::raise(signo);
}

// ---------------------------------------------------------------------------------------------
// The pipe.

int g_pipe[2] = {-1, -1};
std::atomic<std::uint64_t> g_pending{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

constexpr std::size_t kMostWatched = 16;
int g_watched[kMostWatched];
std::size_t g_watched_count = 0;
struct sigaction g_watched_before[kMostWatched];
struct sigaction g_sigpipe_before;

void on_signal(int signo) {
  const int saved_errno = errno;
  g_pending.fetch_or(std::uint64_t{1} << signo);
  const char byte = static_cast<char>(signo);
  ssize_t ignored = ::write(g_pipe[1], &byte, 1);  // a full pipe is fine: the mask has it
  (void)ignored;
  errno = saved_errno;
}

}  // namespace

void arm_deadly_restore(int fd, std::string_view bytes, const termios* modes) {
  g_restore_armed = 0;
  g_restore_fd = fd;
  g_restore_length = std::min(bytes.size(), sizeof g_restore_bytes);
  std::copy_n(bytes.data(), g_restore_length, g_restore_bytes);
  g_restore_modes = modes != nullptr;
  if (modes != nullptr) g_modes = *modes;
  g_restore_armed = 1;
  if (!g_atexit_registered) {
    g_atexit_registered = true;
    std::atexit(restore_at_exit);
  }
}

void disarm_deadly_restore() { g_restore_armed = 0; }

// ---------------------------------------------------------------------------------------------

bool SignalPipe::install(std::initializer_list<int> signals, std::string* error) {
  if (installed_) return true;
  if (signals.size() > kMostWatched) {
    if (error) *error = "too many signals to watch";
    return false;
  }
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("cannot make a pipe: ") + ::strerror(errno);
    return false;
  }
  g_pending.store(0);
  g_watched_count = 0;
  for (const int signo : signals) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(signo, &sa, &g_watched_before[g_watched_count]);
    g_watched[g_watched_count++] = signo;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &g_sigpipe_before);
  for (std::size_t i = 0; i < std::size(kDeadlySignals); ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = on_deadly;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NODEFER | SA_SIGINFO;
    ::sigaction(kDeadlySignals[i], &sa, &g_deadly_before[i]);
  }
  g_ending_count = 0;
  for (const int signo : ending_by_default()) {
    if (std::find(signals.begin(), signals.end(), signo) != signals.end()) continue;
    struct sigaction found {};
    if (::sigaction(signo, nullptr, &found) != 0 || found.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = on_ending;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    if (::sigaction(signo, &sa, &g_ending_before[g_ending_count]) == 0) g_ending[g_ending_count++] = signo;
  }
  installed_ = true;
  return true;
}

void SignalPipe::uninstall() {
  if (!installed_) return;
  installed_ = false;
  for (std::size_t i = 0; i < g_watched_count; ++i) ::sigaction(g_watched[i], &g_watched_before[i], nullptr);
  g_watched_count = 0;
  ::sigaction(SIGPIPE, &g_sigpipe_before, nullptr);
  for (std::size_t i = 0; i < std::size(kDeadlySignals); ++i) {
    ::sigaction(kDeadlySignals[i], &g_deadly_before[i], nullptr);
  }
  for (std::size_t i = 0; i < g_ending_count; ++i) ::sigaction(g_ending[i], &g_ending_before[i], nullptr);
  g_ending_count = 0;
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

// ---------------------------------------------------------------------------------------------

std::vector<int> ending_by_default() {
  std::vector<int> signals = {SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                              SIGXFSZ, SIGSYS,    SIGTRAP, SIGIO,     SIGPWR,  SIGSTKFLT};
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) signals.push_back(signo);
  return signals;
}

int ending_signal(std::uint64_t bits) {
  for (const int signo : {SIGTERM, SIGHUP, SIGQUIT}) {
    if (has_signal(bits, signo)) return signo;
  }
  return 0;
}

const char* signal_name(int signo) {
  switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGINT: return "SIGINT";
    default: return "a signal";
  }
}

std::string ended_by(int signo) { return std::string("ended by ") + signal_name(signo); }

}  // namespace hostcore
