// The host that puts the emulated PC in a real terminal: the keys typed there, the frames drawn
// there, and what signals and the terminal itself do meanwhile. What it does with the cells is
// every terminal host's (hosts/cells/cell_host.h); its own are the terminal's descriptor, its
// size and modes (a stop gives the terminal back to the shell, a continue takes it again), and
// the signals. Its clock is the shared real-time clock (hosts/common/real_clock.h): a late
// wake-up is held back and paid back, and a stop (SIGTSTP) pauses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hosts/cells/cell_host.h"
#include "hosts/cells/profile.h"
#include "hosts/common/real_clock.h"
#include "hosts/common/signals.h"
#include "hosts/terminal/tty.h"

namespace term {

class TerminalHost : public cells::CellHost {
 public:
  // `tty` entered (raw mode), `signals` installed (install_terminal_signals). `real` gives the
  // real time; the clock starts at 0 now, or once the terminal has answered whether it has
  // synchronized output when the profile asks (Profile::ask_sync).
  TerminalHost(Tty& tty, hostcore::SignalPipe& signals, cells::Profile profile,
               hostcore::RealClock::Source real = hostcore::monotonic_ns);

  // Gives the terminal back with the cursor at the start of row 25, after the program was
  // ended early (a signal, the terminal gone, an internal error).
  void abandon() override;

  // Bytes written to the terminal so far.
  std::uint64_t bytes_written() const { return bytes_written_; }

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
  void send(std::string_view bytes) override;
  void let_go(const std::string& cursor) override { tty_.leave(cursor); }
  // `pipe_ready`: the signal pipe has bytes to take, whatever the mask says.
  void handle_signals(bool pipe_ready);
  // How many bytes the terminal may be read for now: as many as the BIOS buffer has room for
  // during a wait that a key can end (each byte is at most one key), none otherwise.
  std::size_t key_room() const;
  void read_terminal(std::size_t most);
  // Asks the terminal whether it has synchronized output (cells::kSyncQuery), waiting at most
  // cells::kAnswerNs for its answers, and draws in `profile` with it where it says yes.
  void ask_for_sync(cells::Profile profile);
  // Asks the terminal its size.
  void check_size();
  void suspend();

  Tty& tty_;
  hostcore::SignalPipe& signals_;
  int rows_ = 0;
  bool taking_keys_ = false;  // in a wait that a key can end
  std::uint64_t bytes_written_ = 0;
};

}  // namespace term
