// The emulated PC: colour text memory, the VGA registers the program touches, font RAM, the
// video BIOS services, the BIOS keyboard buffer, the console and stream run time, and the clock.
//
// A Machine knows nothing of where it is shown. A Host (see host.h) supplies the time, the keys
// and a look at the displayed frames; the show reaches the machine only through services.h.
// The ports and registers are named in vga_ports.h; what the picture is made of is display.h.
// How the program's polling lets emulated time move (a poll loop never spins the processor) is
// kept apart from the register code, in pacing.cpp.
//
// Not emulated, because nothing the program does reaches it:
// - graphics modes, the sequencer, the graphics controller and the attribute controller's ports:
//   every mode number sets 80x25 colour text; the attribute palette is fixed at its mode 03h values
//   and bit 7 of an attribute always blinks;
// - CRTC registers other than the cell height (09h) and the cursor shape (0Ah, 0Bh): they are
//   stored and read back but do not change the timing, the start address or the picture;
// - text pages other than page 0, font blocks other than block 0, 9-dot fonts of one's own;
// - the video BIOS beyond set mode, load user font and the cursor type; the BIOS data area;
// - the keyboard controller and scan-code sets: keys arrive as the BIOS buffer's words;
// - time taken by the processor: only waits and port accesses let emulated time move.
//
// A port access takes kPortAccessNs of emulated time, as an I/O cycle on the PC's bus did, so that
// a loop of many accesses (a fade reads and writes every DAC entry) lasts as long as on the PC and
// its DAC writes fall wherever the display happens to be. The display records where in the frame
// the DAC, the pixel mask and the cell height change (scan_log), and each scan line is drawn with
// the values in force when it was scanned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <vector>

#include "platform/vga_ports.h"

namespace pc {

class Host;

// ---- Timing of mode 03h: the 28.322 MHz dot clock of 9-dot text, 900 dots a line (100 character
// clocks), 449 lines a frame: 70.087 frames a second. ----
inline constexpr std::uint64_t kDotClockHz = 28'322'000;
inline constexpr std::uint64_t kDotsPerLine = 900;
inline constexpr std::uint64_t kLinesPerFrame = 449;
inline constexpr std::uint64_t kDotsPerFrame = kDotsPerLine * kLinesPerFrame;
inline constexpr std::uint64_t kRetraceStartLine = 412;  // vertical sync, lines 412-413
inline constexpr std::uint64_t kRetraceEndLine = 414;
inline constexpr std::uint64_t kNever = UINT64_MAX;

// Nanoseconds since power-on at which dot `dots` (counted from power-on) is scanned.
std::uint64_t dots_to_ns(std::uint64_t dots);
// Dots scanned by the time `ns` (rounded down).
std::uint64_t ns_to_dots(std::uint64_t ns);
// Time at which the vertical retrace of frame `frame` starts / ends.
std::uint64_t retrace_start_ns(std::uint64_t frame);
std::uint64_t retrace_end_ns(std::uint64_t frame);
// Whether the vertical retrace is in progress at `ns`.
bool in_retrace(std::uint64_t ns);

// An 8-bit I/O cycle on the ISA bus of a period PC: six cycles of its 8.33 MHz clock (the cycle
// with its four standard wait states), 720 ns. The VGA's registers are 8-bit I/O ports.
inline constexpr std::uint64_t kPortAccessNs = 720;
// Time spent in port accesses is let pass once it reaches this much, or reaches the next retrace
// edge from where it began, and before every wait: so that no frame is shown with an access made
// after it, while a long run of accesses (a fade's 2560) costs a host a few sleeps, not hundreds.
inline constexpr std::uint64_t kPortTimeSettleNs = 1'000'000;

// ---- Sizes ----
inline constexpr std::size_t kTextMemoryBytes = 32 * 1024;
inline constexpr std::size_t kFontSlotBytes = 32;  // font RAM keeps 32 scan lines per glyph
inline constexpr std::size_t kFontRamBytes = 256 * kFontSlotBytes;
inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr int kScanLinesShown = 400;
inline constexpr std::size_t kKeyBufferSlots = 15;  // the BIOS ring holds 16 words, one kept free

// Ends the program from anywhere below run_program (break service result 0, a host that
// loses its terminal, a signal, keys that ran out on a scripted or piped input).
struct ProgramExit {
  int status;
  std::string message;  // told to the user after the show, when not empty
};

// Why the application file was not written, when it was not.
struct FileFailure {
  std::string name;    // "TALVEN.APP"
  int error;           // errno value
  std::string reason;  // strerror(error)
};

// The file-system calls the stream run time makes, so that tests can make any one of them fail
// (or stop the program at any one of them).
struct FileSystem {
  virtual ~FileSystem() = default;
  // Each returns what the POSIX call of the same name returns, errno set on failure.
  virtual int openat(int dirfd, const char* path, int flags, unsigned mode);
  virtual long write(int fd, const void* data, std::size_t size);
  virtual int ftruncate(int fd, long long length);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int fchmod(int fd, unsigned mode);
  virtual int fchown(int fd, unsigned owner, unsigned group);  // static_cast<unsigned>(-1): kept
  virtual int flock(int fd, int operation);
  virtual int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);
  virtual int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath);
  virtual int unlinkat(int dirfd, const char* path, int flags);
  virtual int fstatat(int dirfd, const char* path, struct stat* st, int flags);
  virtual int faccessat(int dirfd, const char* path, int mode, int flags);
};
FileSystem& real_file_system();

// Where in a frame the display's colours and cell height changed: the values in force at the
// start of frame `frame`, and each change with the scan line (0-399) from which it shows.
struct ScanChange {
  enum class Kind : std::uint8_t { dac, pixel_mask, cell_height };
  std::uint16_t line;
  Kind kind;
  std::uint8_t index;  // the DAC entry
  std::array<std::uint8_t, 3> value;  // the entry's colour, or the mask / height in [0]
};
struct ScanLog {
  std::uint64_t frame = UINT64_MAX;  // none
  std::array<std::array<std::uint8_t, 3>, 256> dac{};
  std::uint8_t pixel_mask = 0xFF;
  int cell_height = 16;
  std::vector<ScanChange> changes;
};

class Machine {
 public:
  explicit Machine(Host& host);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine();

  Host& host() { return host_; }

  // ================= Hardware, as the show reaches it =================
  std::uint8_t* text_memory() { return text_.data(); }
  const std::uint8_t* text_memory() const { return text_.data(); }
  void port_write(std::uint16_t port, std::uint8_t value);
  void port_write_word(std::uint16_t port, std::uint16_t value);
  std::uint8_t port_read(std::uint16_t port);

  // Video BIOS: INT 10h AH=00h (set mode) and AX=1100h (load user font).
  void bios_set_mode(std::uint8_t mode);
  void bios_load_font(std::uint8_t bytes_per_glyph, std::uint8_t block, std::uint16_t count,
                      std::uint16_t first, const std::uint8_t* table);
  // INT 10h AH=01h: cursor start and end scan lines (bit 5 of start hides the cursor).
  void bios_set_cursor_type(std::uint8_t start, std::uint8_t end);

  // ================= Display state, as a host or a test looks at it =================
  const std::array<std::uint8_t, kFontRamBytes>& font_ram() const { return font_; }
  // DAC entry `index` as 6-bit red, green, blue.
  const std::array<std::uint8_t, 3>& dac(int index) const { return dac_[index & 0xFF]; }
  std::uint8_t pixel_mask() const { return pixel_mask_; }
  std::uint8_t crtc(int index) const { return crtc_[index & (crtc::kCount - 1)]; }
  // Cell height in scan lines: bits 0-4 of register 9, plus one.
  int cell_height() const { return (crtc_[crtc::kMaximumScanLine] & 0x1F) + 1; }
  // Attribute controller palette register: DAC index of text colour `colour` (0-15).
  std::uint8_t attribute_palette(int colour) const { return attribute_palette_[colour & 15]; }
  // Whether attribute bit 7 blinks (mode 03h default) rather than giving bright backgrounds.
  bool blink_enabled() const { return true; }
  int cursor_column() const { return cursor_col_; }  // 0-based
  int cursor_row() const { return cursor_row_; }     // 0-based
  bool cursor_visible() const { return (crtc_[crtc::kCursorStart] & 0x20) == 0; }
  int cursor_start_line() const { return crtc_[crtc::kCursorStart] & 0x1F; }
  int cursor_end_line() const { return crtc_[crtc::kCursorEnd] & 0x1F; }
  std::uint8_t current_attribute() const { return attribute_; }
  // Frames displayed so far (one per vertical retrace that the clock has passed).
  std::uint64_t frame_count() const { return frames_; }
  // A count that moves whenever what the display shows may have changed: text memory, the DAC,
  // the pixel mask, the CRTC, the font, the cursor. Equal counts: the same picture, but for the
  // blink phases (see display.h). Writes through the machine's own services are counted as they
  // happen; writes straight into text memory are found by comparing the rows on screen with a
  // copy, once per call.
  std::uint64_t display_changes() const;
  // Whether a blinking cell is on screen (attribute bit 7 in a row the display shows).
  bool blinking_text_shown() const;
  // The changes of colours and cell height during frame `frame`, when it had any, else null.
  // The last two frames' are kept: the one being shown and the one being scanned.
  const ScanLog* scan_log(std::uint64_t frame) const;
  std::uint64_t now();
  // Set by the host before the program runs: the screen it starts on, the cursor and the DAC.
  void set_cursor(int column, int row);
  void set_dac(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b);

  // ================= Keyboard =================
  // Puts a BIOS keystroke (scan code in the high byte, character in the low byte) into the
  // buffer. False when the buffer is full (the key is lost, as on the PC).
  bool push_key(std::uint16_t keystroke);
  std::size_t keys_waiting() const { return keys_.size(); }
  std::size_t key_room() const { return kKeyBufferSlots - keys_.size(); }
  // Ctrl-Break: the BIOS sets the break flag, which DOS notices at its next checkpoint.
  void press_ctrl_break() { break_flag_ = true; }
  bool break_pending() const { return break_flag_; }

  // ================= Console and streams (the run time) =================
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
  int open_file(const char* name, const char* mode);  // stream handle, or -1
  void file_write(int stream, std::string_view bytes);
  void close_all_files();
  using BreakHandler = int (*)();
  void install_break_handler(BreakHandler handler) { break_handler_ = handler; }

  // Standard output: the console (the screen) unless redirected to a sink.
  void redirect_stdout(std::function<void(std::string_view)> sink) { stdout_sink_ = std::move(sink); }
  bool stdout_redirected() const { return static_cast<bool>(stdout_sink_); }

  // Where files are made (a directory descriptor, AT_FDCWD by default) and through what.
  void set_directory(int dirfd) { dir_fd_ = dirfd; }
  void set_file_system(FileSystem& fs) { fs_ = &fs; }
  const std::optional<FileFailure>& file_failure() const { return file_failure_; }
  // The files the program has written and closed in full so far ("TALVEN.APP"): the stream
  // services tell the machine of each file opened, and of the close that completes them.
  const std::vector<std::string>& files_written() const { return files_written_; }
  void note_file_opened(std::string name) { files_opened_.push_back(std::move(name)); }
  void note_files_closed() {
    if (!file_failure_) files_written_.insert(files_written_.end(), files_opened_.begin(), files_opened_.end());
    files_opened_.clear();
  }
  // Drops every open stream without writing anything (the program ends early).
  void abandon_files();

  // ================= Time =================
  // What ends a wait early.
  enum class Wake : std::uint8_t { never, key, key_or_break };
  // Lets the clock run to `deadline`, showing every frame on the way; returns early when the
  // wake condition holds.
  void run_until(std::uint64_t deadline, Wake wake);
  // Shows the frames whose retrace the clock has passed; called at every service.
  void catch_up();

 private:
  struct Stream;
  enum class Poll : std::uint8_t { none, status1_clear, status1_set, key_empty, bios_empty };

  void reset_mode(bool clear_memory);
  void service(Poll poll = Poll::none);  // every service call: input, time, frames
  bool woken(Wake wake) const;
  void key_poll_empty(Poll poll);
  std::uint8_t status1();
  void scroll_up(std::uint8_t fill_attribute);
  void output_char(std::uint8_t c, bool teletype);
  void check_break();
  void fail_file(int error, const std::string& name);
  int create_new_file(Stream& s, const struct stat* old, bool& refused);
  int lock_new_file(Stream& s);
  int open_in_place(Stream& s);
  int finish_stream(Stream& s);
  void drop_stream(int stream);
  // 0, or the error number when the directory could not be read for them to the end.
  int remove_stale_files();
  friend int run_program(Machine&, void (*)(), std::string*);

  Host& host_;
  std::array<std::uint8_t, kTextMemoryBytes> text_{};
  std::array<std::uint8_t, kFontRamBytes> font_{};
  std::array<std::array<std::uint8_t, 3>, 256> dac_{};
  std::array<std::uint8_t, 16> attribute_palette_{};
  std::array<std::uint8_t, crtc::kCount> crtc_{};
  std::uint8_t crtc_index_ = 0;
  std::uint8_t pixel_mask_ = 0xFF;
  std::uint8_t dac_write_index_ = 0;
  std::uint8_t dac_read_index_ = 0;
  std::uint8_t dac_write_component_ = 0;
  std::uint8_t dac_read_component_ = 0;
  std::array<std::uint8_t, 3> dac_latch_{};
  std::uint8_t dac_state_ = 0;  // port 3C7h read: 0 after a write-index write, 3 after read-index

  int cursor_col_ = 0;
  int cursor_row_ = 0;
  std::uint8_t attribute_ = 0x07;
  std::deque<std::uint16_t> keys_;
  std::optional<std::uint8_t> pending_scan_;  // second code of an extended key for read_key
  bool break_flag_ = false;
  BreakHandler break_handler_ = nullptr;
  std::function<void(std::string_view)> stdout_sink_;

  void touch() { ++changes_; }
  // Port accesses: their time, and where in the frame a display register changed.
  void spend_port_time();
  void settle_port_time();
  void log_scan_change(ScanChange::Kind kind, std::uint8_t index, std::array<std::uint8_t, 3> value);
  std::size_t shown_text_bytes() const;
  // When the next frame must be shown: the next retrace, or for a host that needs only the frames
  // that differ, the next blink edge when nothing has changed since the last one it was shown.
  std::uint64_t next_frame_due();
  bool input_ends(Wake wake) const;

  std::uint64_t frames_ = 0;       // frames presented
  std::uint64_t next_frame_ = 0;   // index of the next frame to present
  std::uint64_t presented_changes_ = UINT64_MAX;  // display_changes() at the last frame shown
  mutable std::uint64_t changes_ = 0;
  std::uint64_t port_time_ = 0;  // ns spent in port accesses and not yet let pass
  std::uint64_t port_time_bound_ = 0;  // how much of it may be held before it is let pass
  std::array<ScanLog, 2> scan_logs_{};
  mutable std::array<std::uint8_t, kTextMemoryBytes> shadow_{};  // text memory as last compared
  mutable std::size_t shadow_bytes_ = 0;
  mutable std::uint64_t blink_scanned_at_ = UINT64_MAX;
  mutable bool blinking_text_ = false;
  Poll last_poll_ = Poll::none;
  int status1_repeats_ = 0;  // reads in a row that gave the same retrace bit

  int dir_fd_;
  FileSystem* fs_;
  std::array<Stream*, 8> streams_{};
  std::optional<FileFailure> file_failure_;
  std::vector<std::string> files_opened_;
  std::vector<std::string> files_written_;
};

// The machine the running program's services act on (one per thread: machines on different
// threads run their programs independently).
Machine& current_machine();

// Runs `program` on `machine` as the run time's start-up does: the machine is made current,
// temporary files of ours that no running program holds are removed from its directory, the
// program runs to its end (or until a ProgramExit), open streams are closed or dropped, and the
// exit status is returned: the ProgramExit's status, else 1 when the application file could not be
// written, else 0. `message` receives what should be told to the user after the show.
int run_program(Machine& machine, void (*program)(), std::string* message = nullptr);

}  // namespace pc
