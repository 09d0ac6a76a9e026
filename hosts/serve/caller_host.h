// The host that puts one caller's emulated PC on their telnet connection. It runs on the
// caller's own thread: its waits sleep in the kernel on the caller's line (the socket, and the
// server's shutdown pipe beside it: hosts/serve/connection.h), on the shared real-time clock
// (hosts/common/real_clock.h), as the terminal host does on a terminal. What it does with the
// cells (the picture, the keys, a window too small) is every terminal host's
// (hosts/cells/cell_host.h); its own are the line and telnet.
//
// What one caller may cost is bounded whatever they send:
//   output   at most kMostUnsent bytes wait for a reader that does not keep up, and nothing more
//            is queued while they do: frames are not drawn, and any other bytes (a message, a
//            redraw) are not sent; once the reader has caught up, the newest frame is drawn (or
//            the too-small message told again). Nor is the caller read meanwhile, so that
//            telnet's answers to what it sends wait too.
//   sizes    the size a client tells is drawn for as the renderer bounds it (kMostColumns x
//            kMostRows); a new size is taken at most once a frame however many come, and only
//            the first kLoggedSizes go into the log.
//   keys     at most kMostKeys keys wait for the show, and 4 KiB of key bytes are taken a read.
//   time     an idle caller is dropped; the last screen has kLastWordsNs to go out.
// A caller smaller than 80x25 is told so and the show waits, as in the terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/cells/cell_host.h"
#include "hosts/cells/keys.h"
#include "hosts/common/real_clock.h"
#include "hosts/serve/connection.h"
#include "hosts/serve/telnet.h"

namespace serve {

class CallerHost : public cells::CellHost {
 public:
  static constexpr std::size_t kMostUnsent = 32 * 1024;
  static constexpr std::size_t kMostKeys = 256;
  static constexpr std::size_t kReadChunk = 1024;
  static constexpr std::uint64_t kLoggedSizes = 5;
  // How long the start waits for the client to tell its window size (a client that does not
  // is taken to be 80x25).
  static constexpr std::uint64_t kNegotiationNs = 1'000'000'000;
  // How long the last screen and words may take to reach a slow reader before the line is
  // closed.
  static constexpr std::uint64_t kLastWordsNs = 5'000'000'000;

  // What the host has to tell the server's log ("size 80x25").
  using Log = std::function<void(const std::string&)>;

  // `fd`: the caller's connected socket, non-blocking. `shutdown_fd`: readable once the server
  // is going down. `idle_ns`: how long a caller may send nothing.
  CallerHost(int fd, int shutdown_fd, std::uint64_t idle_ns, Log log);
  // On a line of the caller's own making, with real time from `real`; the line outlives the
  // host.
  CallerHost(Connection& line, std::uint64_t idle_ns, Log log, hostcore::RealClock::Source real);

  // Sends the telnet options and waits for the client's answers (its window size and terminal
  // type, told or refused), at most kNegotiationNs. Then, with `ask`, asks the caller at a
  // plain ASCII prompt how the show is drawn: Enter takes the profile the terminal type calls
  // for, one other key the other profile (CP437 and 16 colours, or UTF-8 and colour); every
  // other key is ignored, and nothing typed at the prompt reaches the show. Empty when the
  // show is to start, its clock starting now (the idle timeout counts from the call); else why
  // not, for the log ("hung up at the prompt").
  std::string start(bool ask);

  // After the show was ended early: the cursor to the last row, a line end; waits a bounded
  // time for it to go out. (After the show, finish() does the same after the last screen.)
  void abandon() override { last_words(""); }
  // Tells the caller `text` (after a line end) and sends what is waiting, within the bound.
  void last_words(const std::string& text);

  // What the caller's client told: its window and terminal type.
  int columns() const { return link_.columns(); }
  int rows() const { return link_.rows(); }
  const std::string& terminal_type() const { return link_.terminal_type(); }
  // Output figures, for the log and the tests.
  std::uint64_t bytes_sent() const { return bytes_sent_; }
  std::uint64_t frames_dropped() const { return frames_dropped_; }
  std::size_t most_unsent() const { return most_unsent_; }

 private:
  CallerHost(std::unique_ptr<Connection> socket, std::uint64_t idle_ns, Log log);

  // Waits up to `timeout_ns` of real time (RealClock::kUntilWoken: until something happens; 0:
  // only looks) for the caller's bytes, room to send, the shutdown, the idle deadline, the
  // moment a lone ESC must be settled or a new size taken, and acts on what came.
  void await(std::uint64_t timeout_ns) override;
  void settle(pc::Machine& machine) override;
  // Between its waits the clock stands still, and all the caller's bytes are taken in them: a
  // second poll at one moment has nothing new to act on unless the show has taken a key.
  bool input_within_a_moment() const override { return false; }
  bool clock_stands_between_waits() const override { return true; }
  // Whether the caller is read now: not while the output waits at its bound.
  bool reading() const { return link_.outgoing().size() < kMostUnsent; }
  void read_caller();
  void write_out();
  // Whether the terminal type the client told calls for CP437 and 16 colours.
  bool cp437_by_type() const;
  // The caller's picture and key decoding: CP437 and 16 colours, or UTF-8 in the colours the
  // terminal type's terminfo entry gives.
  void use_profile(bool cp437, bool chosen);
  // Asks the caller's terminal whether it has synchronized output (cells::kSyncQuery), waiting
  // at most cells::kAnswerNs for the answers.
  bool answers_sync();
  // The first prompt: true for CP437, false for UTF-8; nothing when the caller did not answer
  // (`why` says what happened instead).
  std::optional<bool> ask_profile(bool detected_cp437, std::string& why);
  // Before the show: why the caller cannot go on (hung up, the server going down, idle), told
  // to the caller and said as for the log with `where` ("at the prompt"); empty when it can.
  std::string why_not_go_on(const std::string& where);
  void take(cells::Keystroke key) override;
  // On the board's next tick, as the show's start is (start()).
  void resume_clock() override;
  // Takes the size the client told last.
  void check_size();
  // No frame is drawn while kMostUnsent bytes wait for the reader.
  bool room_to_draw() override;
  void wait_for_room() override;
  void send(std::string_view bytes) override;
  void let_go(const std::string& cursor) override;
  // Writes what waits until no more than `most` bytes do, the line is gone or the ending's
  // time (kLastWordsNs from the first call) is up.
  void drain(std::size_t most);

  std::unique_ptr<Connection> socket_;  // the line, when it is a socket of ours
  Connection& line_;
  std::uint64_t idle_ns_;
  Log log_;
  TelnetLink link_;
  std::string key_bytes_;
  bool asking_ = false;                // the first prompt is up: keys are its own
  std::vector<cells::Keystroke> asked_;  // what was typed at it

  std::uint64_t sizes_seen_ = 0;
  std::uint64_t sizes_logged_ = 0;
  std::uint64_t next_size_at_ = 0;  // real time: when a new size may be taken
  bool shutdown_ = false;
  bool type_told_ = false;
  bool owed_ = false;  // the screen is not as it should be: a frame or a message was not sent
  std::string modes_off_;  // what undoes the modes the show switched on (cells::modes_on())
  std::uint64_t last_heard_ = 0;  // real time
  std::uint64_t woke_ = 0;        // real time: the end of the last wait that slept
  std::uint64_t ending_until_ = 0;  // real time: the end of the last words' time, once begun
  std::uint64_t bytes_sent_ = 0;
  std::uint64_t frames_dropped_ = 0;
  std::size_t most_unsent_ = 0;
};

}  // namespace serve
