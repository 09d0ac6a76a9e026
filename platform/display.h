// What the emulated VGA shows at one frame, worked out once for every host and tool: the 16 text
// colours through the attribute palette, the pixel mask and the DAC; which text row and glyph line
// each of the 400 scan lines shows at the current cell height; the blink phases of the cursor and
// of blinking text (from the VGA's blink counter); the cursor's cell and lines. The rasterizer
// draws pixels from it, the terminal picks cells from it, and a host compares its stamps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/machine.h"

namespace pc {

inline constexpr int kCellDots = 9;     // a text cell is nine dots wide

// A DAC intensity (6 bits) as 8 bits, the top bits repeated into the bottom so that 63 is 255.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v) {
  return static_cast<std::uint8_t>(((v & 63) << 2) | ((v & 63) >> 4));
}

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// One cell as it shows: its character, and the text colours (0-15) its set and clear dots take.
// A blinking cell in its hidden phase shows its background only (`hidden`).
struct ShownCell {
  std::uint8_t code = 0;
  std::uint8_t fg = 0;
  std::uint8_t bg = 0;
  bool hidden = false;
};

struct ShownCursor {
  bool enabled = false;  // not hidden by the CRTC, and within the screen
  bool on = false;       // enabled and in the on phase of its blink
  int row = 0;           // text row and column, 0-based
  int column = 0;
  int first_line = 0;    // glyph lines of its cell that it covers, clipped to the cell height
  int last_line = 0;
};

// The cursor as the display shows it at frame `frame`.
ShownCursor shown_cursor(const Machine& machine, std::uint64_t frame);

class Display {
 public:
  Display(const Machine& machine, std::uint64_t frame);

  std::uint64_t frame() const { return frame_; }
  int cell_height() const { return height_; }
  // The 16 text colours as they reach the screen, 8 bits a component.
  const std::array<Rgb, 16>& colours() const { return colours_; }
  Rgb colour(int text_colour) const { return colours_[text_colour & 15]; }

  // The text row (from 0, counting on into the memory below the screen) and the glyph line that
  // scan line `y` (0-399) shows.
  int row_of_line(int y) const { return y / height_; }
  int glyph_line(int y) const { return y % height_; }

  // Cell `column` of text row `row`; rows past the end of text memory wrap to its start.
  ShownCell cell(int row, int column) const;
  // How a cell of character `code` and attribute `attribute` shows.
  ShownCell shown(std::uint8_t code, std::uint8_t attribute) const {
    ShownCell cell;
    cell.code = code;
    cell.fg = attribute & 0x0F;
    // With blinking on, bit 7 blinks the foreground and the background has three bits.
    cell.bg = static_cast<std::uint8_t>(blink_ ? (attribute >> 4) & 0x07 : attribute >> 4);
    cell.hidden = blink_ && (attribute & 0x80) != 0 && !text_on_;
    return cell;
  }
  // The bytes of text row `row` (character and attribute of each of its 80 cells) as far as
  // they run before the end of text memory, and how many cells that is; the rest of the row
  // wraps to the start of text memory.
  const std::uint8_t* row_bytes(int row, int& cells_before_wrap) const;
  // The eight dots of glyph `code` at `line` (bit 7 the leftmost) and whether the ninth dot is set:
  // the line-graphics codes C0h-DFh repeat their eighth dot so that horizontal lines join.
  std::uint8_t glyph_bits(std::uint8_t code, int line) const;
  static bool ninth_dot(std::uint8_t code, std::uint8_t bits) {
    return code >= 0xC0 && code <= 0xDF && (bits & 1) != 0;
  }

  const ShownCursor& cursor() const { return cursor_; }
  // Whether scan line `y` of column `column` is cursor (all nine dots in the cell's foreground).
  bool cursor_at(int y, int column) const {
    return cursor_.on && column == cursor_.column && row_of_line(y) == cursor_.row &&
           glyph_line(y) >= cursor_.first_line && glyph_line(y) <= cursor_.last_line;
  }

 private:
  const Vga& vga_;
  std::uint64_t frame_;
  int height_;
  bool blink_;
  bool text_on_;
  std::array<Rgb, 16> colours_{};
  ShownCursor cursor_;
};

// The colours and the cell height as the scan lines of one frame were drawn with them: a change
// of the DAC, the pixel mask or register 9 while the frame was scanned shows from the line the
// display had reached (see Vga::scan_log).
class ScanOut {
 public:
  ScanOut(const Machine& machine, std::uint64_t frame);
  // Moves on to scan line `y`; lines are visited in order, from 0.
  void to_line(int y);
  const std::array<Rgb, 16>& colours() const { return colours_; }
  int cell_height() const { return height_; }

 private:
  void work_out_colours();

  const Vga& vga_;
  const ScanLog* log_ = nullptr;
  std::size_t next_ = 0;
  std::array<std::array<std::uint8_t, 3>, 256> dac_{};
  std::uint8_t mask_ = 0xFF;
  int height_ = 16;
  std::array<Rgb, 16> colours_{};
};

// What of the picture can change with no write to the machine, as time passes alone.
struct Blinking {
  bool cursor = false;  // the cursor is enabled
  bool text = false;    // a blinking cell is on screen
};
Blinking blinking(const Machine& machine);

// What a frame's picture is made of, in a few words: equal stamps, the same picture. A host
// compares the stamp of a frame with the last one it drew instead of the pictures themselves.
struct PictureStamp {
  std::uint64_t changes = UINT64_MAX;  // Vga::display_changes()
  bool cursor_on = false;              // the cursor is drawn in this frame
  bool text_on = false;                // blinking text on screen is shown in this frame
  // The colours or the cell height changed while this frame was scanned: its picture is split
  // and the next one differs from it, whatever the count says. Like no other stamp.
  bool split = false;
  bool operator==(const PictureStamp& o) const {
    return !split && !o.split && changes == o.changes && cursor_on == o.cursor_on && text_on == o.text_on;
  }
};
PictureStamp picture_stamp(const Machine& machine, std::uint64_t frame);

}  // namespace pc
