// The host that puts the emulated PC in a real terminal: the keys typed there, the frames drawn
// there, and what signals and the terminal itself do meanwhile. Its clock is the shared real-time
// clock (hosts/common/real_clock.h): drawing takes no emulated time, a late wake-up is held back
// and paid back, and a stop (SIGTSTP) or a terminal too small to show the show pauses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/common/key_queue.h"
#include "hosts/common/polled_host.h"
#include "hosts/common/real_clock.h"
#include "hosts/common/signals.h"
#include "hosts/terminal/keys.h"
#include "hosts/terminal/render.h"
#include "hosts/terminal/tty.h"
#include "platform/host.h"

namespace term {

class TerminalHost : public hostcore::PolledHost {
 public:
  // `tty` entered (raw mode), `signals` installed (install_terminal_signals). `real` gives the
  // real time; the clock starts at 0 now.
  TerminalHost(Tty& tty, hostcore::SignalPipe& signals, Profile profile,
               hostcore::RealClock::Source real = hostcore::monotonic_ns);

  void present(const pc::Machine& machine, std::uint64_t frame) override;
  void bell() override;
  // Only the frames that differ are drawn, and the terminal blinks its cursor itself: a show
  // waiting for a key with nothing blinking on screen sleeps until one comes.
  bool wants_every_frame() const override { return false; }
  bool shows_cursor_blink() const override { return false; }

  // Draws the machine as it is now and gives the terminal back, the cursor where the machine
  // has it. For the end of the program.
  void finish(const pc::Machine& machine);
  // Gives the terminal back with the cursor at the start of row 25, after the program was
  // ended early (a signal, the terminal gone, an internal error).
  void abandon();

  // Bytes written to the terminal so far.
  std::uint64_t bytes_written() const { return bytes_written_; }
  // Whether the show waits for a terminal large enough.
  bool held() const { return too_small_; }

 private:
  // Waits up to `timeout_ns` of real time (RealClock::kUntilWoken: no limit; 0: only looks) for
  // a byte from the terminal, a signal, or the moment a lone ESC must be settled, and takes what
  // came.
  void await(std::uint64_t timeout_ns) override;
  // Acts on what has come: ends the program when the terminal has gone or a signal says so,
  // and hands the machine its keys.
  void settle(pc::Machine& machine) override;
  // Only a wait that a key can end takes keys from the terminal.
  void begin_wait(bool wake_on_input) override;
  void end_wait() override { taking_keys_ = false; }
  // `pipe_ready`: the signal pipe has bytes to take, whatever the mask says.
  void handle_signals(bool pipe_ready);
  // How many bytes the terminal may be read for now: as many as the BIOS buffer has room for
  // during a wait that a key can end (each byte is at most one key), none otherwise.
  std::size_t key_room() const;
  void read_terminal(std::size_t most);
  void check_size();
  void suspend();
  void draw(const pc::Machine& machine, std::uint64_t frame);
  void repaint();
  void send(const std::string& bytes);
  [[noreturn]] void end(int status, std::string message);

  Tty& tty_;
  hostcore::SignalPipe& signals_;
  Renderer renderer_;
  Picture picture_;
  std::string out_;
  KeyDecoder decoder_;
  std::vector<Keystroke> decoded_;
  hostcore::KeyQueue keys_;

  bool too_small_ = false;
  int columns_ = 0;
  int rows_ = 0;
  bool gone_ = false;
  bool taking_keys_ = false;  // in a wait that a key can end
  bool ended_ = false;
  std::uint64_t bytes_written_ = 0;

  std::uint64_t last_frame_ = 0;
};

}  // namespace term
