// The emulated PC: a board of chips, the clock that paces them, and the program's way in.
//
// The chips, each with its own datasheet:
//   vga.h            the adapter: text memory, font RAM, the DAC and pixel mask, the attribute
//                    palette, the CRTC, the retrace timing and the blink counter
//   video_bios.h     INT 10h: set mode, cursor type, load user font
//   bios_keyboard.h  the BIOS keyboard buffer and break flag
//   dos_console.h    the run time's console: output at the cursor, keys through DOS, standard
//                    output, the Ctrl-Break vector
//   dos_files.h      the run time's output files, written safely
//
// The board wires them to a Host (host.h), which supplies the time and the keys and is shown the
// frames; a Machine knows nothing of where it is shown. The show reaches it only through
// services.h, whose every call comes in here: the board first takes the host's input and shows
// the frames whose retrace the clock has passed, then the chip does the work. What the picture is
// made of is display.h.
//
// Time. The program's code takes no emulated time: only its waits and its port accesses do.
// A port access takes kPortAccessNs, as an I/O cycle on the PC's bus did, so that a loop of many
// accesses (a fade reads and writes every DAC entry) lasts as long as on the PC and its DAC
// writes fall wherever the display happens to be. How a polling loop lets time move without ever
// spinning the processor is in pacing.cpp.
//
// Not emulated: the processor and its time, the timer chip (a delay is a wait of the clock), the
// interrupt controller, the BIOS data area; what each chip leaves out, its header says.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios_keyboard.h"
#include "platform/dos_console.h"
#include "platform/dos_files.h"
#include "platform/vga.h"
#include "platform/video_bios.h"

namespace pc {

class Host;

// An 8-bit I/O cycle on the ISA bus of a period PC: six cycles of its 8.33 MHz clock (the cycle
// with its four standard wait states), 720 ns. The VGA's registers are 8-bit I/O ports.
inline constexpr std::uint64_t kPortAccessNs = 720;
// Time spent in port accesses is let pass once it reaches this much, or reaches the next retrace
// edge from where it began, and before every wait: so that no frame is shown with an access made
// after it, while a long run of accesses (a fade's 2560) costs a host a few sleeps, not hundreds.
inline constexpr std::uint64_t kPortTimeSettleNs = 1'000'000;

// Ends the program from anywhere below run_program (break service result 0, a host that
// loses its terminal, a signal, keys that ran out on a scripted or piped input).
struct ProgramExit {
  int status;
  std::string message;  // told to the user after the show, when not empty
};

class Machine {
 public:
  explicit Machine(Host& host);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Host& host() { return host_; }

  // ================= The chips =================
  Vga& vga() { return vga_; }
  const Vga& vga() const { return vga_; }
  VideoBios& video_bios() { return video_bios_; }
  BiosKeyboard& keyboard() { return keyboard_; }
  const BiosKeyboard& keyboard() const { return keyboard_; }
  DosConsole& console() { return console_; }
  const DosConsole& console() const { return console_; }
  DosFiles& files() { return files_; }
  const DosFiles& files() const { return files_; }

  // ================= The program's calls (services.h) =================
  std::uint8_t* text_memory() { return vga_.text_memory(); }
  const std::uint8_t* text_memory() const { return vga_.text_memory(); }
  void port_write(std::uint16_t port, std::uint8_t value);
  void port_write_word(std::uint16_t port, std::uint16_t value);
  std::uint8_t port_read(std::uint16_t port);

  // INT 10h AH=00h (set mode) and AX=1100h (load user font).
  void bios_set_mode(std::uint8_t mode);
  void bios_load_font(std::uint8_t bytes_per_glyph, std::uint8_t block, std::uint16_t count,
                      std::uint16_t first, const std::uint8_t* table);

  void clear_screen();
  void move_cursor(int column, int row);  // 1-based
  void set_text_colour(int colour);
  void set_text_background(int colour);
  void console_write(std::string_view bytes);  // already formatted
  void put_char(std::uint8_t c);
  void put_screen_block(int left, int top, int right, int bottom, const std::uint8_t* source);
  std::uint8_t read_key();
  bool key_waiting();
  bool bios_key_waiting();
  void set_cursor_shape(int shape);
  void delay_ms(unsigned ms);
  void print_stdout(std::string_view bytes);
  void install_break_handler(DosConsole::BreakHandler handler) { console_.install_break_handler(handler); }

  int open_file(const char* name, const char* mode);  // stream handle, or -1
  void file_write(int stream, std::string_view bytes);
  void close_all_files();

  // ================= What every host does with the board =================
  // Keys into the BIOS buffer (false when it is full: the key is lost, as on the PC), and
  // Ctrl-Break, which sets the break flag that DOS notices at its next check.
  bool push_key(std::uint16_t keystroke) { return keyboard_.push(keystroke); }
  std::size_t keys_waiting() const { return keyboard_.waiting(); }
  std::size_t key_room() const { return keyboard_.room(); }
  void press_ctrl_break() { keyboard_.ctrl_break(); }
  bool break_pending() const { return keyboard_.break_pending(); }
  // The screen the program starts on: text memory, and the cursor (0-based).
  void set_cursor(int column, int row) { vga_.set_cursor_location(column, row); }
  // What a terminal host reads of the display beside text memory.
  int cursor_column() const { return vga_.cursor_column(); }
  int cursor_row() const { return vga_.cursor_row(); }
  const std::array<std::uint8_t, kFontRamBytes>& font_ram() const { return vga_.font_ram(); }
  // Standard output: the console (the screen) unless redirected to a sink.
  void redirect_stdout(DosConsole::Sink sink) { console_.redirect_stdout(std::move(sink)); }
  // Where files are made (a directory descriptor, AT_FDCWD by default); what became of them.
  void set_directory(int dirfd) { files_.set_directory(dirfd); }
  const std::vector<std::string>& files_written() const { return files_.written(); }
  // Drops every open stream without writing anything (the program ends early).
  void abandon_files() { files_.abandon(); }

  // ================= Time =================
  // Frames displayed so far (one per vertical retrace that the clock has passed).
  std::uint64_t frame_count() const { return frames_; }
  std::uint64_t now();
  // What ends a wait early.
  enum class Wake : std::uint8_t { never, key, key_or_break };
  // Lets the clock run to `deadline`, showing every frame on the way; returns early when the
  // wake condition holds.
  void run_until(std::uint64_t deadline, Wake wake);
  // Shows the frames whose retrace the clock has passed; called at every service.
  void catch_up();

 private:
  enum class Poll : std::uint8_t { none, status1_clear, status1_set, key_empty, bios_empty };

  void service(Poll poll = Poll::none);  // every service call: input, time, frames
  void poll_host();  // the host's poll_input(), when it may find anything
  void wait_host(std::uint64_t deadline, bool wake_on_input);  // the host's wait_until()
  bool woken(Wake wake) const;
  void key_poll_empty(Poll poll);
  std::uint8_t status1();
  void check_break();
  // Port accesses: when the next one happens. The accesses of a run follow one another at
  // their own pace from where the run began; the host's own time between them (the emulation's,
  // which the PC did not have) is part of that pace, not added to it, unless it runs behind.
  std::uint64_t port_access_time() {
    const std::uint64_t t = now();
    return port_time_ == 0 ? t : std::max(t, port_run_start_ + port_time_);
  }
  void spend_port_time();
  void settle_port_time();
  // When the next frame must be shown: the next retrace, or for a host that needs only the frames
  // that differ, the next blink edge when nothing has changed since the last one it was shown.
  std::uint64_t next_frame_due();
  bool input_ends(Wake wake) const;

  Host& host_;
  Vga vga_;
  VideoBios video_bios_{vga_};
  BiosKeyboard keyboard_;
  DosConsole console_;
  DosFiles files_;

  std::uint64_t frames_ = 0;       // frames presented
  std::uint64_t next_frame_ = 0;   // index of the next frame to present
  std::uint64_t next_retrace_ = retrace_start_ns(0);  // when its retrace starts
  std::uint64_t presented_changes_ = UINT64_MAX;  // display_changes() at the last frame shown
  std::uint64_t port_time_ = 0;  // ns spent in port accesses and not yet let pass
  std::uint64_t port_run_start_ = 0;  // when the run of accesses that port_time_ counts began
  std::uint64_t port_time_bound_ = 0;  // how much of it may be held before it is let pass
  bool clock_still_ = false;  // the host's clock stands at still_at_ until its next wait
  std::uint64_t still_at_ = 0;
  std::uint64_t polled_at_ = UINT64_MAX;  // host time of the last poll_input()
  std::uint64_t polled_taken_ = 0;        // keys taken by then
  Poll last_poll_ = Poll::none;
  int status1_repeats_ = 0;  // reads in a row that gave the same retrace bit
};

// The machine the running program's services act on (one per thread: machines on different
// threads run their programs independently).
Machine& current_machine();
// Makes `machine` (or none) the thread's current machine, and returns the one that was: for a
// host that runs several programs in turn on one thread, each on a stack of its own, and
// switches between them only inside their waits.
Machine* swap_current_machine(Machine* machine);

// Runs `program` on `machine` as the run time's start-up does: the machine is made current,
// what killed programs left in its directory is put right (DosFiles::recover_stale_files), the
// program runs to its end (or until a ProgramExit), open streams are closed or dropped, and the
// exit status is returned: the ProgramExit's status, else 1 when the application file could not be
// written, else 0. `message` receives what should be told to the user after the show.
int run_program(Machine& machine, void (*program)(), std::string* message = nullptr);

}  // namespace pc
