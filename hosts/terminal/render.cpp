/*
 * Samples the emulated display into a grid of coloured glyphs, then works out the escape sequences
 * that turn the last grid sent into the new one. compose fills a Picture; Renderer::update
 * compares it with shown_ and sends differing cells through move_to and draw. These two keep row_,
 * column_ and the pen colours in step with the bytes appended, so the terminal must receive all
 * the output, in order. Both stages need the same ColourDepth, since a cell's colour is either
 * packed RGB or a palette number.
 */
#include "hosts/terminal/render.h"

#include <cstring>
#include <string_view>

#include "hosts/terminal/cp437.h"
#include "platform/display.h"
#include "platform/machine.h"

namespace term {
namespace {

// Digits come out lowest first, so they are buffered and copied backwards. The do-while makes 0
// print as "0".
void append_number(std::string& out, unsigned value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

int digit_count(unsigned value) {
  int n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

constexpr std::uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// On a tie the lower level stays, because the comparison is strict: 115 is 20 away from both 95
// and 135 and gives index 1 (95).
int nearest_cube_level(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    const int d = v - kCubeLevels[i];
    const int b = v - kCubeLevels[best];
    if (d * d < b * b) best = i;
  }
  return best;
}

void append_colour(std::string& out, std::uint32_t colour, ColourDepth depth) {
  if (depth == ColourDepth::truecolor) {
    out += ";2;";
    append_number(out, (colour >> 16) & 0xFF);
    out.push_back(';');
    append_number(out, (colour >> 8) & 0xFF);
    out.push_back(';');
    append_number(out, colour & 0xFF);
  } else {
    out += ";5;";
    append_number(out, colour & 0xFF);
  }
}

}  // namespace

ColourDepth colour_depth_from(const char* colorterm) {
  if (colorterm != nullptr &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
    return ColourDepth::truecolor;
  }
  return ColourDepth::xterm256;
}

std::uint8_t nearest_xterm256(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int ri = nearest_cube_level(r), gi = nearest_cube_level(g), bi = nearest_cube_level(b);
  auto dist = [&](int cr, int cg, int cb) {
    return (r - cr) * (r - cr) + (g - cg) * (g - cg) + (b - cb) * (b - cb);
  };
  const int cube = dist(kCubeLevels[ri], kCubeLevels[gi], kCubeLevels[bi]);
  // Grey ramp 232-255: 8, 18, ..., 238.
  const int mean = (r + g + b) / 3;
  // Adding 5 rounds to the nearest step: a mean of 100 gives 97 / 10 = 9, which is level 98.
  int gi2 = (mean - 8 + 5) / 10;
  if (gi2 < 0) gi2 = 0;
  // Means from 243 up would run past the ramp's last entry: 255 gives 25 before this limit.
  if (gi2 > 23) gi2 = 23;
  const int level = 8 + 10 * gi2;
  const int grey = dist(level, level, level);
  // A tie goes to the cube. Grey 128 is matched exactly by ramp step 12 and returns 244, while
  // white is exact in the cube and returns 231.
  if (grey < cube) return static_cast<std::uint8_t>(232 + gi2);
  return static_cast<std::uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

void compose(const pc::Machine& m, std::uint64_t frame, ColourDepth depth, Picture& out) {
  const pc::Display display(m, frame);
  // The 16 text colours as the DAC shows them now.
  std::uint32_t colour[16];
  for (int c = 0; c < 16; ++c) {
    const pc::Rgb rgb = display.colour(c);
    colour[c] = depth == ColourDepth::truecolor ? (std::uint32_t{rgb.r} << 16) | (rgb.g << 8) | rgb.b
                                                : nearest_xterm256(rgb.r, rgb.g, rgb.b);
  }

  for (int row = 0; row < kTermRows; ++row) {
    // A terminal row stands for 16 scan lines and shows what the middle one of them shows.
    const int text_row = display.row_of_line(row * 16 + 8);
    for (int col = 0; col < kTermColumns; ++col) {
      const pc::ShownCell shown = display.cell(text_row, col);
      TermCell& cell = out.cells[static_cast<std::size_t>(row * kTermColumns + col)];
      cell.bg = colour[shown.bg];
      cell.fg = shown.hidden ? cell.bg : colour[shown.fg];
      cell.glyph = cp437_glyph(shown.code);
      // Unseen differences are levelled out here, so that two blanks differing only in text colour
      // compare equal and update sends nothing for them.
      if (cell.glyph == U' ' || cell.fg == cell.bg) {
        cell.glyph = U' ';
        cell.fg = cell.bg;
      }
    }
  }

  // The cursor: the terminal's own, in the cell whose scan lines the cursor's first line falls in,
  // a block when it covers at least half of its cell. The terminal blinks it itself.
  const pc::ShownCursor& shown = display.cursor();
  TermCursor& cursor = out.cursor;
  if (shown.enabled) {
    cursor.visible = true;
    cursor.row = (shown.row * display.cell_height() + shown.first_line) / 16;
    cursor.column = shown.column;
    cursor.block = (shown.last_line - shown.first_line + 1) * 2 >= display.cell_height();
  } else {
    // Clearing the position too lets two pictures with hidden cursors compare equal wherever those
    // cursors are.
    cursor = TermCursor{};
  }
}

// The pen is wider than a colour so that -1, for unknown, matches no cell. A space shows no
// foreground, so only its background has to fit.
bool Renderer::pen_fits(const TermCell& cell) const {
  if (pen_bg_ != static_cast<std::int64_t>(cell.bg)) return false;
  return cell.glyph == U' ' || pen_fg_ == static_cast<std::int64_t>(cell.fg);
}

// Going right within a known row uses the short relative form: column 10 to 15 is ESC[5C. Anything
// else, including an unknown position, needs the absolute form, which counts from 1 and may leave
// out column 1.
void Renderer::move_to(int row, int column, std::string& out) {
  if (row == row_ && column == column_) return;
  if (row == row_ && column_ >= 0 && column > column_) {
    const int gap = column - column_;
    out += "\x1b[";
    if (gap > 1) append_number(out, static_cast<unsigned>(gap));
    out.push_back('C');
  } else {
    out += "\x1b[";
    append_number(out, static_cast<unsigned>(row + 1));
    if (column > 0) {
      out.push_back(';');
      append_number(out, static_cast<unsigned>(column + 1));
    }
    out.push_back('H');
  }
  row_ = row;
  column_ = column;
}

// The cursor must already be at the cell's place. Only colours that differ from the pen are sent,
// and a space leaves the foreground pen as it was.
void Renderer::draw(const TermCell& cell, std::string& out) {
  const bool set_bg = pen_bg_ != static_cast<std::int64_t>(cell.bg);
  const bool set_fg = cell.glyph != U' ' && pen_fg_ != static_cast<std::int64_t>(cell.fg);
  if (set_fg || set_bg) {
    out += "\x1b[";
    if (set_fg) {
      out += "38";
      append_colour(out, cell.fg, depth_);
      pen_fg_ = cell.fg;
    }
    if (set_bg) {
      if (set_fg) out.push_back(';');
      out += "48";
      append_colour(out, cell.bg, depth_);
      pen_bg_ = cell.bg;
    }
    out.push_back('m');
  }
  append_utf8(out, cell.glyph);
  ++column_;
  if (column_ >= kTermColumns) column_ = row_ = -1;  // at the margin: where next is not sure
}

void Renderer::update(const Picture& next, std::string& out) {
  const bool full = !valid_;
  if (!full && next == shown_) return;

  std::string body;
  body.reserve(full ? 32 * 1024 : 1024);
  const bool cells_change = full || next.cells != shown_.cells;
  if (full) {
    body += "\x1b[0m\x1b[H\x1b[2J";
    // Unknown pens make the first cell drawn set its colours afresh after the reset, while the
    // home sequence makes the position known to be 0, 0.
    pen_fg_ = pen_bg_ = -1;
    row_ = column_ = 0;
  }
  bool cursor_shown = !full && shown_.cursor.visible;
  if (cells_change && cursor_shown) {
    body += "\x1b[?25l";  // no cursor flying over the cells while they are drawn
    cursor_shown = false;
  }

  if (cells_change) {
    for (int row = 0; row < kTermRows; ++row) {
      const TermCell* want = &next.cells[static_cast<std::size_t>(row * kTermColumns)];
      const TermCell* have = &shown_.cells[static_cast<std::size_t>(row * kTermColumns)];
      for (int col = 0; col < kTermColumns; ++col) {
        if (!full && want[col] == have[col]) continue;
        // A short run of unchanged cells in the pen's colours costs less drawn than skipped.
        if (row == row_ && column_ >= 0 && col > column_ && col - column_ <= 4) {
          // ESC, [ and C make three bytes, plus a digit when the gap is over 1.
          int skip_cost = 3 + (col - column_ > 1 ? digit_count(col - column_) : 0);
          int draw_cost = 0;
          for (int c = column_; c < col && draw_cost <= skip_cost; ++c) {
            // Only cells of one UTF-8 byte with no colour change count as cheap; 1000 is above any
            // skip cost and ends the loop. A gap of 4 such cells costs 4 either way and is drawn.
            draw_cost = pen_fits(want[c]) && want[c].glyph < 0x80 ? draw_cost + 1 : 1000;
          }
          if (draw_cost <= skip_cost) {
            while (column_ < col) draw(want[column_], body);
          }
        }
        move_to(row, col, body);
        draw(want[col], body);
      }
    }
  }

  const TermCursor& cursor = next.cursor;
  if (cursor.visible) {
    move_to(cursor.row, cursor.column, body);
    // The shape is sent only when it changes or the cursor reappears: 1 is a blinking block, 3 a
    // blinking underline.
    if (full || !shown_.cursor.visible || shown_.cursor.block != cursor.block) {
      body += cursor.block ? "\x1b[1 q" : "\x1b[3 q";
    }
    if (!cursor_shown) body += "\x1b[?25h";
  } else if (full || cursor_shown) {
    body += "\x1b[?25l";
  }

  // From here the new picture counts as being on the terminal; if its bytes are lost, invalidate()
  // is needed before the next update.
  shown_ = next;
  valid_ = true;
  // The body can be empty though the pictures differ, as when a hidden cursor only changes its
  // position.
  if (body.empty()) return;
  out += "\x1b[?2026h";
  out += body;
  out += "\x1b[?2026l";
}

}  // namespace term
