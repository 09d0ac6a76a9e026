/*
 * Turns console calls into character and attribute bytes in VGA text memory, and key words from
 * the BIOS buffer into single bytes. Console writes and standard output that has no sink share one
 * routine, which keeps no cursor of its own: it reads the position from the VGA for each byte and
 * stores it back. The colour setters change only the current attribute, so they affect later
 * output and leave cells already drawn alone. Reading a key and checking for a break share the
 * pending second byte of an extended key.
 */
#include "platform/dos_console.h"

#include <cstring>
#include <string>

#include "platform/bios_keyboard.h"
#include "platform/vga.h"
#include "platform/video_bios.h"

namespace pc {

namespace {
constexpr std::size_t kRowBytes = kColumns * 2;
// Takes 0-based positions, unlike the public calls, and gives the offset of the character byte;
// the attribute is the byte after it. Column 79 of row 24 gives (24 * 80 + 79) * 2 = 3998.
std::size_t cell_at(int column, int row) { return static_cast<std::size_t>(row * kColumns + column) * 2; }
}  // namespace

void DosConsole::start() {
  attribute_ = vga_.text_memory()[cell_at(vga_.cursor_column(), vga_.cursor_row()) + 1] & 0x7F;
}

void DosConsole::clear_screen() {
  std::uint8_t* text = vga_.text_memory();
  for (int i = 0; i < kColumns * kRows; ++i) {
    text[static_cast<std::size_t>(i) * 2] = 0x20;
    text[static_cast<std::size_t>(i) * 2 + 1] = attribute_;
  }
  vga_.set_cursor_location(0, 0);
}

void DosConsole::move_cursor(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  vga_.set_cursor_location(column - 1, row - 1);
}

void DosConsole::set_text_colour(int colour) {
  // Bit 7 comes from the colour too, so attribute 17h with colour 8Eh becomes 9Eh, and a later
  // colour without that bit clears it.
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x8F));
}

void DosConsole::set_text_background(int colour) {
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((colour & 0x07) << 4));
}

void DosConsole::scroll_up(std::uint8_t fill_attribute) {
  std::uint8_t* text = vga_.text_memory();
  // Source and destination overlap by all but one row, hence memmove.
  std::memmove(&text[0], &text[kRowBytes], kRowBytes * (kRows - 1));
  for (std::size_t i = kRowBytes * (kRows - 1); i < kRowBytes * kRows; i += 2) {
    text[i] = 0x20;
    text[i + 1] = fill_attribute;
  }
}

// One byte of output at the cursor: the console's own in the current attribute, or the
// teletype's (standard output on the screen), which keeps the cells' attributes.
void DosConsole::output_char(std::uint8_t c, bool teletype) {
  vga_.note_change();  // the cursor moves, at least
  std::uint8_t* text = vga_.text_memory();
  int column = vga_.cursor_column();
  int row = vga_.cursor_row();
  const auto move = [&] { vga_.set_cursor_location(column, row); };
  switch (c) {
    case 7: bell_(); return;
    case 8:
      if (column > 0) --column;
      return move();
    case 13: column = 0; return move();
    // A line feed keeps the column and shares the row step below with a line wrap.
    case 10: break;
    default:
      text[cell_at(column, row)] = c;
      if (!teletype) text[cell_at(column, row) + 1] = attribute_;
      if (++column < kColumns) return move();
      column = 0;
      break;
  }
  if (++row >= kRows) {
    row = kRows - 1;
    // The fill attribute is read before the rows move, so it comes from the old bottom row at the
    // new column.
    scroll_up(teletype ? text[cell_at(column, row) + 1] : attribute_);
  }
  move();
}

void DosConsole::write(std::string_view bytes) {
  for (const char ch : bytes) output_char(static_cast<std::uint8_t>(ch), false);
}

void DosConsole::put_char(std::uint8_t c) { output_char(c, false); }

void DosConsole::put_screen_block(int left, int top, int right, int bottom, const std::uint8_t* source) {
  if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right || top > bottom) return;
  const std::size_t width = static_cast<std::size_t>(right - left + 1) * 2;
  for (int row = top; row <= bottom; ++row) {
    std::memmove(&vga_.text_memory()[cell_at(left - 1, row - 1)], source, width);
    source += width;
  }
}

void DosConsole::set_cursor_shape(int shape) {
  if (shape == 0) {
    bios_.set_cursor_type(0x20, 0x00);
  } else if (shape == 1) {
    bios_.set_cursor_type(0x00, 0x07);  // solid block
  } else {
    bios_.set_cursor_type(0x06, 0x07);
  }
}

bool DosConsole::key_ready() const { return pending_scan_.has_value() || !keyboard_.empty(); }

std::uint8_t DosConsole::read_key() {
  if (pending_scan_) {
    const std::uint8_t scan = *pending_scan_;
    pending_scan_.reset();
    return scan;
  }
  const std::uint16_t k = keyboard_.take();
  const auto c = static_cast<std::uint8_t>(k & 0xFF);
  if (c == 0) pending_scan_ = static_cast<std::uint8_t>(k >> 8);
  return c;
}

bool DosConsole::take_break() {
  // An unread scan code comes before the buffer, so a Ctrl-C behind it waits until that code is
  // read.
  const bool ctrl_c = !pending_scan_ && !keyboard_.empty() && (keyboard_.front() & 0xFF) == 3;
  if (!keyboard_.break_pending() && !ctrl_c) return false;
  if (ctrl_c) keyboard_.take();
  keyboard_.clear_break();
  return true;
}

bool DosConsole::call_break_handler() { return break_handler_ != nullptr && break_handler_() != 0; }

void DosConsole::print_stdout(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 4);
  for (const char ch : bytes) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  // The sink gets the whole converted text in one call, even when it is empty.
  if (stdout_sink_) {
    stdout_sink_(out);
    return;
  }
  for (const char ch : out) output_char(static_cast<std::uint8_t>(ch), true);
}

}  // namespace pc
