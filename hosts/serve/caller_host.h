// The host that puts one caller's emulated PC on their telnet connection. It runs on the
// caller's own thread: its waits sleep in the kernel on the caller's socket and on the server's
// shutdown pipe, on the shared real-time clock (hosts/common/real_clock.h), as the terminal host
// does on a terminal. Keys are the terminal's (the shared key decoder); the picture is the
// terminal's (compose() and the Renderer), drawn into the socket.
//
// Limits that keep one caller from hurting the server: at most kMostUnsent bytes of output wait
// for a reader that does not keep up (while more wait, frames are not drawn; when the reader
// has caught up, the newest frame is drawn as a change from what it was last sent), at most
// kMostKeys keys wait for the show, an idle caller is dropped, and a caller smaller than 80x25
// is told so and the show waits, as in the terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hosts/common/key_queue.h"
#include "hosts/common/polled_host.h"
#include "hosts/common/real_clock.h"
#include "hosts/serve/telnet.h"
#include "hosts/terminal/keys.h"
#include "hosts/terminal/render.h"
#include "platform/host.h"

namespace serve {

class CallerHost : public hostcore::PolledHost {
 public:
  static constexpr std::size_t kMostUnsent = 32 * 1024;
  static constexpr std::size_t kMostKeys = 256;
  static constexpr std::size_t kReadChunk = 1024;
  // How long the start waits for the client to tell its window size (a client that does not
  // is taken to be 80x25).
  static constexpr std::uint64_t kNegotiationNs = 1'000'000'000;
  // How long the last screen may take to reach a slow reader before the line is closed.
  static constexpr std::uint64_t kLastWordsNs = 5'000'000'000;

  // What the host has to tell the server's log ("size 80x25").
  using Log = std::function<void(const std::string&)>;

  // `fd`: the caller's connected socket, non-blocking. `shutdown_fd`: readable once the server
  // is going down. `idle_ns`: how long a caller may send nothing.
  CallerHost(int fd, int shutdown_fd, std::uint64_t idle_ns, Log log);

  // Sends the telnet options and waits for the client's answers (its window size and terminal
  // type, told or refused), at most kNegotiationNs. Then, with `ask`, asks the caller at a
  // plain ASCII prompt how the show is drawn: Enter takes the profile the terminal type calls
  // for, one other key the other profile (CP437 and 16 colours, or UTF-8 and colour); every
  // other key is ignored, and nothing typed at the prompt reaches the show. Empty when the
  // show is to start; else why not, for the log ("hung up at the prompt").
  std::string start(bool ask);

  void present(const pc::Machine& machine, std::uint64_t frame) override;
  void bell() override;
  bool wants_every_frame() const override { return false; }
  bool shows_cursor_blink() const override { return false; }

  // After the show: the last screen, the cursor where the machine has it, then a line end;
  // waits a bounded time for it all to go out.
  void finish(const pc::Machine& machine);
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
  // Waits up to `timeout_ns` of real time (RealClock::kUntilWoken: until something happens; 0:
  // only looks) for the caller's bytes, room to send, the shutdown, the idle deadline or the
  // moment a lone ESC must be settled, and acts on what came.
  void await(std::uint64_t timeout_ns) override;
  void settle(pc::Machine& machine) override;
  void read_caller();
  void write_out();
  // Whether the terminal type the client told calls for CP437 and 16 colours.
  bool cp437_by_type() const;
  // The caller's picture and key decoding: CP437 and 16 colours, or UTF-8 in the colours the
  // terminal type's terminfo entry gives.
  void use_profile(bool cp437, bool chosen);
  // The first prompt: true for CP437, false for UTF-8; nothing when the caller did not answer
  // (`why` says what happened instead).
  std::optional<bool> ask_profile(bool detected_cp437, std::string& why);
  // Before the show: why the caller cannot go on (hung up, the server going down, idle), told
  // to the caller and said as for the log with `where` ("at the prompt"); empty when it can.
  std::string why_not_go_on(const std::string& where);
  void take(term::Keystroke key);
  void check_size();
  void draw(const pc::Machine& machine, std::uint64_t frame);
  void send(const std::string& bytes);
  // Waits, within kLastWordsNs, for what is waiting to go out.
  void drain();
  [[noreturn]] void end(int status, std::string message);

  int fd_;
  int shutdown_fd_;
  std::uint64_t idle_ns_;
  Log log_;
  TelnetLink link_;
  term::Renderer renderer_;
  term::Picture picture_;
  std::string frame_bytes_;
  std::string key_bytes_;
  term::KeyDecoder decoder_;
  std::vector<term::Keystroke> decoded_;
  hostcore::KeyQueue keys_;
  bool asking_ = false;                // the first prompt is up: keys are its own
  std::vector<term::Keystroke> asked_;  // what was typed at it

  std::uint64_t sizes_seen_ = 0;
  bool too_small_ = false;
  bool gone_ = false;
  bool shutdown_ = false;
  bool type_told_ = false;
  bool owed_ = false;  // a frame was not drawn for a slow reader
  std::uint64_t last_heard_ = 0;  // real time
  std::uint64_t bytes_sent_ = 0;
  std::uint64_t frames_dropped_ = 0;
  std::size_t most_unsent_ = 0;
  std::uint64_t last_frame_ = 0;
};

}  // namespace serve
