// Shows the emulated display in a terminal of at least 80x25 cells: the picture a terminal can
// give of the machine at one frame, and the bytes that bring the terminal from the picture it
// shows to the next one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "hosts/cells/profile.h"
#include "platform/display.h"

namespace pc {
class Machine;
}

namespace cells {

// The nearest of xterm colours 16-255 (the 6x6x6 cube and the grey ramp; the first 16 are
// left out because every terminal has its own) to an 8-bit colour.
std::uint8_t nearest_xterm256(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The nearest of the VGA's 16 text colours in their standard shades (brown the VGA's own), as
// the ANSI colour number that stands for it: 0-7 for SGR 30-37, 8-15 for SGR 90-97.
std::uint8_t nearest_ansi16(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// What a terminal of 8 colours can give a background: the nearest of the 16, a bright one made
// its own dark one (as such a terminal shows SGR 100-107 itself), as the ANSI number 0-7.
std::uint8_t nearest_ansi8(std::uint8_t r, std::uint8_t g, std::uint8_t b);

using pc::dac_to_8bit;

struct TermCell {
  char32_t glyph = U' ';
  std::uint32_t fg = 0;  // 0xRRGGBB, or a colour number (256 or 16 colours; 0 without colour)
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
// The most of a terminal the renderer draws on: the picture and as much of the black around it.
// A terminal says its own size, and a caller's client says whatever it likes (NAWS goes up to
// 65535x65535); a terminal without erasing in colour has its surround painted cell by cell, so
// the size it is drawn for is bounded here. Cells beyond keep the terminal's own colours.
inline constexpr int kMostColumns = 255;
inline constexpr int kMostRows = 255;

struct Picture {
  std::array<TermCell, kTermRows * kTermColumns> cells{};
  TermCursor cursor;
  bool operator==(const Picture&) const = default;
};

// What the display shows at frame `frame`, cell by cell, as far as the profile can show it.
// Each terminal row covers 16 of the 400 scan lines; it shows the text row that the middle one
// of them belongs to at the current cell height, so the squash is seen as rows dropping out.
// Colours, blinking and the cursor are the display's (platform/display.h), as the rasterizer
// draws them, each colour the nearest the profile has. A cell whose glyph cannot be seen (its
// lines empty in the font, or drawn in its own background colour) is a space; a cell whose
// glyph covers all of it is a space in the glyph's colour, so that no seam shows between rows.
// In ASCII the other blocks are spaces in their colour too, without colour they are '#'. With 8
// colours (Brights::bold) no background is bright: a cell of one bright colour is the full block
// in it, a half block over a dark colour shows its other half in the bright one, and anything
// else stands on the nearest of the 8.
//
// `cache`, when given, keeps what compose() works out from the font between one picture and the
// next (the font, the cell height and the profile the same): a host that composes a picture a
// frame passes its own.
struct CharacterLook {
  char32_t glyph = U' ';
  bool unseen = true;  // empty in the font, or a space
  bool fills = false;  // drawn as a space in the glyph's colour
};
struct CharacterLooks {
  struct Key {
    std::uint64_t font = UINT64_MAX;  // Vga::font_generation()
    int height = 0;
    Charset charset = Charset::utf8;
    ColourDepth colours = ColourDepth::none;
    bool operator==(const Key&) const = default;
  };
  Key key;
  std::array<CharacterLook, 256> characters{};
};
void compose(const pc::Machine& machine, std::uint64_t frame, const Profile& profile, Picture& out,
             CharacterLooks* cache = nullptr);

class Renderer {
 public:
  explicit Renderer(Profile profile);

  // The terminal's size in cells (taken as at least 80x25 and at most kMostColumns x
  // kMostRows): the cells outside the picture are kept black while the show runs. A change of
  // size makes the next update draw everything.
  void set_terminal_size(int columns, int rows);

  // Appends to `out` what brings the terminal from the picture it shows to `next`; nothing when
  // nothing changed. Rows that moved up or down as a whole are moved by deleting and inserting
  // lines where that costs less than drawing them, so nothing goes into the scroll-back; each
  // change of colour is one SGR sequence with only what changed. A large update is sent inside
  // synchronized-output markers, so that the terminal shows it at once, where it has them; the
  // cursor's shape is set where it can be.
  void update(const Picture& next, std::string& out);
  // Gives the cells outside the picture back their terminal's own colours, for the end.
  void release(std::string& out);
  // The terminal's contents are unknown (a resize, a resume): the next update clears the
  // screen and draws every cell.
  void invalidate() { valid_ = false; }
  bool valid() const { return valid_; }
  // What it draws for: the colours and the character set.
  const Profile& depth() const { return profile_; }

 private:
  struct Shift;
  using RowHashes = std::array<std::uint64_t, kTermRows>;
  // The hashes: row_hash() of each row of `next` and of what the terminal shows.
  bool find_shift(const Picture& next, const RowHashes& next_hashes, const RowHashes& shown_hashes,
                  Shift& shift) const;
  void apply_shift(const Shift& shift, std::string& out);
  // Draws the rows that differ from `next`, until `out` holds more than `most` bytes; whether
  // it got to the end.
  bool draw_cells(const Picture& next, std::string& out, std::size_t most = SIZE_MAX);
  void draw_row(const TermCell* want, int row, std::string& out);
  void clear_screen(const Picture& next, std::string& out);

  int move_cost(int row, int column) const;
  void move_to(int row, int column, std::string& out);
  // The colours the terminal draws in (-1: not known), and what it cost to set them.
  struct Pen {
    std::int64_t fg = -1;
    std::int64_t bg = -1;
    int cost = 0;
  };
  // The pen after what draws `cell` from `from`: the SGR sequence, appended to `out` when it is
  // given, and its length. The foreground is set only for a cell with a glyph.
  Pen pen_for(const Pen& from, const TermCell& cell, std::string* out) const;
  void set_pen(const TermCell& cell, std::string& out);
  void set_background(std::uint32_t bg, std::string& out);
  int glyph_cost(char32_t glyph) const;
  void put_glyph(char32_t glyph, std::string& out);
  void advance(int cells);
  bool can_erase(std::uint32_t bg) const;
  TermCell blank() const;
  bool surround() const;
  // Makes `trial` draw on from where this renderer stands: its whole state, and the profile only
  // when the trial has another (a copy of a profile allocates).
  void copy_to(Renderer& trial) const;

  // Every member below is copied by copy_to().
  Profile profile_;
  int columns_ = kTermColumns;
  int rows_ = kTermRows;
  std::uint32_t black_ = 0;  // the profile's black, the colour around the picture
  bool valid_ = false;
  Picture shown_;  // what the terminal shows; cells it may show otherwise hold kUnknown
  // Where the terminal's cursor is: -1 when not known (a column past the last one too, where
  // the next character would wrap); the colours it draws in, -1 when not known.
  int row_ = -1;
  int column_ = -1;
  std::int64_t pen_fg_ = -1;
  std::int64_t pen_bg_ = -1;
  bool surround_black_ = false;  // the cells outside the picture are painted black
};

// What the terminal shows while it is smaller than 80x25: a plain message, in the terminal's
// own colours, wrapped to fit `columns` (from 20 on), shorter when `rows` are few; the cursor
// in the terminal's own shape where it can be set (`cursor_shape`).
std::string too_small_message(int columns, int rows, bool cursor_shape = true);

}  // namespace cells
