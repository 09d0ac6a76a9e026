// Shows the emulated display in a terminal of at least 80x25 cells: the picture a terminal can
// give of the machine at one frame, and the bytes that bring the terminal from the picture it
// shows to the next one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/display.h"

namespace pc {
class Machine;
}

namespace term {

enum class ColourDepth : std::uint8_t { truecolor, xterm256 };

// 24-bit colour when COLORTERM says so ("truecolor" or "24bit"), else the 256 xterm colours.
ColourDepth colour_depth_from(const char* colorterm);

// The nearest of xterm colours 16-255 (the 6x6x6 cube and the grey ramp; the first 16 are
// left out because every terminal has its own) to an 8-bit colour.
std::uint8_t nearest_xterm256(std::uint8_t r, std::uint8_t g, std::uint8_t b);

using pc::dac_to_8bit;

struct TermCell {
  char32_t glyph = U' ';
  std::uint32_t fg = 0;  // 0xRRGGBB, or an xterm colour number
  std::uint32_t bg = 0;
  bool operator==(const TermCell&) const = default;
};

struct TermCursor {
  bool visible = false;
  int row = 0;
  int column = 0;
  bool block = false;  // else an underline
  bool operator==(const TermCursor&) const = default;
};

inline constexpr int kTermRows = 25;
inline constexpr int kTermColumns = 80;

struct Picture {
  std::array<TermCell, kTermRows * kTermColumns> cells{};
  TermCursor cursor;
  bool operator==(const Picture&) const = default;
};

// What the display shows at frame `frame`, cell by cell. Each terminal row covers 16 of the
// 400 scan lines; it shows the text row that the middle one of them belongs to at the current
// cell height, so the squash is seen as rows dropping out. Colours, blinking and the cursor are
// the display's (platform/display.h), as the rasterizer draws them. A cell whose
// glyph cannot be seen (a space, or text in its own background colour) is a space.
void compose(const pc::Machine& machine, std::uint64_t frame, ColourDepth depth, Picture& out);

class Renderer {
 public:
  explicit Renderer(ColourDepth depth) : depth_(depth) {}

  // Appends to `out` what brings the terminal from the picture it shows to `next`, inside
  // synchronized-output markers; appends nothing when nothing changed.
  void update(const Picture& next, std::string& out);
  // The terminal's contents are unknown (a resize, a resume): the next update clears the
  // screen and draws every cell.
  void invalidate() { valid_ = false; }
  bool valid() const { return valid_; }
  ColourDepth depth() const { return depth_; }

 private:
  void move_to(int row, int column, std::string& out);
  void draw(const TermCell& cell, std::string& out);
  bool pen_fits(const TermCell& cell) const;

  ColourDepth depth_;
  bool valid_ = false;
  Picture shown_;
  // Where the terminal's cursor is and which colours it draws in; -1: unknown.
  int row_ = -1;
  int column_ = -1;
  std::int64_t pen_fg_ = -1;
  std::int64_t pen_bg_ = -1;
};

}  // namespace term
