#include "hosts/serve/caller_host.h"

#include <algorithm>
#include <utility>

#include "hosts/cells/profile.h"
#include "hosts/serve/ticks.h"
#include "platform/machine.h"

namespace serve {
namespace {

// A new size is taken at most once a frame of the VGA.
constexpr std::uint64_t kSizeSpacingNs = 1'000'000'000ull * pc::kDotsPerFrame / pc::kDotClockHz;

}  // namespace

CallerHost::CallerHost(int fd, int shutdown_fd, std::uint64_t idle_ns, Log log)
    : CallerHost(std::make_unique<SocketConnection>(fd, shutdown_fd), idle_ns, std::move(log)) {}

CallerHost::CallerHost(std::unique_ptr<Connection> socket, std::uint64_t idle_ns, Log log)
    : CallerHost(*socket, idle_ns, std::move(log), hostcore::monotonic_ns) {
  socket_ = std::move(socket);
}

CallerHost::CallerHost(Connection& line, std::uint64_t idle_ns, Log log, hostcore::RealClock::Source real)
    : CellHost(cells::ColourDepth::truecolor, kMostKeys, std::move(real)),
      line_(line),
      idle_ns_(idle_ns),
      log_(std::move(log)) {
  last_heard_ = clock_.real();
  // The show's clock starts with the show (start()); the idle timeout counts from now. Between
  // two waits it stands still: the callers share the processors, and a look at the time for
  // every port the show touches would cost more than its frames.
  clock_.pause();
  clock_.look_per_wait();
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
  // On a tick of the board: the retraces of every caller fall on its ticks, and a worker wakes
  // once for all its callers whose frames are due together. The show starts at most half a
  // frame later for it.
  clock_.resume_on(next_tick);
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
    drain(0);
    return "the server went down " + where;
  }
  if (clock_.real() - last_heard_ >= idle_ns_) {
    send("\r\nNothing typed for too long: the line is dropped.\r\n");
    drain(0);
    return "idle " + where;
  }
  return {};
}

void CallerHost::resume_clock() { clock_.resume_on(next_tick); }

void CallerHost::take(cells::Keystroke key) {
  if (asking_) {
    asked_.push_back(key);
  } else {
    keys_.push(key);
  }
}

void CallerHost::await(std::uint64_t timeout_ns) {
  // A look that finds the line as the wait just before it did is not made: the show runs only
  // a moment between two waits.
  if (timeout_ns == 0 && clock_.seen() - woke_ < kLookSpacingNs) return;
  const bool read = reading();
  std::uint64_t timeout = settle_timeout(timeout_ns, read);
  const std::uint64_t t = clock_.real();
  const auto until = [&](std::uint64_t at) { timeout = std::min(timeout, at > t ? at - t : 0); };
  until(last_heard_ + idle_ns_);
  // A size that may be taken already is taken by the next settle() (before the show, by the
  // start's): only one that must wait its turn wakes the wait.
  if (link_.sizes_told() != sizes_seen_ && next_size_at_ > t) until(next_size_at_);

  // Output waiting: wait for room to send it too.
  const Connection::Ready ready = line_.wait(read, !link_.outgoing().empty(), timeout);
  if (timeout > 0) woke_ = clock_.real();
  if (ready.shutdown) shutdown_ = true;
  if (ready.writable) write_out();
  if (ready.readable) read_caller();
  if (ready.gone) gone_ = true;
  if (read) settle_decoder();
}

void CallerHost::settle(pc::Machine& machine) {
  if (gone_) end(1, "hung up");
  if (shutdown_) {
    last_words("The board is going down. Nothing was written; call again later.\r\n");
    end(143, "the server is going down");
  }
  if (clock_.seen() - last_heard_ >= idle_ns_) {
    last_words("Nothing typed for too long: the line is dropped. Nothing was written.\r\n");
    end(1, "idle");
  }
  if (link_.sizes_told() != sizes_seen_ && clock_.seen() >= next_size_at_) check_size();
  if (link_.take_interrupt()) keys_.push_break();
  // A slow reader that has caught up is sent what the screen should show: the newest frame, or
  // the window's being too small.
  if (owed_ && link_.outgoing().size() < kMostUnsent) {
    if (too_small_) {
      owed_ = false;
      tell_too_small();
    } else {
      redraw();
    }
  }
  deliver_keys(machine);
}

void CallerHost::read_caller() {
  char buffer[kReadChunk];
  const long n = line_.receive(buffer, sizeof buffer);
  if (n < 0) gone_ = true;
  if (n <= 0) return;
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
    const long n = line_.transmit(out.data() + done, out.size() - done);
    if (n == 0) break;
    if (n < 0) {
      gone_ = true;
      out.clear();
      return;
    }
    done += static_cast<std::size_t>(n);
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
  next_size_at_ = clock_.real() + kSizeSpacingNs;
  const int columns = link_.columns(), rows = link_.rows();
  const bool known = sizes_seen_ > 0;
  if (known && log_ && sizes_logged_ < kLoggedSizes) {
    ++sizes_logged_;
    log_("size " + std::to_string(columns) + "x" + std::to_string(rows) +
         (sizes_logged_ == kLoggedSizes ? "; sizes after it are not logged" : ""));
  }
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

// Every byte for the caller comes this way, and none is queued past the bound: what is not
// sent is owed, and the screen is drawn anew once the reader has caught up.
void CallerHost::send(std::string_view bytes) {
  if (gone_ || bytes.empty()) return;
  if (link_.outgoing().size() >= kMostUnsent) {
    renderer_.invalidate();
    owed_ = true;
    return;
  }
  link_.send(bytes);
  write_out();
}

void CallerHost::wait_for_room() { drain(kMostUnsent - 1); }

void CallerHost::last_words(const std::string& text) {
  if (gone_) return;
  drain(kMostUnsent - 1);
  send(std::string(renderer_.depth().sync ? "\x1b[?2026l" : "") + modes_off_ + "\x1b[0m\x1b[?25h\x1b[25;1H\r\n" + text);
  modes_off_.clear();
  drain(0);
}

void CallerHost::drain(std::size_t most) {
  if (ending_until_ == 0) ending_until_ = clock_.real() + kLastWordsNs;
  while (!gone_ && link_.outgoing().size() > most) {
    const std::uint64_t t = clock_.real();
    if (t >= ending_until_) break;
    const Connection::Ready ready = line_.wait(false, true, ending_until_ - t);
    if (ready.gone) gone_ = true;
    write_out();
  }
}

void CallerHost::let_go(const std::string& cursor) {
  drain(kMostUnsent - 1);
  send(cursor);
  last_words("");
}

}  // namespace serve
