// The DOS console of the program's run time: coloured output at the cursor straight into text
// memory, the keyboard through DOS, standard output, and the Ctrl-Break vector. Positions are
// (column, row) from 1; the window is the whole 80x25 screen.
//
// Services (the board, machine.h, lets itself catch up before each):
//   clear_screen          every cell of the screen a space in the current attribute; the
//                         cursor to (1, 1)
//   move_cursor           the cursor to (column, row); a position off the screen is ignored
//   set_text_colour       attribute bits 0-3 and 7 from the colour
//   set_text_background   attribute bits 4-6 from the colour's bits 0-2
//   write, put_char       at the cursor in the current attribute: 08h one to the left (not past
//                         column 1), 0Dh to column 1, 0Ah down one row, 07h the bell; the line
//                         wraps after column 80 and the screen scrolls up after row 25, the new
//                         bottom row blank in the current attribute
//   put_screen_block      rows top to bottom, right - left + 1 cells each, from the source;
//                         nothing when the rectangle leaves the screen
//   set_cursor_shape      0 hidden, 1 a solid block, else the underline (the video BIOS's
//                         cursor type, in 8-line terms)
//   key_ready, read_key   DOS function 0Bh's answer and function 07h: the next key, no echo; an
//                         extended key (character 00h) gives 00h and its scan code on the next
//                         read. read_key is called only when key_ready: the board waits.
//   take_break            DOS's Ctrl-Break check, at function 0Bh: the BIOS break flag, or a
//                         Ctrl-C (03h) first in the keyboard buffer, which it takes out
//   call_break_handler    interrupt 23h: the program's handler; false when it says to end (0)
//   print_stdout          DOS handle 1, a text stream: 0Ah leaves as 0Dh 0Ah. On the screen it
//                         goes through the BIOS teletype, which writes the character only, and
//                         whose scroll fills the new row with the attribute of the cell the
//                         cursor has gone to; or to a sink that a host puts in its place.
//
// State: the current attribute, which at the program's start (start) is that of the cell under
// the cursor with bit 7 clear, and the second code of an extended key not yet read.
//
// Not emulated: windows other than the whole screen, DOS's line input and echo, Ctrl-S and
// Ctrl-P, the checks of Ctrl-Break at functions other than 0Bh, handles other than 1.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string_view>

namespace pc {

class BiosKeyboard;
class Vga;
class VideoBios;

class DosConsole {
 public:
  using BreakHandler = int (*)();
  using Sink = std::function<void(std::string_view)>;

  DosConsole(Vga& vga, VideoBios& bios, BiosKeyboard& keyboard, std::function<void()> bell)
      : vga_(vga), bios_(bios), keyboard_(keyboard), bell_(std::move(bell)) {}

  void start();
  std::uint8_t attribute() const { return attribute_; }

  void clear_screen();
  void move_cursor(int column, int row);
  void set_text_colour(int colour);
  void set_text_background(int colour);
  void write(std::string_view bytes);  // already formatted
  void put_char(std::uint8_t c);
  void put_screen_block(int left, int top, int right, int bottom, const std::uint8_t* source);
  void set_cursor_shape(int shape);

  bool key_ready() const;
  std::uint8_t read_key();
  bool take_break();
  void install_break_handler(BreakHandler handler) { break_handler_ = handler; }
  bool call_break_handler();

  void print_stdout(std::string_view bytes);
  void redirect_stdout(Sink sink) { stdout_sink_ = std::move(sink); }
  bool stdout_redirected() const { return static_cast<bool>(stdout_sink_); }

 private:
  void scroll_up(std::uint8_t fill_attribute);
  void output_char(std::uint8_t c, bool teletype);

  Vga& vga_;
  VideoBios& bios_;
  BiosKeyboard& keyboard_;
  std::function<void()> bell_;
  std::uint8_t attribute_ = 0x07;
  std::optional<std::uint8_t> pending_scan_;
  BreakHandler break_handler_ = nullptr;
  Sink stdout_sink_;
};

}  // namespace pc
