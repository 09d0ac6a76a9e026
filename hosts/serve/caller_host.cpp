#include "hosts/serve/caller_host.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "hosts/cells/profile.h"
#include "platform/machine.h"

namespace serve {
namespace {

timespec to_timespec(std::uint64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000u);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000u);
  return ts;
}

}  // namespace

CallerHost::CallerHost(int fd, int shutdown_fd, std::uint64_t idle_ns, Log log)
    : CellHost(cells::ColourDepth::truecolor, kMostKeys, hostcore::monotonic_ns),
      fd_(fd),
      shutdown_fd_(shutdown_fd),
      idle_ns_(idle_ns),
      log_(std::move(log)) {
  last_heard_ = clock_.real();
  // The show's clock starts with the show (start()); the idle timeout counts from now.
  clock_.pause();
}

std::string CallerHost::start(bool ask) {
  // Keys typed before the prompt has shown answer nothing, and are not the show's either.
  asking_ = ask;
  link_.start();
  write_out();
  // The window's size and the terminal's type, told or refused: what the picture is drawn for.
  const std::uint64_t until = clock_.real() + kNegotiationNs;
  while (!gone_ && !shutdown_ && !link_.settled()) {
    const std::uint64_t t = clock_.real();
    if (t >= until) break;
    await(until - t);
  }
  if (gone_ || shutdown_) return why_not_go_on("before the show");
  const bool detected = cp437_by_type();
  bool cp437 = detected;
  if (ask) {
    std::string why;
    const std::optional<bool> answer = ask_profile(detected, why);
    if (!answer) return why;
    cp437 = *answer;
  }
  use_profile(cp437, cp437 != detected);
  send(cells::modes_on(renderer_.depth()));
  modes_off_ = cells::modes_off(renderer_.depth());
  check_size();
  // The screen starts clear, as the emulated PC's does.
  if (!too_small_) send("\x1b[0m\x1b[H\x1b[2J");
  clock_.resume();
  return {};
}

std::optional<bool> CallerHost::ask_profile(bool detected_cp437, std::string& why) {
  // Plain ASCII and line ends only, in lines within 80 columns: readable on any terminal.
  constexpr char kCp437[] = "CP437 and 16-colour ANSI, for BBS clients";
  constexpr char kUtf8[] = "UTF-8 and colour, for modern terminals";
  const char other_key = detected_cp437 ? 'U' : 'A';
  send(std::string("\r\nTALVEN: how shall the show be drawn?\r\n  Enter  ") +
       (detected_cp437 ? kCp437 : kUtf8) + " (the default)\r\n  " + other_key + "      " +
       (detected_cp437 ? kUtf8 : kCp437) + "\r\nEnter or " + other_key + "? ");
  asked_.clear();
  asking_ = true;
  std::optional<bool> answer;
  while (!answer) {
    for (const cells::Keystroke key : asked_) {
      const int c = key & 0xFF;
      if (c == '\r' || c == '\n') {
        answer = detected_cp437;  // Enter, or a bare line feed from a client that sends only that
      } else if (c == other_key || c == other_key - 'A' + 'a') {
        answer = !detected_cp437;
      }
      if (answer) break;
    }
    // Whatever came with the answer was typed at the prompt too: none of it is the show's.
    asked_.clear();
    if (answer) break;
    why = why_not_go_on("at the prompt");
    if (!why.empty()) break;
    await(hostcore::RealClock::kUntilWoken);
  }
  asking_ = false;
  (void)link_.take_interrupt();  // a break asked for at the prompt is not the show's
  if (answer) send("\r\n");
  return answer;
}

std::string CallerHost::why_not_go_on(const std::string& where) {
  if (gone_) return "hung up " + where;
  if (shutdown_) {
    send("\r\nThe board is going down; call again later.\r\n");
    drain();
    return "the server went down " + where;
  }
  if (clock_.real() - last_heard_ >= idle_ns_) {
    send("\r\nNothing typed for too long: the line is dropped.\r\n");
    drain();
    return "idle " + where;
  }
  return {};
}

void CallerHost::take(cells::Keystroke key) {
  if (asking_) {
    asked_.push_back(key);
  } else {
    keys_.push(key);
  }
}

void CallerHost::await(std::uint64_t timeout_ns) {
  std::uint64_t timeout = settle_timeout(timeout_ns, true);
  const std::uint64_t t = clock_.real();
  const std::uint64_t idle_at = last_heard_ + idle_ns_;
  timeout = std::min(timeout, idle_at > t ? idle_at - t : 0);

  // Output waiting: wait for room to send it too.
  short events = POLLIN;
  if (!link_.outgoing().empty()) events |= POLLOUT;
  pollfd fds[2] = {{fd_, events, 0}, {shutdown_fd_, POLLIN, 0}};
  const timespec ts = to_timespec(timeout);
  const bool forever = timeout == hostcore::RealClock::kUntilWoken;
  const int ready = ::ppoll(fds, 2, forever ? nullptr : &ts, nullptr);
  if (ready < 0 && errno != EINTR) gone_ = true;
  if (ready > 0) {
    if (fds[1].revents & (POLLIN | POLLHUP)) shutdown_ = true;
    if (fds[0].revents & POLLOUT) write_out();
    if (fds[0].revents & POLLIN) {
      read_caller();
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      gone_ = true;
    }
  }
  settle_decoder();
}

void CallerHost::settle(pc::Machine& machine) {
  if (gone_) end(1, "hung up");
  if (shutdown_) {
    last_words("The board is going down. Nothing was written; call again later.\r\n");
    end(143, "the server is going down");
  }
  if (clock_.real() - last_heard_ >= idle_ns_) {
    last_words("Nothing typed for too long: the line is dropped. Nothing was written.\r\n");
    end(1, "idle");
  }
  if (link_.sizes_told() != sizes_seen_) check_size();
  if (link_.take_interrupt()) keys_.push_break();
  // A slow reader that has caught up is sent the newest frame.
  if (owed_ && link_.outgoing().size() < kMostUnsent) redraw();
  deliver_keys(machine);
}

void CallerHost::read_caller() {
  char buffer[kReadChunk];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    gone_ = true;
    return;
  }
  if (n < 0) return;
  last_heard_ = clock_.real();
  key_bytes_.clear();
  link_.receive(std::string_view(buffer, static_cast<std::size_t>(n)), key_bytes_);
  decode(key_bytes_);
  if (!type_told_ && !link_.terminal_type().empty()) {
    type_told_ = true;
    if (log_) log_("terminal " + link_.terminal_type());
  }
  write_out();  // the answers to what the client said
}

void CallerHost::write_out() {
  std::string& out = link_.outgoing();
  most_unsent_ = std::max(most_unsent_, out.size());
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    gone_ = true;
    out.clear();
    return;
  }
  bytes_sent_ += done;
  out.erase(0, done);
}

// A classic BBS client says it is a terminal of the ANSI family. The type is the caller's own
// text: only a plain terminal name counts, and only such a name is looked up in terminfo.
namespace {

std::string plain_type(const std::string& told) {
  std::string type;
  for (const char c : told) type.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  const bool plain = !type.empty() && type.size() <= 64 && std::all_of(type.begin(), type.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '+' || c == '_';
  });
  return plain ? type : std::string();
}

}  // namespace

bool CallerHost::cp437_by_type() const {
  const std::string type = plain_type(link_.terminal_type());
  return type == "ansi" || type.rfind("ansi-", 0) == 0 || type == "pcansi" || type == "scoansi" ||
         type == "cp437" || type == "syncterm";
}

// CP437 bytes and the 16 colours, or UTF-8 and the colours the type's terminfo entry on this
// machine gives (24-bit for a type not known here, or none told: a modern client). A caller
// who chose the other profile at the prompt has a terminal its type does not describe: it is
// drawn as the "ansi" entry says (CP437) or as "xterm-256color" does (UTF-8).
void CallerHost::use_profile(bool cp437, bool chosen) {
  cells::TerminalFacts facts;
  facts.codeset = "UTF-8";
  facts.cp437 = cp437;
  facts.term = !chosen ? plain_type(link_.terminal_type()) : cp437 ? "ansi" : "xterm-256color";
  if (!facts.term.empty()) facts.terminfo = cells::find_terminfo(facts.term, nullptr, nullptr, nullptr);
  if (!cp437 && !facts.terminfo) facts.colorterm = "truecolor";
  cells::Profile profile = cells::profile_from(facts);
  if (profile.ask_sync) profile.sync = answers_sync();
  renderer_ = cells::Renderer(profile);
  decoder_ = cells::KeyDecoder(cells::KeyDecoder::Mode::terminal, profile);
  if (log_) log_(std::string("picture ") + (cp437 ? "cp437, 16 colours" : "utf-8") + (chosen ? ", chosen at the prompt" : ""));
}

bool CallerHost::answers_sync() {
  send(cells::kSyncQuery);
  const std::uint64_t until = clock_.real() + cells::kAnswerNs;
  while (!gone_ && !shutdown_ && !decoder_.attributes_reported() && decoder_.sync_report() < 0) {
    const std::uint64_t t = clock_.real();
    if (t >= until) break;
    await(until - t);
  }
  return cells::has_sync(decoder_.sync_report());
}

void CallerHost::check_size() {
  sizes_seen_ = link_.sizes_told();
  const int columns = link_.columns(), rows = link_.rows();
  const bool known = sizes_seen_ > 0;
  if (known && log_) log_("size " + std::to_string(columns) + "x" + std::to_string(rows));
  set_size(columns, rows, known);
  redraw();
}

bool CallerHost::room_to_draw() {
  if (link_.outgoing().size() >= kMostUnsent) {
    // The reader has not taken what was sent already: this frame is skipped, and the newest
    // is drawn once it has.
    if (!owed_) ++frames_dropped_;
    owed_ = true;
    return false;
  }
  owed_ = false;
  return true;
}

void CallerHost::send(std::string_view bytes) {
  if (gone_ || bytes.empty()) return;
  link_.send(bytes);
  write_out();
}

void CallerHost::last_words(const std::string& text) {
  if (gone_) return;
  send(std::string(renderer_.depth().sync ? "\x1b[?2026l" : "") + modes_off_ + "\x1b[0m\x1b[?25h\x1b[25;1H\r\n" + text);
  modes_off_.clear();
  drain();
}

void CallerHost::drain() {
  const std::uint64_t until = clock_.real() + kLastWordsNs;
  while (!gone_ && !link_.outgoing().empty()) {
    const std::uint64_t t = clock_.real();
    if (t >= until) break;
    pollfd fd{fd_, POLLOUT, 0};
    const timespec ts = to_timespec(until - t);
    if (::ppoll(&fd, 1, &ts, nullptr) < 0 && errno != EINTR) break;
    write_out();
  }
}

void CallerHost::let_go(const std::string& cursor) {
  send(cursor);
  last_words("");
}

}  // namespace serve
