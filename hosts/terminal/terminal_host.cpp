#include "hosts/terminal/terminal_host.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/machine.h"

namespace term {
namespace {

constexpr Keystroke kCtrlC = 0x2E03;
// Bytes read from the terminal at once when the BIOS buffer is not what limits it.
constexpr std::size_t kReadMost = 4096;

}  // namespace

TerminalHost::TerminalHost(Tty& tty, hostcore::SignalPipe& signals, Profile profile,
                           hostcore::RealClock::Source real)
    : PolledHost(std::move(real)),
      tty_(tty),
      signals_(signals),
      renderer_(profile),
      decoder_(KeyDecoder::Mode::terminal, profile.charset) {
  hostcore::wake_on_time();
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

void TerminalHost::begin_wait(bool wake_on_input) {
  // Only a wait that a key can end takes keys from the terminal: what is typed while the show
  // does not look for keys stays in the terminal, for the show's next key wait or, after the
  // show, for the shell.
  taking_keys_ = wake_on_input;
  // A key poll that found nothing is such a wait with no time to sleep: it looks at once. (A
  // second poll in a row is a wait that sleeps, so polls never make this spin.)
  if (wake_on_input) await(0);
}

void TerminalHost::await(std::uint64_t timeout_ns) {
  std::uint64_t timeout = timeout_ns;
  // A terminal not read now is still watched for hanging up (poll reports that whatever the
  // events asked for). What the decoder holds is settled only while keys are taken, as the
  // bytes that would finish it are.
  const bool take = key_room() > 0;
  const std::uint64_t settle_at = take ? decoder_.deadline() : UINT64_MAX;
  if (settle_at != UINT64_MAX) {
    const std::uint64_t t = clock_.real();
    timeout = std::min(timeout, settle_at > t ? settle_at - t : 0);
  }
  pollfd fds[2] = {{tty_.fd(), static_cast<short>(take ? POLLIN : 0), 0}, {signals_.fd(), POLLIN, 0}};
  timespec ts{};
  const bool forever = timeout == hostcore::RealClock::kUntilWoken;
  if (!forever) {
    ts.tv_sec = static_cast<time_t>(timeout / 1'000'000'000u);
    ts.tv_nsec = static_cast<long>(timeout % 1'000'000'000u);
  }
  const int ready = ::ppoll(fds, 2, forever ? nullptr : &ts, nullptr);
  if (ready < 0 && errno != EINTR) gone_ = true;
  if (ready > 0) {
    if (fds[1].revents & POLLIN) handle_signals(true);
    if (take && (fds[0].revents & POLLIN)) {
      read_terminal(key_room());
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      gone_ = true;
    }
  }
  if (take && decoder_.deadline() <= clock_.real()) {
    decoded_.clear();
    decoder_.expire(decoded_);
    for (const Keystroke k : decoded_) keys_.push(k);
  }
}

void TerminalHost::settle(pc::Machine& machine) {
  if (gone_) end(1, "the terminal went away");
  handle_signals(false);
  // While the show waits for a larger terminal, keys and a Ctrl-Break wait too.
  if (!too_small_) keys_.deliver(machine);
}

void TerminalHost::handle_signals(bool pipe_ready) {
  if (!pipe_ready && !signals_.pending()) return;
  const std::uint64_t bits = signals_.take();
  if (const int signo = hostcore::ending_signal(bits); signo != 0) end(128 + signo, hostcore::ended_by(signo));
  if (hostcore::has_signal(bits, SIGINT)) keys_.push_break();
  if (hostcore::has_signal(bits, SIGTSTP)) suspend();
  if (hostcore::has_signal(bits, SIGCONT)) tty_.reapply();
  if (hostcore::has_signal(bits, SIGCONT) || hostcore::has_signal(bits, SIGWINCH)) {
    renderer_.invalidate();
    check_size();
    repaint();
  }
}

std::size_t TerminalHost::key_room() const {
  // While the show waits for a larger terminal, Ctrl-C must still be seen.
  if (too_small_) return kReadMost;
  if (!taking_keys_ || last_machine_ == nullptr) return 0;
  const std::size_t room = last_machine_->key_room();
  return room > keys_.size() ? room - keys_.size() : 0;
}

void TerminalHost::read_terminal(std::size_t most) {
  char buffer[kReadMost];
  const ssize_t n = ::read(tty_.fd(), buffer, std::min(most, sizeof buffer));
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    gone_ = true;  // end of input on a terminal, or a read error: it is gone
    return;
  }
  if (n < 0) return;
  decoded_.clear();
  decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), clock_.real(), decoded_);
  // While the show waits for a larger terminal, Ctrl-C is the way out.
  if (too_small_ && std::find(decoded_.begin(), decoded_.end(), kCtrlC) != decoded_.end()) {
    end(130, "left while the terminal was too small; nothing was written");
  }
  for (const Keystroke k : decoded_) keys_.push(k);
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
      clock_.pause();
    }
    send(too_small_message(columns, rows));
    renderer_.invalidate();
  } else if (too_small_) {
    too_small_ = false;
    clock_.resume();
    renderer_.invalidate();
  }
}

void TerminalHost::suspend() {
  clock_.pause();
  tty_.leave("\x1b[25;1H\r\n");
  signals_.stop_self();
  // Continued (in the foreground: from the background, taking the terminal stops us again).
  std::string error;
  if (!tty_.enter(&error)) gone_ = true;
  clock_.resume();
  renderer_.invalidate();
  check_size();
  repaint();
}

// Drawing takes no time on the emulated clock: the program that reads the retrace bit right
// after a frame must still find the retrace in progress.
void TerminalHost::draw(const pc::Machine& machine, std::uint64_t frame) {
  const hostcore::RealClock::Hold hold(clock_);
  compose(machine, frame, renderer_.depth(), picture_);
  out_.clear();
  renderer_.update(picture_, out_);
  send(out_);
}

void TerminalHost::repaint() {
  if (last_machine_ == nullptr || too_small_ || gone_) return;
  draw(*last_machine_, last_frame_);
}

void TerminalHost::present(const pc::Machine& machine, std::uint64_t frame) {
  last_machine_ = &machine;
  last_frame_ = frame;
  if (too_small_ || gone_) return;
  draw(machine, frame);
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
