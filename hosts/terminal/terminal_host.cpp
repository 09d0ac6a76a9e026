#include "hosts/terminal/terminal_host.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/machine.h"

namespace term {
namespace {

constexpr std::uint64_t kPollSpacingNs = 1'000'000;  // look at the terminal at most every 1 ms
constexpr std::int64_t kMostOversleepNs = 500'000;
constexpr Keystroke kCtrlC = 0x2E03;

const char* signal_name(int signo) {
  switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

}  // namespace

TerminalHost::TerminalHost(Tty& tty, SignalPipe& signals, Profile profile)
    : tty_(tty), signals_(signals), renderer_(profile),
      decoder_(KeyDecoder::Mode::terminal, profile.charset) {
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // wake on time, not up to 50 us late
  start_ = clock();
  check_size();
  // What the shell showed goes up into the scroll-back rather than being wiped: the show
  // draws from the top-left cell of a screen it has cleared.
  if (!too_small_) {
    int rows = rows_ > 0 ? rows_ : kTermRows;
    std::string scroll = "\x1b[" + std::to_string(rows) + ";1H";
    scroll.append(static_cast<std::size_t>(rows), '\n');
    send(scroll);
  }
}

std::uint64_t TerminalHost::clock() const {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t TerminalHost::now() {
  const std::uint64_t t = too_small_ ? held_since_ : clock();
  return t - start_ - held_total_;
}

void TerminalHost::wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) {
  last_machine_ = &machine;
  wait(machine, deadline, wake_on_input, true);
}

void TerminalHost::poll_input(pc::Machine& machine) {
  last_machine_ = &machine;
  const std::uint64_t t = clock();
  if (t - last_poll_ < kPollSpacingNs) {
    if (!waiting_.empty()) deliver(machine);
    return;
  }
  last_poll_ = t;
  wait(machine, 0, false, false);
}

void TerminalHost::wait(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input,
                        bool block) {
  bool slept = false;
  for (;;) {
    if (gone_) end(1, "talven: the terminal went away");
    handle_signals(machine, false);
    deliver(machine);
    if (block && !too_small_) {
      if (wake_on_input && (machine.keys_waiting() > 0 || machine.break_pending())) return;
      const std::uint64_t t = now();
      if (t >= deadline) {
        // A program waiting for a moment (a retrace edge, the end of a delay) is given that
        // moment even when the kernel woke us late: the clock is held back by the oversleep,
        // so that a 64-microsecond retrace is never slept through on a busy machine.
        if (slept && !wake_on_input) held_total_ += t - deadline;
        return;
      }
    }

    // Sleep in the kernel until the deadline, a byte from the terminal, a signal, or the
    // moment a lone ESC (or a cut-off sequence) must be settled.
    std::int64_t timeout = -1;  // ns; -1 for none
    if (!block) {
      timeout = 0;
    } else if (!too_small_ && deadline != pc::kNever) {
      timeout = static_cast<std::int64_t>(deadline - now());
      if (!wake_on_input) {
        // The kernel wakes us some tens of microseconds late, and a retrace lasts 64: ask to be
        // woken that much early (as late as the last wake-ups were), and spin what is left.
        if (timeout <= oversleep_ns_ && decoder_.deadline() == UINT64_MAX) {
          while (now() < deadline && !signals_.pending()) {
          }
          continue;
        }
        timeout -= oversleep_ns_;
      }
    }
    const std::uint64_t settle = decoder_.deadline();
    if (settle != UINT64_MAX) {
      const std::uint64_t t = clock();
      const std::int64_t left = settle > t ? static_cast<std::int64_t>(settle - t) : 0;
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    pollfd fds[2] = {{tty_.fd(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
    timespec ts{};
    if (timeout >= 0) {
      ts.tv_sec = timeout / 1'000'000'000;
      ts.tv_nsec = timeout % 1'000'000'000;
    }
    const std::uint64_t asked_at = clock();
    const int ready = ::ppoll(fds, 2, timeout >= 0 ? &ts : nullptr, nullptr);
    slept = ready == 0;
    if (slept && block && timeout > 0) {
      const std::int64_t late =
          static_cast<std::int64_t>(clock() - asked_at) - timeout;  // how late the wake-up was
      oversleep_ns_ += (std::clamp<std::int64_t>(late, 0, kMostOversleepNs) - oversleep_ns_) / 8;
    }
    if (ready < 0 && errno != EINTR) gone_ = true;
    if (ready > 0) {
      if (fds[1].revents & POLLIN) handle_signals(machine, true);
      if (fds[0].revents & POLLIN) {
        read_terminal(machine);
      } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        gone_ = true;
      }
    }
    if (decoder_.deadline() <= clock()) {
      decoded_.clear();
      decoder_.expire(decoded_);
      waiting_.insert(waiting_.end(), decoded_.begin(), decoded_.end());
    }
    if (!block) {
      if (gone_) end(1, "talven: the terminal went away");
      handle_signals(machine, false);
      deliver(machine);
      return;
    }
  }
}

void TerminalHost::handle_signals(pc::Machine& machine, bool pipe_ready) {
  if (!pipe_ready && !signals_.pending()) return;
  const std::uint64_t bits = signals_.take();
  auto has = [bits](int signo) { return (bits >> signo) & 1; };
  for (int signo : {SIGTERM, SIGHUP, SIGQUIT}) {
    if (has(signo)) end(128 + signo, std::string("talven: ended by ") + signal_name(signo));
  }
  if (has(SIGINT)) {
    if (too_small_) {
      break_waiting_ = true;
    } else {
      machine.press_ctrl_break();
    }
  }
  if (has(SIGTSTP)) suspend();
  if (has(SIGCONT)) tty_.reapply();
  if (has(SIGCONT) || has(SIGWINCH)) {
    renderer_.invalidate();
    check_size();
    repaint();
  }
}

void TerminalHost::read_terminal(pc::Machine& machine) {
  (void)machine;
  char buffer[4096];
  const ssize_t n = ::read(tty_.fd(), buffer, sizeof buffer);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    gone_ = true;  // end of input on a terminal, or a read error: it is gone
    return;
  }
  if (n < 0) return;
  decoded_.clear();
  decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), clock(), decoded_);
  // While the show waits for a larger terminal, Ctrl-C is the way out.
  if (too_small_ && std::find(decoded_.begin(), decoded_.end(), kCtrlC) != decoded_.end()) {
    end(130, "talven: left while the terminal was too small; nothing was written");
  }
  waiting_.insert(waiting_.end(), decoded_.begin(), decoded_.end());
}

void TerminalHost::deliver(pc::Machine& machine) {
  if (too_small_) return;
  if (break_waiting_) {
    break_waiting_ = false;
    machine.press_ctrl_break();
  }
  while (!waiting_.empty() && machine.key_room() > 0) {
    machine.push_key(waiting_.front());
    waiting_.pop_front();
  }
}

void TerminalHost::check_size() {
  int columns = 0, rows = 0;
  const bool known = tty_.size(columns, rows);
  columns_ = columns;
  rows_ = rows;
  renderer_.set_terminal_size(columns, rows);
  const bool fits = !known || (columns >= kTermColumns && rows >= kTermRows);
  if (!fits) {
    if (!too_small_) {
      too_small_ = true;
      held_since_ = clock();
    }
    send(too_small_message(columns, rows));
    renderer_.invalidate();
  } else if (too_small_) {
    too_small_ = false;
    held_total_ += clock() - held_since_;
    renderer_.invalidate();
  }
}

void TerminalHost::suspend() {
  const std::uint64_t stopped_at = clock();
  tty_.leave("\x1b[25;1H\r\n");
  signals_.stop_self();
  // Continued (in the foreground: from the background, taking the terminal stops us again).
  std::string error;
  if (!tty_.enter(&error)) gone_ = true;
  if (!too_small_) held_total_ += clock() - stopped_at;
  renderer_.invalidate();
  check_size();
  repaint();
}

void TerminalHost::repaint() {
  if (last_machine_ == nullptr || too_small_ || gone_) return;
  const std::uint64_t started = clock();
  compose(*last_machine_, last_frame_, renderer_.depth(), picture_);
  out_.clear();
  renderer_.update(picture_, out_);
  send(out_);
  held_total_ += clock() - started;
}

void TerminalHost::present(const pc::Machine& machine, std::uint64_t frame) {
  last_machine_ = &machine;
  last_frame_ = frame;
  if (too_small_ || gone_) return;
  // Drawing takes no time on the emulated clock: the program that reads the retrace bit right
  // after this frame must still find the retrace in progress.
  const std::uint64_t started = clock();
  compose(machine, frame, renderer_.depth(), picture_);
  out_.clear();
  renderer_.update(picture_, out_);
  if (!out_.empty()) send(out_);
  held_total_ += clock() - started;
}

void TerminalHost::bell() {
  if (!too_small_ && !gone_) send("\a");
}

void TerminalHost::send(const std::string& bytes) {
  if (gone_ || bytes.empty()) return;
  if (!write_all(tty_.fd(), bytes)) {
    gone_ = true;
    return;
  }
  bytes_written_ += bytes.size();
}

void TerminalHost::end(int status, std::string message) {
  ended_ = true;
  throw pc::ProgramExit{status, std::move(message)};
}

void TerminalHost::finish(const pc::Machine& machine) {
  if (ended_) {
    abandon();
    return;
  }
  last_machine_ = &machine;
  if (!too_small_ && !gone_) {
    compose(machine, machine.frame_count(), renderer_.depth(), picture_);
    out_.clear();
    renderer_.update(picture_, out_);
    renderer_.release(out_);
    send(out_);
  }
  const int row = std::clamp(machine.cursor_row(), 0, kTermRows - 1);
  const int column = std::clamp(machine.cursor_column(), 0, kTermColumns - 1);
  tty_.leave("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
}

void TerminalHost::abandon() {
  if (gone_) {
    tty_.leave();
    return;
  }
  tty_.leave("\x1b[25;1H\r\n");
}

}  // namespace term
