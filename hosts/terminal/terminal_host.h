// The host that puts the emulated PC in a real terminal: the real clock, the keys typed there,
// the frames drawn there, and what signals and the terminal itself do meanwhile.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hosts/terminal/keys.h"
#include "hosts/terminal/render.h"
#include "hosts/terminal/tty.h"
#include "platform/host.h"

namespace term {

class TerminalHost : public pc::Host {
 public:
  // `tty` entered (raw mode), `signals` installed.
  TerminalHost(Tty& tty, SignalPipe& signals, Profile profile);

  // Time since the host was made, less the time the show was held (stopped by SIGTSTP, or
  // waiting for a terminal large enough).
  std::uint64_t now() override;
  void wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) override;
  void poll_input(pc::Machine& machine) override;
  void present(const pc::Machine& machine, std::uint64_t frame) override;
  void bell() override;

  // Draws the machine as it is now and gives the terminal back, the cursor where the machine
  // has it. For the end of the program.
  void finish(const pc::Machine& machine);
  // Gives the terminal back with the cursor at the start of row 25, after the program was
  // ended early (a signal, the terminal gone).
  void abandon();

  // Bytes written to the terminal so far.
  std::uint64_t bytes_written() const { return bytes_written_; }
  bool held() const { return too_small_; }

 private:
  std::uint64_t clock() const;  // CLOCK_MONOTONIC, ns
  void wait(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input, bool block);
  void handle_signals(pc::Machine& machine, bool pipe_ready);
  void read_terminal(pc::Machine& machine);
  void deliver(pc::Machine& machine);
  void check_size();
  void suspend();
  void repaint();
  void send(const std::string& bytes);
  void end(int status, std::string message);

  Tty& tty_;
  SignalPipe& signals_;
  Renderer renderer_;
  Picture picture_;
  std::string out_;
  KeyDecoder decoder_;
  std::vector<Keystroke> decoded_;
  std::deque<Keystroke> waiting_;  // keys the BIOS buffer has no room for yet
  bool break_waiting_ = false;     // a SIGINT while the show is held

  std::uint64_t start_ = 0;
  std::uint64_t held_total_ = 0;   // ns the clock was held
  std::uint64_t held_since_ = 0;
  bool too_small_ = false;
  int columns_ = 0;
  int rows_ = 0;
  bool gone_ = false;
  bool ended_ = false;
  std::uint64_t last_poll_ = 0;
  std::int64_t oversleep_ns_ = 60'000;  // how late the kernel's wake-ups come, on average
  std::uint64_t bytes_written_ = 0;

  const pc::Machine* last_machine_ = nullptr;
  std::uint64_t last_frame_ = 0;
};

}  // namespace term
