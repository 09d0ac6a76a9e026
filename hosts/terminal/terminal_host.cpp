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

// Bytes read from the terminal at once when the BIOS buffer is not what limits it.
constexpr std::size_t kReadMost = 4096;

}  // namespace

TerminalHost::TerminalHost(Tty& tty, hostcore::SignalPipe& signals, cells::Profile profile,
                           hostcore::RealClock::Source real)
    : CellHost(profile, hostcore::KeyQueue::kNoLimit, std::move(real)), tty_(tty), signals_(signals) {
  hostcore::wake_on_time();
  if (profile.ask_sync) ask_for_sync(profile);
  check_size();
  // What the shell showed goes up into the scroll-back rather than being wiped: the show
  // draws from the top-left cell of a screen it has cleared.
  if (!too_small_) {
    const int rows = rows_ > 0 ? std::min(rows_, cells::kMostRows) : cells::kTermRows;
    std::string scroll = "\x1b[" + std::to_string(rows) + ";1H";
    scroll.append(static_cast<std::size_t>(rows), '\n');
    send(scroll);
  }
}

void TerminalHost::ask_for_sync(cells::Profile profile) {
  // The show's clock starts once the answer is in. Keys typed meanwhile are kept for the show;
  // signals wait in their pipe for its first wait.
  clock_.pause();
  send(cells::kSyncQuery);
  const std::uint64_t until = clock_.real() + cells::kAnswerNs;
  while (!gone_ && !decoder_.attributes_reported() && decoder_.sync_report() < 0) {
    const std::uint64_t t = clock_.real();
    if (t >= until) break;
    pollfd fd{tty_.fd(), POLLIN, 0};
    const std::uint64_t left = until - t;
    const timespec ts{static_cast<time_t>(left / 1'000'000'000u), static_cast<long>(left % 1'000'000'000u)};
    const int ready = ::ppoll(&fd, 1, &ts, nullptr);
    if (ready > 0 && (fd.revents & POLLIN)) {
      read_terminal(kReadMost);
    } else if (ready > 0) {
      gone_ = true;
    }
  }
  clock_.resume();
  if (cells::has_sync(decoder_.sync_report())) {
    profile.sync = true;
    renderer_ = cells::Renderer(profile);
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
  // A terminal not read now is still watched for hanging up (poll reports that whatever the
  // events asked for). What the decoder has pending is settled only while keys are taken, as the
  // bytes that would finish it are.
  const bool take = key_room() > 0;
  const std::uint64_t timeout = settle_timeout(timeout_ns, take);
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
  if (take) settle_decoder();
}

void TerminalHost::settle(pc::Machine& machine) {
  if (gone_) end(1, "the terminal went away");
  handle_signals(false);
  deliver_keys(machine);
}

void TerminalHost::handle_signals(bool pipe_ready) {
  if (!pipe_ready && !signals_.pending()) return;
  const std::uint64_t bits = signals_.take();
  if (const int signo = hostcore::ending_signal(bits); signo != 0) end(128 + signo, hostcore::ended_by(signo));
  if (hostcore::has_signal(bits, SIGINT)) keys_.push_break();
  if (hostcore::has_signal(bits, SIGTSTP)) suspend();
  if (hostcore::has_signal(bits, SIGCONT)) tty_.reapply();
  if (hostcore::has_signal(bits, SIGCONT) || hostcore::has_signal(bits, SIGWINCH)) {
    check_size();
    redraw();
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
  decode(std::string_view(buffer, static_cast<std::size_t>(n)));
}

void TerminalHost::check_size() {
  int columns = 0, rows = 0;
  const bool known = tty_.size(columns, rows);
  rows_ = rows;
  set_size(columns, rows, known);
}

void TerminalHost::suspend() {
  clock_.pause();
  tty_.leave("\x1b[25;1H\r\n");
  signals_.stop_self();
  // Continued (in the foreground: from the background, taking the terminal stops us again).
  std::string error;
  if (!tty_.enter(&error)) gone_ = true;
  clock_.resume();
  check_size();
  redraw();
}

void TerminalHost::send(std::string_view bytes) {
  if (gone_ || bytes.empty()) return;
  if (!write_all(tty_.fd(), bytes)) {
    gone_ = true;
    return;
  }
  bytes_written_ += bytes.size();
}

void TerminalHost::abandon() {
  if (gone_) {
    tty_.leave();
    return;
  }
  tty_.leave("\x1b[25;1H\r\n");
}

}  // namespace term
